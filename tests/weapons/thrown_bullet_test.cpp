// The thrown bullet: the pools and the launch, the bounce as a table of touches (and its
// vectors for the NumPy oracle), drops and bounces through the Bullet world, the fuse to the
// tick, contact types, types without a timed fuse, being shot, the chain fuse and the pools
// left as they were after many throws.

#include "weapons/thrown_bullet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "object/scene/world_update.h"
#include "support/oracle_vector_file.h"
#include "weapons/weapon.h"
#include "thrown_test_support.h"

namespace {

using thrownbullettest::BlastTarget;
using thrownbullettest::kThrownTypeId;
using thrownbullettest::ThrownTest;

// Each row switches the networked answer and calls CreatePools again, because the pool's name and
// size are chosen there. The second pass starts with the first row's bullet still thrown, so a use
// count of 0 also shows that the new pool holds nothing from the old one.
TEST_F(ThrownTest, PoolsBySettingsAndUnknownTypesTakeNoElement) {
  struct Row {
    bool networked;
    const char* name;
    int32_t capacity;
  };
  for (const Row& row : {Row{false, "ThrownBullets", 16}, Row{true, "NetGrenades", 32}}) {
    services.networked = row.networked;
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    EXPECT_STREQ(manager.ThrownPool().Name(), row.name);
    EXPECT_EQ(manager.ThrownPool().Capacity(), row.capacity);
    EXPECT_FLOAT_EQ(manager.ThrownPool().ReclaimThreshold(),
                    static_cast<float>(row.capacity - 2) / static_cast<float>(row.capacity));
    // An unregistered type must give null and leave the use count at 0; a Fire that took its
    // element and then failed would show here.
    EXPECT_EQ(manager.Fire(0x999, 3, false, RQ::Vector3(), RQ::Vector3(0, 1, 0), 1.0f, 9, 1.0f,
                           nullptr, kProjectileNewNetworkId),
              nullptr);
    EXPECT_EQ(manager.ThrownPool().Used(), 0);
    CProjectile* p = manager.Fire(kThrownTypeId, 3, false, RQ::Vector3(1, 2, 3),
                                  RQ::Vector3(0, 1, 0), 1.0f, 9, 1.0f, nullptr,
                                  kProjectileNewNetworkId);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->AsThrownBullet(), nullptr);
    EXPECT_EQ(p->AsProjectileBullet(), nullptr);
    EXPECT_EQ(manager.ThrownPool().Used(), 1);
  }
}

// Velocities are in metres per tick, so 10 m/s is 10 * tick. With the fixture's range of 0 to 10
// m/s a strength of 0.5 gives 5 m/s. In the spinning rows the speed argument of 3 must have no
// effect; in the last row it is the whole speed, taken per tick as it stands.
TEST_F(ThrownTest, LaunchTakesTheTypesFlagsFuseSpeedAndParameters) {
  struct Row {
    uint8_t flags;
    float strength;
    float speed;
    RQ::Vector3 velocity;  // along +y
    uint8_t flagsA;
    uint8_t flagsB;
  };
  const float tick = kThrownSecondsPerTick;
  const Row rows[] = {
      // The default: timed, falls, spins; full strength 10 m/s.
      {0x1d, 1.0f, 3.0f, {0, 10.0f * tick, 0}, CThrownBullet::kFalls,
       CThrownBullet::kTouchArmed | CThrownBullet::kSpins},
      // Half strength; a strength of none throws at full strength; more than 1 is clamped.
      {0x1d, 0.5f, 3.0f, {0, 5.0f * tick, 0}, CThrownBullet::kFalls,
       CThrownBullet::kTouchArmed | CThrownBullet::kSpins},
      {0x1d, 0.0f, 3.0f, {0, 10.0f * tick, 0}, CThrownBullet::kFalls,
       CThrownBullet::kTouchArmed | CThrownBullet::kSpins},
      {0x1d, 7.0f, 3.0f, {0, 10.0f * tick, 0}, CThrownBullet::kFalls,
       CThrownBullet::kTouchArmed | CThrownBullet::kSpins},
      // No spin: the speed argument; contact, no timed fuse, no gravity.
      {0x02, 1.0f, 3.0f, {0, 3.0f, 0}, CThrownBullet::kNoTimedFuse,
       CThrownBullet::kTouchArmed | CThrownBullet::kExplodesOnContact},
  };
  for (const Row& row : rows) {
    type->flags = row.flags;
    CProjectile* p = ProjectileManager::Instance().Fire(
        kThrownTypeId, 3, false, RQ::Vector3(1, 2, 3), RQ::Vector3(0, 1, 0), row.speed, 9,
        row.strength, nullptr, kProjectileNewNetworkId);
    ASSERT_NE(p, nullptr);
    CThrownBullet* t = p->AsThrownBullet();
    const RQ::Vector3 v = Velocity(t);
    EXPECT_NEAR(v.x, row.velocity.x, 1e-6f);
    EXPECT_NEAR(v.y, row.velocity.y, 1e-6f);
    EXPECT_EQ(t->FlagsA(), row.flagsA);
    EXPECT_EQ(t->FlagsB(), row.flagsB);
    // The fixture sets no fuse or parameters, so these are the type's defaults. The untimed row
    // carries the same fuse value; its kNoTimedFuse flag tells it apart.
    EXPECT_FLOAT_EQ(t->Fuse(), 179.82f);
    EXPECT_EQ(t->GetCollisionLayer(), 9);
    EXPECT_EQ(t->Parameter(0), 0xe9f91585u);
    EXPECT_EQ(t->Parameter(6), 0x009ab0b0u);
    EXPECT_TRUE(t->IsDamageable());
    EXPECT_TRUE(t->SpareQuery());
    RQ::Vector3 at;
    t->GetPosition(at);
    // Without gravity it starts a quarter metre back along its flight.
    const float back = (row.flags & ThrownBulletType::kFalls) != 0 ? 0.0f : 0.25f;
    EXPECT_NEAR(at.y, 2.0f - back, 1e-6f);
  }
}

