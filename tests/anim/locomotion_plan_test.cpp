// The locomotion planner over a tuning table built here (states with chosen lengths and no
// clips): corner segments, pruning, steps, actions and stance switches; a seeded property
// test over random requests; and the aim mode frame by frame.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "anim/locomotion/locomotion_plan.h"

namespace {

namespace kc = Kesta::Character;

// Plans moves over a small tuning table with known lengths and reads the result from the plan's
// public fields: segments, actions, speeds and stance points. PlanTestMake builds the table, then
// a plan that takes it by reference, then begins the move, so the table must exist first and live
// longer. PlanTestExpectSound checks the rules that hold whatever the request, and the tests add
// exact numbers on top. Headings are in radians, 0 along +y and positive to the left. The aim
// tests need no plan: they call UpdateAim on a bare LocomotionAim, with a PlanTestController
// supplying the heading.
constexpr float kPlanTestDeg = 3.14159265f / 180.0f;
// Expected numbers below follow from these. Speeds of 1.6 and 4.0 put the border between the gaits
// at 2.8 and the speed limits at 0.8 and 6.0; a half stride is the natural length of one Move
// step, before it is scaled to fit.
constexpr float kPlanWalk = 1.6f, kPlanRun = 4.0f, kPlanWalkHalf = 0.8f, kPlanRunHalf = 1.5f;

// Stands in for the soldier who is moved. Its answers come from public fields that a test can set,
// and it has no skeleton or current pose to offer.
class PlanTestController : public kc::LocomotionControllerView {
 public:
  bool GetPendingRequest(PendingRequest& out) const override {
    // With nothing pending, out is left untouched, so a caller must look at the result before
    // reading it.
    if (!hasPending) return false;
    out = pending;
    return true;
  }
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  ::PlaybackTask::TaskRef CurrentPose() override { return {}; }
  // Keeps the last value passed in, which lets a test see that the aim code told the controller
  // and did not just change its own flag.
  void SetMovingSideways(bool s) override { sideways = s; }
  void GetOwnerPosition(float out[3]) const override { std::copy(position, position + 3, out); }
  float GetOwnerHeading() const override { return heading; }

