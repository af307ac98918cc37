// The map's script bound to a real weapon and arms over generated banks (take-up, lowering and
// raising, the running guard, the draw and holster the player hears, a revive from any state
// but Inactive), the simple gun that nothing binds, and the two-state toggle; each class is
// registered under its hash.
#include "player/map_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gun_world.h"
#include "object/entity/message.h"

namespace {

namespace ME = MapScriptEvent;

class MapScriptsTest : public gunworld::World {};

template <typename Script>
void Send(Script& script, uint32_t id) {
  // The message is a temporary that lives only until HandleEvent returns, so a receiver must not
  // keep a reference to it.
  script.GetReceiver().HandleEvent(CSimpleMessage(id));
}

TEST_F(MapScriptsTest, TheClassesAreRegisteredUnderTheirHashes) {
  EXPECT_TRUE(MapScripts_FactoriesRegistered());
  EXPECT_NE(Factory_Find(kMapItemScriptClassHash), nullptr);
  EXPECT_NE(Factory_Find(kSimpleGunScriptClassHash), nullptr);
  EXPECT_NE(Factory_Find(kIdleToggleScriptClassHash), nullptr);
}

TEST_F(MapScriptsTest, TheMapLowersWhileFireIsHeldUnlessRunningAndTellsDrawAndHolster) {
  CPlayerWeapon* weapon = GunInHand(gunworld::kBare);
  ASSERT_NE(weapon, nullptr);
  MapItemScript map(nullptr);
  map.BindWeapon(weapon, player().m_arms);
  // One case: the events in before are sent first with the running flag clear, then running is
  // applied, and only then is event sent and the result checked.
  struct Row {
    std::vector<uint32_t> before;
    uint32_t event;
    bool running;
    const char* state;
    bool lowered;
  };
  // Lowered turns true only once the arms finish: take-up then fire gives LoweringMap with false,
  // and kArmsDone then gives LoweringIdle with true. Releasing fire before that goes straight back
  // to Idle, while releasing it afterwards has to pass through RaisingMap.
  const Row rows[] = {
      {{}, ME::kTakeUp, false, "Idle", false},
      {{}, ME::kTakeUpAtOnce, false, "Idle", false},
      {{}, ME::kDraw, false, "SwappingIn", false},
      {{ME::kTakeUp}, ME::kFire, false, "LoweringMap", false},
      {{ME::kTakeUp}, ME::kFire, true, "Idle", false},
      {{ME::kTakeUp, ME::kFire}, ME::kArmsDone, false, "LoweringIdle", true},
      {{ME::kTakeUp, ME::kFire}, ME::kFireReleased, false, "Idle", false},
      {{ME::kTakeUp, ME::kFire, ME::kArmsDone}, ME::kFireReleased, false, "RaisingMap", false},
      {{ME::kTakeUp, ME::kFire, ME::kArmsDone, ME::kFireReleased}, ME::kArmsDone, false, "Idle",
       false},
      {{ME::kTakeUp}, ME::kReviveStart, false, "Revive", false},
      {{ME::kTakeUp, ME::kFire}, ME::kReviveStart, false, "Revive", false},
      {{ME::kTakeUp, ME::kReviveStart}, ME::kArmsDone, false, "SwappingIn", false},
      // Inactive has no revive row.
      {{}, ME::kReviveStart, false, "Inactive", false},
  };
  int index = 0;
  for (const Row& row : rows) {
    // A new script for each row starts the states over, but the weapon and player are shared, so
    // the running flag left by an earlier row has to be cleared by hand.
    MapItemScript script(nullptr);
    script.BindWeapon(weapon, player().m_arms);
    player().ClearFlags(PlayerFlag::kRunning);
    for (uint32_t id : row.before) Send(script, id);
    if (row.running) player().SetFlags(PlayerFlag::kRunning);
    Send(script, row.event);
    // These are EXPECT checks, so a failing row prints its index and the remaining rows still run.
    EXPECT_STREQ(script.StateName(), row.state) << index;
    EXPECT_EQ(script.Lowered(), row.lowered) << index;
    ++index;
  }
  player().ClearFlags(PlayerFlag::kRunning);
  // The rows above sent kDraw through the same player, so the list is emptied to leave only what
  // this last sequence tells.
  player().told.clear();
  Send(map, ME::kDraw);
  Send(map, ME::kArmsDone);
  Send(map, ME::kHolster);
  Send(map, ME::kArmsDone);
  EXPECT_STREQ(map.StateName(), "Inactive");
  // The whole list is compared, so order counts and the two kArmsDone events must add nothing to
  // it.
  EXPECT_EQ(player().told, (std::vector<uint32_t>{ME::kDraw, ME::kHolster}));
}

TEST(MapScripts, TheUnboundSimpleGunMovesOnItsTimerAndActsOnNothing) {
  SimpleGunScript gun(nullptr);
  EXPECT_EQ(gun.BoundWeapon(), nullptr);
  Send(gun, ME::kDraw);
  EXPECT_STREQ(gun.StateName(), "SwappingIn");
  EXPECT_TRUE(gun.Timer().IsActive());
  EXPECT_FLOAT_EQ(gun.Timer().TimeLeft(), 1.0f);
  // Time is moved by exactly the second that was left, which must be enough to end the draw
  // without any kArmsDone.
  AdvanceTimers(1.0f);
  EXPECT_STREQ(gun.StateName(), "Idle");
  Send(gun, ME::kFire);
  EXPECT_STREQ(gun.StateName(), "Firing");
  // Neither a second kFire nor kShotLeaves moves the gun out of Firing; kArmsDone is sent before
  // the holster to end the shot.
  Send(gun, ME::kFire);
  Send(gun, ME::kShotLeaves);
  EXPECT_STREQ(gun.StateName(), "Firing");
  Send(gun, ME::kArmsDone);
  Send(gun, ME::kHolster);
  EXPECT_STREQ(gun.StateName(), "SwappingOut");
  AdvanceTimers(1.0f);
  EXPECT_STREQ(gun.StateName(), "Inactive");
  // Timers are advanced and stopped through free functions rather than through the gun, so none is
  // left running for a later test.
  StopAllTimers();

  IdleToggleScript toggle(nullptr);
  // The toggle spells its state with a capital A, unlike the guns' "Inactive", and the comparison
  // is case-sensitive.
  EXPECT_STREQ(toggle.StateName(), "InActive");
  Send(toggle, ME::kDeactivate);
  EXPECT_STREQ(toggle.StateName(), "InActive");
  Send(toggle, ME::kActivate);
  EXPECT_STREQ(toggle.StateName(), "Active");
  Send(toggle, ME::kActivate);
  EXPECT_STREQ(toggle.StateName(), "Active");
  Send(toggle, ME::kDeactivate);
  EXPECT_STREQ(toggle.StateName(), "InActive");
}

}  // namespace
