// The soldier AI's fire control on real soldiers of the AI scene holding the sample weapons and
// the test weapons: the burst table and burst lengths, the clip top-up before a move, the
// reload and grenade-throw sequences as the action stack receives them, the three weapon
// chores, and the fire-control conditions as one table of the cases that matter.

#include "ai/ai_fire_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai/ai_fire_actions.h"
#include "ai/ai_state_actions.h"
#include "ai_scene.h"

namespace ai_fire_control_test {
namespace {

using aiscene::Scene;
constexpr float kPi = 3.14159265f;

TEST(FireControlTables, TheBurstTableHasFourRowsAndTheFirstStandsForTheRest) {
  struct Row {
    uint32_t type;
    uint32_t flags;
  } rows[] = {{0x985ed31cu, 15}, {0x51ce3554u, 8}, {0x8f243751u, 15}, {0x03eaa50au, 8},
              {0x2001u, 15},     {0u, 15}};
  for (const Row& row : rows) {
    EXPECT_EQ(AIBurstWeapon_For(row.type).flags, row.flags) << std::hex << row.type;
  }
  // Null does not take the fallback row that an unknown type gets. It gives 0, so no flag tests as
  // set.
  EXPECT_EQ(AIBurstFlags(nullptr), 0u);
}

TEST(FireControlTables, PosesByStanceCode) {
  struct Row {
    uint32_t code, reload, windUp, toss;
  } rows[] = {
      {0, 0x69E1BBC7, 0xB7C82F60, 0x599B58C7}, {1, 0x90FB7D42, 0x0FCD71C0, 0x7B4F20D8},
      {2, 0x9571C9E7, 0xE913B27B, 0x7E13227F}, {3, 0x9571C9E7, 0x7B0F22B6, 0xF0488A24},
      {4, 0x9571C9E7, 0x494009B9, 0xDB6C5DE4}, {5, 0x7F406805, 0xC76C5322, 0xC26738F3},
      {6, 0x7F406805, 0x6996B407, 0x14FA3135}, {7, 0x69E1BBC7, 0xB7C82F60, 0x599B58C7},
      {0xFFFFFFFF, 0x69E1BBC7, 0xB7C82F60, 0x599B58C7},
  };
  // Codes 0 to 6 have throw poses of their own, while some share a reload pose. Code 7 and
  // 0xFFFFFFFF must give the poses of code 0, so a code outside the table never indexes past its
  // end.
  for (const Row& row : rows) {
    EXPECT_EQ(AIReloadPose(row.code), row.reload) << row.code;
    EXPECT_EQ(AIThrowPosesFor(row.code).windUp, row.windUp) << row.code;
    EXPECT_EQ(AIThrowPosesFor(row.code).toss, row.toss) << row.code;
  }
}

TEST(FireControlRandom, AnInclusiveRangeBelowItsMinimumGivesTheMinimum) {
  aiscene::ScriptedRandom random;
  AIRandom_Install(&random);
  // The range 3 to 5 holds three values. A draw of 0.99 gives 2.97, cut to 2, and 3 + 2 is 5, so
  // the maximum can be reached.
  random.Queue({0.0f, 0.99f, 0.5f});
  EXPECT_EQ(AIRandom_RangeInclusive(3, 5), 3);
  EXPECT_EQ(AIRandom_RangeInclusive(3, 5), 5);
  EXPECT_EQ(AIRandom_RangeInclusive(5, 3), 5) << "no draw, no division by zero";
  EXPECT_EQ(AIRandom_RangeInclusive(7, 7), 7);
  // Adding 1 to this maximum would overflow a 32-bit integer, so the number of values has to come
  // from the difference of the limits.
  EXPECT_EQ(AIRandom_RangeInclusive(INT32_MAX - 1, INT32_MAX), INT32_MAX - 1);
  // The scripted source is a local of this test, so it must be uninstalled before it goes out of
  // scope.
  AIRandom_Install(nullptr);
}

using FireControlScene = aiscene::SceneTest;

TEST_F(FireControlScene, InitOwnsTheAimerAndDrawsTheThrowInterval) {
  // Queued before the soldier is made, because its set-up takes the draw: 3 + 0.75 * (4 - 3) =
  // 3.75.
  scene.random.Queue({0.75f});
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  EXPECT_EQ(Fire(soldier).Owner(), &AI(soldier));
  EXPECT_EQ(Fire(soldier).Aimer().Owner(), &AI(soldier));
  EXPECT_FLOAT_EQ(Fire(soldier).nextThrowInterval, 3.75f) << "in the archetype's [3, 4)";
  // The clock counts full updates in seconds; each update makes the stance stale again.
  Fire(soldier).prepared = 1;
  // The difference is compared, so whatever the clock held before the loop drops out. Sixty
  // updates add about 1.001 seconds.
  const float before = Fire(soldier).sinceThrow;
  for (int i = 0; i < 60; ++i) scene.Frame();
  EXPECT_NEAR(Fire(soldier).sinceThrow - before, 60 * 0.016683351f, 1e-4f);
  EXPECT_EQ(Fire(soldier).prepared, 0);
}

TEST_F(FireControlScene, BurstLengthsFollowTheTableRowAndNeverPassTheClip) {
  struct Row {
    const char* name;
    uint32_t weapon;  // 0: none in slot 0
    int16_t clip;
    int32_t burstMin, burstMax;
    float fraction;
    uint32_t rounds;
  } rows[] = {
      {"single shots", aiscene::kTableRifle, 30, 3, 5, 0.99f, 1},
      {"single shots from an empty clip", aiscene::kTableRifle, 0, 3, 5, 0.99f, 0},
      {"random, lowest", aiscene::kRifle, 30, 3, 5, 0.0f, 3},
      {"random, middle", aiscene::kRifle, 30, 3, 5, 0.5f, 4},
      {"random, highest", aiscene::kRifle, 30, 3, 5, 0.99f, 5},
      {"random, held to the clip", aiscene::kRifle, 2, 3, 5, 0.99f, 2},
      {"limits the wrong way round", aiscene::kRifle, 30, 5, 3, 0.99f, 5},
      {"no weapon", 0, 0, 3, 5, 0.5f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0}, 0.0f, row.weapon != 0);
    ASSERT_NE(soldier, nullptr);
    if (row.weapon != 0) {
      // Arming puts the row's weapon into slot 0, so the clip can be set only afterwards, on that
      // new weapon.
      ASSERT_TRUE(Scene::Arm(soldier, 0, row.weapon));
      soldier->GetWeapon(0)->SetClip(row.clip);
    }
    AI(soldier).burstMin = row.burstMin;
    AI(soldier).burstMax = row.burstMax;
    // Queued after the soldier exists. Its set-up draws a throw interval and would otherwise use
    // up this fraction.
    scene.random.Queue({row.fraction});
    EXPECT_EQ(Fire(soldier).PickBurstLength(), row.rounds);
  }
}

TEST_F(FireControlScene, AClipBelowHalfIsToppedUpToHalfBeforeAMove) {
  struct Row {
    uint32_t weapon;
    int16_t clip, reserve;
    // A top-up sets the reserve to two full clips whatever it held before: 50 and 0 both become 14
    // for a clip size of 7, and 90 drops to 60 for a size of 30. When the clip is already at half
    // or more, the reserve is left alone too.
    int16_t clipAfter, reserveAfter;
  } rows[] = {
      {aiscene::kShortClipGun, 2, 50, 3, 14},  // half of 7 is 3
      {aiscene::kShortClipGun, 0, 0, 3, 14},
      {aiscene::kShortClipGun, 3, 5, 3, 5},    // not below half: unchanged
      {aiscene::kShortClipGun, 7, 5, 7, 5},
      {aiscene::kRifle, 14, 90, 15, 60},
  };
  for (const Row& row : rows) {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    ASSERT_TRUE(Scene::Arm(soldier, 0, row.weapon));
    CWeapon* weapon = soldier->GetWeapon(0);
    weapon->SetClip(row.clip);
    weapon->SetReserve(row.reserve);
    // Half is taken in whole rounds, so 7 / 2 is 3 and a clip of 3 already counts as enough. A
    // clip of 14 out of 30 is one short and is raised to 15.
    Fire(soldier).TopUpClipForMove();
    EXPECT_EQ(weapon->Clip(), row.clipAfter) << row.clip << " of " << weapon->Working().clipSize;
    EXPECT_EQ(weapon->Reserve(), row.reserveAfter) << row.clip << " of " << weapon->Working().clipSize;
  }
}

TEST_F(FireControlScene, AReloadQueuesItsPoseThenTheChoreAndSometimesAVoice) {
  struct Row {
    uint32_t code;
    float draw;
    bool speaks;
    // The posture expected after the call: codes 1 and 3 give 1, codes 5 and 9 give 2. Code 9 is
    // outside the pose table and so also covers the fallback pose.
    int32_t stance;
  } rows[] = {{1, 0.2f, true, 1}, {3, 0.3f, false, 1}, {5, 0.0f, true, 2}, {9, 0.9f, false, 2}};
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, {0, 0, 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    scene.spoken.clear();
    scene.random.Queue({row.draw});
    Fire(soldier).QueueReload(row.code, rig);
    ASSERT_EQ(Stack(soldier).Count(), 2);
    const auto* pose = static_cast<const CAIStateAction*>(Stack(soldier).Level(0));
    // The type code is asserted before the pose and the rig are read, because the static_cast
    // above makes no check of its own at run time.
    ASSERT_EQ(pose->GetTypeCode(), AIActionCode::kState);
    EXPECT_EQ(pose->PoseHash(), AIReloadPose(row.code));
    EXPECT_EQ(pose->Rig(), rig);
    EXPECT_EQ(AI(soldier).GetPosture(), row.stance);
    ASSERT_EQ(Stack(soldier).Level(1)->GetTypeCode(), AIActionCode::kWeaponChore);
    EXPECT_EQ(static_cast<const CAIWeaponChoreAction*>(Stack(soldier).Level(1))->Chore(), 1u);
    // A draw of 0.2 still speaks and 0.3 does not, so the limit lies between the two.
    if (row.speaks) {
      EXPECT_EQ(scene.spoken, (std::vector<aiscene::Spoken>{{7, soldier}}));
    } else {
      EXPECT_TRUE(scene.spoken.empty());
    }
    // The same soldier serves the next row, and leftover actions would spoil its count of 2.
    Stack(soldier).Clear();
  }
}

TEST_F(FireControlScene, AGrenadeThrowRefillsHidesTheHandSpeaksWindsUpAndThrowsOneRound) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, {0, 0, 0});
  CWeapon* grenade = soldier->GetWeapon(1);
  ASSERT_NE(grenade, nullptr);
  // Code 3 has throw poses of its own, while 42 is outside the table and must use those of code 0.
  for (uint32_t code : {3u, 42u}) {
    SCOPED_TRACE(code);
    scene.spoken.clear();
    // Both counts are emptied so that the refill shows. The sum is checked below, which leaves
    // open whether the new round lands in the clip or in the reserve.
    grenade->SetClip(0);
    grenade->SetReserve(0);
    Fire(soldier).sinceThrow = 9.0f;
    Fire(soldier).QueueGrenadeThrow(code, rig);
    EXPECT_EQ(grenade->Clip() + grenade->Reserve(), 1) << "one clip's worth added";
    EXPECT_EQ(Fire(soldier).sinceThrow, 0.0f);
    EXPECT_EQ(scene.spoken, (std::vector<aiscene::Spoken>{{5, soldier}}));
    CAIActionStack& stack = Stack(soldier);
    // Three levels hold four actions: hiding the hand, the wind-up, and the toss with the burst
    // chained behind it.
    ASSERT_EQ(stack.Count(), 3);
    ASSERT_EQ(stack.Level(0)->GetTypeCode(), AIActionCode::kWeaponChore);
    EXPECT_EQ(static_cast<const CAIWeaponChoreAction*>(stack.Level(0))->Chore(), 2u);
    const AIThrowPoses poses = AIThrowPosesFor(code);
    EXPECT_EQ(static_cast<const CAIStateAction*>(stack.Level(1))->PoseHash(), poses.windUp);
    const auto* toss = static_cast<const CAIStateAction*>(stack.Level(2));
    EXPECT_EQ(toss->PoseHash(), poses.toss);
    // The burst hangs on the toss through next instead of taking a level of its own, so the throw
    // follows the toss within the same chain.
    ASSERT_NE(toss->next, nullptr);
    ASSERT_EQ(toss->next->GetTypeCode(), AIActionCode::kFireBurst);
    const auto* burst = static_cast<const CAIFireBurstAction*>(toss->next);
    EXPECT_EQ(burst->Rounds(), 1u);
    // Slot 1 is the grenade. With slot 0 the burst would fire the rifle instead.
    EXPECT_EQ(burst->WeaponSlot(), 1u);
    EXPECT_EQ(toss->next->next, nullptr);
    stack.Clear();
  }
  // Without a grenade nothing is queued or said, and the clock runs on.
  soldier->DestroyWeapon(1);
  scene.spoken.clear();
  // The value is set away from 0 so that a reset would show. The check for a grenade has to come
  // before the clock is restarted, or a throw that never happened would delay the next one.
  Fire(soldier).sinceThrow = 9.0f;
  Fire(soldier).QueueGrenadeThrow(3, rig);
  EXPECT_TRUE(Stack(soldier).IsEmpty());
  EXPECT_TRUE(scene.spoken.empty());
  EXPECT_EQ(Fire(soldier).sinceThrow, 9.0f);
}

