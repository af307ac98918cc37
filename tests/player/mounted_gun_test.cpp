// The off-line player at a mounted gun on real parts (see gun_world.h): the seat on a Bullet
// floor, the view held to the gun's arcs, the weapon made for the gun and switched into the
// hands by the real states, the refusals, the way back with the ceiling ray and the saved view,
// the forced leave at death, and the hand-back when the mount's exchange dropped the weapon.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gun_world.h"
#include "object/data/object_registries.h"
#include "object/entity/event_receiver.h"
#include "physics_kit/physics_kit.h"
#include "player/context_actions.h"
#include "player/mmg_script.h"

namespace {

using gunworld::kRifle;
using gunworld::kSidearm;

constexpr float kRight = 30.0f;
constexpr float kLeft = 45.0f;
constexpr float kFloorTop = -1.0f;

// The gun object: its arcs, and every generic message it is told.
class Gun final : public CGameObject, public CEventReceiver {
 public:
  CEventReceiver* GetEventReceiver() override { return this; }
  using CGameObject::GetEventReceiver;
  void HandleEvent(const CMessage& message) override {
    if (message.GetTypeId() == CGunArcQuery::kTypeId) {
      auto& query = const_cast<CGunArcQuery&>(static_cast<const CGunArcQuery&>(message));
      query.right = kRight;
      query.left = kLeft;
      return;
    }
    told.push_back(message.GetTypeId());
  }
  std::vector<uint32_t> told;
};

std::string MMGStateOf(const CPlayerWeapon* weapon) {
  ScriptObject* script = weapon != nullptr ? weapon->Script() : nullptr;
  CComponentHolder* holder = script != nullptr ? script->m_pHolder : nullptr;
  CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
  if (component == nullptr) return "none";
  return static_cast<MMGScript*>(MMGScript::FromComponent(component))->StateName();
}

RQ::Matrix4 GunAt(float x, float y, float z) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

class MountedGunTest : public gunworld::World {
 protected:
  void SetUp() override {
    World::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Another test file may have put a recorder under the class name (the later record wins
    // the map): the gun's own script factory is put back for these tests.
    if (const ObjectFactory* record = Factory_Find(kMMGScriptClassHash)) {
      swapped_ = const_cast<ObjectFactory*>(record);
      kept_ = swapped_->create;
      swapped_->create = MMGScript_Factory;
    }
    floor_ = PhysicsKit::AddBox({20.0f, 20.0f, 0.5f}, {0.0f, 0.0f, kFloorTop - 0.5f},
                                PhysicsKit::Quat{}, 0.0f, 1);
    ASSERT_NE(floor_, nullptr);
    Arms();
    player().SetPrimaryWeapon(kRifle, 30, true);
    rifle_ = player().m_currentWeapon;
    ASSERT_NE(rifle_, nullptr);
    states_ = std::make_unique<gunworld::States>(&player());
    player().SendScriptMessage(PlayerStateEvent::kActivate,
                               reinterpret_cast<uintptr_t>(&player()));
    ASSERT_TRUE(player().CanUseMountedGun());
    gun_.SetWorldMatrix(GunAt(2.0f, 3.0f, kFloorTop + 0.8f));
    player().m_mountedGun = &gun_;
    player().m_pitch = 0.2f;
    player().m_yaw = 0.3f;
    player().m_yawLimited = 0;
  }
  void TearDown() override {
    player().ClearInventory();
    states_.reset();
    // The world's teardown releases the gun's script through the factory it was made by.
    World::TearDown();
    if (swapped_ != nullptr) swapped_->create = kept_;
    swapped_ = nullptr;
  }
  void RunSwitch() {
    for (int32_t t = 0; t < 240 && states_->Active() == kSwitchWeaponStateId; ++t) Run(1);
  }
  SwitchWeaponState& Switch() { return states_->state.m_switchWeapon; }
  bool Mount() { return player().MountGun(gunworld::kMountedGun, gun_.WorldMatrix()); }
  RQ::Vector3 Position() {
    RQ::Vector3 p;
    player().GetPosition(p);
    return p;
  }

  Gun gun_;
  CPlayerWeapon* rifle_ = nullptr;
  PhysicsKit::Collidable* floor_ = nullptr;
  std::unique_ptr<gunworld::States> states_;
  ObjectFactory* swapped_ = nullptr;
  ObjectFactoryFn kept_ = nullptr;
};

TEST_F(MountedGunTest, ACrouchedPlayerStandsSitsOnTheFloorAndTakesTheGunsWeapon) {
  ASSERT_TRUE(player().ChangeStance(1, true));
  ASSERT_TRUE(player().TestFlags(PlayerFlag::kCrouched));
  ASSERT_EQ(player().InventoryCount(), 1);
  ASSERT_TRUE(Mount());
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kCrouched));
  EXPECT_EQ(player().m_stance, 2);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kOnMountedGun));
  // The gun's x and y, the floor 1.0 below, then 0.75 back along the gun's forward axis.
  const RQ::Vector3 seat = Position();
  EXPECT_NEAR(seat.x, 2.0f, 1e-4f);
  EXPECT_NEAR(seat.y, 3.0f - 0.75f, 1e-4f);
  EXPECT_NEAR(seat.z, kFloorTop, 1e-3f);
  // The view held to the gun.
  EXPECT_FLOAT_EQ(player().m_pitch, -0.04363323f);
  EXPECT_FLOAT_EQ(player().m_yaw, 0.0f);
  EXPECT_FLOAT_EQ(player().m_pitchMin, -0.261799f);
  EXPECT_FLOAT_EQ(player().m_pitchMax, 0.296706f);
  EXPECT_NEAR(player().m_yawMin, -kLeft * 0.0174533f, 1e-5f);
  EXPECT_NEAR(player().m_yawMax, kRight * 0.0174533f, 1e-5f);
  EXPECT_EQ(player().m_yawLimited, 1);
  EXPECT_EQ(player().m_viewMode, 1u);
  // The gun's weapon: 10000 rounds and one in reserve, at the hand joint, sighted.
  CPlayerWeapon* gunWeapon = player().m_mountedGunWeapon;
  ASSERT_NE(gunWeapon, nullptr);
  EXPECT_EQ(gunWeapon->Weapon()->Clip(), 10000);
  EXPECT_EQ(gunWeapon->Weapon()->Reserve(), 1);
  EXPECT_NE(gunWeapon->Flags() & PlayerWeaponFlag::kAimed, 0);
  EXPECT_EQ(gunWeapon->Parent(), player().m_arms);
  // A player with one weapon still takes the gun's weapon into the hands; its script comes
  // up aimed and ready to be let go.
  RunSwitch();
  EXPECT_EQ(player().m_currentWeapon, gunWeapon);
  EXPECT_EQ(MMGStateOf(gunWeapon), "Idle");
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kAimingDownSights));
  EXPECT_NE(gunWeapon->Flags() & PlayerWeaponFlag::kActionA, 0);
  EXPECT_FALSE(player().CanUseMountedGun());
}

