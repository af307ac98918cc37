// The soldier's fire steps on real soldiers of the AI scene, each as the stack receives it: the
// turn-pose bands (each edge, both signs, a half turn either way), turns toward targets placed
// around the soldier, the fixed-fire step over the clip, the front, the cone, the time since
// the target was seen and its visibility (and without a rig or a weapon), the reload of an
// empty clip by posture and the grenade step at the 5 s edge. The aimer and the tracker are
// the soldier's own, driven into each case.

#include "ai/fire_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_events.h"
#include "ai/ai_fire_control.h"
#include "ai/soldier_state_machine.h"
#include "ai_scene.h"

namespace fire_steps_test {
namespace {

using aiscene::Scene;
using Levels = std::vector<std::string>;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kRigState = 0xF1AEu;

TEST(FireStepTurnPoses, EachBandEdgeBothSignsAndTheHalfTurnBothWays) {
  namespace P = AIFireStepPose;
  struct Row {
    float degrees;
    uint32_t pose;
  } rows[] = {
      {0.0f, 0},
      {30.0f, 0},
      {30.001f, P::kTurnLeft45},
      {-30.0f, 0},
      {-30.001f, P::kTurnRight45},
      {60.0f, P::kTurnLeft45},
      {60.001f, P::kTurnLeft90},
      {-60.0f, P::kTurnRight45},
      {-60.001f, P::kTurnRight90},
      {120.0f, P::kTurnLeft90},
      {120.001f, P::kTurnLeft180},
      {-120.0f, P::kTurnRight90},
      {-120.001f, P::kTurnRight180},
      {179.99f, P::kTurnLeft180},
      {-179.99f, P::kTurnRight180},
      // Straight behind is one half turn, whichever way the rounding went.
      {180.0f, P::kTurnLeft180},
      {-180.0f, P::kTurnLeft180},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AITurnPoseFor(row.degrees), row.pose) << row.degrees;
  }
  EXPECT_EQ(P::kTurnLeft180, 0xA41E430Au);
  EXPECT_EQ(P::kTurnLeft90, 0x30C42DB6u);
  EXPECT_EQ(P::kTurnRight90, 0x36269AD0u);
}

TEST(FireStepHeadings, ARecordsHeadingIsZeroUnlessItsRotationLeavesTheFloor) {
  struct Row {
    const char* name;
    float q[4];
    float heading;
  } rows[] = {
      {"unturned", {0, 0, 0, 1}, 0.0f},
      // About z by a quarter turn: the first row (0, -1, 0).
      {"a quarter about z", {0, 0, 0.70710678f, 0.70710678f}, -kPi / 2},
      {"a half about z", {0, 0, 1, 0}, kPi},
      // c = 2(xz + yw) is exactly 1: the axis stands straight up from the floor.
      {"c exactly 1", {0.5f, 0.5f, 0.5f, 0.5f}, 0.0f},
      {"c exactly -1", {-0.5f, -0.5f, 0.5f, 0.5f}, 0.0f},
      {"a non-finite rotation", {NAN, 0, 0, 1}, 0.0f},
  };
  for (const Row& row : rows) {
    RigPointCandidate record;
    for (int i = 0; i < 4; ++i) record.rotation[i] = row.q[i];
    EXPECT_NEAR(RigRecord_GetHeading(record), row.heading, 1e-6f) << row.name;
  }
}

class FireStepScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    AIEventFlags_Clear(0xFFFFFFFFu);
  }
  void TearDown() override {
    AIEventFlags_Clear(0xFFFFFFFFu);
    scene.TearDown();
  }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  static CAIActionStack& Stack(CSoldier* soldier) { return *AI(soldier).GetActionStack(); }
  static CAIFireControl& Fire(CSoldier* soldier) { return *AI(soldier).GetFireControl(); }
  static CSoldierStateMachine& Machine(CSoldier* soldier) { return *AI(soldier).StateMachine(); }
  // A fixed-fire rig where the soldier stands, held by it.
  CRuntimeRig* HoldFixedFireRig(CSoldier* soldier) {
    CRuntimeRig* rig = scene.Rig(0x1u, kRigState, soldier->FootPosition());
    rig->SetFlags(kAIFixedFireRigFlag);
    AI(soldier).GetRigUser()->SetRig(rig);
    return rig;
  }
  // The aim on the tracker's target, then held on it or turned off it by the angle.
  static void AimOff(CSoldier* soldier, float radians) {
    CAIAimer& aimer = Fire(soldier).Aimer();
    aimer.TrackTarget(1.0f);
    const RQ::Vector3 d = aimer.AimDirection();
    const float c = std::cos(radians), s = std::sin(radians);
    aimer.SetTargetDirection(RQ::Vector3(d.x * c - d.y * s, d.x * s + d.y * c, d.z));
  }
  Scene scene;
};