// ---- the bounce ----

struct BounceRow {
  RQ::Vector3 n;  // the contact's normal as handed over
  RQ::Vector3 v;  // the velocity at the touch
  // Layers 3 and 6 are soft: the rebound after a fall of 0.2 is 0.033 instead of 0.1, while the
  // slide is the same as on layer 1.
  uint8_t layer;
  float restitution;
  float friction;
};

// Tests pick rows by index: 0 to 3 pair with the expected results of the table test and 4 to 7
// with its edge list, so new rows belong at the end. The oracle writer runs through all of them in
// this order.
const BounceRow kBounceRows[] = {
    {{0, 0, 1}, {0, 0, -0.2f}, 1, 0.5f, 0.45f},
    {{0, 0, 1}, {0.1f, 0, -0.2f}, 1, 0.5f, 0.45f},
    {{0, 0, 1}, {0.1f, 0.05f, -0.2f}, 3, 0.5f, 0.45f},
    {{0, 0, 1}, {0.1f, 0, -0.2f}, 6, 0.5f, 0.45f},
    // Exactly 0.7 up is no landing; 0.71 is.
    {{0, 0.7141428f, 0.7f}, {0, -0.1f, -0.1f}, 1, 0.5f, 0.45f},
    {{0, 0.7041307f, 0.71f}, {0, -0.1f, -0.1f}, 1, 0.5f, 0.45f},
    // Impact speeds at the sound's edge.
    {{0, 0, 1}, {0, 0, -0.015f}, 1, 0.5f, 0.45f},
    {{0, 0, 1}, {0, 0, -0.016f}, 1, 0.5f, 0.45f},
    // A wall, a ramp, a ceiling.
    {{-1, 0, 0}, {0.3f, 0.1f, -0.05f}, 1, 0.5f, 0.45f},
    {{0, -0.5f, 0.8660254f}, {0, 0.2f, -0.1f}, 1, 0.5f, 0.45f},
    {{0, 0, -1}, {0.05f, 0, 0.2f}, 1, 0.5f, 0.45f},
    // Touched from behind: the normal is flipped first.
    {{1, 0, 0}, {0.3f, 0, 0}, 1, 0.5f, 0.45f},
    {{0, 0, -1}, {0.1f, 0, -0.2f}, 1, 0.5f, 0.45f},
    {{0.6f, 0, -0.8f}, {0.1f, 0.1f, -0.3f}, 1, 0.7f, 0.2f},
    // Landed and barely moving into the floor: it stops bouncing.
    {{0, 0, 1}, {0.02f, 0, -0.005f}, 1, 0.5f, 0.45f},
    // Lossless.
    {{0, 0, 1}, {0.1f, 0, -0.2f}, 1, 1.0f, 0.0f},
};