TEST_F(MountedGunTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    void (*arrange)(CPlayer& player);
    uint32_t type;
  };
  const Case cases[] = {
      {"death latch", [](CPlayer& p) { p.m_deathLatched = 1; }, gunworld::kMountedGun},
      {"not ready",
       [](CPlayer& p) { p.m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kActionB, false); },
       gunworld::kMountedGun},
      {"no weapon for the gun", [](CPlayer&) {}, 0x12345678u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(player());
    const RQ::Vector3 before = Position();
    EXPECT_FALSE(player().MountGun(c.type, gun_.WorldMatrix()));
    EXPECT_FALSE(player().TestFlags(PlayerFlag::kOnMountedGun));
    EXPECT_EQ(player().m_mountedGunWeapon, nullptr);
    EXPECT_FLOAT_EQ(player().m_pitch, 0.2f);
    EXPECT_FLOAT_EQ(Position().y, before.y);
    player().m_deathLatched = 0;
    rifle_->SetFlagBits(PlayerWeaponFlag::kActionB, true);
  }
  // On a gun already: the gun's weapon in hand is of the mounted-gun class.
  ASSERT_TRUE(Mount());
  RunSwitch();
  CPlayerWeapon* first = player().m_mountedGunWeapon;
  first->SetFlagBits(PlayerWeaponFlag::kActionB, true);
  EXPECT_FALSE(Mount());
  EXPECT_EQ(player().m_mountedGunWeapon, first);
}

TEST_F(MountedGunTest, LeavingNeedsTheGunsLetGoThenRestoresTheViewUnderTheCeiling) {
  ASSERT_TRUE(Mount());
  RunSwitch();
  CPlayerWeapon* gunWeapon = player().m_mountedGunWeapon;
  ASSERT_EQ(player().m_currentWeapon, gunWeapon);
  // The gun cannot be let go while its bit 0x8 is clear.
  gunWeapon->SetFlagBits(PlayerWeaponFlag::kActionA, false);
  player().DismountGun(false);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kOnMountedGun));
  // A ceiling 0.3 above the place 1.5 behind the gun: the player rises by 0.5 x the fraction.
  PhysicsKit::Collidable* ceiling = PhysicsKit::AddBox(
      {0.5f, 0.5f, 0.1f}, {2.0f, 1.5f, kFloorTop + 0.3f + 0.1f}, PhysicsKit::Quat{}, 0.0f, 1);
  ASSERT_NE(ceiling, nullptr);
  gunWeapon->SetFlagBits(PlayerWeaponFlag::kActionA, true);
  player().DismountGun(false);
  PhysicsKit::RemoveBody(ceiling);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kOnMountedGun));
  const RQ::Vector3 p = Position();
  EXPECT_NEAR(p.x, 2.0f, 1e-4f);
  EXPECT_NEAR(p.y, 3.0f - 1.5f, 1e-4f);
  EXPECT_NEAR(p.z, kFloorTop + 0.5f * (0.3f / 0.5f), 1e-3f);
  EXPECT_FLOAT_EQ(player().m_pitch, 0.2f);
  EXPECT_FLOAT_EQ(player().m_yaw, 0.3f);
  EXPECT_EQ(player().m_yawLimited, 0);
  EXPECT_FLOAT_EQ(player().m_pitchMin, -CPlayer::kPitchLimit);
  for (float v : player().m_gunView) EXPECT_FLOAT_EQ(v, 0.0f);
  EXPECT_EQ(player().m_viewMode, 0u);
  EXPECT_EQ(player().m_mountedGun.get(), nullptr);
  EXPECT_TRUE(gun_.told.empty());
  // The switch back hands the rifle over through both scripts, and the gun's weapon goes.
  EXPECT_EQ(states_->Active(), kSwitchWeaponStateId);
  EXPECT_EQ(Switch().m_toWeapon, rifle_);
  RunSwitch();
  EXPECT_EQ(player().m_currentWeapon, rifle_);
  EXPECT_EQ(player().m_mountedGunWeapon, nullptr);
  EXPECT_EQ(gunworld::StateOf(rifle_), "Idle");
  // Off a gun nothing happens.
  const RQ::Vector3 before = Position();
  player().DismountGun(true);
  EXPECT_FLOAT_EQ(Position().y, before.y);
  EXPECT_TRUE(gun_.told.empty());
}

