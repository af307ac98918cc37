// The grenade's weapon script on real weapon and arms objects over generated banks: its
// registration, the prime timed against the tuning's prime time (soft and full throws), the
// throw handed to the weapon, the fetch of the next grenade or the switch when none is left,
// and a cooked grenade whose fuse runs out in the hand.
#include "player/grenade_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/name_hash.h"
#include "gun_world.h"
#include "object/data/object_registries.h"
#include "player/player_tuning.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"

namespace {

namespace GE = GrenadeScriptEvent;

GrenadeScript* GrenadeOf(const CPlayerWeapon* weapon) {
  ScriptObject* script = weapon != nullptr ? weapon->Script() : nullptr;
  CComponentHolder* holder = script != nullptr ? script->m_pHolder : nullptr;
  CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
  return component != nullptr ? static_cast<GrenadeScript*>(GrenadeScript::FromComponent(component))
                              : nullptr;
}

class GrenadeScriptTest : public gunworld::World {
 protected:
  void SetUp() override {
    World::SetUp();
    ResetPlayerTuning();
    ProjectileManager::Instance().CreatePools();
    // Another test file may have put a recorder under the class name (the later record wins
    // the map): the grenade's own factory is put back for these tests.
    if (const ObjectFactory* record = Factory_Find(kGrenadeScriptClassHash)) {
      swapped_ = const_cast<ObjectFactory*>(record);
      kept_ = swapped_->create;
      swapped_->create = GrenadeScript_Factory;
    }
  }
  void TearDown() override {
    ProjectileManager& manager = ProjectileManager::Instance();
    // The world's teardown releases the grenade's script through the factory it was made by.
    World::TearDown();
    if (swapped_ != nullptr) swapped_->create = kept_;
    swapped_ = nullptr;
    manager.DestroyPools();
    manager.ReleaseTypes();
  }
  // The grenade in hand, Idle, its script bound; with a thrown type of the given fuse when
  // the fuse is positive.
  GrenadeScript* Grenade(float fuse, int32_t ammo = 4) {
    weapon = GunInHand(gunworld::kGrenade, ammo);
    if (weapon == nullptr) return nullptr;
    GrenadeScript* script = GrenadeOf(weapon);
    if (script != nullptr && fuse > 0.0f) {
      ProjectileManager& manager = ProjectileManager::Instance();
      manager.AllocThrownTypes(1);
      ThrownBulletType* type =
          manager.BeginThrownType(weapon->Weapon()->Working().projectileTypeId);
      if (type != nullptr) type->fuse = fuse;
      script->BindWeapon(weapon, player().m_arms);
    }
    return script;
  }
  void Send(uint32_t id) { weapon->SendScriptMessage(static_cast<int32_t>(id), 0); }

  CPlayerWeapon* weapon = nullptr;

