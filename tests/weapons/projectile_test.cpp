// The projectile manager and the projectile bullet through the Bullet world: the launch frame,
// the flight's reach, hits handed over nearest first until one stops the bullet, owner-less
// hits passed over, pass-through, a hit-zone phantom's layer, the contact a target gets, the
// pool's threshold recycling and release, and the world update that never moves a bullet.

#include "weapons/projectiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "object/collision/contact_list.h"
#include "object/scene/world_update.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "weapon_fixture.h"
#include "weapons/weapon.h"

namespace {

using weapontest::kBulletTypeId;
using weapontest::RecordingOwner;

// A target that records each hit and can let the bullet go on.
class ProjectileTestTarget : public CGameObject {
 public:
  void OnHitBy(CGameObject* source, ContactList& hit) override {
    CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
    ASSERT_NE(projectile, nullptr);
    CProjectileBullet* bullet = projectile->AsProjectileBullet();
    ASSERT_NE(bullet, nullptr);
    ASSERT_NE(hit.First(), nullptr);
    points.push_back(hit.First()->point);
    callerValues.push_back(hit.callerValue);
    hitTimes.push_back(hit.hitTime);
    skipDepth = hit.SkipDepth();
    result = hit.result;
    firstObject = hit.firstObject;
    secondObject = hit.secondObject;
    damage = projectile->GetDamage();
    owner = projectile->GetOwner();
    // During the call the target may re-test the hit against the cast's hits.
    collectorSeen = bullet->HitCollector() != nullptr && bullet->HitIndex() >= 0;
    if (passThrough) projectile->PassThrough(hit);
  }

  bool passThrough = false;
  std::vector<RQ::Vector3> points;
  std::vector<float> callerValues;
  std::vector<float> hitTimes;
  bool skipDepth = false;
  int32_t result = 0;
  const void* firstObject = nullptr;
  const void* secondObject = nullptr;
  float damage = 0.0f;
  CGameObject* owner = nullptr;
  bool collectorSeen = false;
};

class ProjectileTest : public weapontest::WeaponTest {
 protected:
  void SetUp() override {
    WeaponTest::SetUp();
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
  }
  void TearDown() override {
    WeaponTest::TearDown();
    PhysicsKit::ReleasePhysicsWorld();
  }

  static void Own(PhysicsKit::Collidable* body, CGameObject* owner) {
    if (owner != nullptr) {
      body->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
    }
  }
  // A wall across the +y axis at y.
  static PhysicsKit::Collidable* Wall(float y, CGameObject* owner) {
    PhysicsKit::Collidable* body =
        PhysicsKit::AddBox({2, 0.5f, 2}, {0, y, 0}, PhysicsKit::Quat{}, 0.0f);
    Own(body, owner);
    return body;
  }
  // A bullet from the origin along +y at 2 m per tick, layer 4.
  CProjectileBullet* Shoot(CGameObject* owner = nullptr, uint8_t layer = 4,
                           RQ::Vector3 direction = RQ::Vector3(0, 1, 0), float speed = 2.0f) {
    CProjectile* p =
        ProjectileManager::Instance().Fire(kBulletTypeId, 3, true, RQ::Vector3(0, 0, 0), direction,
                                           speed, layer, 0.0f, owner, kProjectileNewNetworkId);
    EXPECT_NE(p, nullptr);
    return p != nullptr ? p->AsProjectileBullet() : nullptr;
  }
  static RQ::Vector3 At(const CGameObject& object) {
    RQ::Vector3 p;
    object.GetPosition(p);
    return p;
  }
};

TEST_F(ProjectileTest, LaunchBuildsRightForwardAndUpRowsUnnormalised) {
  struct Row {
    RQ::Vector3 direction, right, forward, up;
  };
  const Row rows[] = {
      {{0, 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0.6f, 0.8f, 0}, {0.8f, -0.6f, 0}, {0.6f, 0.8f, 0}, {0, 0, 1}},
      {{0, -0.6f, 0.8f}, {-1, 0, 0}, {0, -0.6f, 0.8f}, {0, 0.8f, 0.6f}},
      // |d.x| <= |d.z|, d.y = 0: the crosses are 0.8 long.
      {{0.6f, 0, 0.8f}, {0.64f, 0, -0.48f}, {0.6f, 0, 0.8f}, {0, -0.8f, 0}},
  };
  for (const Row& row : rows) {
    CProjectileBullet* b = Shoot(nullptr, 4, row.direction);
    ASSERT_NE(b, nullptr);
    const RQ::Matrix4& m = b->WorldMatrix();
    const RQ::Vector3* want[3] = {&row.right, &row.forward, &row.up};
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(m.Row(r).x, want[r]->x, 1e-6f) << r;
      EXPECT_NEAR(m.Row(r).y, want[r]->y, 1e-6f) << r;
      EXPECT_NEAR(m.Row(r).z, want[r]->z, 1e-6f) << r;
    }
  }
}