// The type keeps its defaults here, which act as a restitution of 0.5 and a friction of 0.45. The
// velocity splits along the normal: -0.2 into the ground comes back as 0.1, and the slide is
// scaled by 1 - 0.45 = 0.55, so 0.1 becomes 0.055 and 0.05 becomes 0.0275.
TEST_F(ThrownTest, BounceHalvesTheNormalSpeedAndKeeps55PercentOfTheSlide) {
  BlastTarget ground;
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), RQ::Vector3(0.1f, 0.05f, -0.2f));
  Touch(t, &ground, RQ::Vector3(0, 0, 1));
  const RQ::Vector3 v = Velocity(t);
  EXPECT_NEAR(v.z, 0.1f, 1e-6f);
  EXPECT_NEAR(v.x, 0.055f, 1e-6f);
  EXPECT_NEAR(v.y, 0.0275f, 1e-6f);
  EXPECT_TRUE((t->FlagsA() & CThrownBullet::kLanded) != 0);
  // Touched once per step: the next touch waits for the post-physics pass.
  Touch(t, &ground, RQ::Vector3(0, 0, 1));
  // The bullet is already rising, so a second bounce would take the ground as touched from behind,
  // flip the normal and send it down at 0.05. An unchanged 0.1 shows the touch was ignored.
  EXPECT_NEAR(Velocity(t).z, 0.1f, 1e-6f);
  // This pass arms the touch again; without it the third touch would leave -0.1 unchanged.
  t->PostPhysicsUpdate(1.0f);
  t->SetVelocity(RQ::Vector3(0, 0, -0.1f));
  Touch(t, &ground, RQ::Vector3(0, 0, 1));
  EXPECT_NEAR(Velocity(t).z, 0.05f, 1e-6f);
}

TEST_F(ThrownTest, BounceTableLandingSoundSoftLayersAndTouchesFromBehind) {
  struct Expect {
    bool landed;
    bool sound;
    RQ::Vector3 v;
  };
  // Worked by hand from the rule (reflect with the flipped normal).
  const Expect expect[] = {
      {true, true, {0, 0, 0.1f}},
      {true, true, {0.055f, 0, 0.1f}},
      {true, true, {0.055f, 0.0275f, 0.033f}},
      {true, true, {0.055f, 0, 0.033f}},
  };
  for (size_t i = 0; i < sizeof(expect) / sizeof(expect[0]); ++i) {
    const BounceRow& row = kBounceRows[i];
    BlastTarget other(row.layer);
    type->restitution = row.restitution;
    type->friction = row.friction;
    thrownServices.sounds = 0;
    CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), row.v);
    Touch(t, &other, row.n);
    const RQ::Vector3 v = Velocity(t);
    EXPECT_NEAR(v.x, expect[i].v.x, 1e-6f) << i;
    EXPECT_NEAR(v.y, expect[i].v.y, 1e-6f) << i;
    EXPECT_NEAR(v.z, expect[i].v.z, 1e-6f) << i;
    EXPECT_EQ((t->FlagsA() & CThrownBullet::kLanded) != 0, expect[i].landed) << i;
    EXPECT_EQ(thrownServices.sounds, expect[i].sound ? 1 : 0) << i;
  }
  struct Edge {
    size_t row;
    bool landed;
    bool sound;
  };
  // Restitution and friction stay as the loop above left them, 0.5 and 0.45 from row 3, which are
  // also the values of rows 4 to 7. A normal z of exactly 0.7 does not land. The sound goes by the
  // speed along the normal: row 4 hits at 0.1 * 0.714 + 0.1 * 0.7 = 0.141 and is heard without
  // landing, while row 6 lands silently at 0.015 and row 7 is heard at 0.016.
  for (const Edge& e : {Edge{4, false, true}, Edge{5, true, true}, Edge{6, true, false},
                        Edge{7, true, true}}) {
    const BounceRow& row = kBounceRows[e.row];
    BlastTarget other(row.layer);
    thrownServices.sounds = 0;
    CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), row.v);
    Touch(t, &other, row.n);
    EXPECT_EQ((t->FlagsA() & CThrownBullet::kLanded) != 0, e.landed) << e.row;
    EXPECT_EQ(thrownServices.sounds, e.sound ? 1 : 0) << e.row;
  }
  // From behind: the normal turns to face the bullet and the speed into it halves, where the
  // unflipped product would have thrown it through at three times the speed.
  BlastTarget wall;
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), RQ::Vector3(0.3f, 0, 0));
  Touch(t, &wall, RQ::Vector3(1, 0, 0));
  EXPECT_NEAR(Velocity(t).x, -0.15f, 1e-6f);
  EXPECT_NEAR(t->SurfaceNormal().x, -1.0f, 1e-6f);
}