  bool hasPending = false;
  PendingRequest pending;
  bool sideways = false;
  float position[3] = {0, 0, 0};
  float heading = 0.0f;
};

// Leaves whole kinds of state out of the table, to show what the planner does when a look-up finds
// nothing.
struct PlanTestTableOptions {
  bool turns = true;
  bool phaseAdjust = true;
};

// Fills a table by hand, 50 entries with both options on: 2 turns, then 24 for each gait (8
// starts, 8 ends, the cycle, the phase adjustment, 3 entries and 3 exits). The lengths are round
// so that a test can work out segment borders on paper.
std::unique_ptr<kc::LocomotionTuning> PlanTestTable(PlanTestTableOptions options = {}) {
  auto table = std::make_unique<kc::LocomotionTuning>();
  table->m_walkSpeed = kPlanWalk;
  table->m_runSpeed = kPlanRun;
  table->m_walkHalfStride = kPlanWalkHalf;
  table->m_runHalfStride = kPlanRunHalf;
  uint32_t name = 1;
  // Each state gets its own name, counted up from 1. The before and after lengths are the path
  // taken up on either side of the corner where the state sits.
  auto add = [&](uint32_t kind, uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance, float before,
                 float after) {
    auto s = std::make_unique<kc::AnimState>(name++, kind, gait, side, angleClass, stance);
    s->lengthBefore = before;
    s->lengthAfter = after;
    // Side 0 is a left turn and positive, side 1 a right turn and negative, in line with headings
    // that grow to the left.
    s->m_turn = (side == 0 ? 1.0f : -1.0f) * (angleClass == 0 ? 90.0f : 180.0f) * kPlanTestDeg;
    // A refused entry fails the test here, where the cause is plain, rather than later as a
    // segment that is missing from a plan.
    EXPECT_TRUE(table->AddEntry(std::move(s)));
  };
  if (options.turns) {
    // Turns exist for the run gait and the 90 degree class alone, so a corner taken at a walk has
    // no turn state to use.
    for (uint32_t side : {0u, 1u}) add(kc::kSegmentTurn, kc::kGaitRun, side, 0, 2, 0.6f, 0.6f);
  }
  for (uint32_t gait : {kc::kGaitRun, kc::kGaitWalk}) {
    for (uint32_t side : {0u, 1u}) {
      for (uint32_t c : {0u, 1u}) {
        // Starts and ends cover stances 0 and 2 but not 1, while the entries and exits below cover
        // all three.
        for (uint32_t stance : {0u, 2u}) {
          add(kc::kSegmentLinearStart, gait, side, c, stance, 0.0f, 0.8f);
          add(kc::kSegmentLinearEnd, gait, side, c, stance, 0.8f, 0.0f);
        }
      }
    }
    // The cycle has no length of its own here: its steps take their length from the half stride of
    // the gait.
    add(kc::kSegmentMove, gait, 0, 0, 2, 0, 0);
    if (options.phaseAdjust) add(kc::kSegmentMovePhaseAdjust, gait, 0, 0, 2, 0, 0);
    for (uint32_t stance : {0u, 1u, 2u}) {
      add(kc::kSegmentEntry, gait, 0, 0, stance, 0.0f, 0.5f);
      add(kc::kSegmentExit, gait, 0, 0, stance, 0.5f, 0.0f);
    }
  }
  table->m_built = 1;
  return table;
}

kc::MoveTarget PlanTestEnd(float x, float y, float speed = -1) {
  const float p[3] = {x, y, 0};
  kc::MoveTarget t(p);
  // A negative speed means that the request names none, and the setter is then not called. Zero is
  // a real speed and is passed on.
  if (speed >= 0) t.SetSpeed(speed);
  return t;
}

kc::AimTarget PlanTestVia(float x, float y, float speed = -1) {
  const float p[3] = {x, y, 0};
  kc::AimTarget t(p);
  if (speed >= 0) t.SetValue(speed);
  return t;
}

// Keeps together what one plan needs. Members are destroyed in reverse order, so the plan goes
// before the table whose states its actions point to. Holding the table by pointer keeps its
// address the same when the struct is returned.
struct PlanTestRun {
  std::unique_ptr<kc::LocomotionTuning> table;
  PlanTestController controller;
  std::unique_ptr<kc::LocomotionTransition> plan;
};

// The controller keeps its defaults (no pending request, origin, heading 0), so plans differ by
// the arguments and options alone.
PlanTestRun PlanTestMake(const kc::MoveTarget& start, const std::vector<kc::AimTarget>& via,
                         const kc::MoveTarget& target, PlanTestTableOptions options = {}) {
  PlanTestRun run;
  run.table = PlanTestTable(options);
  run.plan = std::make_unique<kc::LocomotionTransition>(*run.table);
  run.plan->BeginLocomotion(start, via, target, run.controller);
  return run;
}

std::vector<uint32_t> PlanTestKinds(const kc::LocomotionTransition& plan) {
  std::vector<uint32_t> kinds;
  for (const auto& s : plan.m_segments) kinds.push_back(s.kind);
  return kinds;
}

// The plan's invariants: segments and actions tile the path in order, steps fill it exactly,
// and every frame along it is finite.
void PlanTestExpectSound(const kc::LocomotionTransition& plan) {
  const float length = kc::GetPathLength(plan.m_path);
  // The end of the segment before. Comparing each start with it finds both gaps and overlaps.
  float cursor = 0.0f;
  for (const auto& s : plan.m_segments) {
    EXPECT_NEAR(s.start, cursor, 1e-4f);
    EXPECT_GE(s.end, s.start - 1e-6f);
    cursor = s.end;
  }
  // The tolerance grows with the path, since rounding adds up along the segments: a path of 30 may
  // miss by 0.03, one shorter than 1 by 0.001.
  if (!plan.m_segments.empty()) { EXPECT_NEAR(cursor, length, 1e-3f * std::max(1.0f, length)); }
  for (size_t i = 0; i < plan.m_actions.size(); ++i) {
    const auto& a = plan.m_actions[i];
    EXPECT_LE(a.start, a.end + 1e-4f);
    // Compared exactly, unlike the segments: an action's end must be the very number that starts
    // the next one, or the path length for the last, so no distance can fall between two actions.
    EXPECT_EQ(a.end, i + 1 < plan.m_actions.size() ? plan.m_actions[i + 1].start : length);
    EXPECT_NE(a.state, nullptr);
    // Samples the start, middle and end, and a point half a length past the end, because a frame
    // must stay finite when the distance overshoots the action.
    for (float d : {0.0f, a.length * 0.5f, a.length, a.length * 1.5f}) {
      const kc::PlanarFrame f = kc::ActionFrameAt(a, d);
      EXPECT_TRUE(std::isfinite(f.a) && std::isfinite(f.b) && std::isfinite(f.c) && std::isfinite(f.d) &&
                  std::isfinite(f.f));
    }
  }
  if (!plan.m_actions.empty()) { EXPECT_EQ(plan.m_actions.front().start, 0.0f); }
  // Takes 21 evenly spaced points including both ends. On an empty path the length is 0 and they
  // all ask for distance 0.
  for (int k = 0; k <= 20; ++k) {
    kc::PlanarFrame f;
    kc::GetFrameAt(plan.m_path, length * k / 20.0f, f);
    EXPECT_TRUE(std::isfinite(f.a) && std::isfinite(f.b) && std::isfinite(f.e) && std::isfinite(f.f));
  }
}

// The path runs straight along +y, heading 0, so the start's facing is also its angle off the
// first line. Facing 90 degrees to the left means turning right to get onto it, hence the right
// side for positive angles.
TEST(LocomotionPlanCorners, StartsOffTheFirstLinePickTheirSegment) {
  struct PlanStartCase {
    float offDegrees;
    uint32_t kind;
    uint32_t side;
    uint32_t angleClass;
  };
  // An angle of 150 goes to the 180 class and one of 30 is small enough for a plain entry, which
  // carries no side or class worth checking.
  const PlanStartCase cases[] = {
      {90, kc::kSegmentLinearStart, kc::kSideRight, kc::kAngleClass90},
      {150, kc::kSegmentLinearStart, kc::kSideRight, kc::kAngleClass180},
      {-90, kc::kSegmentLinearStart, kc::kSideLeft, kc::kAngleClass90},
      {30, kc::kSegmentEntry, 0, 0},
  };
  for (const auto& c : cases) {
    kc::MoveTarget start = PlanTestEnd(0, 0);
    start.SetFacing(c.offDegrees * kPlanTestDeg, 21);  // stance 0
    PlanTestRun run = PlanTestMake(start, {}, PlanTestEnd(0, 12));
    ASSERT_FALSE(run.plan->m_segments.empty()) << c.offDegrees;
    const auto& first = run.plan->m_segments.front();
    EXPECT_EQ(first.kind, c.kind) << c.offDegrees;
    if (c.kind == kc::kSegmentLinearStart) {
      EXPECT_EQ(first.side, c.side) << c.offDegrees;
      EXPECT_EQ(first.angleClass, c.angleClass) << c.offDegrees;
      // The segment keeps the real angle without its sign, not that of its class: the start at 150
      // has a turn of 150, though its state in the table turns 180.
      EXPECT_NEAR(first.turn, std::fabs(c.offDegrees) * kPlanTestDeg, 1e-4);
      EXPECT_EQ(first.stance, 0u);
    }
    PlanTestExpectSound(*run.plan);
  }
}

// Takes the same 60 degree corner at both gaits. At a walk the path bends through it smoothly; at
// a run the corner gets a turn segment, and the two path pieces that meet there are held to their
// straight headings.
TEST(LocomotionPlanCorners, InnerCornersTurnOnlyWhenRunAndKeepAStraightHeading) {
  for (float speed : {kPlanWalk, kPlanRun}) {
    kc::MoveTarget start = PlanTestEnd(0, 0, speed);
    start.SetFacing(0, 722);
    const float a = 60 * kPlanTestDeg;
    // The second leg is also 10 long and heads 60 degrees left of the first, so the corner lies at
    // distance 10 and the target near (-8.66, 15).
    const kc::MoveTarget target = PlanTestEnd(-10 * std::sin(a), 10 + 10 * std::cos(a), speed);
    PlanTestRun run = PlanTestMake(start, {PlanTestVia(0, 10, speed)}, target);
    bool turned = false;
    // Corners are numbered along the request with the start as 0, which makes the first via point
    // corner 1.
    for (const auto& s : run.plan->m_segments) turned |= s.kind == kc::kSegmentTurn && s.corner == 1;
    EXPECT_EQ(turned, speed == kPlanRun);
    // The fixed flags must be set on both sides of the corner, the end of piece 0 and the start of
    // piece 1, for the heading to change there in one step.
    EXPECT_EQ(run.plan->m_path[0]->endFixed != 0, speed == kPlanRun);
    EXPECT_EQ(run.plan->m_path[1]->startFixed != 0, speed == kPlanRun);
    if (speed == kPlanRun) {
      EXPECT_EQ(run.plan->m_straightCorners, std::vector<int32_t>{1});
      // The corner's pieces keep their straight headings there.
      EXPECT_NEAR(kc::GetHeadingAt(run.plan->m_path, 10.01f), a, 1e-3);
      const auto& turn = run.plan->m_actions;
      bool found = false;
      for (const auto& action : turn) {
        if (action.turnDirection == 0) continue;
        found = true;
        EXPECT_EQ(action.turnDirection, 2u);  // to the left
        // The action holds the angle between the two legs, not the change of heading: 180 - 60 =
        // 120 degrees here.
        EXPECT_NEAR(action.turnAngle, kc::kLocoPi - a, 1e-4);
      }
      EXPECT_TRUE(found);
    }
    PlanTestExpectSound(*run.plan);
  }
}

TEST(LocomotionPlanCorners, OverlapsKeepTheSharperTurnAndTheStart) {
  {  // two run corners 0.5 apart: 90 then 60 degrees
    kc::MoveTarget start = PlanTestEnd(0, 0);
    start.SetFacing(0, 722);
    // The legs head 0, 90 and then 60 degrees left of +y, so the first corner bends 90 to the left
    // and the second 30 back to the right. A turn takes 0.6 on either side of its corner, so two
    // of them would need 1.2 between the corners, where there is 0.5.
    const float a = 30 * kPlanTestDeg;
    const std::vector<kc::AimTarget> via = {PlanTestVia(0, 10), PlanTestVia(-0.5f, 10)};
    PlanTestRun run = PlanTestMake(start, via, PlanTestEnd(-0.5f - 10 * std::cos(a), 10 + 10 * std::sin(a)));
    std::vector<const kc::LocomotionSegment*> turns;
    for (const auto& s : run.plan->m_segments) {
      if (s.kind == kc::kSegmentTurn) turns.push_back(&s);
    }
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]->corner, 1);
    EXPECT_NEAR(turns[0]->turn, 90 * kPlanTestDeg, 1e-4);
    PlanTestExpectSound(*run.plan);
  }
  {  // a start turned 90 degrees, then a run turn right after it
    kc::MoveTarget start = PlanTestEnd(0, 0);
    // The start takes 0.8 of path after the corner and a run turn would want 0.6 before its own,
    // but the first leg is just 0.6 long. The start is kept and the turn dropped, however sharp it
    // is.
    start.SetFacing(90 * kPlanTestDeg, 722);
    PlanTestRun run = PlanTestMake(start, {PlanTestVia(0, 0.6f)}, PlanTestEnd(-10, 0.6f));
    EXPECT_EQ(PlanTestKinds(*run.plan).front(), kc::kSegmentLinearStart);
    for (const auto& s : run.plan->m_segments) EXPECT_NE(s.kind, kc::kSegmentTurn);
    PlanTestExpectSound(*run.plan);
  }
}