TEST_F(ProjectileTest, LaunchTakesTheTypeRecordAndTheOwner) {
  RecordingOwner owner(false, 2);
  CProjectileBullet* b = Shoot(&owner);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->TypeRecord(), ProjectileManager::Instance().FindBulletType(kBulletTypeId));
  EXPECT_FLOAT_EQ(b->Lifetime(), 179.82f);
  EXPECT_FLOAT_EQ(b->GetDamage(), 100.0f);
  EXPECT_EQ(b->GetOwner(), &owner);
  EXPECT_EQ(b->WeaponClass(), 3u);
  EXPECT_EQ(b->GetCollisionLayer(), 4);
  EXPECT_TRUE(b->KeepGoing());
  EXPECT_EQ(b->HitIndex(), -1);
  EXPECT_TRUE(b->IsHeld());
  EXPECT_EQ(b->AsProjectile(), b);
  RQ::Vector3 v;
  b->GetVelocity(v);
  EXPECT_FLOAT_EQ(v.y, 2.0f);
  b->Update(1.5f);
  EXPECT_FLOAT_EQ(b->Age(), 1.5f);
  EXPECT_FLOAT_EQ(b->Lifetime(), 179.82f - 1.5f);
  EXPECT_FLOAT_EQ(b->Timer(), -1.5f);
}

TEST_F(ProjectileTest, TheFlightReachesSpeedTimesLifetimeFromAQuarterMetreBehind) {
  CProjectileBullet* b = Shoot();
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(b->CastFrom().y, -0.25f, 1e-6f);
  EXPECT_NEAR(b->CastTo().y, 359.64f, 1e-3f);
  b->PostPhysicsUpdate(1.0f);
  // Nothing hit: no more layer, and the bullet ends at the flight's end, dead.
  EXPECT_TRUE(b->CastDone());
  EXPECT_EQ(b->GetCollisionLayer(), CProjectile::kNoCollisionLayer);
  EXPECT_NEAR(b->EndPoint().y, 359.64f, 1e-3f);
  EXPECT_NEAR(At(*b).y, 359.64f, 1e-3f);
  EXPECT_FLOAT_EQ(b->PreviousPosition().y, 0.0f);
  EXPECT_TRUE(b->IsDead());
  // A second pass does nothing.
  b->PostPhysicsUpdate(1.0f);
  EXPECT_NEAR(At(*b).y, 359.64f, 1e-3f);
}

TEST_F(ProjectileTest, OfTwoTargetsInLineOnlyTheNearerIsHit) {
  RecordingOwner shooter;
  ProjectileTestTarget near, far;
  Wall(20, &near);
  Wall(40, &far);
  CProjectileBullet* b = Shoot(&shooter);
  b->PostPhysicsUpdate(1.0f);
  ASSERT_EQ(near.points.size(), 1u);
  EXPECT_TRUE(far.points.empty());
  EXPECT_NEAR(near.points[0].y, 19.5f, 1e-3f);
  EXPECT_NEAR(b->EndPoint().y, 19.5f, 1e-3f);
  // The touch record as the target gets it.
  EXPECT_FLOAT_EQ(near.callerValues[0], 0.0f);
  EXPECT_NEAR(near.hitTimes[0], (19.5f + 0.25f) / (359.64f + 0.25f), 1e-5f);
  EXPECT_TRUE(near.skipDepth);
  EXPECT_EQ(near.result, 2);
  EXPECT_EQ(near.firstObject, static_cast<const void*>(static_cast<CGameObject*>(&near)));
  EXPECT_EQ(near.secondObject, static_cast<const void*>(static_cast<CGameObject*>(b)));
  EXPECT_FLOAT_EQ(near.damage, 100.0f);
  EXPECT_EQ(near.owner, &shooter);
  EXPECT_TRUE(near.collectorSeen);
  EXPECT_EQ(b->HitCollector(), nullptr);
  EXPECT_FALSE(b->KeepGoing());
}