TEST_F(FireControlScene, TheReloadAndHandChoresDoTheirOneThingAndFinish) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CWeapon* rifle = soldier->GetWeapon(0);
  // The order of the two steps decides the result. Reloading first moves all 10 rounds, giving 5 +
  // 10 = 15, and the 30 added afterwards stay in reserve. Adding first would make the reserve 40,
  // fill the clip to 30 and leave 15.
  rifle->SetClip(5);
  rifle->SetReserve(10);
  AI(soldier).reloadWanted = 1;
  ASSERT_TRUE(Stack(soldier).PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kReload)));
  // One frame must be enough: the chore acts and finishes in the same update, which leaves the
  // stack empty.
  scene.Frame();
  EXPECT_TRUE(Stack(soldier).IsEmpty());
  EXPECT_EQ(rifle->Clip(), 15) << "the reload took the reserve";
  EXPECT_EQ(rifle->Reserve(), 30) << "and a clip's worth came after it";
  EXPECT_EQ(AI(soldier).reloadWanted, 0);

  // Made visible first, so that the hidden state checked below can come only from the chore.
  soldier->SetLeftHandObjectVisible(true);
  ASSERT_TRUE(Stack(soldier).PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kHideLeftHand)));
  scene.Frame();
  EXPECT_TRUE(Stack(soldier).IsEmpty());
  EXPECT_TRUE(soldier->LeftHandHidden());
}

