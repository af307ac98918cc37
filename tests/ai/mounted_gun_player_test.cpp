// The level's player at the real mounted gun, on the players' gun level (player/gun_world.h):
// the gun's query gives the player the gun's game object, the mount request seats the player
// with the gun's arcs and takes the rig away, the player's death at the gun gives the rig back,
// and a mount whose weapon cannot be made leaves the gun free.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ai/mounted_gun.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "loading/datagen_files.h"
#include "logic/game_mode_services.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/script_object.h"
#include "physics_kit/physics_kit.h"
#include "player/context_actions.h"
#include "player/gun_world.h"
#include "system/memory_manager.h"

namespace mounted_gun_player_test {
namespace {

namespace Ev = MountedGunEvent;

const char* const kSeatDatabase = R"({"classes": [
  {"name": "MountedGun", "properties": [
    {"name": "#276d2c08", "type": 2}, {"name": "#792b3ba2", "type": 4},
    {"name": "#cf781266", "type": 4}]}],
 "instances": [
  {"name": "seat_gun", "class": "MountedGun", "values": {"#276d2c08": "seat.def",
    "#792b3ba2": 30.0, "#cf781266": 45.0}}]})";

class Scene final : public GameModeServices {
 public:
  explicit Scene(CGameObject* player) : player_(player) {}
  int32_t ScenePlayerCount() override { return 1; }
  CGameObject* ScenePlayer(int32_t slot) override { return slot == 0 ? player_ : nullptr; }

 private:
  CGameObject* player_;
};

class GunSeatTest : public gunworld::World {
 protected:
  void SetUp() override {
    // The players' tests run with the pools started; this program starts them here.
    MemoryManager_Startup();
    World::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    floor_ = PhysicsKit::AddBox({20.0f, 20.0f, 0.5f}, {0.0f, 0.0f, -1.5f}, PhysicsKit::Quat{},
                                0.0f, 1);
    ASSERT_NE(floor_, nullptr);
    Arms();
    player().SetPrimaryWeapon(gunworld::kRifle, 30, true);
    states_ = std::make_unique<gunworld::States>(&player());
    player().SendScriptMessage(PlayerStateEvent::kActivate, reinterpret_cast<uintptr_t>(&player()));
    ASSERT_TRUE(player().CanUseMountedGun());

    block_ = datagen::GenerateBlock("flexprop", kSeatDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(FindInstanceByName(&entry_.instance, "seat_gun"));
    entry_.runtime = &object_;
    object_.m_pInstance = &entry_;
    object_.m_pHolder = &holder_;
    ASSERT_TRUE(RuntimeRig_RegisterTypes());
    scene_ = std::make_unique<Scene>(&player());
    SetGameModeServices(scene_.get());
  }
  void TearDown() override {
    MountedGun_Factory(&object_, kMountedGunClassHash, kFactoryRelease, 0);
    SetGameModeServices(nullptr);
    RuntimeRig_UnregisterTypes();
    MMGDefinitionTable::Get().Clear();
    FlexProp_UnloadDatabase();
    player().ClearInventory();
    states_.reset();
    World::TearDown();
  }
  // The record of the gun with the player's weapon type.
  static void Define(uint32_t playerWeapon, uint32_t modelA = 0, uint32_t modelB = 0) {
    auto& records = MMGDefinitionTable::Get().Records();
    const uint32_t key = FileBaseNameHash("seat.def");
    ASSERT_TRUE(records.AddRecords(1));
    MMGDefinition* record = records.Begin(key);
    ASSERT_NE(record, nullptr);
    record->playerWeapon = playerWeapon;
    record->modelA = modelA;
    record->modelB = modelB;
    ASSERT_TRUE(records.Complete(key));
  }
  CMountedGun& StartGun() {
    EXPECT_TRUE(MountedGun_Factory(&object_, kMountedGunClassHash, kFactoryCreate, 0));
    auto* gun = static_cast<CMountedGun*>(CMountedGun::FromComponent(holder_.Get(0)));
    gun->HandleEvent(CSimpleMessage(Ev::kLevelStart));
    gun->HandleEvent(CSimpleMessage(Ev::kActivate));
    return *gun;
  }
  // What the player's use of the gun's offer does: the query, then the request to the answer.
  void Man(CMountedGun& gun) {
    CGunObjectQuery query;
    holder_.Get(0)->HandleEvent(query);
    player().m_mountedGun = reinterpret_cast<CGameObject*>(query.value);
    ASSERT_EQ(player().m_mountedGun.get(), gun.GameObject());
    player().m_mountedGun->GetEventReceiver()->HandleEvent(
        CSimpleMessage(ContextAction::kManGun));
  }

  PhysicsKit::Collidable* floor_ = nullptr;
  std::unique_ptr<gunworld::States> states_;
  std::vector<uint8_t> block_;
  WorldEntry entry_;
  CComponentHolder holder_{"MountedGun"};
  ScriptObject object_;
  std::unique_ptr<Scene> scene_;
};

TEST_F(GunSeatTest, ThePlayerMansTheGunWithItsArcsAndItsDeathGivesTheRigBack) {
  Define(gunworld::kMountedGun);
  CMountedGun& gun = StartGun();
  ASSERT_STREQ(gun.StateName(), "Active");
  ASSERT_NE(gun.Rig(), nullptr);
  Man(gun);
  EXPECT_STREQ(gun.StateName(), "Mounted");
  EXPECT_EQ(gun.Rig(), nullptr) << "no soldier takes the gun the player holds";
  EXPECT_EQ(RuntimeRig_Handler()->LiveRigCount(), 0u);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kOnMountedGun));
  ASSERT_NE(player().m_mountedGunWeapon, nullptr);
  // The arcs came from the gun: 45 degrees to the left, 30 to the right.
  EXPECT_NEAR(player().m_yawMin, -45.0f * 0.0174533f, 1e-5f);
  EXPECT_NEAR(player().m_yawMax, 30.0f * 0.0174533f, 1e-5f);
  RQ::Vector3 seat;
  player().GetPosition(seat);
  EXPECT_NEAR(seat.y, -0.75f, 1e-4f) << "behind the gun at the origin";

  // Death at the gun: the forced leave tells the gun, which takes its rig back.
  player().DismountGun(true);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kOnMountedGun));
  EXPECT_STREQ(gun.StateName(), "Active");
  EXPECT_NE(gun.Rig(), nullptr);
}