// A touch on layer 8 leaves the velocity as it was, although the same fall on layer 1 would come
// back at 0.1. It is still taken as a touch: the arming given at launch is gone afterwards.
TEST_F(ThrownTest, LayerEightAndSpentBulletsAreNotBounced) {
  BlastTarget skipped(8);
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), RQ::Vector3(0, 0, -0.2f));
  Touch(t, &skipped, RQ::Vector3(0, 0, 1));
  EXPECT_NEAR(Velocity(t).z, -0.2f, 1e-6f);
  EXPECT_EQ(t->FlagsB() & CThrownBullet::kTouchArmed, 0);
}

// A target that lets thrown bullets through.
class PassingTarget : public BlastTarget {
 public:
  // The target decides during the hit, by calling back into the bullet that reports it.
  // AsProjectile has to answer, so this target is for projectiles only.
  void OnHitBy(CGameObject* source, ContactList& hit) override {
    source->AsProjectile()->PassThrough(hit);
  }
};

TEST_F(ThrownTest, ALetThroughTouchNudgesTheBulletOnInsteadOfBouncing) {
  PassingTarget glass;
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), RQ::Vector3(0, 0.3f, 0));
  Touch(t, &glass, RQ::Vector3(0, -1, 0));
  EXPECT_NEAR(Velocity(t).y, 0.3f, 1e-6f);
  RQ::Vector3 at;
  t->GetPosition(at);
  // Velocity and (flipped) normal meet head on: moved 2 cm on through.
  EXPECT_NEAR(at.y, 0.02f, 1e-6f);
  // Being let through counts neither as a touch nor as a detonation.
  EXPECT_EQ(t->FlagsA() & (CThrownBullet::kTouched | CThrownBullet::kDetonated), 0);
}

// A plain TEST has no fixture, so a local class derives from ThrownTest to reach its protected
// helpers, and SetUp and TearDown are called by hand around the rows. The empty TestBody is needed
// because the base declares it pure virtual.
TEST(OracleVectors, ThrownBounce) {
  VectorFile file("thrown_bounce.txt");
  OPEN_OR_SKIP(file);
  // The bounce through a bullet of its own fixture, written for the NumPy oracle.
  class Writer : public ThrownTest {
   public:
    void TestBody() override {}
    void Write(VectorFile& out) {
      SetUp();
      for (const BounceRow& row : kBounceRows) {
        BlastTarget other(row.layer);
        type->restitution = row.restitution;
        type->friction = row.friction;
        thrownServices.sounds = 0;
        CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1), row.v);
        Touch(t, &other, row.n);
        const RQ::Vector3 v = Velocity(t);
        // The order is the file's format: layer, normal, incoming velocity, restitution, friction,
        // outgoing velocity, landed as 0 or 1, then the number of sounds. Whatever reads the
        // vectors has to follow a change here.
        out.Int(row.layer)
            .Floats({row.n.x, row.n.y, row.n.z, row.v.x, row.v.y, row.v.z, row.restitution,
                     row.friction, v.x, v.y, v.z})
            .Int((t->FlagsA() & CThrownBullet::kLanded) != 0 ? 1 : 0)
            .Int(thrownServices.sounds);
        out.End();
      }
      TearDown();
    }
  };
  Writer writer;
  writer.Write(file);
}

// ---- through the world ----