// The stretch between fixed segments is divided into a whole number of steps, all stretched or
// shortened by the same factor. Actions then gather the steps in pairs, since one pass of the
// cycle is two steps, and an odd step left over becomes a phase adjustment.
TEST(LocomotionPlanSteps, GapsAreFilledByWholeStepsScaledToFit) {
  {  // 2.3 half-strides of running with no neighbours: 2 steps of 1.15
    kc::MoveTarget start = PlanTestEnd(0, 0);
    // Request 722 gives the running stance, so the soldier counts as already on the move and no
    // entry is put in front of the steps.
    start.SetFacing(0, 722);
    // The path is 2.3 * 1.5 = 3.45 long. 2.3 rounds to 2 steps, each 3.45 / 2 = 1.725, and the
    // pair makes one action of the full 3.45.
    PlanTestRun run = PlanTestMake(start, {}, PlanTestEnd(0, 2.3f * kPlanRunHalf));
    ASSERT_EQ(PlanTestKinds(*run.plan), (std::vector<uint32_t>{kc::kSegmentMove, kc::kSegmentMove}));
    for (const auto& s : run.plan->m_segments) EXPECT_NEAR(s.stepLength, 1.15f * kPlanRunHalf, 1e-4);
    ASSERT_EQ(run.plan->m_actions.size(), 1u);
    EXPECT_NEAR(run.plan->m_actions[0].length, 2.3f * kPlanRunHalf, 1e-4);
    PlanTestExpectSound(*run.plan);
  }
  {  // walking from a stand: entry, three steps, exit; a pair and a phase adjustment
    kc::MoveTarget start = PlanTestEnd(0, 0, kPlanWalk);
    start.SetFacing(0, 21);
    // Entry and exit take 0.5 each, so the path of 3.4 leaves 2.4, exactly three walking steps of
    // 0.8. Steps one and two form the pair of 1.6, and the third is the odd one.
    PlanTestRun run = PlanTestMake(start, {}, PlanTestEnd(0, 1.0f + 3 * kPlanWalkHalf, kPlanWalk));
    ASSERT_EQ(PlanTestKinds(*run.plan), (std::vector<uint32_t>{kc::kSegmentEntry, kc::kSegmentMove, kc::kSegmentMove,
                                                              kc::kSegmentMove, kc::kSegmentExit}));
    const auto& actions = run.plan->m_actions;
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[1].state, run.table->FindMove(kc::kGaitWalk));
    EXPECT_NEAR(actions[1].length, 2 * kPlanWalkHalf, 1e-4);
    EXPECT_EQ(actions[2].state, run.table->FindMovePhaseAdjust(kc::kGaitWalk));
    // The target has no facing, and its exit is then the one for stance 2.
    EXPECT_EQ(actions[3].state, run.table->FindExit(kc::kGaitWalk, 2));
    PlanTestExpectSound(*run.plan);
  }
}

