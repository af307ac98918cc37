// What the weapon station and the weapon-modifier gag do to a real player: the inventory look-up
// of the station's weapon, the weapon given and switched to through the player's states, the
// station's pickup in the level's spawned-object pool, and a modifier read from the level's
// stream put on the weapon of its type. The gun world of the player's tests stands around them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "loading/datagen_files.h"
#include "loading/stream_reading.h"
#include "logic/level_node_services.h"
#include "object/base/deferred_release.h"
#include "object/entity/script_object.h"
#include "object/spawning/spawned_objects.h"
#include "gun_world.h"
#include "player/player_state.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {

constexpr uint32_t kNoSuchWeapon = 0x6A57FFFFu;
constexpr uint32_t kRifleModifier = 71, kLostModifier = 72;

class StationInventoryTest : public gunworld::World {
 protected:
  void SetUp() override {
    gunworld::World::SetUp();
    if (HasFatalFailure()) return;
    WeaponTypes_Register();
    // The modifiers' level stream, beside the guns' in the same data root.
    ASSERT_TRUE(datagen::WriteFiles(
        R"({"mods.str": {"stream": {"weapon_types": {"modifiers": [
          {"id": 71, "value_e": )" + std::to_string(gunworld::kRifle) + R"(, "priority": 2},
          {"id": 72, "value_e": )" + std::to_string(kNoSuchWeapon) + R"(, "priority": 1}]}}}})",
        std::filesystem::current_path()));
    ASSERT_TRUE(streamtest::ReadStreamFile("mods.str"));
  }
  void TearDown() override {
    if (states_ != nullptr) {
      player().ClearInventory();
      states_.reset();
    }
    WeaponTypes_Release();
    WeaponTypes_Unregister();
    gunworld::World::TearDown();
  }
  // The rifle in hand, the sidearm beside it, the player's states bound with the rifle up.
  void Armed() {
    Arms();
    player().SetPrimaryWeapon(gunworld::kRifle, 30, true);
    player().SetPrimaryWeapon(gunworld::kSidearm, 30, false);
    states_ = std::make_unique<gunworld::States>(&player());
    player().SendScriptMessage(PlayerStateEvent::kActivate, reinterpret_cast<uintptr_t>(&player()));
  }
  uint32_t Active() { return states_ != nullptr ? states_->Active() : 0; }
  void RunSwitch() {
    for (int32_t t = 0; t < 240 && Active() == kSwitchWeaponStateId; ++t) Run(1);
  }

  LevelNodeServices services_;
  std::unique_ptr<gunworld::States> states_;
};

