// Raising and lowering the sights, the scope's spread and the hand-over of a level entity's item
// on the level's player holding real guns of the gun level.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gun_world.h"
#include "player/player_state.h"

namespace {

using gunworld::kAuto;
using gunworld::kBare;
using gunworld::kFull;
using gunworld::kIron;

// Feeds trigger values to the player's aiming code and checks what follows: the sight flags, the
// view target and its rate, the messages sent and the squad-follow calls. The fixture puts a gun
// in the player's hand, each test forces the flag bits it depends on, and the recording services,
// holder and player are then read back. Aiming works frame by frame, so several checks need the
// same trigger value passed twice with a weapon flag changed in between. The player and services
// are shared by the rows of a table, which is why loops reset flags, recorded messages and
// inventory themselves.
constexpr uint32_t kSightsUpMessage = PlayerStateEvent::kSightsUp;
constexpr uint32_t kSightsDownMessage = PlayerStateEvent::kSightsDown;
constexpr uint16_t kCanSight = PlayerWeaponFlag::kActionA;
constexpr uint16_t kSightPicture = PlayerWeaponFlag::kFollowsEvent;

class ItemServices : public gunworld::Services {
 public:
  bool GetModeItemCount(int32_t* count) const override {
    // A negative modeCount stands for a mode that has no count: the call fails and leaves the
    // caller's value untouched. A count of 0 is a successful answer, and the item test expects a
    // different result for it.
    if (modeCount < 0) return false;
    *count = modeCount;
    return true;
  }
  void SetSquadFollow(CPlayer*, bool on) override { follow.push_back(on); }
  int32_t modeCount = -1;
  std::vector<bool> follow;
};

// The level entity's item holder: what it is told.
class Holder : public CGameObject {
 public:
  // Only the id is kept, so tests can compare the whole list, including its order and the absence
  // of further messages.
  void SendScriptMessage(int32_t id, uintptr_t) override { told.push_back(id); }
  std::vector<int32_t> told;
};

// The spread step alone, as the post-physics update runs it.
struct SpreadStep : gunworld::Player {
  // Taking the member's address through the derived type satisfies protected access, while the
  // pointer still applies to a plain CPlayer, so the fixture's player needs no cast.
  static void Run(CPlayer& player, float ticks) { (player.*(&SpreadStep::UpdateWeaponSpread))(ticks); }
};

class AimSightsTest : public gunworld::World {
 protected:
  void SetUp() override {
    gunworld::World::SetUp();
    SetPlayerServices(&items);
  }
  // The trigger as the input reads it, through the player's own operation.
  void Trigger(uint8_t value) { player().CPlayer::SetAiming(value); }
  bool SightsUp() { return (player().m_flags & PlayerFlag::kAimingDownSights) != 0; }
  bool AimHeld() { return (player().m_flags & PlayerFlag::kAimHeld) != 0; }
  // Counts over everything recorded since told was last cleared, so a test that expects an exact
  // number must clear the list first.
  int32_t Told(uint32_t message) {
    int32_t n = 0;
    for (uint32_t m : player().told) n += m == message ? 1 : 0;
    return n;
  }
  ItemServices items;
};

TEST_F(AimSightsTest, TheSightsComeUpOnlyWhenTheGunCanSightAndBlendByTheirKind) {
  struct Case {
    const char* name;
    uint32_t type;
    float speed;
    bool slowed;
  } cases[] = {{"scope", kFull, 135.0f, true}, {"iron sight", kIron, 45.0f, false}};
  // items.follow is deliberately not cleared between the two rows. The final check of one false
  // and one true therefore also proves that the iron sight row added no call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPlayerWeapon* gun = GunInHand(c.type);
    ASSERT_NE(gun, nullptr);
    player().told.clear();
    player().m_fieldOfView = 60.0f;
    // The bit is forced off so that the first full press can only hold the aim. The same press
    // after the bit is set then shows that the sights wait for the gun.
    gun->SetFlagBits(kCanSight, false);
    // Between 16 and 32 nothing changes.
    Trigger(20);
    EXPECT_FALSE(AimHeld());
    // The gun cannot sight yet: only the aim is held.
    Trigger(255);
    EXPECT_TRUE(AimHeld());
    EXPECT_FALSE(SightsUp());
    EXPECT_FLOAT_EQ(player().m_leanHeight, 0.6f);
    gun->SetFlagBits(kCanSight, true);
    Trigger(255);
    EXPECT_TRUE(SightsUp());
    EXPECT_NE(gun->Flags() & PlayerWeaponFlag::kAimed, 0);
    EXPECT_EQ(Told(kSightsUpMessage), 1);
    EXPECT_FLOAT_EQ(player().m_fieldOfViewTarget, gun->ZoomedViewValue());
    // The rate is negative because the view narrows from the 60 set above toward the gun's zoomed
    // value.
    EXPECT_FLOAT_EQ(player().m_fieldOfViewRate, -c.speed);
    EXPECT_EQ(player().m_lookSlowed, c.slowed ? 1 : 0);
    // Held up: no second message.
    Trigger(255);
    // The gap between 16 and 32 keeps the current state. The same 20 that did not start the aim
    // earlier does not end it here, so a trigger hovering near one threshold cannot flicker.
    Trigger(20);
    EXPECT_TRUE(SightsUp());
    EXPECT_EQ(Told(kSightsUpMessage), 1);
    // Down below 16.
    player().m_fieldOfView = 20.0f;
    Trigger(0);
    EXPECT_FALSE(SightsUp());
    EXPECT_FALSE(AimHeld());
    EXPECT_EQ(gun->Flags() & PlayerWeaponFlag::kAimed, 0);
    EXPECT_EQ(Told(kSightsDownMessage), 1);
    EXPECT_EQ(player().m_sightOutPending, 1);
    EXPECT_EQ(player().m_lookSlowed, 0);
    EXPECT_FLOAT_EQ(player().m_leanHeight, 0.0f);
    // The view was put at 20 before the release, so returning to 30 widens it and the rate is +45,
    // the opposite sign of the raise.
    if (!c.slowed) {
      EXPECT_FLOAT_EQ(player().m_fieldOfViewTarget, 30.0f);
      EXPECT_FLOAT_EQ(player().m_fieldOfViewRate, 45.0f);
    }
  }
  // Only the scope turns the squad's following off and on, outside multiplayer.
  EXPECT_EQ(items.follow, (std::vector<bool>{false, true}));
}