TEST_F(ThrownTest, ADropOnFlatGroundBouncesAtHalfSpeedAndSlidesAt55Percent) {
  BlastTarget ground;
  Box({20, 20, 0.5f}, {0, 0, -0.5f}, &ground);
  type->flags = ThrownBulletType::kFalls;  // no fuse, no spin
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 0.5f), RQ::Vector3(0.1f, 0, -0.2f));
  float before = -1.0f;
  // Landing ends the loop, and 20 frames cap it should the bullet miss. The value of before is
  // renewed each frame, so afterwards it holds the falling speed of the frame that hit, gravity
  // included, which is the speed the bounce halves.
  for (int i = 0; i < 20 && !((t->FlagsA() & CThrownBullet::kLanded) != 0); ++i) {
    before = Velocity(t).z - 0.002727675f;  // what the frame's own update leaves
    UpdateWorld(1.0f);
  }
  ASSERT_TRUE((t->FlagsA() & CThrownBullet::kLanded) != 0);
  EXPECT_NEAR(Velocity(t).z, -0.5f * before, 1e-5f);
  EXPECT_NEAR(Velocity(t).x, 0.055f, 1e-6f);
  EXPECT_NEAR(t->SurfaceNormal().z, 1.0f, 1e-5f);
  RQ::Vector3 at;
  t->GetPosition(at);
  EXPECT_GT(at.z, -0.01f);
}

TEST_F(ThrownTest, ARampOfThirtyDegreesGivesItsNormal) {
  BlastTarget ramp;
  // Rising 30 degrees toward +y: it faces (0, -0.5, 0.866).
  Own(PhysicsKit::AddPlane({0, -0.5f, 0.8660254f}, 0.0f, 1), &ramp);
  type->flags = ThrownBulletType::kFalls;
  // Ignoring gravity, the fall of 0.3 meets the ramp at 0.3 * 0.866 = 0.26 along the normal.
  // Halving that and keeping 0.55 of the slide gives about (0, -0.136, 0.071), which is why the
  // checks below want y negative and z positive. The normal's z of 0.866 is above 0.7, so the ramp
  // counts as a landing.
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 1.0f), RQ::Vector3(0, 0, -0.3f));
  for (int i = 0; i < 20 && !((t->FlagsA() & CThrownBullet::kLanded) != 0); ++i) {
    UpdateWorld(1.0f);
  }
  ASSERT_TRUE((t->FlagsA() & CThrownBullet::kLanded) != 0);
  EXPECT_NEAR(t->SurfaceNormal().y, -0.5f, 1e-4f);
  EXPECT_NEAR(t->SurfaceNormal().z, 0.8660254f, 1e-4f);
  // Off the ramp downhill (toward -y) and back up.
  EXPECT_LT(Velocity(t).y, 0.0f);
  EXPECT_GT(Velocity(t).z, 0.0f);
}

TEST_F(ThrownTest, TheFuseOf17982TicksGoesOffOnTheHundredAndEightiethFrame) {
  BlastTarget near;
  Box({0.5f, 0.5f, 0.5f}, {2, 0, 0}, &near, 2);
  type->flags = ThrownBulletType::kTimedFuse;  // no gravity: it stays where it is
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 0), RQ::Vector3(0, 0, 0));
  // One tick goes per frame: after 179 frames 179.82 - 179 = 0.82 is left, and the next frame uses
  // it up. The check inside the loop stops the test at the first early blast.
  for (int frame = 1; frame < 180; ++frame) {
    UpdateWorld(1.0f);
    ASSERT_FALSE(Destroyed(t)) << frame;
  }
  EXPECT_NEAR(t->Fuse(), 0.82f, 1e-4f);
  EXPECT_TRUE(near.amounts.empty());
  UpdateWorld(1.0f);
  EXPECT_TRUE(Destroyed(t));
  ASSERT_EQ(near.amounts.size(), 1u);
  EXPECT_FLOAT_EQ(near.amounts[0], 100.0f);  // 2 m of a 5 m blast: full damage
  EXPECT_EQ((t->FlagsA() & CThrownBullet::kDetonated) != 0, true);
}

