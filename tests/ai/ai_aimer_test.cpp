// The soldier's aimer on real soldiers of the AI scene: where it aims from and at, the aiming
// cone by slot, the line of fire's reach, the throwing arc's team layer, the start of a burst
// (aim, turn, guards, a blocked arc), its end (rounds, clip, weapon gone), and the tracking of
// the target: the first aim's small error, the blend rate by distance, no target, a dead AI.

#include "ai/ai_aimer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ai/ai_fire_control.h"
#include "ai_scene.h"

namespace ai_aimer_test {
namespace {

using aiscene::Scene;
// Checks the aimer against points measured on the soldiers themselves, the grip it aims from and
// the shot point it aims at. A test places soldiers, names a target with scene.Aim and calls
// TrackTarget, which works out the origin, aim direction and distance and moves the target
// direction toward that aim; only then does StartBurst have an aim to use. AimDirection is where
// the target lies, TargetDirection where the soldier points at present, and many checks set the
// second by hand to see how it relates to the first. Tables of rows share one shooter or make a
// new one, depending on what a row changes.
constexpr float kPi = 3.14159265f;
constexpr float kDegree = kPi / 180.0f;
// The length of one tick in seconds: a rate of 3 per second covers 3 * 0.016683351, about 0.05 of
// the way, in TrackTarget(1.0f).
constexpr float kTickSeconds = 0.016683351f;

class AimerScene : public ::testing::Test {
 protected:
  // A fatal failure inside the scene's own SetUp is passed on here, so that the test body does not
  // run on a half-built scene.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  static CAIAimer& Aimer(CSoldier* soldier) { return AI(soldier).GetFireControl()->Aimer(); }
  // Where an object stands: a soldier's feet, not its proxy's middle.
  static RQ::Vector3 Where(const CGameObject* object) { return object->WorldMatrix().Row(3); }
  // Row 3 of the matrix is its translation. The check is an EXPECT because an ASSERT returns
  // without a value and cannot stand in a function that returns one.
  static RQ::Vector3 Grip(CSoldier* soldier) {
    RQ::Matrix4 grip;
    EXPECT_TRUE(soldier->GetGripWorldMatrix(grip));
    return grip.Row(3);
  }
  // The point the aimer is expected to aim at, asked of the target itself, so that the tests hold
  // no height of their own for the eye.
  static RQ::Vector3 ShotPoint(CSoldier* target) {
    RQ::Vector3 p;
    target->GetAITrackable()->GetShotPoint(0.0f, RQ::Vector3(0, 0, 0), &p);
    return p;
  }
  // Turns counter-clockwise seen from above and keeps z and the length: at kPi / 2, (1, 0, 0)
  // becomes (0, 1, 0).
  static RQ::Vector3 TurnedAboutZ(const RQ::Vector3& v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return RQ::Vector3(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
  }
  // The result is in radians, and both vectors must have a length. Rounding can push the cosine of
  // two parallel vectors just past 1, where acos gives NaN, hence the clamp.
  static float Angle(const RQ::Vector3& a, const RQ::Vector3& b) {
    const float c = RQ::Dot(a, b) / (a.Length() * b.Length());
    return std::acos(std::min(1.0f, std::max(-1.0f, c)));
  }
  Scene scene;
};

TEST_F(AimerScene, TheGripAndTheEyeFollowTheSoldiersPlacement) {
  CSoldier* home = scene.Soldier(1, {0, 0, 0});
  CSoldier* turned = scene.Soldier(1, {5, 10, 0}, kPi / 2);
  ASSERT_NE(turned, nullptr);
  scene.Frame();
  const RQ::Vector3 homeOffset = Grip(home) - Where(home);
  const RQ::Vector3 turnedOffset = Grip(turned) - Where(turned);
  ASSERT_GT(homeOffset.Length(), 0.5f) << "the grip is at the hand, off the soldier's centre";
  // The offset at heading 0, turned by the second soldier's heading, must match that soldier's own
  // offset; a grip that ignored the heading would fail here.
  const RQ::Vector3 expected = TurnedAboutZ(homeOffset, kPi / 2);
  EXPECT_NEAR((turnedOffset - expected).Length(), 0.0f, 1e-3f) << "turned with the soldier";
  // The eye stands above the soldier's feet wherever it stands.
  const RQ::Vector3 homeEye = ShotPoint(home) - Where(home);
  // Unlike the grip, the eye's offset is compared without turning it: a quarter turn must leave it
  // the same, so the eye stands over the feet with almost no sideways part.
  const RQ::Vector3 turnedEye = ShotPoint(turned) - Where(turned);
  EXPECT_GT(homeEye.z, 1.0f);
  EXPECT_NEAR((turnedEye - homeEye).Length(), 0.0f, 1e-3f);
  // The aimer aims from the grip.
  CSoldier* enemy = scene.Soldier(2, {0, 20, 0}, kPi);
  scene.Aim(turned, enemy);
  Aimer(turned).TrackTarget(1.0f);
  EXPECT_NEAR((Aimer(turned).Origin() - Grip(turned)).Length(), 0.0f, 1e-4f);
  RQ::Vector3 toEye = ShotPoint(enemy) - Grip(turned);
  EXPECT_NEAR(Aimer(turned).AimDistance(), toEye.Length(), 1e-3f);
  toEye.Normalize();
  EXPECT_NEAR(RQ::Dot(Aimer(turned).AimDirection(), toEye), 1.0f, 1e-5f);
}

TEST_F(AimerScene, TheConeIsFourDegreesAndTenForTheMountedGunSlot) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 20, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  // Slot 2 has to hold a weapon, since a burst on an empty slot does not start and the rows for
  // that slot would stop at their first ASSERT.
  ASSERT_TRUE(Scene::Arm(shooter, 2, aiscene::kRifle));
  scene.Aim(shooter, enemy);
  CAIAimer& aimer = Aimer(shooter);
  aimer.TrackTarget(1.0f);
  struct Row {
    uint32_t slot;
    float degrees;
    bool within;
  } rows[] = {{0, 3.0f, true}, {0, 9.0f, false}, {2, 9.0f, true}, {2, 11.0f, false}, {0, 0.0f, true}};
  for (const Row& row : rows) {
    // The burst is what tells the aimer its slot, and the slot still decides the cone after
    // StopFiring.
    aimer.StartBurst(1, row.slot, 0);
    ASSERT_TRUE(aimer.Bursting());
    EXPECT_NEAR(Angle(aimer.TargetDirection(), aimer.AimDirection()), 0.0f, 1e-3f)
        << "a burst starts on the target";
    aimer.StopFiring();
    // Set after the burst has started, because the start puts the direction back on the target and
    // would wipe out the error under test.
    aimer.SetTargetDirection(TurnedAboutZ(aimer.AimDirection(), row.degrees * kDegree));
    EXPECT_EQ(aimer.AimWithinCone(), row.within) << "slot " << row.slot << " at " << row.degrees;
  }
  // Without a target there is no distance, and nothing is within.
  scene.Aim(shooter, nullptr);
  aimer.TrackTarget(1.0f);
  aimer.SetTargetDirection(RQ::Vector3(0, 1, 0));
  EXPECT_FALSE(aimer.AimWithinCone());
}

TEST_F(AimerScene, TheLineOfFireIsTestedOverItsFirstFiveMetresOnly) {
  // Stands well off the tested line, which is given by its two end points and not by where the
  // shooter is.
  CSoldier* shooter = scene.Soldier(1, {10, -5, 0});
  ASSERT_NE(shooter, nullptr);
  const RQ::Vector3 from(0, 0, 1.5f), to(0, 20, 1.5f);
  struct Row {
    const char* name;
    float wallAt;  // 0: none
    int32_t combatLevel;
    bool clear;
  } rows[] = {
      {"open", 0.0f, 0, true},
      {"a wall at 3 m", 3.0f, 0, false},
      {"a wall at 7 m", 7.0f, 0, true},
      {"a wall at 3 m, combat level 1", 3.0f, 1, false},
      {"a wall at 3 m, combat level 2", 3.0f, 2, true},
  };
  for (const Row& row : rows) {
    PhysicsKit::Collidable* wall =
        row.wallAt > 0.0f ? scene.Box({0, row.wallAt, 1.5f}, {2, 0.1f, 3}) : nullptr;
    AI(shooter).SetCombatLevel(row.combatLevel);
    EXPECT_EQ(Aimer(shooter).LineOfFireClear(from, to), row.clear) << row.name;
    // Taken away before the next row, which would otherwise meet this wall as well as its own.
    if (wall != nullptr) scene.RemoveBox(wall);
  }
}

TEST_F(AimerScene, TheThrowingArcMeetsWhatTheThrowersSideWouldHit) {
  // Thrown along (0, 1, 1): the top at 2.9 m out and 1.4 m up; a wall 1 m out crosses the first
  // half. Layer 3 is where the axis soldiers stand, layer 2 one the allied throws meet.
  const RQ::Vector3 from(0, 0, 1), direction(0, 0.70710678f, 0.70710678f);
  struct Row {
    const char* name;
    int32_t team;
    uint32_t wallLayer;
    float wallAt;
    bool clear;
  } rows[] = {
      {"allied into layer 3", 1, 3, 1.0f, false},  {"axis into layer 3", 2, 3, 1.0f, true},
      {"team 3 into layer 3", 3, 3, 1.0f, true},   {"allied into layer 2", 1, 2, 1.0f, true},
      {"axis into layer 2", 2, 2, 1.0f, false},    {"allied into a wall", 1, 1, 1.0f, false},
      {"axis into a wall", 2, 1, 1.0f, false},     {"a wall past the top", 1, 1, 5.0f, true},
  };
  for (const Row& row : rows) {
    // The team is given when the soldier is made, so each row needs a new thrower. It stands away
    // from the arc, which starts at the given point and not at its hand.
    CSoldier* thrower = scene.Soldier(row.team, {10, -10, 0});
    ASSERT_NE(thrower, nullptr);
    // With its top 2.9 m out and 1.4 m up, the arc has risen about 0.8 m after the first metre,
    // 1.4 * (1 - (1.9 / 2.9)^2), so it meets the wall at a height of about 1.8 m. At 5 m the wall
    // is beyond the top and is not tested.
    PhysicsKit::Collidable* wall = scene.Box({0, row.wallAt, 2.5f}, {2, 0.05f, 2.5f}, row.wallLayer);
    EXPECT_EQ(Aimer(thrower).ArcClear(from, direction, 1.0f), row.clear) << row.name;
    scene.RemoveBox(wall);
    scene.Release(thrower);
  }
}

TEST_F(AimerScene, ABurstStartsOnTheTargetTurningTheSoldierOnlyWhenItMust) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(shooter, nullptr);
  scene.Frame();
  // Measured at heading 0, to place an enemy right above the grip. It holds for that row because
  // the heading is set back to 0 before each one.
  const RQ::Vector3 grip = Grip(shooter);
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    bool turns;
  } rows[] = {
      {"90 degrees aside", {10, 0, 0}, true},
      {"behind", {-3, -10, 0}, true},
      {"within 30 degrees", {2, 10, 0}, false},
      {"straight above the grip", {grip.x, grip.y, 6}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have turned the shooter, and the expected turn is counted from heading 0.
    shooter->SetHeading(0.0f);
    CSoldier* enemy = scene.Soldier(2, row.enemy, kPi);
    ASSERT_NE(enemy, nullptr);
    scene.Aim(shooter, enemy);
    CAIAimer& aimer = Aimer(shooter);
    aimer.TrackTarget(1.0f);
    aimer.StartBurst(3, 0, 0);
    ASSERT_TRUE(aimer.Bursting());
    CWeapon* rifle = shooter->GetWeapon(0);
    EXPECT_EQ(rifle->BurstCount(), 3);
    EXPECT_EQ(rifle->FireState(), kWeaponFireAutomatic);
    RQ::Vector3 toEye = ShotPoint(enemy) - aimer.Origin();
    toEye.Normalize();
    EXPECT_NEAR(RQ::Dot(aimer.TargetDirection(), toEye), 1.0f, 1e-5f);
    EXPECT_NEAR(RQ::Dot(rifle->FireDirection(), toEye), 1.0f, 1e-5f) << "the weapon took the aim";
    EXPECT_NEAR((rifle->MuzzlePosition() - aimer.Origin()).Length(), 0.0f, 1e-5f) << "from the grip";
    const RQ::Vector3 forward = shooter->WorldMatrix().Row(1);
    // For the target straight above, normalising a horizontal direction of no length would give
    // NaN, which would spread into the soldier's matrix.
    ASSERT_TRUE(std::isfinite(forward.x) && std::isfinite(forward.y));
    if (row.turns) {
      // The soldier turns about the vertical only, so its forward axis is compared with the level
      // part of the aim.
      RQ::Vector3 flat(toEye.x, toEye.y, 0.0f);
      flat.Normalize();
      EXPECT_NEAR(RQ::Dot(forward, flat), 1.0f, 1e-4f) << "faces the target";
    } else {
      EXPECT_NEAR(shooter->GetHeading(), 0.0f, 1e-6f);
    }
    aimer.StopFiring();
    scene.Release(enemy);
  }
}

TEST_F(AimerScene, ABurstStartsNothingOnAnEmptySlotAndStopsAtOnceOnABlockedArc) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  // Four metres out and four up, so the aim points upward and the burst's start depends on the
  // arc.
  CSoldier* enemy = scene.Soldier(2, {0, 4, 4}, kPi);
  ASSERT_NE(enemy, nullptr);
  scene.Aim(shooter, enemy);
  CAIAimer& aimer = Aimer(shooter);
  aimer.TrackTarget(1.0f);
  aimer.StartBurst(3, 2, 0);
  EXPECT_FALSE(aimer.Bursting()) << "nothing in slot 2";
  // Aimed upward, the arc from the muzzle meets a wall a metre out.
  scene.Box({0, 1, 1.5f}, {3, 0.05f, 3});
  // The same aim is used as before, with no new tracking; the weapon must be left holding with no
  // rounds to fire, not just the aimer stopped.
  aimer.StartBurst(3, 0, 0);
  EXPECT_FALSE(aimer.Bursting());
  EXPECT_EQ(shooter->GetWeapon(0)->BurstCount(), 0);
  EXPECT_EQ(shooter->GetWeapon(0)->FireState(), kWeaponFireHolding);
}