 private:
  ObjectFactory* swapped_ = nullptr;
  ObjectFactoryFn kept_ = nullptr;
};

TEST_F(GrenadeScriptTest, TheClassIsRegisteredUnderItsNameAndAGrenadeRunsIt) {
  EXPECT_TRUE(GrenadeScript_FactoryRegistered());
  EXPECT_EQ(Crc32String("GrenadeScript"), kGrenadeScriptClassHash);
  GrenadeScript* script = Grenade(0.0f);
  ASSERT_NE(script, nullptr);
  EXPECT_STREQ(script->StateName(), "Idle");
  EXPECT_FALSE(script->FuseLit());
  EXPECT_FLOAT_EQ(script->FuseTime(), 0.0f);
  // Without a thrown type nothing lights.
  Send(GE::kCook);
  EXPECT_STREQ(script->StateName(), "Cooking");
  EXPECT_FALSE(script->FuseLit());
}

TEST_F(GrenadeScriptTest, APrimeReleasedEarlyThrowsSoftlyAndAFullOneInFull) {
  struct Row {
    int32_t held;  // ticks between the press and the release
    float strength;
    bool soft;
  };
  for (const Row& row : {Row{15, 0.25f, true}, Row{30, 0.5f, false}, Row{90, 1.0f, false}}) {
    GrenadeScript* script = Grenade(0.0f);
    ASSERT_NE(script, nullptr);
    Send(GE::kFire);
    ASSERT_STREQ(script->StateName(), "Primed");
    EXPECT_TRUE(script->PrimeTiming());
    EXPECT_TRUE(script->PrimeTimer().IsActive());
    Run(row.held);
    Send(GE::kFireReleased);
    ASSERT_STREQ(script->StateName(), "Throwing") << row.held;
    EXPECT_NEAR(script->ThrowStrength(), row.strength, 1e-4f) << row.held;
    EXPECT_FALSE(script->PrimeTiming());
    EXPECT_EQ(script->ThrowStrength() < GetPlayerTuning().weaponValueE, row.soft);
    // The grenade leaves the hand: the weapon throws at that strength with the type's fuse.
    player().calls.clear();
    Send(GE::kRelease);
    EXPECT_EQ(weapon->Weapon()->FireState(), 2);
    EXPECT_NEAR(weapon->Weapon()->ThrowStrength(), row.strength, 1e-4f);
    ASSERT_FALSE(player().calls.empty());
    EXPECT_EQ(player().calls.back(), "action 5");
  }
}

TEST_F(GrenadeScriptTest, AfterAThrowTheNextIsFetchedOrThePlayerSwitchesAway) {
  GrenadeScript* script = Grenade(0.0f, 2);
  ASSERT_NE(script, nullptr);
  CWeapon* gun = weapon->Weapon();
  ASSERT_GT(gun->Reserve(), 0);
  Send(GE::kFire);
  Send(GE::kFireReleased);
  Send(GE::kArmsDone);
  ASSERT_STREQ(script->StateName(), "GetGrenade");
  EXPECT_TRUE(script->FetchTimer().IsActive());
  EXPECT_NEAR(script->FetchTimer().TimeLeft(), kGrenadeFetchTicks, 1e-4f);
  Send(GE::kArmsDone);
  EXPECT_STREQ(script->StateName(), "Idle");

  // The last one thrown: no fetch; the player is asked for his next weapon.
  GrenadeScript* last = Grenade(0.0f, 1);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(weapon->Weapon()->Reserve(), 0);
  Send(GE::kFire);
  Send(GE::kFireReleased);
  Send(GE::kArmsDone);
  EXPECT_STREQ(last->StateName(), "GetGrenade");
  EXPECT_FALSE(last->FetchTimer().IsActive());
}

TEST_F(GrenadeScriptTest, ACookedGrenadeWhoseFuseRunsOutInTheHandGoesOffAtThePlayer) {
  GrenadeScript* script = Grenade(30.0f);
  ASSERT_NE(script, nullptr);
  EXPECT_FLOAT_EQ(script->FuseTime(), 30.0f);
  Send(GE::kCook);
  ASSERT_STREQ(script->StateName(), "Cooking");
  EXPECT_TRUE(script->FuseLit());
  Send(GE::kArmsDone);
  ASSERT_STREQ(script->StateName(), "Idle");
  EXPECT_TRUE(script->FuseTimer().IsActive());
  const int16_t clip = weapon->Weapon()->Clip();
  Run(30);
  EXPECT_STREQ(script->StateName(), "Reloading");
  EXPECT_FALSE(script->FuseLit());
  const ObjectPool& pool = ProjectileManager::Instance().ThrownPool();
  ASSERT_EQ(pool.Used(), 1);
  CThrownBullet* thrown = nullptr;
  for (int32_t i = 0; i < pool.Capacity() && thrown == nullptr; ++i) {
    PoolElementHeader* header = pool.Header(i);
    if (header != nullptr && header->m_pObject != nullptr) {
      thrown = dynamic_cast<CThrownBullet*>(header->m_pObject);
    }
  }
  ASSERT_NE(thrown, nullptr);
  EXPECT_NEAR(thrown->Fuse(), kGrenadeCookOffFuse, 1e-6f);
  EXPECT_NE(thrown->FlagsB() & CThrownBullet::kFullDamageToThrower, 0);
  EXPECT_EQ(thrown->GetOwner(), &player());
  // Its round was used and the next one taken up.
  EXPECT_EQ(weapon->Weapon()->Clip(), clip);

  // A lit grenade thrown before the end carries what is left of its fuse.
  GrenadeScript* again = Grenade(30.0f);
  ASSERT_NE(again, nullptr);
  Send(GE::kCook);
  Send(GE::kArmsDone);
  Run(10);
  Send(GE::kFire);
  ASSERT_STREQ(again->StateName(), "Primed");
  Send(GE::kFireReleased);
  Send(GE::kRelease);
  EXPECT_NEAR(weapon->Weapon()->FuseValue(), 20.0f, 1e-3f);
  EXPECT_FALSE(again->FuseLit());
}

TEST_F(GrenadeScriptTest, WithoutArmsTheThrowAndTheFetchEachEndAtTheNextUpdate) {
  // No arms could be made: the hands' notices come one tick after their clips were asked for,
  // so that the throw goes on to the fetch and the fetched grenade comes up. The player hangs
  // under the scene root, as the level's player does, which holds no fetch back.
  ASSERT_EQ(player().m_arms, nullptr);
  ASSERT_TRUE(QueueAttach(&player(), nullptr));
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(player().Parent(), static_cast<CGameObject*>(&SceneRoot::Get()));
  player().SetPrimaryWeapon(gunworld::kGrenade, 4, true);
  weapon = player().m_currentWeapon;
  GrenadeScript* script = GrenadeOf(weapon);
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(script->BoundArms(), nullptr);
  Send(GE::kTakeUp);
  ASSERT_STREQ(script->StateName(), "Idle");
  Send(GE::kFire);
  Send(GE::kFireReleased);
  ASSERT_STREQ(script->StateName(), "Throwing");
  AdvanceTimers(1.0f);
  ASSERT_STREQ(script->StateName(), "GetGrenade");
  int32_t ticks = 0;
  while (std::string(script->StateName()) == "GetGrenade" && ticks < 100) {
    AdvanceTimers(1.0f);
    ++ticks;
  }
  EXPECT_STREQ(script->StateName(), "Idle");
  // The fetch's own time, then the raise's tick.
  EXPECT_EQ(ticks, static_cast<int32_t>(std::ceil(kGrenadeFetchTicks)) + 1);
}

}  // namespace