TEST_F(ThrownTest, AContactTypeGoesOffAtItsFirstTouchAndAnUntimedOneNeverByItself) {
  BlastTarget ground;
  Box({20, 20, 0.5f}, {0, 0, -0.5f}, &ground);
  BlastTarget near;
  Box({0.5f, 0.5f, 0.5f}, {2, 0, 0.5f}, &near, 2);
  type->flags = ThrownBulletType::kExplodesOnContact | ThrownBulletType::kFalls;
  CThrownBullet* contact = Throw(RQ::Vector3(0, 0, 0.3f), RQ::Vector3(0, 0, -0.2f));
  // From 0.3 at 0.2 a frame the bullet is still about 0.1 above the ground after one update, and
  // reaches it in the second.
  UpdateWorld(1.0f);
  UpdateWorld(1.0f);
  EXPECT_TRUE(Destroyed(contact));
  EXPECT_EQ(near.amounts.size(), 1u);
  // A detonation without a timed fuse leaves the detonated mark clear.
  EXPECT_EQ(contact->FlagsA() & CThrownBullet::kDetonated, 0);

  type->flags = ThrownBulletType::kFalls;
  // At (5, 5) this bullet is about 5.8 m from the centre of near, outside the blast's 5 m, so
  // setting it off later adds nothing to the single hit from the contact bullet.
  CThrownBullet* dud = Throw(RQ::Vector3(5, 5, 0.3f), RQ::Vector3(0, 0, 0));
  dud->SetFuseTime(1.0f);  // not taken: the type has no timed fuse
  EXPECT_FLOAT_EQ(dud->Fuse(), 179.82f);
  // This is more than twice the 179.82 ticks of the fuse, so a countdown that ran anyway would
  // have set it off.
  for (int i = 0; i < 400; ++i) UpdateWorld(1.0f);
  EXPECT_FALSE(Destroyed(dud));
  dud->Detonate();
  EXPECT_TRUE(Destroyed(dud));
  EXPECT_EQ(near.amounts.size(), 1u);  // 7 m off: out of its 5 m
}

TEST_F(ThrownTest, ShotByABulletItGoesOffOffLineButNotInMultiplayer) {
  ProjectileManager& manager = ProjectileManager::Instance();
  for (bool multiplayer : {false, true}) {
    services.multiplayer = multiplayer;
    CThrownBullet* t = Throw(RQ::Vector3(0, 0, 0), RQ::Vector3(0, 0, 0));
    CProjectile* bullet = manager.Fire(weapontest::kBulletTypeId, 3, true, RQ::Vector3(),
                                       RQ::Vector3(0, 1, 0), 2.0f, 4, 0.0f, nullptr,
                                       kProjectileNewNetworkId);
    ASSERT_NE(bullet, nullptr);
    ContactList hit;
    t->OnHitBy(bullet, hit);
    EXPECT_EQ(Destroyed(t), !multiplayer);
    // Another thrown bullet's touch never sets it off.
    if (multiplayer) {
      // This runs in the multiplayer pass because there t is still alive. Multiplayer is switched
      // off before the touch, so what keeps t whole is that the other object is a thrown bullet.
      CThrownBullet* other = Throw(RQ::Vector3(1, 0, 0), RQ::Vector3(0, 0, 0));
      services.multiplayer = false;
      t->OnHitBy(other, hit);
      EXPECT_FALSE(Destroyed(t));
    }
  }
}

TEST_F(ThrownTest, TheChainFuseTwoMetresFromASizeOneBlastGoesOffFiveTicksLater) {
  CThrownBullet* t = Throw(RQ::Vector3(2, 0, 0), RQ::Vector3(0, 0, 0));
  t->SetFuseTime(100.0f);
  CExplosion blast = CExplosion::CExplosionOfSize(1, RQ::Vector3(0, 0, 0));
  // Apply is called by hand here, so the target's position has to be given first. The ratio r is
  // distance over radius: 0.53 at 4 m means a radius of about 7.5 m, so 2 m gives 0.27, inside the
  // half where the fuse is cut from 100 to 5.
  blast.targetPosition = RQ::Vector3(2, 0, 0);
  blast.Apply(t);
  EXPECT_FLOAT_EQ(t->Fuse(), 5.0f);
  for (int i = 0; i < 4; ++i) {
    UpdateWorld(1.0f);
    ASSERT_FALSE(Destroyed(t)) << i;
  }
  UpdateWorld(1.0f);
  EXPECT_TRUE(Destroyed(t));
  // Past half the radius (r = 0.53 at 4 m) the fuse is left alone.
  CThrownBullet* far = Throw(RQ::Vector3(4, 0, 0), RQ::Vector3(0, 0, 0));
  far->SetFuseTime(100.0f);
  blast.targetPosition = RQ::Vector3(4, 0, 0);
  blast.Apply(far);
  EXPECT_FLOAT_EQ(far->Fuse(), 100.0f);
}