TEST_F(ProjectileTest, HitsWithoutAnOwnerArePassedOverAndPassThroughGoesOn) {
  struct Row {
    const char* name;
    bool ownerlessNearest, nearPasses;
    size_t wantNear, wantFar;
    float wantEnd;
  };
  const Row rows[] = {
      {"owner-less geometry first", true, false, 1, 0, 29.5f},
      {"the near target lets it through", false, true, 1, 1, 39.5f},
      {"both", true, true, 1, 1, 39.5f},
  };
  for (const Row& row : rows) {
    ProjectileTestTarget near, far;
    near.passThrough = row.nearPasses;
    PhysicsKit::Collidable* bodies[3] = {
        row.ownerlessNearest ? Wall(10, nullptr) : nullptr, Wall(30, &near), Wall(40, &far)};
    CProjectileBullet* b = Shoot();
    b->PostPhysicsUpdate(1.0f);
    EXPECT_EQ(near.points.size(), row.wantNear) << row.name;
    EXPECT_EQ(far.points.size(), row.wantFar) << row.name;
    EXPECT_NEAR(b->EndPoint().y, row.wantEnd, 1e-3f) << row.name;
    for (PhysicsKit::Collidable* body : bodies) {
      if (body != nullptr) PhysicsKit::RemoveBody(body);
    }
  }
}

TEST_F(ProjectileTest, ABulletRayTakesTheHitZonePhantomsLayer) {
  // The hit-zone phantom of a character lies on layer 18; a bullet's ray (word 4) takes hits
  // on it, and its owner gets the hit.
  ProjectileTestTarget soldier;
  // The hit-zone phantom's cylinder (1.7 m tall, 0.7 m round) standing at y = 10.
  PhysicsKit::Shape* cylinder = PhysicsKit::MakeCylinder({0, 0, 0}, {0, 0, 1.7f}, 0.7f, 0.05f);
  PhysicsKit::Collidable* phantom =
      PhysicsKit::AddShapePhantom(cylinder, {0, 10, -0.5f}, PhysicsKit::Quat{}, 18);
  PhysicsKit::RemoveReference(cylinder);
  ASSERT_NE(phantom, nullptr);
  Own(phantom, &soldier);
  ASSERT_TRUE(CGameCollisionFilter::RayHits(4, 18));
  CProjectileBullet* b = Shoot(nullptr, 4);
  b->PostPhysicsUpdate(1.0f);
  ASSERT_EQ(soldier.points.size(), 1u);
  EXPECT_NEAR(soldier.points[0].y, 10.0f - 0.75f, 0.02f);
  // A bullet without a layer casts nothing.
  ProjectileTestTarget other;
  Own(phantom, &other);
  CProjectileBullet* none = Shoot(nullptr, CProjectile::kNoCollisionLayer);
  none->PostPhysicsUpdate(1.0f);
  EXPECT_TRUE(other.points.empty());
  EXPECT_NEAR(none->EndPoint().y, 359.64f, 1e-3f);
  PhysicsKit::RemoveBody(phantom);
}

TEST_F(ProjectileTest, AFlightOfNoFiniteLengthEndsAtItsOrigin) {
  ProjectileTestTarget wall;
  Wall(20, &wall);
  CProjectileBullet* b = Shoot(nullptr, 4, RQ::Vector3(0, 1, 0),
                               std::numeric_limits<float>::infinity());
  b->PostPhysicsUpdate(1.0f);
  EXPECT_TRUE(wall.points.empty());
  EXPECT_FLOAT_EQ(b->EndPoint().y, 0.0f);
  EXPECT_TRUE(b->CastDone());
}

TEST_F(ProjectileTest, DamageIsTheTypesAndSetDamageChangesEveryBulletOfIt) {
  CProjectileBullet* first = Shoot();
  CProjectileBullet* second = Shoot();
  first->SetDamage(42.0f);
  EXPECT_FLOAT_EQ(second->GetDamage(), 42.0f);
  EXPECT_FLOAT_EQ(Shoot()->GetDamage(), 42.0f);
}

TEST_F(ProjectileTest, UnknownTypesAndThrownKindsLaunchNothingAndTakeNoElement) {
  ProjectileManager& manager = ProjectileManager::Instance();
  const int32_t before = manager.BulletPool().Used();
  EXPECT_EQ(manager.Fire(0x999, 3, true, RQ::Vector3(), RQ::Vector3(0, 1, 0), 2.0f, 4, 0.0f,
                         nullptr, kProjectileNewNetworkId),
            nullptr);
  EXPECT_EQ(manager.Fire(kBulletTypeId, 3, false, RQ::Vector3(), RQ::Vector3(0, 1, 0), 2.0f, 9,
                         0.5f, nullptr, kProjectileNewNetworkId),
            nullptr);
  EXPECT_EQ(manager.BulletPool().Used(), before);
}