// A state that is not in the table must not leave a hole in the plan. Without turns the 90 degree
// corner at a run gets no segment and is not listed as straight, and without a phase adjustment an
// odd step plays the ordinary cycle.
TEST(LocomotionPlanSteps, MissingEntriesLeaveSegmentsOutOrFallBackToTheCycle) {
  kc::MoveTarget start = PlanTestEnd(0, 0);
  start.SetFacing(0, 722);
  PlanTestTableOptions options;
  options.turns = false;
  options.phaseAdjust = false;
  PlanTestRun run = PlanTestMake(start, {PlanTestVia(0, 10)}, PlanTestEnd(-10, 10), options);
  for (const auto& s : run.plan->m_segments) EXPECT_NE(s.kind, kc::kSegmentTurn);
  EXPECT_TRUE(run.plan->m_straightCorners.empty());
  for (const auto& a : run.plan->m_actions) EXPECT_EQ(a.state, run.table->FindMove(kc::kGaitRun));
  PlanTestExpectSound(*run.plan);
}

// Checks the profile that a plan builds, then the look-ups on profiles written by hand. The
// requested speeds of 0.1 and 20 lie outside the limits on purpose, so that both ends are clamped.
TEST(LocomotionPlanSpeeds, ProfilesAreClampedRampedAndLookedUp) {
  kc::MoveTarget start = PlanTestEnd(0, 0, 0.1f);
  start.SetFacing(0, 722);
  PlanTestRun run = PlanTestMake(start, {PlanTestVia(0, 10, 20.0f)}, PlanTestEnd(0, 20, 0.1f));
  const auto& ramped = run.plan->m_speeds.ramped;
  ASSERT_GE(ramped.size(), 3u);
  for (size_t i = 0; i < ramped.size(); ++i) {
    EXPECT_GE(ramped[i].speed, 0.5f * kPlanWalk - 1e-6f);
    EXPECT_LE(ramped[i].speed, 1.5f * kPlanRun + 1e-6f);
    if (i > 0) {
      const float gap = ramped[i].distance - ramped[i - 1].distance;
      EXPECT_GE(gap, -1e-6f);
      // Speed may change by no more than 1 for each unit of path, up or down. Points may share a
      // distance, and then their speeds must agree within the small slack.
      EXPECT_LE(std::fabs(ramped[i].speed - ramped[i - 1].speed), gap * 1.0f + 1e-4f);
    }
  }
  EXPECT_EQ(ramped.front().speed, kPlanWalk);  // begins at its gait's speed
  // The climb from 1.6 to the limit of 6.0 needs 4.4 units at that slope and there are 10, so the
  // via point reaches the clamped speed in full.
  EXPECT_NEAR(kc::GetSpeedAt(run.plan->m_speeds, 10.0f), 6.0f, 1e-4);
  EXPECT_EQ(ramped.back().speed, kPlanWalk);

  kc::SpeedProfile p;
  EXPECT_EQ(kc::GetSpeedAt(p, 1.0f), 0.0f);
  p.ramped = {{2.0f, 1.0f}};
  EXPECT_EQ(kc::GetSpeedAt(p, 5.0f), 2.0f);
  // Points are written speed first, then distance, and two of them lie at distance 1. Before the
  // first point its speed holds (2); at a shared distance the later point wins (3); halfway from 1
  // to 3 the speed is halfway from 3 to 5 (4); past the last point its speed holds (5).
  p.ramped = {{2.0f, 1.0f}, {3.0f, 1.0f}, {5.0f, 3.0f}};
  struct PlanSpeedCase {
    float d, speed;
  };
  for (const PlanSpeedCase c : {PlanSpeedCase{0, 2}, {1, 3}, {2, 4}, {3, 5}, {9, 5}}) {
    EXPECT_FLOAT_EQ(kc::GetSpeedAt(p, c.d), c.speed) << c.d;
  }
  const auto table = PlanTestTable();
  // At distance 0 the speed is 2, below the border of 2.8, and at distance 2 it is 4, above it.
  EXPECT_EQ(kc::GaitAt(p, 0.0f, *table), kc::kGaitWalk);
  EXPECT_EQ(kc::GaitAt(p, 2.0f, *table), kc::kGaitRun);
  // A last argument above zero is returned as it is. With 0 the speed comes from the request,
  // within the limits: the 9.0 of the via point becomes 6.0 although the start asks for 1.0, and
  // 0.1 becomes 0.8.
  EXPECT_EQ(kc::ShortMoveSpeed(PlanTestEnd(0, 0), {}, PlanTestEnd(1, 1), *table, 3.3f), 3.3f);
  EXPECT_EQ(kc::ShortMoveSpeed(PlanTestEnd(0, 0, 1.0f), {PlanTestVia(0, 1, 9.0f)}, PlanTestEnd(1, 1), *table, 0), 6.0f);
  EXPECT_EQ(kc::ShortMoveSpeed(PlanTestEnd(0, 0, 0.1f), {}, PlanTestEnd(1, 1), *table, 0), 0.8f);
}