// A soldier facing +y with targets around it: the turn toward each, left positive.
TEST_F(FireStepScene, TheTurnTowardATargetAroundTheSoldier) {
  namespace P = AIFireStepPose;
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    uint32_t pose;  // 0: no turn
  } rows[] = {
      {"ahead", {0, 10, 0}, 0},
      {"ahead and a little left", {-3, 10, 0}, 0},
      {"ahead and left", {-10, 10, 0}, P::kTurnLeft45},
      {"to the left", {-10, 0, 0}, P::kTurnLeft90},
      {"to the right", {10, 0, 0}, P::kTurnRight90},
      {"ahead and right", {10, 10, 0}, P::kTurnRight45},
      {"behind on the left", {-1, -10, 0}, P::kTurnLeft180},
      {"behind on the right", {1, -10, 0}, P::kTurnRight180},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    CSoldier* enemy = scene.Soldier(2, row.enemy, kPi);
    ASSERT_NE(enemy, nullptr);
    CRuntimeRig* rig = HoldFixedFireRig(soldier);
    CAITrackedObject* target = enemy->GetAITrackable();
    EXPECT_EQ(FixedFireTurn(Machine(soldier), target, rig), row.pose != 0);
    if (row.pose == 0) {
      EXPECT_TRUE(Stack(soldier).IsEmpty());
    } else {
      char line[64];
      std::snprintf(line, sizeof line, "STAT 0x%08x in 0x%08x at enemy", row.pose, kRigState);
      EXPECT_EQ(aitrace::Levels(Stack(soldier), {{enemy, "enemy"}}), Levels{line});
    }
    scene.Release(enemy);
    scene.Release(soldier);
  }
  // Without a target the squad's threat heading leads; until squads say one, it is the
  // soldier's own: no turn.
  CSoldier* alone = scene.Soldier(1, {0, 0, 0}, 1.0f);
  EXPECT_FALSE(FixedFireTurn(Machine(alone), nullptr, HoldFixedFireRig(alone)));
  EXPECT_TRUE(Stack(alone).IsEmpty());
}

TEST_F(FireStepScene, TheFixedFireStepOverClipFrontConeSightAndVisibility) {
  // The random draws after the aimer's first two: the aim hold takes the first; a burst takes
  // it for its length (4 of 3 to 5) and the hold after it the second.
  constexpr float kFirstDraw = 0.5f, kSecondDraw = 0.25f;
  const float aimHold = (0.1f + 0.35f * kFirstDraw) * 59.94f;
  const float burstHold = (0.2f + 0.8f * kSecondDraw) * 59.94f;
  char aimLine[64], burstLine[64];
  std::snprintf(aimLine, sizeof aimLine, "STAT 0x02afef1d in 0x%08x at enemy loop for %.2f",
                kRigState, aimHold);
  std::snprintf(burstLine, sizeof burstLine,
                "STAT 0x02afef1d in 0x%08x at enemy loop for %.2f", kRigState, burstHold);
  const std::string fire = "STAT 0x09a4fc58 in 0x0000f1ae at enemy";
  const std::string stand = "STAT 0x02afef1d in 0x0000f1ae";
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    bool armed;
    int16_t clip;
    uint8_t crouch;
    float aimOff;  // radians
    float seenAgo;
    bool visible;
    bool rig;
    Levels levels;
    bool reload;
  };
  // The burst with its stance's follow-up pose looping beside it.
  const std::string burst = "STAF 4 rounds + STAT 0x7f4b7dc2 in 0x0000f1ae at enemy loop";
  const Row rows[] = {
      {"a target to the left: only the turn", {-10, 2, 0}, true, 30, 0, 0, 0, true, true,
       {"STAT 0x30c42db6 in 0x0000f1ae at enemy"}, false},
      {"a target behind is turned to, never fired at", {-0.5f, -10, 0}, true, 30, 0, 0, 0, true,
       true, {"STAT 0xa41e430a in 0x0000f1ae at enemy"}, false},
      {"an empty clip standing", {1, 10, 0}, true, 0, 0, 0, 0, true, true,
       {"STAT 0x69e1bbc7 in 0x0000f1ae", "WEAA"}, true},
      {"an empty clip crouched", {1, 10, 0}, true, 0, 1, 0, 0, true, true,
       {"STAT 0x90fb7d42 in 0x0000f1ae", "WEAA"}, true},
      {"the aim off its cone", {1, 10, 0}, true, 30, 0, 0.2f, 0, true, true, {aimLine}, false},
      {"in the cone, seen now and visible: the burst", {1, 10, 0}, true, 30, 0, 0, 0, true, true,
       {fire, burst, burstLine}, false},
      {"seen 4.9 s ago", {1, 10, 0}, true, 30, 0, 0, 4.9f, true, true,
       {fire, burst, burstLine}, false},
      {"seen 5 s ago: stands", {1, 10, 0}, true, 30, 0, 0, 5.0f, true, true, {stand}, false},
      {"not visible: stands", {1, 10, 0}, true, 30, 0, 0, 0, false, true, {stand}, false},
      {"no weapon: neither reloads nor fires", {1, 10, 0}, false, 0, 0, 0, 0, true, true,
       {stand}, false},
      {"no rig: nothing", {-10, 2, 0}, true, 0, 0, 0, 0, true, false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0}, 0.0f, row.armed);
    CSoldier* enemy = scene.Soldier(2, row.enemy, kPi);
    ASSERT_NE(enemy, nullptr);
    if (row.rig) {
      HoldFixedFireRig(soldier);
    } else {
      // A held rig without the fixed-fire flag, and no own rig that has it.
      AI(soldier).GetRigUser()->SetRig(scene.Rig(0x1u, kRigState, {0, 0, 0}));
    }
    if (row.armed) soldier->GetWeapon(0)->SetClip(row.clip);
    Fire(soldier).crouchVariant = row.crouch;
    Fire(soldier).prepared = row.crouch;
    Scene::Aim(soldier, enemy, row.visible);
    AI(soldier).Perception().Tracker().Tick(row.seenAgo);
    scene.random.Clear();
    AimOff(soldier, row.aimOff);
    scene.random.Queue({kFirstDraw, kSecondDraw});
    AIEventFlags_Set(AIEVT_ALLIED_MCIN);

    EXPECT_TRUE(FixedFireStep(Machine(soldier)));
    EXPECT_EQ(aitrace::Levels(Stack(soldier), {{enemy, "enemy"}}), row.levels);
    EXPECT_EQ(AI(soldier).reloadWanted, row.reload ? 1 : 0);
    if (row.reload) {
      EXPECT_EQ(Fire(soldier).prepared, 1) << "the stance was prepared";
    }
    EXPECT_EQ(AIEventFlags_Test(AIEVT_ALLIED_MCRS), !row.levels.empty())
        << "an answer after each pushed pose";
    AIEventFlags_Clear(0xFFFFFFFFu);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(FireStepScene, AnEmptyClipReloadsByPostureWithoutPreparingTheStance) {
  struct Row {
    const char* name;
    bool armed;
    int16_t clip;
    uint32_t posture;
    bool queued;
    Levels levels;
  } rows[] = {
      {"standing", true, 0, 2, true, {"STAT 0x69e1bbc7 in 0x0000f1ae", "WEAA"}},
      {"crouched", true, 0, 1, true, {"STAT 0x90fb7d42 in 0x0000f1ae", "WEAA"}},
      {"one round left", true, 1, 2, false, {}},
      {"no weapon", false, 0, 2, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0}, 0.0f, row.armed);
    ASSERT_NE(soldier, nullptr);
    if (row.armed) soldier->GetWeapon(0)->SetClip(row.clip);
    AI(soldier).posture = row.posture;
    CRuntimeRig* rig = scene.Rig(0x1u, kRigState, {0, 0, 0});
    EXPECT_EQ(SoldierAI_ReloadIfEmpty(&AI(soldier), rig), row.queued);
    EXPECT_EQ(aitrace::Levels(Stack(soldier)), row.levels);
    EXPECT_EQ(AI(soldier).reloadWanted, row.queued ? 1 : 0);
    EXPECT_EQ(Fire(soldier).prepared, 0);
    scene.Release(soldier);
  }
}