TEST_F(ProjectileTest, PoolsBySettingsAndThresholdRecyclingOfTheOldest) {
  struct Row {
    bool networked;
    int32_t capacity;
  };
  for (const Row& row : {Row{false, 64}, Row{true, 256}}) {
    services.networked = row.networked;
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    EXPECT_TRUE(manager.PoolsCreated());
    EXPECT_EQ(manager.BulletPool().Capacity(), row.capacity);
    EXPECT_STREQ(manager.BulletPool().Name(), "ProjectileBullets");
    EXPECT_FLOAT_EQ(manager.BulletPool().ReclaimThreshold(),
                    static_cast<float>(row.capacity - 20) / static_cast<float>(row.capacity));
    // Up to (capacity - 20) in use nothing is asked; the next launch asks the oldest to go.
    CProjectileBullet* oldest = Shoot();
    for (int32_t i = 1; i < row.capacity - 20; ++i) Shoot();
    EXPECT_FALSE(oldest->IsDead());
    CProjectileBullet* next = Shoot();
    EXPECT_TRUE(oldest->IsDead());
    EXPECT_FALSE(next->IsDead());
    const int32_t used = manager.BulletPool().Used();
    DeferredRelease::Tick();
    EXPECT_EQ(manager.BulletPool().Used(), used - 1);
    manager.ResetPools();
    EXPECT_EQ(manager.BulletPool().Used(), 0);
  }
}

TEST_F(ProjectileTest, ADestroyedBulletStopsAndGoesBackToItsPool) {
  ProjectileManager& manager = ProjectileManager::Instance();
  CProjectileBullet* b = Shoot();
  EXPECT_EQ(manager.BulletPool().Used(), 1);
  b->PostPhysicsUpdate(1.0f);  // destroyed with a delay of one tick
  EXPECT_EQ(manager.BulletPool().Used(), 1);
  EXPECT_FALSE(b->IsInScene());
  DeferredRelease::Tick();
  EXPECT_EQ(manager.BulletPool().Used(), 0);
}

TEST_F(ProjectileTest, TheWorldUpdateNeverMovesABulletAndItResolvesInOnePass) {
  ProjectileTestTarget wall;
  Wall(100, &wall);
  CProjectileBullet* b = Shoot();
  ASSERT_TRUE(b->IsInScene());
  UpdateWorld(1.0f);
  // The bullet's own update ran first (its lifetime one tick shorter), then its cast: the
  // world's own move of projectiles along their velocity never touched it.
  ASSERT_EQ(wall.points.size(), 1u);
  EXPECT_NEAR(wall.points[0].y, 99.5f, 1e-3f);
  EXPECT_NEAR(At(*b).y, 99.5f, 1e-3f);
  EXPECT_TRUE(b->IsDead());
  UpdateWorld(1.0f);
  EXPECT_EQ(wall.points.size(), 1u);
}

}  // namespace

namespace {

// A holder in the scene that updates its weapon from its own update, as soldiers do.
class ProjectileTestHolder : public CGameObject {
 public:
  void Update(float dt) override {
    if (weapon != nullptr) weapon->HolderUpdate(dt);
  }
  uint8_t GetCollisionLayer() const override { return 2; }
  CWeapon* weapon = nullptr;
};

TEST_F(ProjectileTest, AShotFiredInAFramesUpdateResolvesInThatFramesPostPhysicsPass) {
  ProjectileTestHolder holder;
  QueueAttach(&holder, nullptr);
  ProjectileTestTarget far;
  // Its face at 358 m: within the flight's 359.64 m only while the bullet's lifetime is still
  // whole (one tick of its own update would leave 357.64 m).
  Wall(358.5f, &far);
  WeaponDefinition d = weapontest::RifleDefinition();
  d.heatPerShot = 5.0f;
  d.heatLimit = 5.0f;
  CWeapon* w = Make(d, 30, &holder);
  holder.weapon = w;
  w->SetFireState(kWeaponFireSingle, 0.0f, -1.0f);
  UpdateWorld(1.0f);
  // Launched during the update walk, attached after it, cast in the same frame.
  ASSERT_EQ(far.points.size(), 1u);
  EXPECT_NEAR(far.points[0].y, 358.0f, 1e-2f);
  EXPECT_EQ(far.owner, &holder);
  EXPECT_EQ(w->Clip(), 9);
  // Overheated by the shot, then cooled at twice the rate in the same update.
  EXPECT_TRUE(w->IsOverheated());
  EXPECT_FLOAT_EQ(w->Heat(), 3.0f);
  // The bullet leaves its pool a tick later; the weapon cools and reloads meanwhile.
  DeferredRelease::Tick();
  EXPECT_EQ(ProjectileManager::Instance().BulletPool().Used(), 0);
  w->Reload();
  EXPECT_EQ(w->Clip(), 10);
  EXPECT_EQ(w->Reserve(), 19);
  UpdateWorld(1.0f);
  EXPECT_FLOAT_EQ(w->Heat(), 1.0f);
  UpdateWorld(1.0f);
  EXPECT_FLOAT_EQ(w->Heat(), 0.0f);
  EXPECT_FALSE(w->IsOverheated());
  EXPECT_EQ(far.points.size(), 1u);
}

}  // namespace