TEST_F(AimSightsTest, AnInstantSightTakesItsViewOnTheFrameTheSightPictureShows) {
  CPlayerWeapon* gun = GunInHand(kAuto);
  ASSERT_NE(gun, nullptr);
  ASSERT_NE(gun->AimedViewWord(), 0u);
  gun->SetFlagBits(kCanSight, true);
  gun->SetFlagBits(kSightPicture, false);
  player().m_fieldOfView = 60.0f;
  // Zeroed so that a rate still at 0 after the press shows that no blend was started.
  player().m_fieldOfViewRate = 0.0f;
  Trigger(255);
  EXPECT_TRUE(SightsUp());
  // No blend, and no view until the picture shows.
  EXPECT_EQ(player().m_fieldOfViewRate, 0.0f);
  EXPECT_EQ(player().m_fieldOfView, 60.0f);
  // The view changes only in the next Trigger call, not when the bit is set, so the aiming code
  // has to run again while the trigger stays held.
  gun->SetFlagBits(kSightPicture, true);
  Trigger(255);
  EXPECT_FLOAT_EQ(player().m_fieldOfView, gun->ZoomedViewValue());
  // Down: the normal view comes back once the picture is gone.
  player().m_fieldOfView = 12.0f;
  // The release only marks the view change as pending, because the picture bit is still set. The
  // view keeps its 12 until a later call finds the bit cleared, and that call restores 30 and
  // drops the mark.
  Trigger(0);
  EXPECT_EQ(player().m_sightOutPending, 1);
  EXPECT_EQ(player().m_fieldOfView, 12.0f);
  gun->SetFlagBits(kSightPicture, false);
  Trigger(0);
  EXPECT_EQ(player().m_sightOutPending, 0);
  EXPECT_FLOAT_EQ(player().m_fieldOfView, 30.0f);
}