TEST(LocomotionPlanStances, SwitchPointsAndTheirReconciling) {
  struct PlanReconcileCase {
    uint32_t a, b, outA, outB;
  };
  // A 5 gives way to a 0 or a 1 on the other side, whichever side that is, but stays as it is
  // beside a 2. When both are definite, as with 0 and 1, the first wins.
  for (const PlanReconcileCase c : {PlanReconcileCase{0, 5, 0, 0}, {5, 0, 0, 0}, {1, 5, 1, 1}, {5, 1, 1, 1},
                                    {5, 2, 5, 2}, {0, 1, 0, 0}}) {
    uint32_t a = c.a, b = c.b;
    kc::ReconcileStances(a, b);
    EXPECT_EQ(a, c.outA);
    EXPECT_EQ(b, c.outB);
  }
  struct PlanStanceRequestCase {
    uint32_t id, stance;
  };
  // Stance 3 is the answer for an id that asks for no stance, so IsStanceRequest must be false for
  // 7 even though the stance passed in is the one just returned.
  for (const PlanStanceRequestCase c : {PlanStanceRequestCase{721, 2}, {722, 2}, {51, 1}, {21, 0}, {7, 3}}) {
    EXPECT_EQ(kc::StanceOfRequest(c.id), c.stance) << c.id;
    EXPECT_EQ(kc::IsStanceRequest(c.id, c.stance), c.stance != 3) << c.id;
  }
  // Runs the same walk with both kinds of end stance. With 1 the stance is the last of the move;
  // with 5 it is passed through, and the stance of the target's own request follows as a final
  // one.
  for (uint32_t endStance : {1u, 5u}) {
    auto table = PlanTestTable();
    // The stances are set on the table's states before the plan begins, because BeginLocomotion
    // works out the switch points from them.
    kc::SetStartStance(*table->FindEntry(kc::kGaitWalk, 0), 1);
    kc::SetEndStance(*table->FindExit(kc::kGaitWalk, 0), endStance);
    PlanTestController controller;
    kc::LocomotionTransition plan(*table);
    kc::MoveTarget start = PlanTestEnd(0, 0, kPlanWalk), target = PlanTestEnd(0, 10, kPlanWalk);
    start.SetFacing(0, 21);
    target.SetFacing(0, 21);
    // Request 21 at both ends is stance 0, so the plan uses the entry and the exit that were
    // changed above.
    plan.BeginLocomotion(start, {}, target, controller);
    ASSERT_EQ(plan.m_actions.back().state, table->FindExit(kc::kGaitWalk, 0));
    const float exitStart = plan.m_actions.back().start, s = kPlanWalk;
    EXPECT_TRUE(plan.m_hasStartStance);
    EXPECT_NEAR(plan.m_startStanceUntil, plan.m_actions.front().length, 1e-5);
    ASSERT_TRUE(plan.m_hasEndStance);
    // The switch comes a set time ahead of the exit, turned into distance by the walking speed.
    // The exit starts at 9.5, so stance 1 begins at 9.5 - 0.5 * 1.6 = 8.7 and stance 5 at 9.5 -
    // 0.25 * 1.6 = 9.1.
    EXPECT_NEAR(plan.m_endStanceFrom, exitStart - (endStance == 5 ? 0.25f : 0.5f) * s, 1e-4);
    EXPECT_EQ(plan.m_hasFinalStance != 0, endStance == 5);
    // The final switch is measured back from the end of the path, not from the exit: 10 - 0.4 =
    // 9.6.
    if (endStance == 5) { EXPECT_NEAR(plan.m_finalStanceFrom, 10.0f - 0.25f * s, 1e-4); }
    // The start stance is requested and shown at once while it lasts; the end one later.
    plan.m_distance = 0.1f;
    plan.UpdateStances(1 / 30.0f);
    EXPECT_EQ(plan.m_aim.request, 1);
    EXPECT_EQ(plan.m_aim.shown, 1);
    // Cleared by hand because UpdateAim, which takes a request up, is not called here. Without
    // this the check below could pass on the request left from the start.
    plan.m_aim.hasRequest = 0;
    plan.m_distance = 9.99f;
    plan.UpdateStances(1 / 30.0f);
    EXPECT_TRUE(plan.m_aim.hasRequest);
    // Distance 9.99 lies past each switch point, so the last one counts: the final stance 0 after
    // a 5, or the end stance 1 itself.
    EXPECT_EQ(plan.m_aim.request, endStance == 5 ? 0 : 1);
  }
}