TEST_F(ThrownTest, DetonatingTwiceExplodesOnceAndOutsideTheWorldNotAtAll) {
  BlastTarget near;
  Box({0.5f, 0.5f, 0.5f}, {2, 0, 0}, &near, 2);
  CThrownBullet* t = Throw(RQ::Vector3(0, 0, 0), RQ::Vector3(0, 0, 0));
  t->Detonate();
  t->Detonate();
  EXPECT_EQ(near.amounts.size(), 1u);
  // This box stands 2 m from the second bullet, where a blast would reach it, and belongs to the
  // same target. The count staying at 1 therefore shows that no blast happened, although the
  // bullet is still destroyed.
  Box({0.5f, 0.5f, 0.5f}, {4998, 0, 0}, &near, 2);
  CThrownBullet* outside = Throw(RQ::Vector3(4996, 0, 0), RQ::Vector3(0, 0, 0));
  outside->Detonate();
  EXPECT_TRUE(Destroyed(outside));
  EXPECT_EQ(near.amounts.size(), 1u);
}

TEST_F(ThrownTest, AHundredThrowsAndBlastsLeaveThePoolAsItWas) {
  BlastTarget near;
  Box({0.5f, 0.5f, 0.5f}, {2, 0, 0}, &near, 2);
  for (int i = 0; i < 100; ++i) {
    CThrownBullet* t = Throw(RQ::Vector3(0, 0, 0), RQ::Vector3(0.01f, 0, 0));
    t->SetFuseTime(1.0f);
    UpdateWorld(1.0f);
    ASSERT_TRUE(Destroyed(t)) << i;
    // Destruction only marks the bullet; this tick lets deferred release give the element back to
    // the pool. The mark is read before it, since t is not to be used afterwards. With 16 elements
    // for 100 throws, each one has to come back.
    DeferredRelease::Tick();
    ASSERT_EQ(ThrownInUse(), 0) << i;
  }
  EXPECT_EQ(near.amounts.size(), 100u);
}

TEST_F(ThrownTest, TheWeaponHandsItsFuseOverToTimedTypes) {
  WeaponDefinition d = weapontest::RifleDefinition();
  d.projectileTypeId = kThrownTypeId;
  d.projectileIsBullet = 0;
  CWeapon* w = Make(d, 30);
  w->SetFireState(kWeaponFireSingle, 1.0f, 42.0f);
  w->HolderUpdate(1.0f);
  ASSERT_EQ(ThrownInUse(), 1);
  const ObjectPool& pool = ProjectileManager::Instance().ThrownPool();
  CThrownBullet* thrown = nullptr;
  // The launched bullet is looked for in the pool, where unused elements have no header or no
  // object.
  for (int32_t i = 0; i < pool.Capacity() && thrown == nullptr; ++i) {
    PoolElementHeader* header = pool.Header(i);
    if (header != nullptr && header->m_pObject != nullptr) {
      thrown = dynamic_cast<CThrownBullet*>(header->m_pObject);
    }
  }
  ASSERT_NE(thrown, nullptr);
  // The world has not been updated since the shot, so no tick has been taken from the 42 given to
  // SetFireState.
  EXPECT_FLOAT_EQ(thrown->Fuse(), 42.0f);
}

}  // namespace