TEST_F(FireStepScene, AGrenadeGoesOnlyAtTheCurrentTargetInFrontSeenWithinFiveSeconds) {
  const Levels thrown = {"WEAA", "STAT 0xb7c82f60 in 0x0000f1ae",
                         "STAT 0x599b58c7 in 0x0000f1ae + STAF 1 rounds"};
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    float seenAgo;
    float sinceThrow;
    bool other;  // the target passed is not the tracker's
    bool none;   // no target passed
    bool thrown;
  } rows[] = {
      {"seen 4.9 s ago", {1, 10, 0}, 4.9f, 10, false, false, true},
      {"seen 5 s ago", {1, 10, 0}, 5.0f, 10, false, false, false},
      {"behind", {1, -10, 0}, 0, 10, false, false, false},
      {"before the throw interval", {1, 10, 0}, 0, 0, false, false, false},
      {"not the current target", {1, 10, 0}, 0, 10, true, false, false},
      {"no target", {1, 10, 0}, 0, 10, false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    CSoldier* enemy = scene.Soldier(2, row.enemy, kPi);
    CSoldier* other = scene.Soldier(2, {-1, 10, 0}, kPi);
    ASSERT_NE(other, nullptr);
    Scene::Aim(soldier, enemy);
    AI(soldier).Perception().Tracker().Tick(row.seenAgo);
    Fire(soldier).sinceThrow = row.sinceThrow;
    CAITrackedObject* target = row.none    ? nullptr
                               : row.other ? other->GetAITrackable()
                                           : enemy->GetAITrackable();
    CRuntimeRig* rig = scene.Rig(0x1u, kRigState, {0, 0, 0});
    EXPECT_EQ(SoldierAI_TryGrenade(&AI(soldier), target, rig), row.thrown);
    EXPECT_EQ(aitrace::Levels(Stack(soldier)), row.thrown ? thrown : Levels{});
    EXPECT_EQ(AI(soldier).grenadeByte, row.thrown ? 1 : 0);
    EXPECT_EQ(Fire(soldier).prepared, row.thrown ? 1 : 0);
    scene.Release(other);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

}  // namespace
}  // namespace fire_steps_test