// Start and target are the same point, so there are no path pieces and the length is 0. Segments
// may still exist for the change of facing, but they cover no distance and no steps are put
// between them.
TEST(LocomotionPlanCorners, AnEmptyPathStillGetsItsEndSegments) {
  kc::MoveTarget start = PlanTestEnd(1, 1);
  start.SetFacing(90 * kPlanTestDeg, 21);
  PlanTestRun run = PlanTestMake(start, {}, PlanTestEnd(1, 1));
  EXPECT_TRUE(run.plan->m_path.empty());
  for (const auto& s : run.plan->m_segments) EXPECT_NE(s.kind, kc::kSegmentMove);
  for (const auto& a : run.plan->m_actions) EXPECT_EQ(a.end, 0.0f);
  PlanTestExpectSound(*run.plan);
}

TEST(LocomotionPlanProperty, RandomRequestsGiveSoundPlans) {
  // The fixed seed makes the requests repeat from run to run, and the trace prints the index of a
  // failing one. Adding or reordering a draw changes every request after it.
  std::mt19937 rng(144);
  std::uniform_real_distribution<float> coord(-15, 15), unit(0, 1), angle(0, 6.2831f);
  const uint32_t modes[] = {21, 51, 721, 722, 9};
  for (int i = 0; i < 150; ++i) {
    kc::MoveTarget start = PlanTestEnd(coord(rng), coord(rng));
    kc::MoveTarget target = PlanTestEnd(coord(rng), coord(rng));
    if (rng() % 2) start.SetFacing(angle(rng), modes[rng() % 5]);
    if (rng() % 2) target.SetFacing(angle(rng), modes[rng() % 5]);
    // Speeds go from 0 to 7, past both limits of 0.8 and 6.0, and about half the requests name
    // none.
    if (rng() % 2) start.SetSpeed(7 * unit(rng));
    if (rng() % 2) target.SetSpeed(7 * unit(rng));
    std::vector<kc::AimTarget> via;
    const int count = static_cast<int>(rng() % 5);
    for (int k = 0; k < count; ++k) {
      // Every second via point has its x shrunk to within 1.5 of the middle line, which mixes
      // narrow corners and close points in with the wide ones. A speed of -1 leaves it unset.
      via.push_back(PlanTestVia(coord(rng) * (k % 2 ? 0.1f : 1.0f), coord(rng), rng() % 2 ? 7 * unit(rng) : -1));
    }
    PlanTestRun run = PlanTestMake(start, via, target);
    SCOPED_TRACE(i);
    PlanTestExpectSound(*run.plan);
    // Every stretch between corner segments is filled by steps of its gait's stride, scaled.
    for (const auto& s : run.plan->m_segments) {
      if (s.kind != kc::kSegmentMove) continue;
      const float half = s.gait == kc::kGaitRun ? kPlanRunHalf : kPlanWalkHalf;
      // The bounds are wide because a gap of any size must be filled by whole steps: 0.24 to 2.4
      // at a walk and 0.45 to 4.5 at a run.
      EXPECT_GT(s.stepLength, 0.3f * half);
      EXPECT_LT(s.stepLength, 3.0f * half);
    }
  }
}