TEST_F(AimSightsTest, TheTriggerIsIgnoredWhileSprintingOnAGunOrWithoutControl) {
  CPlayerWeapon* gun = GunInHand(kFull);
  ASSERT_NE(gun, nullptr);
  // The gun is able to sight, so each refusal below can only come from the player's state.
  gun->SetFlagBits(kCanSight, true);
  struct Case {
    const char* name;
    uint32_t flags;
    uint8_t sprinting;
  } cases[] = {
      {"sprinting", 0, 1},
      {"on a mounted gun", PlayerFlag::kOnMountedGun, 0},
      {"no control", PlayerFlag::kNoInput, 0},
      {"sights blocked", PlayerFlag::kSightsBlocked, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning the whole word, not adding a bit, removes the blocking flag of the previous row.
    player().m_flags = PlayerFlag::kInitial | c.flags;
    player().m_sprinting = c.sprinting;
    Trigger(255);
    EXPECT_FALSE(SightsUp());
    EXPECT_FALSE(AimHeld());
  }
  player().m_sprinting = 0;
  player().m_flags = PlayerFlag::kInitial;
  // A lowered weapon reads 0: the sights come down whatever the trigger says.
  Trigger(255);
  // Must hold before the weapon is lowered, otherwise the checks after it would pass without the
  // sights ever coming down.
  ASSERT_TRUE(SightsUp());
  player().m_flags |= PlayerFlag::kWeaponLowered;
  Trigger(255);
  EXPECT_FALSE(SightsUp());
  EXPECT_FALSE(AimHeld());
}

TEST_F(AimSightsTest, AimAssistanceIsRefusedByTheWeaponInHandAndThePlayersState) {
  // Aimed sights block the assistance, yet the same flag together with the mounted-gun flag does
  // not. The scoped gun is refused with no extra flags at all, so that refusal comes from the
  // weapon.
  struct Case {
    const char* name;
    uint32_t weapon;  // of the third slot when `third`, else the primary
    bool third;
    uint32_t flags;
    bool blocked;
  } cases[] = {
      {"a gun in hand", gunworld::kIron, false, 0, false},
      {"lowered", gunworld::kIron, false, PlayerFlag::kWeaponLowered, true},
      {"sights up", gunworld::kIron, false, PlayerFlag::kAimingDownSights, true},
      {"sights up on a mounted gun", gunworld::kIron, false,
       PlayerFlag::kAimingDownSights | PlayerFlag::kOnMountedGun, false},
      {"sprinting", gunworld::kIron, false, PlayerFlag::kSprinting, true},
      {"a scoped gun", gunworld::kFull, false, 0, true},
      {"a grenade of the third slot", gunworld::kGrenade, true, 0, true},
      // The third slot's exception is by the weapon's class, not its type id.
      {"a mounted gun of the third slot", gunworld::kMountedGun, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.third) {
      ASSERT_NE(GunInHand(kIron), nullptr);
      player().SetGrenadeWeapon(c.weapon, 4);
      ASSERT_NE(player().m_weaponSlot3, nullptr);
      // The slot's weapon is made current by direct assignment, so the row tests the refusal rule
      // without going through a weapon switch.
      player().m_currentWeapon = player().m_weaponSlot3;
    } else {
      ASSERT_NE(GunInHand(c.weapon), nullptr);
    }
    const CWeapon* held = player().GetCurrentWeapon();
    ASSERT_NE(held, nullptr);
    ASSERT_GT(held->Clip() + held->Reserve(), 0) << "not refused for want of rounds";
    player().m_flags = PlayerFlag::kInitial | c.flags;
    EXPECT_EQ(player().IsAimAssistBlocked(), c.blocked);
    player().m_flags = PlayerFlag::kInitial;
    player().ClearInventory();
  }
}

TEST_F(AimSightsTest, AScopeHeldAimedGivesTheMinimumSpread) {
  CPlayerWeapon* gun = GunInHand(kFull);
  ASSERT_NE(gun, nullptr);
  // From 0.5, one tick must land exactly on the minimum. Easing toward it, as the spread does
  // without aiming, would not get there in a single step.
  player().m_weaponSpread = 0.5f;
  player().m_flags |= PlayerFlag::kAimingDownSights;
  SpreadStep::Run(player(), 1.0f);
  EXPECT_EQ(player().m_weaponSpread, player().GetCurrentWeapon()->Working().minSpread);
}

TEST_F(AimSightsTest, TheHeldItemIsPreparedByGameModeOrRefused) {
  // The clip always holds one round, and the count includes it: a count of 3 leaves a reserve of
  // 2, while a count of 0 leaves 0 and not -1. Without a count the reserve is 1 and marked
  // endless. Outside mode 11 the available count of 3 is ignored.
  struct Case {
    const char* name;
    int32_t gameMode, modeCount;
    int16_t reserve;
    bool endless;
  } cases[] = {
      {"mode 11 with a count", 11, 3, 2, false},
      {"mode 11 with a count of 0", 11, 0, 0, false},
      {"mode 11 without a count", 11, -1, 1, true},
      {"another mode", 0, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(GunInHand(kFull), nullptr);
    player().SetItemWeapon(kBare);
    CPlayerWeapon* item = player().m_itemWeapon;
    ASSERT_NE(item, nullptr);
    // Both bits are set beforehand so that their clearing can be seen; outside mode 11 kActionA
    // has to survive.
    item->SetFlagBits(PlayerWeaponFlag::kActionA | PlayerWeaponFlag::kActionB, true);
    items.gameMode = c.gameMode;
    items.modeCount = c.modeCount;
    player().told.clear();
    Holder holder;
    player().TakeHeldItem(&holder);
    EXPECT_EQ(player().m_itemHolder, &holder);
    EXPECT_EQ(item->Weapon()->Reserve(), c.reserve);
    EXPECT_EQ(item->Weapon()->Clip(), 1);
    EXPECT_EQ((item->Weapon()->FlagsA() & CWeapon::kEndlessReserve) != 0, c.endless);
    const bool cleared = c.gameMode == 11;
    EXPECT_EQ((item->Flags() & PlayerWeaponFlag::kActionA) == 0, cleared);
    EXPECT_EQ(Told(6), 1);
    EXPECT_TRUE(holder.told.empty());
    // The holder is a local of this iteration, so the player's pointer to it is dropped before it
    // goes out of scope.
    player().m_itemHolder = nullptr;
    player().ClearInventory();
  }

  // Each row breaks one condition and leaves the others met. A refusal answers the holder with
  // message 40, stores no holder and sends the player no message 6.
  struct Refused {
    const char* name;
    bool gunInHand, item;
    uint32_t flags;
    uint8_t dead;
  } refused[] = {
      {"on a mounted gun", true, true, PlayerFlag::kOnMountedGun, 0},
      {"dead", true, true, 0, 1},
      {"nothing in hand", false, true, 0, 0},
      {"no item weapon", true, false, 0, 0},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // When this is skipped the hand really is empty, because the preceding row ended with
    // ClearInventory.
    if (r.gunInHand) {
      ASSERT_NE(GunInHand(kFull), nullptr);
    }
    if (r.item) player().SetItemWeapon(kBare);
    player().m_flags = PlayerFlag::kInitial | r.flags;
    player().m_deathLatched = r.dead;
    player().told.clear();
    Holder holder;
    player().TakeHeldItem(&holder);
    EXPECT_EQ(holder.told, std::vector<int32_t>{40});
    EXPECT_EQ(player().m_itemHolder, nullptr);
    EXPECT_EQ(Told(6), 0);
    player().m_deathLatched = 0;
    player().m_flags = PlayerFlag::kInitial;
    player().ClearInventory();
  }
}

}  // namespace