TEST_F(GunSeatTest, ThePlayerAtTheGunHidesBothModelsAndItsLeaveShowsThem) {
  // The level's models are the players' weapon models here (spawned by their weapon types).
  Define(gunworld::kMountedGun, gunworld::kRifle, gunworld::kSidearm);
  CMountedGun& gun = StartGun();
  ASSERT_NE(gun.ModelA(), nullptr);
  ASSERT_NE(gun.ModelB(), nullptr);
  const auto shown = [&gun] {
    return std::vector<bool>{gun.ModelA()->AsStaticObject()->IsVisible(),
                             gun.ModelB()->AsStaticObject()->IsVisible()};
  };
  EXPECT_EQ(shown(), (std::vector<bool>{true, true}));
  Man(gun);
  ASSERT_STREQ(gun.StateName(), "Mounted");
  EXPECT_EQ(shown(), (std::vector<bool>{false, false})) << "the player's gun stands in for both";
  player().DismountGun(true);
  ASSERT_STREQ(gun.StateName(), "Active");
  EXPECT_EQ(shown(), (std::vector<bool>{true, true}));
}

TEST_F(GunSeatTest, AMountWhoseWeaponCannotBeMadeLeavesTheGunFree) {
  Define(0x0BADF00Du);
  CMountedGun& gun = StartGun();
  Man(gun);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kOnMountedGun));
  EXPECT_STREQ(gun.StateName(), "Active") << "not Mounted with nobody";
  EXPECT_NE(gun.Rig(), nullptr);
}

}  // namespace
}  // namespace mounted_gun_player_test