// An aim point that sweeps left at one degree a frame: the quadrant changes from ahead to
// left only past 50 degrees, and the shown quadrant follows, each change held 0.25 s.
TEST(LocomotionPlanAim, QuadrantsShownQuadrantsAndRequestsFrameByFrame) {
  // Quadrant codes as the checks use them: 0 none, 1 ahead, 2 behind, 3 left, 4 right. The
  // quadrant answers the aim point in the same call, while the shown value lags behind it.
  kc::LocomotionAim aim;
  PlanTestController controller;
  aim.enabled = 1;
  const float dt = 1.0f / 30.0f;
  // The owner stands at the origin with heading 0, so the angle given here is also the angle off
  // his own heading.
  auto aimAt = [&](float degrees) {
    const kc::Vec2 d = kc::HeadingDirection(degrees * kPlanTestDeg);
    aim.aimPoint[0] = 10 * d.x;
    aim.aimPoint[1] = 10 * d.y;
  };
  // The negative start marks that nothing has changed yet, so the first change, from the initial
  // value to ahead, is not measured against a hold.
  int lastShownChange = -1000, previousShown = aim.shown;
  int switchFrame = -1;
  std::vector<int> shownSeen;
  for (int frame = 0; frame <= 80; ++frame) {
    // The sweep stops at 60 degrees in frame 60, and the 20 frames left give the shown value time
    // to catch up. At 30 frames a second a hold of 0.25 s is 7.5 frames, so changes lie at least 8
    // frames apart.
    const float a = std::min(60.0f, static_cast<float>(frame));
    aimAt(a);
    kc::UpdateAim(aim, dt, controller);
    if (a <= 50.0f) { EXPECT_EQ(aim.quadrant, 1) << a; }
    if (a >= 51.0f) { EXPECT_EQ(aim.quadrant, 3) << a; }
    if (aim.quadrant == 3 && switchFrame < 0) switchFrame = frame;
    if (aim.shown != previousShown) {
      // A change comes no sooner than the hold after the one before.
      if (lastShownChange >= 0) { EXPECT_GE((frame - lastShownChange) * dt, 0.25f - 1e-4f) << frame; }
      lastShownChange = frame;
      shownSeen.push_back(aim.shown);
      previousShown = aim.shown;
    }
  }
  EXPECT_EQ(switchFrame, 51);
  EXPECT_EQ(shownSeen, (std::vector<int>{1, 3}));
  EXPECT_TRUE(aim.sideways);
  EXPECT_TRUE(controller.sideways);
  EXPECT_TRUE(aim.solver.on);
  // The solver aims at the point in the soldier's own frame: 60 degrees to his left.
  EXPECT_NEAR(aim.localAimPoint[0], -10 * std::sin(60 * kPlanTestDeg), 1e-3);
  EXPECT_NEAR(aim.localAimPoint[1], 10 * std::cos(60 * kPlanTestDeg), 1e-3);
  // Back past 40 degrees the quadrant returns to ahead, not before.
  aimAt(41);
  kc::UpdateAim(aim, dt, controller);
  // The border at 45 degrees has a margin of 5 on both sides. Left is entered past 50 and given up
  // below 40, so 41 still counts as left, and a point that wavers around 45 does not make the
  // quadrant flicker.
  EXPECT_EQ(aim.quadrant, 3);
  aimAt(39);
  kc::UpdateAim(aim, dt, controller);
  EXPECT_EQ(aim.quadrant, 1);
  // Going from left to behind passes through ahead.
  for (int frame = 0; frame < 60; ++frame) {
    aimAt(60);
    kc::UpdateAim(aim, dt, controller);
  }
  EXPECT_EQ(aim.shown, 3);
  // Begins with the current value, so the list holds the whole route and not just the changes.
  std::vector<int> toBehind{aim.shown};
  for (int frame = 0; frame < 60; ++frame) {
    aimAt(180);
    kc::UpdateAim(aim, dt, controller);
    if (toBehind.empty() || toBehind.back() != aim.shown) toBehind.push_back(aim.shown);
  }
  EXPECT_EQ(aim.quadrant, 2);
  // Behind is shown as 0 even though its quadrant is 2, so the route ends in 0. Two seconds of
  // frames leave room for both changes with their holds.
  EXPECT_EQ(toBehind, (std::vector<int>{3, 1, 0}));
  // A request of 5 turns a side quadrant ahead; any other value is taken as it stands.
  aimAt(60);
  for (int frame = 0; frame < 3; ++frame) kc::UpdateAim(aim, dt, controller);
  aim.request = 5;
  aim.hasRequest = 1;
  kc::UpdateAim(aim, dt, controller);
  // At 60 degrees the angle alone would keep the quadrant at left, so the 1 comes from the
  // request. It is used up in that call, which also takes back the sideways flag.
  EXPECT_EQ(aim.quadrant, 1);
  EXPECT_FALSE(aim.sideways);
  EXPECT_FALSE(aim.hasRequest);
  aim.request = 0;
  aim.hasRequest = 1;
  kc::UpdateAim(aim, dt, controller);
  EXPECT_EQ(aim.quadrant, 0);
  aim.enabled = 0;
  kc::UpdateAim(aim, dt, controller);
  // With aiming on, a quadrant of 0 at 60 degrees would turn to left in this call. It stays 0, so
  // the angle is not looked at while aiming is off.
  EXPECT_EQ(aim.quadrant, 0);
}

// Each boundary from each quadrant: from none every raw quadrant holds at once; between a side
// and ahead or behind only past the boundary by 5 degrees toward the new one; side to side and
// ahead to behind at once. Half a degree either side of each edge.
TEST(LocomotionPlanAim, QuadrantBoundariesFromEachQuadrant) {
  struct Case {
    int32_t from;
    float degrees;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 44.5f, 1},    {0, 45.5f, 3},    {0, -44.5f, 1},   {0, -45.5f, 4},
      {0, 134.5f, 3},   {0, 135.5f, 2},   {0, -134.5f, 4},  {0, -135.5f, 2},
      {1, 49.5f, 1},    {1, 50.5f, 3},    {1, -49.5f, 1},   {1, -50.5f, 4},
      {1, 179.0f, 2},   {3, 40.5f, 3},    {3, 39.5f, 1},    {3, 139.5f, 3},
      {3, 140.5f, 2},   {3, -90.0f, 4},   {4, -40.5f, 4},   {4, -39.5f, 1},
      {4, -139.5f, 4},  {4, -140.5f, 2},  {4, 90.0f, 3},    {2, 130.5f, 2},
      {2, 129.5f, 3},   {2, -130.5f, 2},  {2, -129.5f, 4},  {2, 0.0f, 1},
  };
  for (const Case& c : cases) {
    // A new aim for every case, with the old quadrant written straight into it, so neither a hold
    // nor an earlier case can affect the result.
    kc::LocomotionAim aim;
    PlanTestController controller;
    controller.heading = 0.7f;  // off the axes, so the angle is a difference of headings
    aim.enabled = 1;
    aim.quadrant = c.from;
    const kc::Vec2 d = kc::HeadingDirection(controller.heading + c.degrees * kPlanTestDeg);
    aim.aimPoint[0] = 10 * d.x;
    aim.aimPoint[1] = 10 * d.y;
    kc::UpdateAim(aim, 1.0f / 30.0f, controller);
    EXPECT_EQ(aim.quadrant, c.expected) << "from " << c.from << " at " << c.degrees;
  }
}

