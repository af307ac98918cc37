// The pursue-player tactic: the chase's goal (hold within 1.0, keep 10.0 off along the line,
// back off from a target far above or below, circle a near target unseen for over a second,
// the target's height) as a table against an independent construction; and on real soldiers
// of the AI scene, the seen rule by order mode, giving up after 5.0 s unseen, and the hold
// with neither target nor enemy. Every branch acts.

#include "ai/pursue_player_tactic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"

namespace pursue_player_tactic_test {
namespace {

using aiscene::Scene;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kRigState = 0xF1AEu;

TEST(PursueChaseGoal, HoldsKeepsItsDistanceBacksOffOrCirclesAtTheTargetsHeight) {
  struct Row {
    const char* name;
    RQ::Vector3 soldier, target;
    float sinceSeen;
    bool moves;
    // The goal as the rule builds it: along the line to `distance` short of the target, or the
    // offset turned by `turn` radians; the height is the target's.
    float keep;
    float turn;
  } rows[] = {
      {"1.0 away", {0, 0, 0}, {0, 1.0f, 0}, 9.0f, false, 0, 0},
      {"12.0 away on level ground", {0, 0, 0}, {0, 12.0f, 0}, 0.0f, true, 10.0f, 0},
      {"30 away diagonally, higher", {1, 1, 0}, {19, 25, 1.5f}, 0.0f, true, 10.0f, 0},
      {"4 away, 3 below", {0, 0, 3}, {4, 0, 0}, 0.0f, true, 10.0f, 0},
      {"6 away, seen 1.0 s ago", {0, 0, 0}, {6, 0, 0}, 1.0f, false, 0, 0},
      {"6 away, seen 1.5 s ago", {0, 0, 0}, {6, 0, 0}, 1.5f, true, 0, 0.1f},
      {"exactly 10 away, 2 above, unseen", {0, 0, 0}, {0, 9.797959f, 2.0f}, 3.0f, true, 0, 0.1f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RQ::Vector3 goal(99, 99, 99);
    ASSERT_EQ(CPursuePlayerTactic::ChaseGoal(row.soldier, row.target, row.sinceSeen, &goal), row.moves);
    if (!row.moves) continue;
    const double dx = row.target.x - row.soldier.x, dy = row.target.y - row.soldier.y;
    const double dz = row.target.z - row.soldier.z;
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    double ex, ey;
    if (row.turn == 0.0f) {
      const double scale = (dist - row.keep) / dist;
      ex = row.soldier.x + dx * scale;
      ey = row.soldier.y + dy * scale;
    } else {
      // The same length at a heading 0.1 rad further round.
      const double h = std::atan2(dy, dx) + row.turn;
      const double flat = std::sqrt(dx * dx + dy * dy);
      ex = row.soldier.x + flat * std::cos(h);
      ey = row.soldier.y + flat * std::sin(h);
    }
    EXPECT_NEAR(goal.x, ex, 1e-4);
    EXPECT_NEAR(goal.y, ey, 1e-4);
    EXPECT_FLOAT_EQ(goal.z, row.target.z) << "the target's height, not the sum";
  }
  RQ::Vector3 goal;
  ASSERT_TRUE(CPursuePlayerTactic::ChaseGoal({0, 0, 0}, {0, 12, 0}, 0.0f, &goal));
  EXPECT_NEAR(goal.y, 2.0f, 1e-5f) << "2.0 along the line to a target 12.0 away";
  ASSERT_TRUE(CPursuePlayerTactic::ChaseGoal({0, 0, 3}, {4, 0, 0}, 0.0f, &goal));
  EXPECT_LT(goal.x, 0.0f) << "a target 3 below within 10: the soldier backs off";
}

class PursueScene : public aiscene::SceneTest {
 protected:
  // The soldier with an idle rig to hold its poses in, and a marker action already queued.
  CSoldier* Pursuer(uint32_t orderMode) {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    if (soldier == nullptr) return nullptr;
    CRuntimeRig* rig = scene.Rig(0x1u, kRigState, {0, 0, 0});
    rig->SetFlags(kAIIdleRigFlag);
    AI(soldier).GetRigUser()->SetRig(rig);
    AI(soldier).orderMode = orderMode;
    PushStateAction(&AI(soldier), rig, kMarkerPose, nullptr, kNoVoiceEvent);
    return soldier;
  }
  std::vector<std::string> Levels(CSoldier* soldier) { return aitrace::Levels(Stack(soldier)); }
  static constexpr uint32_t kMarkerPose = 0x0000AAAAu;
  const std::string kMarker = "STAT 0x0000aaaa in 0x0000f1ae";
  const std::string kStand = "STAT 0x02afef1d in 0x0000f1ae";
  CPursuePlayerTactic pursue;
};

TEST_F(PursueScene, ASeenSoldierStopsUnlessItsOrderModeSendsItOn) {
  struct Row {
    const char* name;
    uint32_t orderMode;
    bool reset;
  } rows[] = {
      {"order mode 0", 0, true},
      {"order mode 1", 1, false},
      {"order mode 2", 2, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Pursuer(row.orderMode);
    // An enemy within 5.0 always notices the soldier, and is its visible target 4.0 away.
    CSoldier* enemy = scene.Soldier(2, {0, 4, 0}, kPi);
    ASSERT_NE(enemy, nullptr);
    Scene::Aim(soldier, enemy, true);
    CSoldierPerception::ResetFrameVisibility();
    AI(soldier).Perception().ComputeVisibility();
    ASSERT_TRUE(AI(soldier).Perception().IsVisible());
    EXPECT_TRUE(pursue.Run(&AI(soldier)));
    const CAITargetTracker& tracker = AI(soldier).Perception().Tracker();
    EXPECT_EQ(tracker.DropAndResetRequested(), row.reset);
    // Sent on, it chases a target seen this instant: a hold without a reset.
    const std::vector<std::string> held =
        row.reset ? std::vector<std::string>{kStand} : std::vector<std::string>{kMarker, kStand};
    EXPECT_EQ(Levels(soldier), held);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(PursueScene, ATargetUnseenForOverFiveSecondsIsGivenUp) {
  struct Row {
    const char* name;
    float unseen;
    bool givenUp;
    std::string second;
  } rows[] = {{"5.0 s: the chase's run, firing", 5.0f, false, "LOCO 1 points + LOCF"},
              {"5.01 s: a hold", 5.01f, true, "STAT 0x02afef1d in 0x0000f1ae"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Pursuer(0);
    // Far from the soldier: it is not noticed.
    CSoldier* enemy = scene.Soldier(2, {0, 30, 0}, kPi);
    ASSERT_NE(enemy, nullptr);
    Scene::Aim(soldier, enemy, false);
    AI(soldier).Perception().Tracker().Tick(row.unseen);
    ASSERT_FALSE(AI(soldier).Perception().IsVisible());
    EXPECT_TRUE(pursue.Run(&AI(soldier)));
    EXPECT_EQ(AI(soldier).Perception().Tracker().DropAndResetRequested(), row.givenUp);
    // The queued actions stay either way.
    EXPECT_EQ(Levels(soldier), (std::vector<std::string>{kMarker, row.second}));
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(PursueScene, WithoutTargetOrEnemyTheSoldierHoldsACrouchOrStands) {
  CSoldier* soldier = Pursuer(0);
  ASSERT_NE(soldier, nullptr);
  EXPECT_TRUE(pursue.Run(&AI(soldier)));
  EXPECT_EQ(Levels(soldier), (std::vector<std::string>{kMarker, kStand}));
  Stack(soldier).Clear();
  AI(soldier).posture = 1;
  EXPECT_TRUE(pursue.Run(&AI(soldier)));
  EXPECT_EQ(Levels(soldier), (std::vector<std::string>{"STAT 0x671209f5 in 0x0000f1ae"}));

  // No idle rig: the hold queues nothing, and the tactic still acts.
  CSoldier* bare = scene.Soldier(1, {5, 0, 0});
  EXPECT_TRUE(pursue.Run(&AI(bare)));
  EXPECT_TRUE(Stack(bare).IsEmpty());

  // An enemy known: the search takes it as the target and runs to a point 20 from it.
  CSoldier* enemy = scene.Soldier(2, {0, 40, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  Stack(soldier).Clear();
  EXPECT_TRUE(pursue.Run(&AI(soldier)));
  EXPECT_EQ(AI(soldier).Perception().Tracker().GetTarget(), enemy->GetAITrackable());
  EXPECT_EQ(Levels(soldier), (std::vector<std::string>{"LOCO 1 points"})) << "without firing";
}

}  // namespace
}  // namespace pursue_player_tactic_test