TEST_F(FireControlScene, TheStrikeChoreHitsOnlyATargetAtArmsLengthOfTheHeldRig) {
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    // Only the rig is raised in these rows, while both soldiers stay at height 0. The 1.5 row
    // therefore shows that height is measured from the held rig and not from the striker.
    float rigHeight;
    bool holdsRig;
    bool struck;
  } rows[] = {
      {"within reach", {0.3f, 0.3f, 0}, 0.0f, true, true},
      {"too far aside", {0.6f, 0.0f, 0}, 0.0f, true, false},
      {"too far below the rig", {0.3f, 0.3f, 0}, 1.5f, true, false},
      {"without a rig", {0.3f, 0.3f, 0}, 0.0f, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* striker = scene.Soldier(1, {0, 0, 0});
    CSoldier* enemy = scene.Soldier(2, row.enemy, kPi);
    ASSERT_NE(enemy, nullptr);
    ASSERT_TRUE(Scene::Arm(striker, 0, aiscene::kShortClipGun));
    scene.Aim(striker, enemy);
    // Without a held rig the chore has nothing to measure the reach from. It still finishes, but
    // the enemy keeps its health.
    if (row.holdsRig) {
      CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, {0, 0, row.rigHeight});
      AI(striker).GetRigUser()->EnterRig(rig, 0);
      AI(striker).GetRigUser()->SetRig(rig);
    }
    const float before = AI(enemy).Health();
    ASSERT_TRUE(Stack(striker).PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kStrike)));
    scene.Frame();
    // A miss must end the chore just as a hit does, or the soldier would stay stuck in it.
    EXPECT_TRUE(Stack(striker).IsEmpty());
    EXPECT_NEAR(before - AI(enemy).Health(), row.struck ? aiscene::kShortClipMelee : 0.0f, 1e-3f);
  }
}