// Every boundary both ways, compared around the circle: the angle is reported in (-180, 180],
// so a target that moves from the left (or right) round to behind the soldier may come in on
// the far side of the half turn, and the change to behind must still happen there.
TEST(LocomotionPlanAim, EveryBoundaryIsPassedBothWaysAroundTheCircle) {
  struct Case {
    int32_t from;
    float degrees;
    int32_t expected;
  };
  const Case cases[] = {
      // 45: ahead and left
      {1, 49.5f, 1}, {1, 50.5f, 3}, {1, 90.0f, 3}, {3, 40.5f, 3}, {3, 39.5f, 1}, {3, 0.0f, 1}, {3, -40.0f, 1},
      // 135: left and behind, reached on either side of 180
      {3, 139.5f, 3}, {3, 140.5f, 2}, {3, 179.0f, 2}, {3, 180.0f, 2}, {3, -179.0f, 2}, {3, -150.0f, 2},
      {2, 130.5f, 2}, {2, 129.5f, 3}, {2, 90.0f, 3},
      // 225 (-135): behind and right, reached on either side of 180
      {4, -139.5f, 4}, {4, -140.5f, 2}, {4, -179.0f, 2}, {4, 180.0f, 2}, {4, 179.0f, 2}, {4, 150.0f, 2},
      {2, -130.5f, 2}, {2, -129.5f, 4}, {2, -90.0f, 4},
      // 315 (-45): right and ahead
      {1, -49.5f, 1}, {1, -50.5f, 4}, {1, -90.0f, 4}, {4, -40.5f, 4}, {4, -39.5f, 1}, {4, 0.0f, 1}, {4, 40.0f, 1},
  };
  // The headings of 3.1 and -2.5 lie near the half turn, so adding the case's angle goes past it:
  // 3.1 plus 50.5 degrees is about 3.98. The result must depend on the difference of the headings
  // alone.
  for (const float heading : {0.0f, 0.7f, 3.1f, -2.5f}) {
    for (const Case& c : cases) {
      kc::LocomotionAim aim;
      PlanTestController controller;
      controller.heading = heading;
      aim.enabled = 1;
      aim.quadrant = c.from;
      const kc::Vec2 d = kc::HeadingDirection(heading + c.degrees * kPlanTestDeg);
      aim.aimPoint[0] = 10 * d.x;
      aim.aimPoint[1] = 10 * d.y;
      kc::UpdateAim(aim, 1.0f / 30.0f, controller);
      // From left, 179 and -179 must both give behind. A plain test for more than 140 would miss
      // -179, which is 181 degrees when counted on round the circle.
      EXPECT_EQ(aim.quadrant, c.expected) << "from " << c.from << " at " << c.degrees << " heading " << heading;
    }
  }
}

// Keeps four plans alive at once and deletes them with their solvers still on, so that their
// clean-up runs in that state. The table is declared first and outlives them all.
TEST(LocomotionPlanLifetime, TransitionsComeFromTheAnimCacheAndGoBackWithTheirSolverOff) {
  const auto table = PlanTestTable();
  PlanTestController controller;
  kc::MoveTarget start = PlanTestEnd(0, 0);
  start.SetFacing(0, 7);  // not a stance request: the first animation blends in
  std::vector<kc::LocomotionTransition*> made;
  for (int i = 0; i < 4; ++i) {
    auto* plan = new kc::LocomotionTransition(*table);
    ASSERT_NE(plan, nullptr);
    plan->BeginLocomotion(start, {PlanTestVia(0, 5)}, PlanTestEnd(5, 5), controller);
    // Request 7 names no stance, so there is no known pose to start from and the first animation
    // is blended in over a quarter of a second.
    EXPECT_EQ(plan->m_blendInTime, 0.25f);
    plan->m_aim.solver.SwitchOn();
    made.push_back(plan);
  }
  for (auto* plan : made) delete plan;
}

// Checks the frame that an action gives at a distance along it, number by number, for each turn
// direction. In the rows for directions 0 to 2 the last number is the length minus the distance: 1
// at distance 1, 0 at 2 and -0.5 at 2.5.
TEST(LocomotionPlanFrames, ActionFramesByTurnDirection) {
  kc::LocomotionAction a;
  a.length = 2.0f;
  a.turnAngle = 0.5f;
  struct PlanFrameCase {
    uint32_t dir;
    float d;
    kc::PlanarFrame expected;
  };
  const float s = std::sin(0.5f), c = std::cos(0.5f);
  // Direction 1 has two rows because its result changes where the action ends: at distance 1 the
  // sine and cosine are in the first pair, and at distance 2, the full length, they are in the
  // second. Direction 3 is not a known one and gives zeros.
  const PlanFrameCase cases[] = {
      {0, 3.0f, {s, c, 0, 1, 0, -1}}, {1, 1.0f, {s, c, 0, 1, 0, 1}},   {1, 2.0f, {0, 1, -s, c, 0, 0}},
      {2, 2.5f, {0, -1, s, -c, 0, -0.5f}}, {3, 1.0f, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    a.turnDirection = k.dir;
    const kc::PlanarFrame f = kc::ActionFrameAt(a, k.d);
    const float got[] = {f.a, f.b, f.c, f.d, f.e, f.f};
    const float want[] = {k.expected.a, k.expected.b, k.expected.c, k.expected.d, k.expected.e, k.expected.f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << k.dir << " " << k.d << " " << i;
  }
}

}  // namespace