TEST_F(AimerScene, ABurstEndsWhenItsRoundsOrItsClipRunOut) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 20, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  scene.Aim(shooter, enemy);
  CAIAimer& aimer = Aimer(shooter);
  CWeapon* rifle = shooter->GetWeapon(0);
  struct Row {
    const char* name;
    void (*change)(CSoldier*);
    bool ends;
  } rows[] = {
      {"rounds to fire spent", [](CSoldier* s) { s->GetWeapon(0)->SetBurstCount(0); }, true},
      {"clip empty with rounds to fire left", [](CSoldier* s) { s->GetWeapon(0)->SetClip(0); }, true},
      {"reloading", [](CSoldier* s) { s->GetWeapon(0)->SetFlagsA(CWeapon::kReloading, true); }, false},
      {"nothing", [](CSoldier*) {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row empties the clip, so each row starts from 30 rounds.
    rifle->SetClip(30);
    aimer.StartBurst(5, 0, 0);
    ASSERT_TRUE(aimer.Bursting());
    // The change comes after the start, so it is the update that has to notice it.
    row.change(shooter);
    aimer.Update(1.0f);
    EXPECT_EQ(aimer.Bursting(), !row.ends);
    if (row.ends) {
      EXPECT_EQ(rifle->BurstCount(), 0);
      EXPECT_EQ(rifle->FireState(), kWeaponFireHolding);
      // One update of a running burst counts one frame, and the end of a burst sets the count back
      // to 0.
      EXPECT_EQ(aimer.BurstFrames(), 0u);
    } else {
      EXPECT_EQ(aimer.BurstFrames(), 1u);
      EXPECT_EQ(rifle->FlagsA() & CWeapon::kReloading, 0) << "a running burst clears the flag";
    }
    aimer.StopFiring();
  }
  // The weapon of a running burst goes: the burst ends with it.
  aimer.StartBurst(5, 0, 0);
  // The aimer has to ask the soldier for the weapon afresh at the update. The local rifle pointer
  // must not be used from here on.
  shooter->DestroyWeapon(0);
  aimer.Update(1.0f);
  EXPECT_FALSE(aimer.Bursting());
}

TEST_F(AimerScene, AThrownWeaponsBurstHandsTheAimOverWhenReadyAndShowsTheHandAfter) {
  CSoldier* thrower = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 12, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  ASSERT_TRUE(Scene::Arm(thrower, 1, aiscene::kClassGrenade));
  scene.Aim(thrower, enemy);
  CAIAimer& aimer = Aimer(thrower);
  CWeapon* grenade = thrower->GetWeapon(1);
  ASSERT_EQ(grenade->Working().projectileIsBullet, 0);
  // Holding the grenade class hides the left hand, which gives the check after StopFiring
  // something to change.
  EXPECT_TRUE(thrower->LeftHandHidden());
  aimer.StartBurst(1, 1, 0);
  ASSERT_TRUE(aimer.Bursting());
  const RQ::Vector3 lob(0.0f, 0.6f, 0.8f);
  // Far steeper than the aim at the enemy, and of length 1 (0.36 + 0.64). It is set after the
  // start, so the weapon's matching direction shows that it took the aimer's current one and not
  // the line to the target.
  aimer.SetTargetDirection(lob);
  aimer.Update(1.0f);
  EXPECT_NEAR((grenade->FireDirection() - aimer.TargetDirection()).Length(), 0.0f, 1e-6f);
  aimer.StopFiring();
  EXPECT_FALSE(thrower->LeftHandHidden()) << "the grenade class's hand is shown again";
  // A rifle's burst leaves the hand as it was.
  thrower->SetLeftHandObjectVisible(false);
  aimer.StartBurst(1, 0, 0);
  aimer.StopFiring();
  EXPECT_TRUE(thrower->LeftHandHidden());
}

TEST_F(AimerScene, TheFirstAimIsOffByAtMostTheSmallErrorOnEachAxis) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {4, 15, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  struct Row {
    float a, b;       // the two fractions drawn
    float atLeast, atMost;  // the angle off the target, radians
  } rows[] = {{0.5f, 0.5f, 0.0f, 1e-6f}, {0.0f, 0.5f, 0.045f, 0.0501f}, {0.5f, 0.999f, 0.045f, 0.0501f},
              {0.0f, 0.0f, 0.05f, 0.0708f}};
  CAIAimer& aimer = Aimer(shooter);
  for (const Row& row : rows) {
    // No target clears the aim; the next target is aimed at afresh.
    scene.Aim(shooter, nullptr);
    aimer.TrackTarget(1.0f);
    EXPECT_EQ(aimer.TargetDirection().LengthSq(), 0.0f);
    EXPECT_EQ(aimer.AimDirection().LengthSq(), 0.0f);
    EXPECT_EQ(aimer.AimDistance(), 0.0f);
    scene.Aim(shooter, enemy);
    // Whatever is still queued would be drawn before this row's two fractions, so the queue is
    // emptied first.
    scene.random.Clear();
    scene.random.Queue({row.a, row.b});
    aimer.TrackTarget(1.0f);
    const float off = Angle(aimer.TargetDirection(), aimer.AimDirection());
    EXPECT_GE(off, row.atLeast) << row.a << " " << row.b;
    EXPECT_LE(off, row.atMost) << row.a << " " << row.b;
    // The error tilts the direction without changing its length.
    EXPECT_NEAR(aimer.TargetDirection().Length(), 1.0f, 1e-5f);
  }
}

TEST_F(AimerScene, TheAimBlendsTowardTheTargetFasterTheNearerItIs) {
  CSoldier* enemy = scene.Soldier(2, {3, 25, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  // The distance from a shooter at the origin to the enemy's eye, measured.
  CSoldier* measure = scene.Soldier(1, {0, 0, 0});
  scene.Aim(measure, enemy);
  Aimer(measure).TrackTarget(1.0f);
  // Later shooters stand in the same place, so the ranges in the table can be written as multiples
  // of this distance.
  const float d = Aimer(measure).AimDistance();
  ASSERT_GT(d, 20.0f);
  scene.Release(measure);

  struct Row {
    const char* name;
    float range;    // the tracker's
    float fraction; // of the way moved in one tick
  } rows[] = {
      {"at the tracker's range: 3 per second", d, 3.0f * kTickSeconds},
      {"at half the range", 2.0f * d, (3.0f + 5.0f * 0.5f) * kTickSeconds},
      {"at 1.6 times the range or more: onto the target", d / 2.0f, 1.0f},
      {"no range: onto the target", 0.0f, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the shooter is made, and each row makes a new one, so that the soldier starts
    // with this range.
    scene.archetype.targetRange = row.range;
    CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(shooter, nullptr);
    scene.Aim(shooter, enemy);
    CAIAimer& aimer = Aimer(shooter);
    // The first tick after having no target is the first aim, with its random error, and not a
    // blend. It is spent here so that the next call blends from the direction set by hand.
    aimer.TrackTarget(1.0f);
    ASSERT_NEAR(aimer.AimDistance(), d, 1e-4f);
    const RQ::Vector3 before(1.0f, 0.0f, 0.0f);
    aimer.SetTargetDirection(before);
    aimer.TrackTarget(1.0f);
    const RQ::Vector3 a = aimer.AimDirection();
    const RQ::Vector3 t = aimer.TargetDirection();
    // The blend is a straight line between the two vectors and is not brought back to length 1:
    // from (1, 0, 0) toward an aim nearly at right angles to it the result is shorter, and a
    // normalised one would miss the tolerance.
    EXPECT_NEAR(t.x, before.x + (a.x - before.x) * row.fraction, 1e-5f);
    EXPECT_NEAR(t.y, before.y + (a.y - before.y) * row.fraction, 1e-5f);
    EXPECT_NEAR(t.z, before.z + (a.z - before.z) * row.fraction, 1e-5f);
    scene.Release(shooter);
  }
}

TEST_F(AimerScene, ADeadSoldiersAimStaysWhereItWas) {
  CSoldier* shooter = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 15, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  scene.Aim(shooter, enemy);
  CAIAimer& aimer = Aimer(shooter);
  aimer.TrackTarget(1.0f);
  // The second tick moves past the first aim, so that a settled direction is what the death should
  // freeze.
  aimer.TrackTarget(1.0f);
  AI(shooter).OnKilled(true);
  ASSERT_TRUE(AI(shooter).IsDead());
  const RQ::Vector3 aim = aimer.AimDirection(), target = aimer.TargetDirection();
  const float distance = aimer.AimDistance();
  // Both the move and the later loss of the target would change a living soldier's aim, the loss
  // by setting it to zero. The comparisons are exact because a dead soldier's values must not be
  // written at all.
  enemy->SetPosition(RQ::Vector3(10, 5, 0));
  for (int i = 0; i < 5; ++i) aimer.TrackTarget(1.0f);
  scene.Aim(shooter, nullptr);
  aimer.TrackTarget(1.0f);
  EXPECT_EQ((aimer.AimDirection() - aim).LengthSq(), 0.0f);
  EXPECT_EQ((aimer.TargetDirection() - target).LengthSq(), 0.0f);
  EXPECT_EQ(aimer.AimDistance(), distance);
}

}  // namespace
}  // namespace ai_aimer_test