namespace thrown_danger {

// The AI's side of the warning, recorded: a navigation that answers a point beside the asked
// one, and a danger object per post.
struct DangerRecorder {
  bool hasNav = true;
  RQ::Vector3 navOffset{0.0f, 0.0f, 0.0f};
  struct Posted {
    RQ::Vector3 at;
    float radius;
    float seconds;
    CGameObject* source;
  };
  std::vector<Posted> posts;
  std::vector<RQ::Vector3> moves;
  CObservable danger;
};
// The hooks capture nothing and reach the test's recorder through this pointer, so it has to be
// set for as long as they are installed.
DangerRecorder* gRecorder = nullptr;

const ThrownBulletDangerHooks kRecordingHooks = [] {
  ThrownBulletDangerHooks h;
  h.nearestNavPoint = [](const RQ::Vector3& p, RQ::Vector3* out) {
    *out = p + gRecorder->navOffset;
    // The point is written even when there is no navigation, so the caller has to go by the
    // returned answer.
    return gRecorder->hasNav;
  };
  h.postGrenadeDanger = [](const RQ::Vector3& at, float radius, float seconds, CGameObject* source) {
    gRecorder->posts.push_back({at, radius, seconds, source});
    return &gRecorder->danger;
  };
  h.moveDanger = [](CObservable* d, const RQ::Vector3& at) {
    EXPECT_EQ(d, &gRecorder->danger);
    gRecorder->moves.push_back(at);
  };
  return h;
}();

class ThrownDangerTest : public ThrownTest {
 protected:
  void SetUp() override {
    // The base goes first because it makes the type that is changed below, and the recorder is in
    // place before the hooks that write to it.
    ThrownTest::SetUp();
    gRecorder = &recorder;
    ThrownBullet_InstallDangerHooks(&kRecordingHooks);
    type->flags = ThrownBulletType::kTimedFuse;  // no gravity: it stays where it is put
    type->radius = 5.0f;
    type->fuse = 120.0f;
  }
  void TearDown() override {
    // The hooks go before the pointer they use, and before the base flushes the bullets, so that
    // no late call meets a cleared recorder.
    ThrownBullet_InstallDangerHooks(nullptr);
    gRecorder = nullptr;
    ThrownTest::TearDown();
  }
  DangerRecorder recorder;
};

TEST_F(ThrownDangerTest, AGrenadeAtRestByTheNavigationWarnsOnceAndTheWarningFollowsIt) {
  CThrownBullet* t = Throw(RQ::Vector3(1, 2, 0), RQ::Vector3(0, 0, 0), kWeaponClassGrenade);
  ASSERT_NE(t, nullptr);
  // One update uses one of the 120 ticks, so 119 * 0.016683351 = 1.985 s is passed on. The radius
  // is 0.8 * 5 = 4.
  UpdateWorld(1.0f);
  ASSERT_EQ(recorder.posts.size(), 1u);
  EXPECT_FLOAT_EQ(recorder.posts[0].radius, 4.0f) << "four fifths of the blast";
  EXPECT_NEAR(recorder.posts[0].seconds, 119.0f * 0.016683351f, 1e-4f) << "the fuse left, in seconds";
  EXPECT_EQ(recorder.posts[0].source, t) << "the grenade is its own source";
  EXPECT_EQ(t->Danger(), &recorder.danger);
  t->SetPosition(RQ::Vector3(3, 2, 0));
  UpdateWorld(1.0f);
  EXPECT_EQ(recorder.posts.size(), 1u) << "posted once";
  ASSERT_FALSE(recorder.moves.empty());
  EXPECT_FLOAT_EQ(recorder.moves.back().x, 3.0f);
}

TEST_F(ThrownDangerTest, NoWarningWhileMovingAwayFromTheNavigationOrForAnotherClass) {
  struct Case {
    const char* what;
    RQ::Vector3 velocity;
    RQ::Vector3 navOffset;
    bool hasNav;
    uint32_t weaponClass;
  };
  // Each case breaks one of the conditions that the test above meets: at rest, near the
  // navigation, navigation present, class grenade. The exact limits are not pinned here, only that
  // 0.02 m a tick and 0.6 m are past them.
  const Case cases[] = {
      {"still moving", RQ::Vector3(0.02f, 0, 0), RQ::Vector3(), true, kWeaponClassGrenade},
      {"0.6 m from the navigation", RQ::Vector3(), RQ::Vector3(0.6f, 0, 0), true, kWeaponClassGrenade},
      {"no navigation", RQ::Vector3(), RQ::Vector3(), false, kWeaponClassGrenade},
      {"a charge", RQ::Vector3(), RQ::Vector3(), true, 3u},
  };
  for (const Case& c : cases) {
    recorder.posts.clear();
    recorder.navOffset = c.navOffset;
    recorder.hasNav = c.hasNav;
    CThrownBullet* t = Throw(RQ::Vector3(0, 0, 0), c.velocity, c.weaponClass);
    ASSERT_NE(t, nullptr);
    t->SetVelocity(c.velocity);
    UpdateWorld(1.0f);
    EXPECT_TRUE(recorder.posts.empty()) << c.what;
    // The bullet goes before the next case, so that a later update cannot post for it under
    // changed settings.
    t->Destroy(0);
    UpdateWorld(1.0f);
  }
}

}  // namespace thrown_danger
