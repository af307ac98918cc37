// The explosion: the sized table, the falloff as a table of distances through the Bullet
// world, exactly at the radius, the full-damage mark, the push an object receives, the three
// occlusion probes blocked one at a time and all together, a blast straight above, degenerate
// descriptors, each target once, and the server's credit through recording services.

#include "weapons/explosion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "thrown_test_support.h"

namespace {

using thrownbullettest::BlastTarget;
using thrownbullettest::ThrownTest;

TEST(ExplosionSizes, TheSizedTableAndTheDefault) {
  struct Row {
    int32_t size;
    float radius, damage;
    int32_t shake;
  };
  const Row rows[] = {{1, 7.5f, 150, 3}, {2, 10, 200, 4},  {3, 15, 250, 5},
                      {4, 25, 500, 5},   {5, 50, 1000, 5}, {0, 5, 100, 0},
                      {9, 5, 100, 0},    {-1, 5, 100, 0}};
  for (const Row& row : rows) {
    const CExplosion e = CExplosion::CExplosionOfSize(row.size, RQ::Vector3(1, 2, 3));
    EXPECT_EQ(e.sizeClass, row.size);
    EXPECT_FLOAT_EQ(e.radius, row.radius) << row.size;
    EXPECT_FLOAT_EQ(CExplosion::ExplosionRadiusForSize(row.size), row.radius);
    EXPECT_FLOAT_EQ(e.damage, row.damage) << row.size;
    EXPECT_EQ(e.shakeKind, row.shake) << row.size;
    EXPECT_EQ(e.damageKind, -1);
    EXPECT_EQ(e.instigator, nullptr);
    EXPECT_EQ(e.fullDamageToInstigator, 0);
    EXPECT_EQ(e.credited, 0);
    EXPECT_FLOAT_EQ(e.position.y, 2.0f);
  }
  const CExplosion none;
  EXPECT_EQ(none.sizeClass, 0);
  EXPECT_FLOAT_EQ(none.radius, 0.0f);
  EXPECT_FLOAT_EQ(none.damage, 0.0f);
  EXPECT_EQ(none.damageKind, -1);
}

class ExplosionTest : public ThrownTest {};

TEST_F(ExplosionTest, SizeThreeFallsOffWithDistanceAndPushes200OverDSquaredPlusOne) {
  struct Row {
    float distance;  // of the target box's centre along +x
    float damage;
  };
  const Row rows[] = {{10.5f, 250.0f}, {12.0f, 170.8333f}, {3.0f, 250.0f}, {14.0f, 250.0f *
      ((1.0f - 14.0f / 15.0f) * 3.1666665f + 0.05f)}};
  for (const Row& row : rows) {
    PhysicsKit::ReleasePhysicsWorld();
    PhysicsKit::CreatePhysicsWorld();
    BlastTarget target(2);
    Box({0.2f, 0.2f, 0.2f}, {row.distance, 0, 0}, &target, 2);
    CExplosion e = CExplosion::CExplosionOfSize(3, RQ::Vector3(0, 0, 0));
    e.Explode();
    ASSERT_EQ(target.amounts.size(), 1u) << row.distance;
    EXPECT_NEAR(target.amounts[0], row.damage, 2e-3f) << row.distance;
    EXPECT_EQ(target.kinds[0], kDamageAtPoint);
    ASSERT_EQ(target.magnitudes.size(), 1u);
    const float d2 = row.distance * row.distance;
    EXPECT_NEAR(target.magnitudes[0], 200.0f / (d2 + 1.0f), 1e-4f);
    EXPECT_NEAR(target.seconds[0], 100.0f / (d2 + 1.0f), 1e-4f);
    // Raised half a metre, then unit length.
    const float len = std::sqrt(d2 + 0.25f);
    EXPECT_NEAR(target.pushes[0].x, row.distance / len, 1e-5f);
    EXPECT_NEAR(target.pushes[0].z, 0.5f / len, 1e-5f);
  }
}

TEST_F(ExplosionTest, TheFalloffAtItsEdgesAndTheInstigatorsFullDamage) {
  CExplosion e = CExplosion::CExplosionOfSize(3, RQ::Vector3(0, 0, 0));
  EXPECT_FLOAT_EQ(e.DamageAt(0.7f), 250.0f);
  EXPECT_NEAR(e.DamageAt(0.8f), 170.8333f, 1e-3f);
  EXPECT_NEAR(e.DamageAt(0.9999f), 12.5f, 0.1f);
  EXPECT_FLOAT_EQ(e.DamageAt(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(e.DamageAt(1.5f), 0.0f);

  // Exactly at the radius an object gets a message of 0 and its push; beyond it too.
  BlastTarget edge;
  e.targetPosition = RQ::Vector3(15, 0, 0);
  e.Apply(&edge);
  e.targetPosition = RQ::Vector3(20, 0, 0);
  e.Apply(&edge);
  ASSERT_EQ(edge.amounts.size(), 2u);
  EXPECT_FLOAT_EQ(edge.amounts[0], 0.0f);
  EXPECT_FLOAT_EQ(edge.amounts[1], 0.0f);
  EXPECT_EQ(edge.magnitudes.size(), 2u);

  BlastTarget thrower;
  e.instigator = &thrower;
  e.targetPosition = RQ::Vector3(12, 0, 0);
  e.Apply(&thrower);
  e.fullDamageToInstigator = 1;
  e.Apply(&thrower);
  BlastTarget other;
  e.Apply(&other);
  ASSERT_EQ(thrower.amounts.size(), 2u);
  EXPECT_NEAR(thrower.amounts[0], 170.8333f, 1e-3f);
  EXPECT_FLOAT_EQ(thrower.amounts[1], 250.0f);
  ASSERT_EQ(other.amounts.size(), 1u);
  EXPECT_NEAR(other.amounts[0], 170.8333f, 1e-3f);
}

TEST_F(ExplosionTest, EachProbeBlockedAloneLeavesItSeenAndAllThreeHideIt) {
  // Blast at the origin, target 6 m along +x: right = (0, -1, 0). The probes rise to 1.6,
  // 0.8 and 0.016 m over the target.
  struct Block {
    PhysicsKit::Vec3 half, at;
  };
  const Block probe1{{0.1f, 0.1f, 0.1f}, {3, -0.125f, 1.6f}};
  const Block probe2{{0.1f, 0.1f, 0.1f}, {3, 0.125f, 0.8f}};
  const Block probe3{{0.1f, 0.1f, 0.05f}, {3, 0, 0.016f}};
  const Block wall{{0.1f, 2, 2}, {3, 0, 1}};
  struct Row {
    std::vector<Block> blocks;
    bool occluded;
  };
  const Row rows[] = {{{}, false},
                      {{probe1}, false},
                      {{probe2}, false},
                      {{probe3}, false},
                      {{probe1, probe2}, false},
                      {{probe1, probe2, probe3}, true},
                      {{wall}, true}};
  int index = 0;
  for (const Row& row : rows) {
    PhysicsKit::ReleasePhysicsWorld();
    PhysicsKit::CreatePhysicsWorld();
    for (const Block& b : row.blocks) Box(b.half, b.at, nullptr, 1);
    CExplosion e = CExplosion::CExplosionOfSize(3, RQ::Vector3(0, 0, 0));
    e.targetPosition = RQ::Vector3(6, 0, 0);
    BlastTarget target;
    EXPECT_EQ(e.IsOccluded(&target), row.occluded) << index;
    e.Apply(&target);
    EXPECT_EQ(target.amounts.size(), row.occluded ? 0u : 1u) << index;
    ++index;
  }
  // Straight above: never hidden, whatever lies between.
  PhysicsKit::ReleasePhysicsWorld();
  PhysicsKit::CreatePhysicsWorld();
  Box({3, 3, 0.1f}, {0, 0, 2}, nullptr, 1);
  CExplosion above = CExplosion::CExplosionOfSize(3, RQ::Vector3(0, 0, 5));
  above.targetPosition = RQ::Vector3(0.0005f, 0, 0);
  BlastTarget below;
  EXPECT_FALSE(above.IsOccluded(&below));
}

// A soldier target whose head stands 16 m tall: its probes rise to 16, 8 and 0.16 m.
class TallSoldierServices : public ExplosionServices {
 public:
  CGameObject* SoldierOf(CGameObject* target) override { return target; }
  float HeadHeightOf(CGameObject*) override { return 16.0f; }
};

TEST_F(ExplosionTest, DownwardBlastsProbeFromBelowTheirPoint) {
  TallSoldierServices tall;
  SetExplosionServices(&tall);
  // A thin slab level with a blast 20 m up, reaching 5 m toward the target: the usual probes
  // start above it and all pass through it; those of a blast looking downward start below.
  Box({2.75f, 2, 0.02f}, {2.25f, 0, 20.0f}, nullptr, 1);
  BlastTarget target;
  CExplosion up = CExplosion::CExplosionOfSize(3, RQ::Vector3(0, 0, 20.0f));
  up.targetPosition = RQ::Vector3(6, 0, 0);
  CExplosion down = up;
  down.sizeClass = 21;
  EXPECT_TRUE(up.IsOccluded(&target));
  EXPECT_FALSE(down.IsOccluded(&target));
  down.sizeClass = 24;
  EXPECT_TRUE(down.IsOccluded(&target));
  SetExplosionServices(nullptr);
}

TEST_F(ExplosionTest, DegenerateBlastsApplyNothingAndEachTargetCountsOnce) {
  BlastTarget target(2);
  Box({0.2f, 0.2f, 0.2f}, {2, 0, 0}, &target, 2);
  Box({0.2f, 0.2f, 0.2f}, {2, 1, 0}, &target, 2);
  const float nan = std::nanf("");
  CExplosion none;
  none.Explode();
  CExplosion bad = CExplosion::CExplosionOfSize(1, RQ::Vector3(0, 0, 0));
  bad.radius = nan;
  bad.Explode();
  bad = CExplosion::CExplosionOfSize(1, RQ::Vector3(nan, 0, 0));
  bad.Explode();
  bad = CExplosion::CExplosionOfSize(1, RQ::Vector3(0, 0, 0));
  bad.damage = INFINITY;
  bad.Explode();
  EXPECT_TRUE(target.amounts.empty());
  CExplosion good = CExplosion::CExplosionOfSize(1, RQ::Vector3(0, 0, 0));
  good.Explode();
  EXPECT_EQ(target.amounts.size(), 1u);
  // Not damageable, or without an owner: skipped.
  target.damageable = false;
  good.Explode();
  EXPECT_EQ(target.amounts.size(), 1u);
}

// ---- players and the server's credit ----

class Person : public BlastTarget {
 public:
  Person(int32_t team, float health) : BlastTarget(2), team(team), health(health) {}
  int32_t team;
  float health;
  float received = 0.0f;
  int messages = 0;
};

class ServerServices : public ExplosionServices {
 public:
  bool IsNetworked() override { return networked; }
  bool IsNetworkServer() override { return server; }
  bool IsTeamGame() override { return teamGame; }
  CGameObject* PlayerOf(CGameObject* target) override {
    return dynamic_cast<Person*>(target) != nullptr ? target : nullptr;
  }
  float HealthOf(CGameObject* victim) override { return static_cast<Person*>(victim)->health; }
  int32_t TeamOf(CGameObject* player) override { return static_cast<Person*>(player)->team; }
  void Deliver(CGameObject* victim, CDamageMessage& message) override {
    Person* p = static_cast<Person*>(victim);
    p->health -= message.amount;
    p->received += message.amount;
    ++p->messages;
  }
  int32_t WeaponCategoryOf(CGameObject*) override { return 9; }
  void Credit(CGameObject* player, int32_t stat, int32_t category) override {
    credits.push_back({player, stat, category});
  }
  void PlayerEffects(CGameObject* player, int32_t shake, float) override {
    effects.push_back({player, shake, 0});
  }
  struct Record {
    CGameObject* who;
    int32_t stat;
    int32_t category;
  };
  bool networked = true;
  bool server = true;
  bool teamGame = false;
  std::vector<Record> credits;
  std::vector<Record> effects;
};

class ExplosionServerTest : public ExplosionTest {
 protected:
  void SetUp() override {
    ExplosionTest::SetUp();
    SetExplosionServices(&server);
  }
  void TearDown() override {
    SetExplosionServices(nullptr);
    ExplosionTest::TearDown();
  }
  // A body for the person: its proxy and a phantom both overlap the blast.
  void Body(Person* p, float x) {
    Box({0.3f, 0.3f, 0.9f}, {x, 0, 0}, p, 2);
    Box({0.35f, 0.35f, 0.95f}, {x, 0, 0}, p, 2);
  }
  int Count(CGameObject* who, int32_t stat) const {
    int n = 0;
    for (const auto& c : server.credits) n += c.who == who && c.stat == stat ? 1 : 0;
    return n;
  }
  ServerServices server;
};

TEST_F(ExplosionServerTest, AGrenadeKillCreditsOneHitAKillAndADeathOnce) {
  Person a(1, 100), b(2, 100), c(2, 100);
  Body(&b, 2);
  Body(&c, -2);
  Body(&a, 0.5f);
  CExplosion e = CExplosion::CExplosionOfSize(1, RQ::Vector3(0, 0, 0));
  e.instigator = &a;
  e.damageKind = 3;
  e.Explode();
  // Each person once, however many bodies overlap.
  EXPECT_EQ(b.messages, 1);
  EXPECT_EQ(c.messages, 1);
  EXPECT_EQ(a.messages, 1);
  EXPECT_FLOAT_EQ(b.received, 150.0f);
  EXPECT_EQ(Count(&a, kExplosionStatHit), 1);
  EXPECT_EQ(Count(&a, kExplosionStatKill), 2);
  EXPECT_EQ(Count(&b, kExplosionStatDeath), 1);
  EXPECT_EQ(Count(&c, kExplosionStatDeath), 1);
  // The thrower himself gets nothing for his own death.
  EXPECT_EQ(Count(&a, kExplosionStatDeath), 0);
  for (const auto& credit : server.credits) EXPECT_EQ(credit.category, 3);
  EXPECT_EQ(server.effects.size(), 3u);
}

TEST_F(ExplosionServerTest, TeamMatesTheDeadAndClientsAreNotCredited) {
  server.teamGame = true;
  Person a(1, 100), mate(1, 100), dead(2, 0), enemy(2, 500);
  Body(&mate, 2);
  Body(&dead, -2);
  Body(&enemy, 0);
  CExplosion e = CExplosion::CExplosionOfSize(1, RQ::Vector3(0, 0, 0));
  e.instigator = &a;
  e.Explode();
  EXPECT_EQ(mate.messages, 1);
  EXPECT_EQ(Count(&a, kExplosionStatHit), 1);  // the enemy's, who lives
  EXPECT_EQ(Count(&a, kExplosionStatKill), 0);
  EXPECT_EQ(Count(&mate, kExplosionStatDeath), 0);
  EXPECT_EQ(Count(&dead, kExplosionStatDeath), 0);
  // Without a damage kind, the thrower's weapon names the category.
  ASSERT_FALSE(server.credits.empty());
  EXPECT_EQ(server.credits[0].category, 9);

  server.credits.clear();
  server.effects.clear();
  server.server = false;
  Person far(2, 100);
  Body(&far, 5);
  e.credited = 0;
  e.Explode();
  EXPECT_TRUE(server.credits.empty());
  EXPECT_EQ(mate.messages, 1);  // a client only feels it
  EXPECT_EQ(server.effects.size(), 4u);
}

}  // namespace