TEST_F(MountedGunTest, DeathLeavesAtOnceWithTheWeaponFromBeforeHiddenInHand) {
  ASSERT_TRUE(Mount());
  RunSwitch();
  CPlayerWeapon* gunWeapon = player().m_mountedGunWeapon;
  gunWeapon->SetFlagBits(PlayerWeaponFlag::kActionA, false);
  gunWeapon->Weapon()->SetBurstCount(3);
  player().DismountGun(true);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kOnMountedGun));
  EXPECT_EQ(gun_.told, (std::vector<uint32_t>{kMountedGunUserLeft}));
  EXPECT_EQ(player().m_currentWeapon, rifle_);
  EXPECT_EQ(player().m_mountedGunWeapon, nullptr);
  EXPECT_TRUE(rifle_->IsShown());
  EXPECT_TRUE(rifle_->IsHeldHidden());
  EXPECT_EQ(player().m_arms->ScriptHolder(), rifle_->Script());
}

TEST_F(MountedGunTest, TheGunGoneLeavesThePlayerInPlace) {
  ASSERT_TRUE(Mount());
  RunSwitch();
  const RQ::Vector3 seat = Position();
  player().m_mountedGun = nullptr;
  player().DismountGun(true);
  EXPECT_FALSE(player().TestFlags(PlayerFlag::kOnMountedGun));
  EXPECT_FLOAT_EQ(Position().y, seat.y);
  EXPECT_EQ(player().m_currentWeapon, rifle_);
}

TEST_F(MountedGunTest, AWeaponDroppedByTheMountsExchangeGivesWayToTheSecondSlot) {
  player().SetPrimaryWeapon(kSidearm, 30, false);
  CPlayerWeapon* sidearm = player().m_weaponSlot2;
  ASSERT_NE(sidearm, nullptr);
  player().m_dropOnSwitch = 1;
  ASSERT_TRUE(Mount());
  RunSwitch();
  ASSERT_EQ(player().m_currentWeapon, player().m_mountedGunWeapon);
  DeferredRelease::FlushAll();
  player().DismountGun(true);
  EXPECT_EQ(player().m_currentWeapon, sidearm);
  EXPECT_EQ(player().m_mountedGunWeapon, nullptr);
}

}  // namespace

namespace {

TEST_F(MountedGunTest, TheGunsScriptFiresBurstsUntilTheTriggerIsReleased) {
  EXPECT_TRUE(MMGScript_FactoryRegistered());
  ASSERT_TRUE(Mount());
  RunSwitch();
  CPlayerWeapon* gunWeapon = player().m_mountedGunWeapon;
  ASSERT_EQ(MMGStateOf(gunWeapon), "Idle");
  player().SendScriptMessage(PlayerMessage::kFire, 0);
  EXPECT_EQ(MMGStateOf(gunWeapon), "Firing");
  // Firing takes the gun out of the ready state: it cannot be let go mid-burst.
  EXPECT_EQ(gunWeapon->Flags() & (PlayerWeaponFlag::kActionA | PlayerWeaponFlag::kActionB), 0);
  player().DismountGun(false);
  EXPECT_TRUE(player().TestFlags(PlayerFlag::kOnMountedGun));
  // The trigger released: back to Idle with the weapon's first hold flag set.
  gunWeapon->SendScriptMessage(static_cast<int32_t>(MMGScriptEvent::kFireReleased), 0);
  EXPECT_EQ(MMGStateOf(gunWeapon), "Idle");
  EXPECT_NE(gunWeapon->Weapon()->FlagsB() & CWeapon::kScriptFlag3, 0);
  EXPECT_EQ(gunWeapon->Weapon()->BurstCount(), 0);
}

}  // namespace