// The conditions, each case on a pair of soldiers made for it.
TEST_F(FireControlScene, TheConditionsAnswerByCode) {
  namespace C = AIFireCondition;
  // The tangent of 30 degrees: at 10 m of level distance the limit is about 5.77 m of height.
  const float kTan30 = 0.57735026f;
  // The target's eye stands this far above its feet (measured, not assumed).
  CSoldier* probe = scene.Soldier(2, {50, 50, 0});
  ASSERT_NE(probe, nullptr);
  RQ::Vector3 eye;
  probe->GetAITrackable()->GetShotPoint(0.0f, RQ::Vector3(0, 0, 0), &eye);
  // The probe's feet are at height 0, so the z of the point is the eye's height above them.
  const float eyeHeight = eye.z;
  ASSERT_GT(eyeHeight, 1.0f);

  struct Row {
    const char* name;
    uint32_t code;
    uint32_t weapon;  // slot 0; 0: unarmed
    int16_t clip;
    bool grenade;     // slot 1
    bool target;
    RQ::Vector3 enemy;
    float shooterHeight;
    float grenadeRange;
    float sinceThrow;
    bool answer;
  };
  // The shooter height at which the line down to the target's eye is exactly 30 degrees. It is
  // measured from the shooter's own position, not from its eye; the rows 0.05 above and below this
  // height must give opposite answers.
  const float below = eyeHeight + 10.0f * kTan30;
  // The low-clip comparison is strict: 5 / 30 is about 0.17 and low, while 6 / 30 is 0.2 and not.
  // A clip size of 0 must be answered before any division. A target straight overhead has no level
  // direction, so it does not count as in front. The throw interval lies in [3, 4), so 10 seconds
  // pass any draw and 3 pass none. Unknown codes answer no even when the clip is empty.
  const Row rows[] = {
      {"clip 5 of 30 is low", C::kClipLow, aiscene::kRifle, 5, true, false, {}, 0, 20, 0, true},
      {"clip 6 of 30 is exactly 0.2: not low", C::kClipLow, aiscene::kRifle, 6, true, false, {}, 0, 20, 0, false},
      {"clip 6 of 30 holds rounds", C::kClipHoldsRounds, aiscene::kRifle, 6, true, false, {}, 0, 20, 0, true},
      {"clip 6 of 30 is not empty", C::kClipEmpty, aiscene::kRifle, 6, true, false, {}, 0, 20, 0, false},
      {"clip 0: empty", C::kClipEmpty, aiscene::kRifle, 0, true, false, {}, 0, 20, 0, true},
      {"clip 0: low", C::kClipLow, aiscene::kRifle, 0, true, false, {}, 0, 20, 0, true},
      {"clip 0: holds none", C::kClipHoldsRounds, aiscene::kRifle, 0, true, false, {}, 0, 20, 0, false},
      {"clip size 0 is never low", C::kClipLow, aiscene::kClipless, 0, true, false, {}, 0, 20, 0, false},
      {"unarmed: not empty", C::kClipEmpty, 0, 0, false, false, {}, 0, 20, 0, false},
      {"unarmed: not low", C::kClipLow, 0, 0, false, false, {}, 0, 20, 0, false},
      {"unarmed: holds none", C::kClipHoldsRounds, 0, 0, false, false, {}, 0, 20, 0, false},
      {"unarmed: does not fire moving", C::kFiresWhileMoving, 0, 0, false, false, {}, 0, 20, 0, false},
      {"unarmed: no close combat", C::kCloseCombatWeapon, 0, 0, false, false, {}, 0, 20, 0, false},
      {"an unlisted rifle fires moving", C::kFiresWhileMoving, aiscene::kRifle, 30, true, false, {}, 0, 20, 0, true},
      {"the table's single-shot rifle too", C::kFiresWhileMoving, aiscene::kTableRifle, 30, true, false, {}, 0, 20, 0, true},
      {"the rifle allows no close combat", C::kCloseCombatWeapon, aiscene::kRifle, 30, true, false, {}, 0, 20, 0, false},
      {"the short gun does", C::kCloseCombatWeapon, aiscene::kShortClipGun, 7, true, false, {}, 0, 20, 0, true},
      {"throw at 10 m", C::kGrenadeAllowed, aiscene::kRifle, 30, true, true, {0, 10, 0}, 0, 20, 10, true},
      {"no throw at 5.9 m", C::kGrenadeAllowed, aiscene::kRifle, 30, true, true, {0, 5.9f, 0}, 0, 20, 10, false},
      {"no throw beyond a range of 8", C::kGrenadeAllowed, aiscene::kRifle, 30, true, true, {0, 10, 0}, 0, 8, 10, false},
      {"no throw before the interval", C::kGrenadeAllowed, aiscene::kRifle, 30, true, true, {0, 10, 0}, 0, 20, 3, false},
      {"no throw without a grenade", C::kGrenadeAllowed, aiscene::kRifle, 30, false, true, {0, 10, 0}, 0, 20, 10, false},
      {"no throw without a target", C::kGrenadeAllowed, aiscene::kRifle, 30, true, false, {0, 10, 0}, 0, 20, 10, false},
      {"below by more than 30 degrees", C::kTargetBelow, aiscene::kRifle, 30, true, true, {0, 10, 0}, below + 0.05f, 20, 0, true},
      {"below by less", C::kTargetBelow, aiscene::kRifle, 30, true, true, {0, 10, 0}, below - 0.05f, 20, 0, false},
      {"a target above", C::kTargetBelow, aiscene::kRifle, 30, true, true, {0, 10, 3}, 0, 20, 0, false},
      {"below without a target", C::kTargetBelow, aiscene::kRifle, 30, true, false, {0, 10, 0}, 20, 20, 0, false},
      {"in front", C::kTargetInFront, aiscene::kRifle, 30, true, true, {3, 10, 0}, 0, 20, 0, true},
      {"behind", C::kTargetInFront, aiscene::kRifle, 30, true, true, {3, -10, 0}, 0, 20, 0, false},
      {"straight overhead", C::kTargetInFront, aiscene::kRifle, 30, true, true, {0, 0, 4}, 0, 20, 0, false},
      {"in front without a target", C::kTargetInFront, aiscene::kRifle, 30, true, false, {0, 10, 0}, 0, 20, 0, false},
      {"the stance is not chosen yet", C::kCrouchVariant, aiscene::kRifle, 30, true, true, {0, 10, 0}, 0, 20, 0, false},
      {"code 9", 9, aiscene::kRifle, 0, true, true, {0, 10, 0}, 0, 20, 10, false},
      {"code 1000", 1000, aiscene::kRifle, 0, true, true, {0, 10, 0}, 0, 20, 10, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* shooter = scene.Soldier(1, {0, 0, row.shooterHeight}, 0.0f, row.weapon != 0);
    ASSERT_NE(shooter, nullptr);
    if (row.weapon != 0) {
      ASSERT_TRUE(Scene::Arm(shooter, 0, row.weapon));
      shooter->GetWeapon(0)->SetClip(row.clip);
      // An armed soldier already comes with a grenade in slot 1, so the case without one has to
      // remove it.
      if (!row.grenade) shooter->DestroyWeapon(1);
    }
    CSoldier* enemy = nullptr;
    if (row.target) {
      enemy = scene.Soldier(2, row.enemy, kPi);
      ASSERT_NE(enemy, nullptr);
      // Rows without a target skip this, so the shooter has nobody to aim at and the conditions
      // that need a target must say no.
      scene.Aim(shooter, enemy);
    }
    CSoldierAI& ai = AI(shooter);
    // Set once the soldier exists, so that the row's range replaces the one it was created with.
    ai.grenadeRange = row.grenadeRange;
    CAIFireControl& fire = Fire(shooter);
    fire.sinceThrow = row.sinceThrow;
    const float interval = fire.nextThrowInterval;
    // Drops draws left over from earlier rows, since many conditions take none. The next draw is
    // then surely 0.25, which gives an interval of 3 + 0.25 = 3.25.
    scene.random.Clear();
    scene.random.Queue({0.25f});
    EXPECT_EQ(fire.TestCondition(row.code), row.answer);
    if (row.code == C::kGrenadeAllowed) {
      // A yes draws the next interval and leaves the clock; a no leaves both.
      EXPECT_FLOAT_EQ(fire.nextThrowInterval, row.answer ? 3.25f : interval);
      // Asking whether a throw is allowed is not a throw: the clock restarts only when
      // QueueGrenadeThrow queues one.
      EXPECT_EQ(fire.sinceThrow, row.sinceThrow);
    }
    // The answer is no here, yet merely asking has the side effect of preparing the stance. The
    // mark holds until the next full update clears it.
    if (row.code == C::kCrouchVariant) {
      EXPECT_EQ(fire.prepared, 1) << "the stance was prepared for this update";
    }
    // Both soldiers leave the scene before the next row puts a new pair in much the same places,
    // so no leftover soldier can affect its answer.
    scene.Release(shooter);
    if (enemy != nullptr) scene.Release(enemy);
  }
}

}  // namespace
}  // namespace ai_fire_control_test