TEST_F(StationInventoryTest, TheStationWeaponIsCarriedOnlyWhileShown) {
  Armed();
  CPlayerWeapon* rifle = player().FindWeapon(gunworld::kRifle);
  CPlayerWeapon* sidearm = player().FindWeapon(gunworld::kSidearm);
  ASSERT_NE(rifle, nullptr);
  ASSERT_NE(sidearm, nullptr);
  struct Row {
    const char* what;
    uint32_t type;
    bool rifleShown;
    bool expected;
  };
  const Row rows[] = {
      {"in hand and shown", gunworld::kRifle, true, true},
      {"carried, not shown", gunworld::kSidearm, true, false},
      {"in hand, hidden", gunworld::kRifle, false, false},
      {"not carried", gunworld::kFull, true, false},
      {"type 0", 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rifle->SetShown(row.rifleShown);
    sidearm->SetShown(false);
    EXPECT_EQ(services_.HasStationWeapon(player(), row.type), row.expected);
  }
}

TEST_F(StationInventoryTest, UsingTheStationGivesItsWeaponAndSwitchesToIt) {
  Armed();
  ASSERT_EQ(Active(), kIdleStateId);
  CPlayerWeapon* rifle = player().m_currentWeapon;
  ASSERT_NE(rifle, nullptr);
  ASSERT_EQ(rifle->TypeId(), gunworld::kRifle);
  const int32_t count = player().InventoryCount();

  // A weapon the player lacks: made with 50 rounds, listed, and the switch goes to it.
  services_.GiveStationWeapon(player(), gunworld::kFull);
  CPlayerWeapon* given = player().FindWeapon(gunworld::kFull);
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(player().InventoryCount(), count + 1);
  EXPECT_EQ(given->Weapon()->Clip() + given->Weapon()->Reserve(), 30);  // its capacity
  ASSERT_EQ(Active(), kSwitchWeaponStateId);
  EXPECT_EQ(states_->state.m_switchWeapon.m_toWeapon, given);
  RunSwitch();
  EXPECT_EQ(Active(), kIdleStateId);
  EXPECT_EQ(player().m_currentWeapon, given);

  // One the player carries: none is made; the switch goes back to it.
  services_.GiveStationWeapon(player(), gunworld::kRifle);
  EXPECT_EQ(player().InventoryCount(), count + 1);
  ASSERT_EQ(Active(), kSwitchWeaponStateId);
  EXPECT_EQ(states_->state.m_switchWeapon.m_toWeapon, rifle);
  RunSwitch();
  EXPECT_EQ(player().m_currentWeapon, rifle);

  // A type without a record: nothing is made and nothing switches.
  services_.GiveStationWeapon(player(), kNoSuchWeapon);
  EXPECT_EQ(player().InventoryCount(), count + 1);
  EXPECT_EQ(player().m_pendingWeaponType, 0u);
  EXPECT_EQ(Active(), kIdleStateId);
  EXPECT_EQ(player().m_currentWeapon, rifle);
}

TEST_F(StationInventoryTest, TheStationPickupIsASpawnOfThePoolOwnedByTheStation) {
  ScriptObject* station = nullptr;
  ASSERT_EQ(ScriptObject_Create("", &station, nullptr, nullptr), 0);
  ASSERT_NE(station, nullptr);
  RQ::Matrix4 at;
  at.Identity();
  at.m[12] = 4.0f;
  at.m[13] = -2.0f;
  services_.SpawnStationPickup(gunworld::kRifle, at, station);
  ASSERT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  SpawnedSlot* slot = SpawnedObjectPool::GetActiveHead();
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->Object(), nullptr);
  EXPECT_EQ(slot->description.owner, reinterpret_cast<uintptr_t>(station));
  EXPECT_EQ(slot->description.words[0], 50u);
  EXPECT_FALSE(slot->Keep());
  EXPECT_NE(slot->phantom, nullptr);
  EXPECT_FLOAT_EQ(slot->Object()->WorldMatrix().m[12], 4.0f);
  EXPECT_FLOAT_EQ(slot->Object()->WorldMatrix().m[13], -2.0f);
  // A type that names no model spawns nothing.
  services_.SpawnStationPickup(kNoSuchWeapon, at, station);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  SpawnedObjectPool::Release(slot);
  DeferredRelease::FlushAll();
  ScriptObject_Destroy(station);
}

TEST_F(StationInventoryTest, AModifierGoesOnTheWeaponOfItsType) {
  Armed();
  CWeapon* rifle = player().FindWeapon(gunworld::kRifle)->Weapon();
  CWeapon* sidearm = player().FindWeapon(gunworld::kSidearm)->Weapon();
  ASSERT_NE(rifle, nullptr);
  ASSERT_NE(sidearm, nullptr);
  const WeaponModifier* modifier = WeaponModifierType::Find(kRifleModifier);
  ASSERT_NE(modifier, nullptr);
  services_.GiveWeaponModifier(player(), kRifleModifier);
  EXPECT_EQ(rifle->GetModifier(0), modifier);
  EXPECT_EQ(rifle->GetModifier(1), nullptr);
  EXPECT_EQ(sidearm->GetModifier(0), nullptr);
  // A record for a weapon the player does not carry, and an id no record has: nothing.
  services_.GiveWeaponModifier(player(), kLostModifier);
  services_.GiveWeaponModifier(player(), 999);
  EXPECT_EQ(rifle->GetModifier(1), nullptr);
  EXPECT_EQ(sidearm->GetModifier(0), nullptr);
}

}  // namespace
