// Whole moves over the generated Locomotion bank: a test soldier driven in the AI's order
// (graph pushed, table built, transition made and begun, motion target on, then every frame
// the aim and the transition's update before the controller's) walks and runs its moves.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "anim/anim_context.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/locomotion/locomotion_plan.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/playback_tasks.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_masks.h"
#include "anim/soldier/soldier_state_table.h"
#include "anim/soldier/soldier_transitions.h"
#include "engine/name_hash.h"
#include "locomotion_bank_world.h"
#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"

namespace {

namespace kc = Kesta::Character;

// Runs each kind of movement transition against a real controller and checks where the soldier
// ends, how it faces, how long it takes and what pending record it leaves. The fixture's MoveBegin
// creates and starts a transition. MoveFrame advances it by one frame and copies the controller's
// result back into the soldier, and MoveRun repeats that until the transition reports done.
// Soldier, body, controller and aim settings live through a whole test, so tests that loop over
// cases reset the state that would carry over. The last tests exercise the parts beneath a move:
// action players, clip players, turn measurement and mask sets.
constexpr float kMoveTickSeconds = 0.01668335f;

// The soldier: where the controller last put it.
struct MoveSoldier final : AnimGraphOwner {
  // The controller gets its skeleton through Init in the fixture, so the owner has none to offer.
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { std::copy(position, position + 3, out3); }
  float GetHeading() override { return heading; }
  void SetPosition(const float* p) override { std::copy(p, p + 3, position); }
  void SetHeading(float h) override { heading = h; }
  // The matrix is derived from position and heading on each call, so it can't fall out of step
  // with the two setters.
  void GetWorldMatrix(float* out16) override { kc::SoldierFrameMatrix(position, heading, out16); }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
  float position[3] = {0.0f, 0.0f, 0.0f};
  float heading = 0.0f;
};

// The moving object: its height and level of detail.
struct MoveBody final : CGameObject {
  // Only the height is real: x and y stay 0 however far the soldier walks, because the planar
  // position lives in MoveSoldier.
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = RQ::Vector3(0.0f, 0.0f, height);
    return out;
  }
  CLodClient* GetDetailRegistration() override { return &detail; }
  float height = 0.0f;
  CLodClient detail;
};

// Holds a plain pointer without owning it; the fixture points it at its own body, which lives as
// long as the mover.
struct MoveMover final : kc::MovementOwner {
  CGameObject* GetMovingObject() override { return body; }
  CGameObject* body = nullptr;
};

// Each test gets a fresh world, controller and soldier. The controller keeps a pointer to the
// soldier member, and transitions are handed the mover and the controller, so all of these must
// outlive the transition.
class LocomotionMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Start();
    // A fatal assertion inside a helper returns from that helper only, so a failed world start has
    // to be checked here before its skeleton is used.
    if (HasFatalFailure()) return;
    controller = std::make_unique<kc::SoldierAnimController>(&soldier);
    controller->Init(world.skeleton.get());
    mover.body = &body;
    // Level 0 is the default for the moves; the test of the far soldier raises it to 3 and 4.
    body.detail.mainLevel = 0;
  }
  void TearDown() override {
    // Torn down in reverse of the set-up: the transition worked on the controller, and the
    // controller was initialised with the world's skeleton.
    transition.reset();
    controller.reset();
    world.Stop();
  }
  // The AI's movement step: make and begin, switch the motion target on.
  void MoveBegin(bool useLocomotion, const kc::MoveTarget& start, const std::vector<kc::AimTarget>& via,
                 const kc::MoveTarget& target) {
    AnimContextScope scope(&controller->Graph());
    kc::BuildSoldierStateTable(kc::LocomotionTuning::Get(), &controller->Skeleton(), kc::GetSoldierStateFactory());
    // Callers often pass temporaries for start, via and target, which die when the call to
    // MoveBegin ends. These pointers are therefore good only until then, and later frames must not
    // read through them.
    transition.reset(kc::CreateTransition(useLocomotion, &start, &via, &target));
    ASSERT_NE(transition, nullptr);
    transition->Begin(&mover, &start, &via, &target, controller.get());
    controller->SetHasMotionTarget(true);
  }
  // One frame of `ticks`: the AI's step, then the soldier's controller update.
  bool MoveFrame(float ticks) {
    bool done = false;
    {
      // The inner block closes the graph's scope before the controller's update, so only the table
      // build and the transition's step run inside it.
      AnimContextScope scope(&controller->Graph());
      kc::BuildSoldierStateTable(kc::LocomotionTuning::Get(), &controller->Skeleton(), kc::GetSoldierStateFactory());
      transition->SetAimEnabled(aimEnabled);
      if (aimEnabled) transition->SetAimPoint(aimPoint);
      // The transition is given seconds while the controller's update below takes ticks. A caller
      // who wants a 0.1 s frame passes 0.1 / kMoveTickSeconds, about 5.99 ticks.
      done = transition->Update(ticks * kMoveTickSeconds, controller.get());
    }
    float position[3];
    float heading = 0.0f;
    controller->Update(ticks, position, &heading);
    // Must be taken before SetPosition overwrites the old position. The maximum keeps growing over
    // the whole test, so a test that checks it sets it to 0 after MoveBegin.
    longestStep = std::max(longestStep, std::hypot(position[0] - soldier.position[0], position[1] - soldier.position[1]));
    soldier.SetPosition(position);
    soldier.SetHeading(heading);
    return done;
  }
  // Frames until done; the frame count, or -1 when `limit` frames were not enough.
  int MoveRun(float ticks, int limit) {
    // Counting starts at 1 and the finishing frame is included; its controller update has already
    // moved the soldier when the count is returned. The -1 for a move that never ends fails the
    // callers' check for a count above 0.
    for (int i = 1; i <= limit; ++i)
      if (MoveFrame(ticks)) return i;
    return -1;
  }

  LocomotionBankWorld world;
  MoveSoldier soldier;
  MoveBody body;
  MoveMover mover;
  std::unique_ptr<kc::SoldierAnimController> controller;
  std::unique_ptr<kc::MovementTransition> transition;
  bool aimEnabled = false;
  float aimPoint[3] = {0.0f, 0.0f, 0.0f};
  float longestStep = 0.0f;  // the longest planar step of one frame
};

kc::MoveTarget MoveAt(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::MoveTarget(p);
}

kc::AimTarget MoveVia(float x, float y) {
  const float p[3] = {x, y, 0.0f};
  return kc::AimTarget(p);
}

// Gives the shorter way round between two headings, from 0 to pi. For 0.1 and 6.2 the plain
// difference is 6.1, and 2 pi - 6.1 leaves about 0.18.
float MoveAngleGap(float a, float b) {
  float d = std::fmod(std::fabs(a - b), kc::kLocoTwoPi);
  return std::min(d, kc::kLocoTwoPi - d);
}

float MoveDistance(const float a[3], float x, float y) { return std::hypot(a[0] - x, a[1] - y); }

// Planned moves: each ends on its target (within one frame's travel at its speed), faces the
// target's facing and leaves the pending record of the planned transition.
TEST_F(LocomotionMoveTest, PlannedRunsAndWalksEndOnTheirTargets) {
  ASSERT_TRUE(kc::LocomotionTuning::Get()->m_built);
  const float run = kc::LocomotionTuning::Get()->GetRunSpeed();
  const float walk = kc::LocomotionTuning::Get()->GetWalkSpeed();
  struct MoveCase {
    const char* name;
    std::vector<kc::AimTarget> via;
    float x, y, facing, speed;  // speed 0: none set
    bool aim;                   // aiming at a point far beyond the target
    uint32_t shown;             // the aim quadrant shown at the end
  };
  // Heading 0 looks along +y and a quarter turn looks along -x. The cornered cases run up to (0,
  // 6) and then along -x to (-6, 6), so their facing of pi / 2 agrees with the last piece of the
  // path.
  const MoveCase cases[] = {
      {"a 12-unit run with a right-angle corner", {MoveVia(0.0f, 6.0f)}, -6.0f, 6.0f, kc::kLocoPi * 0.5f, 0.0f, false, 0},
      {"a straight run", {}, 0.0f, 9.0f, 0.0f, 0.0f, false, 0},
      {"a walk", {}, 0.0f, 4.0f, 0.0f, walk, false, 0},
      {"a run round a corner aiming ahead of its end", {MoveVia(0.0f, 6.0f)}, -6.0f, 6.0f, kc::kLocoPi * 0.5f, 0.0f,
       true, 1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(soldier.position, soldier.position + 3, 0.0f);
    soldier.heading = 0.0f;
    // The cases share one controller, and a planned move takes its start facing and mode from a
    // pending record. Without this the second case would start from the first one's ending.
    controller->ClearPending();
    kc::MoveTarget target = MoveAt(c.x, c.y);
    target.SetFacing(c.facing, 722);
    // The walk puts its speed on both target and start. Cases without a speed leave both unset and
    // are measured against the run speed below.
    if (c.speed > 0.0f) target.SetSpeed(c.speed);
    kc::MoveTarget start = MoveAt(0.0f, 0.0f);
    if (c.speed > 0.0f) start.SetSpeed(c.speed);
    MoveBegin(true, start, c.via, target);
    ASSERT_NE(dynamic_cast<kc::LocomotionTransition*>(transition.get()), nullptr);
    longestStep = 0.0f;
    aimEnabled = c.aim;
    // Lies on the line of the last piece, 94 units past the target at (-6, 6). It has no effect on
    // cases with aim off, since MoveFrame passes the point on only when aiming is enabled.
    aimPoint[0] = -100.0f;
    aimPoint[1] = 6.0f;
    // 3000 frames of one tick are about 50 seconds, far beyond the time limit checked below, so -1
    // means a move that hangs.
    const int frames = MoveRun(1.0f, 3000);
    ASSERT_GT(frames, 0) << "the move never ended";
    const float frameTravel = (c.speed > 0.0f ? c.speed : run) * kMoveTickSeconds;
    EXPECT_LE(MoveDistance(soldier.position, c.x, c.y), frameTravel + 1e-3f);
    // The soldier never jumps: no frame carries it much further than its speed does.
    EXPECT_LT(longestStep, 1.6f * run * kMoveTickSeconds);
    // Nor does it dawdle: the path at its speed, plus the starts and stops.
    const float path = std::hypot(c.x, c.y - (c.via.empty() ? 0.0f : 6.0f)) + (c.via.empty() ? 0.0f : 6.0f);
    // The cornered path is 6 up plus 6 across, 12 units, so it may take 24 / run + 1 seconds. The
    // straight run of 9 units may take 18 / run + 1.
    EXPECT_LT(static_cast<float>(frames) * kMoveTickSeconds, 2.0f * path / (c.speed > 0.0f ? c.speed : run) + 1.0f);
    EXPECT_LT(MoveAngleGap(soldier.heading, c.facing), 1e-3f);
    ASSERT_TRUE(controller->HasPending());
    float heading = 0.0f;
    uint32_t request = 0, aim = 0;
    controller->GetPending(&heading, &request, &aim);
    EXPECT_FLOAT_EQ(heading, soldier.heading);
    // The request left behind is the graph's current tag and not the 722 given with the target's
    // facing.
    EXPECT_EQ(request, controller->Graph().m_currentTag);
    EXPECT_EQ(aim, c.shown) << "the shown aim quadrant";
    transition.reset();
  }
}

// Chains two moves without clearing the pending record between them, so the second must pick up
// facing and mode from where the first ended.
TEST_F(LocomotionMoveTest, ASecondMoveStartsFromThePendingRecordAndBlendsIn) {
  kc::MoveTarget first = MoveAt(0.0f, 8.0f);
  first.SetFacing(0.0f, 722);
  MoveBegin(true, MoveAt(0.0f, 0.0f), {}, first);
  ASSERT_GT(MoveRun(1.0f, 3000), 0);
  float pendingHeading = 0.0f;
  uint32_t pendingRequest = 0, pendingAim = 0;
  controller->GetPending(&pendingHeading, &pendingRequest, &pendingAim);
  // The graph's tag is no stance request: the next move blends in from the pose shown now.
  ASSERT_EQ(kc::StanceOfRequest(pendingRequest), 3u);
  kc::MoveTarget second = MoveAt(-8.0f, 8.0f);
  second.SetFacing(kc::kLocoPi * 0.5f, 722);
  // This start is given a position but no facing or mode, so the values checked on m_start below
  // can't have come from the caller.
  MoveBegin(true, MoveAt(soldier.position[0], soldier.position[1]), {}, second);
  auto* planned = dynamic_cast<kc::LocomotionTransition*>(transition.get());
  ASSERT_NE(planned, nullptr);
  EXPECT_EQ(planned->m_start.GetFacing(), pendingHeading);
  EXPECT_EQ(planned->m_start.GetMode(), pendingRequest);
  ASSERT_TRUE(planned->m_blendIn);
  longestStep = 0.0f;
  // Twenty frames of one tick are about 0.33 s, enough to pass the quarter second after which the
  // blend is dropped.
  for (int i = 0; i < 20; ++i) MoveFrame(1.0f);
  EXPECT_FALSE(planned->m_blendIn) << "dropped after a quarter of a second";
  ASSERT_GT(MoveRun(1.0f, 3000), 0);
  EXPECT_LE(MoveDistance(soldier.position, -8.0f, 8.0f), 0.1f);
  EXPECT_LT(MoveAngleGap(soldier.heading, kc::kLocoPi * 0.5f), 1e-3f);
  // 0.2 units in one frame is about 12 units a second; a snap in position at the blend would show
  // up as a longer step.
  EXPECT_LT(longestStep, 0.2f);
}

TEST_F(LocomotionMoveTest, TheFactoryPicksTheShortStepBelowSixTenthsOfTheWalkHalfStride) {
  const float h = kc::LocomotionTuning::Get()->GetWalkHalfStride();
  ASSERT_GT(h, 0.0f);
  struct ShortCase {
    float length;
    bool shortStep;
  };
  // The two lengths sit 2% either side of the limit, at 0.588 h and 0.612 h.
  const ShortCase cases[] = {{0.6f * h * 0.98f, true}, {0.6f * h * 1.02f, false}};
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.length);
    std::fill(soldier.position, soldier.position + 3, 0.0f);
    soldier.heading = 0.0f;
    // Two pieces at a right angle.
    kc::MoveTarget target = MoveAt(-0.5f * c.length, 0.5f * c.length);
    // Each piece is half the length, so the path adds up to c.length while the straight line to
    // the target is only about 0.71 of it. The longer case is 0.612 h along the path but about
    // 0.43 h directly, so it passes only if the factory measures along the path.
    MoveBegin(true, MoveAt(0.0f, 0.0f), {MoveVia(0.0f, 0.5f * c.length)}, target);
    EXPECT_EQ(dynamic_cast<kc::ShortMoveTransition*>(transition.get()) != nullptr, c.shortStep);
    EXPECT_EQ(dynamic_cast<kc::LocomotionTransition*>(transition.get()) != nullptr, !c.shortStep);
    const int frames = MoveRun(1.0f, 600);
    ASSERT_GT(frames, 0);
    if (c.shortStep) {
      // Standing on the last point, facing along the last piece (toward -x).
      EXPECT_NEAR(soldier.position[0], -0.5f * c.length, 1e-5f);
      EXPECT_NEAR(soldier.position[1], 0.5f * c.length, 1e-5f);
      EXPECT_NEAR(soldier.heading, kc::kLocoPi * 0.5f, 1e-5f);
      float heading = 0.0f;
      uint32_t request = 0, aim = 0;
      controller->GetPending(&heading, &request, &aim);
      // The target was given no facing or mode in this test, yet the short step leaves 722 as its
      // request.
      EXPECT_EQ(request, 722u);
    }
    transition.reset();
  }
}

TEST_F(LocomotionMoveTest, ASlidePlaysTheTransitionClipBetweenTags) {
  struct SlideCase {
    uint32_t tag;
    float seconds;  // the slide's time: the clip's, or half a second without one
  };
  // The first field is the graph's tag before the move and the target's mode is RUN in each case.
  // Only the pair WALK to RUN has a clip here; no tag at all, or RUN to RUN, falls back to half a
  // second.
  const SlideCase cases[] = {{Crc32String("WALK"), 1.0f}, {0u, 0.5f}, {Crc32String("RUN"), 0.5f}};
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.tag);
    std::fill(soldier.position, soldier.position + 3, 0.0f);
    soldier.heading = 0.0f;
    // Has to be set before MoveBegin, because the slide's clip and time are already checked right
    // after it, before any frame has run.
    controller->Graph().m_currentTag = c.tag;
    controller->ClearPending();
    kc::MoveTarget target = MoveAt(1.0f, 0.5f);
    target.SetFacing(2.0f, Crc32String("RUN"));
    MoveBegin(true, MoveAt(0.0f, 0.0f), {}, target);
    auto* slide = dynamic_cast<kc::SlideTransition*>(transition.get());
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->m_clip != nullptr, c.seconds == 1.0f);
    EXPECT_FLOAT_EQ(slide->m_slide.m_timeLeft, c.seconds);
    // 0.1 s frames: done on the frame its time runs out (one later when the steps, turned
    // into ticks and back, add up to a hair less).
    const int frames = MoveRun(0.1f / kMoveTickSeconds, 100);
    // One second gives 10 frames of 0.1 s and half a second gives 5.
    const int expected = static_cast<int>(std::lround(c.seconds * 10.0f));
    EXPECT_TRUE(frames == expected || frames == expected + 1) << frames;
    EXPECT_NEAR(soldier.position[0], 1.0f, 1e-5f);
    EXPECT_NEAR(soldier.position[1], 0.5f, 1e-5f);
    EXPECT_NEAR(soldier.heading, 2.0f, 1e-5f);
    ASSERT_TRUE(controller->HasPending());
    float heading = 0.0f;
    uint32_t request = 0, aim = 0;
    controller->GetPending(&heading, &request, &aim);
    EXPECT_EQ(heading, soldier.heading);
    EXPECT_EQ(request, controller->Graph().m_currentTag);
    transition.reset();
  }
}

// The turn rate is 3 pi radians a second, which is 0.9424778 in a frame of 0.1 s. Three frames
// reach about 2.83 and leave 0.31 of the half turn. The fourth must stop at the wanted heading
// instead of overshooting to 3.77, hence the exact comparison at the end. Half a turn is equally
// far both ways, and the positive way is expected.
TEST_F(LocomotionMoveTest, APathFollowerTurnsAtItsRateUntilItFacesTheWantedHeading) {
  kc::MoveTarget target = MoveAt(0.0f, 0.0f);  // where it stands: only the turn is left
  target.SetFacing(kc::kLocoPi, 722);
  MoveBegin(false, MoveAt(0.0f, 0.0f), {}, target);
  ASSERT_NE(dynamic_cast<kc::PathFollowTransition*>(transition.get()), nullptr);
  const float ticks = 0.1f / kMoveTickSeconds;
  float before = soldier.heading;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(MoveFrame(ticks)) << i;
    EXPECT_NEAR(soldier.heading - before, 0.9424778f, 1e-4f) << i;
    before = soldier.heading;
  }
  EXPECT_TRUE(MoveFrame(ticks));
  EXPECT_EQ(soldier.heading, kc::kLocoPi);
}

// The follower rounds the run cycles that fit the path to a whole number and adjusts the playback
// rate so that they fill the travel time. A path of 4.92 cycles plays 5, slightly faster than the
// plain fit; one of 2.4 cycles plays 2, slightly slower.
TEST_F(LocomotionMoveTest, APathFollowerPlaysAWholeNumberOfRunCycles) {
  const kc::AnimState* run = kc::LocomotionTuning::Get()->FindMove(kc::kGaitRun);
  ASSERT_NE(run, nullptr);
  const float speed = kc::LocomotionTuning::Get()->GetRunSpeed();
  struct CycleCase {
    float cycles;
    float played;
  };
  const CycleCase cases[] = {{4.92f, 5.0f}, {0.9f, 1.0f}, {2.4f, 2.0f}};
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.cycles);
    std::fill(soldier.position, soldier.position + 3, 0.0f);
    const float length = c.cycles * run->m_pathLength;
    // The via point lies halfway on the same straight line, so it splits the path into two pieces
    // without changing its length.
    MoveBegin(false, MoveAt(0.0f, 0.0f), {MoveVia(0.0f, 0.5f * length)}, MoveAt(0.0f, length));
    auto* follower = dynamic_cast<kc::PathFollowTransition*>(transition.get());
    ASSERT_NE(follower, nullptr);
    // The rate and the clip are read only after one update.
    MoveFrame(1.0f);
    EXPECT_NEAR(follower->m_rate, c.played * run->m_duration / (length / speed), 1e-4f);
    ASSERT_NE(follower->m_clip, nullptr);
    transition.reset();
  }
}

TEST_F(LocomotionMoveTest, APathFollowerWithoutARunCycleOrALengthStillMoves) {
  // No RUN in its table: no clip, but the soldier still walks its path at the run speed.
  kc::LocomotionTuning empty;
  empty.m_runSpeed = 5.0f;
  kc::PathFollowTransition follower(empty);
  kc::MoveTarget start = MoveAt(0.0f, 0.0f), target = MoveAt(0.0f, 2.0f);
  // Begun directly, without the factory and with null in place of a via list, which stands for a
  // path straight to the target.
  follower.Begin(&mover, &start, nullptr, &target, controller.get());
  controller->SetHasMotionTarget(true);
  // Stays open to the end of the test, covering both followers. The controller's update is never
  // called here; the loop copies the motion target into the soldier itself.
  AnimContextScope scope(&controller->Graph());
  int frames = 0;
  while (!follower.Update(1.0f * kMoveTickSeconds, controller.get()) && frames < 1000) {
    float position[3];
    float heading = 0.0f;
    controller->GetMotionTarget(position, &heading);
    soldier.SetPosition(position);
    soldier.SetHeading(heading);
    ++frames;
  }
  EXPECT_EQ(follower.m_clip, nullptr);
  EXPECT_FLOAT_EQ(follower.m_rate, 1.0f);
  // 2 units at 5 units a second take 0.4 s, about 24 frames. The finishing update is not counted,
  // which the tolerance of one frame allows for.
  EXPECT_NEAR(frames, 2.0f / (5.0f * kMoveTickSeconds), 1.0f);
  // A path of no length plays its cycle at rate 1.
  kc::PathFollowTransition still(*kc::LocomotionTuning::Get());
  // The same target serves as start and end, so the length is exactly 0 wherever the loop above
  // left the soldier. The first update must then report done.
  kc::MoveTarget here = MoveAt(soldier.position[0], soldier.position[1]);
  still.Begin(&mover, &here, nullptr, &here, controller.get());
  EXPECT_TRUE(still.Update(kMoveTickSeconds, controller.get()));
  EXPECT_NE(still.m_clip, nullptr);
  EXPECT_FLOAT_EQ(still.m_rate, 1.0f);
}

TEST_F(LocomotionMoveTest, AFarSoldierFollowsItsPathWithoutAPose) {
  const int32_t pelvis = controller->Skeleton().FindJointByName("JO_pelvis");
  ASSERT_GE(pelvis, 0);
  struct FarCase {
    int32_t detail;
    bool posed;
  };
  const FarCase cases[] = {{3, true}, {4, false}};
  // Level 3 still gets a pose and level 4 does not; path, end position and clip time must behave
  // alike in both.
  for (const FarCase& c : cases) {
    SCOPED_TRACE(c.detail);
    body.detail.mainLevel = c.detail;
    std::fill(soldier.position, soldier.position + 3, 0.0f);
    // A pose no clip gives.
    float* matrix = const_cast<float*>(controller->Skeleton().MatrixOf(static_cast<uint32_t>(pelvis)));
    ASSERT_NE(matrix, nullptr);
    // Acts as a marker in the pelvis matrix. Any pose written during the move replaces it, so
    // finding exactly 123 at the end shows that neither the transition nor the controller's update
    // touched the joint.
    matrix[14] = 123.0f;
    MoveBegin(false, MoveAt(0.0f, 0.0f), {}, MoveAt(0.0f, 3.0f));
    auto* follower = dynamic_cast<kc::PathFollowTransition*>(transition.get());
    ASSERT_NE(follower, nullptr);
    const int frames = MoveRun(1.0f, 1000);
    ASSERT_GT(frames, 0);
    EXPECT_NEAR(soldier.position[1], 3.0f, 1e-5f);
    EXPECT_GT(follower->m_clip->m_time, 0.0f) << "the clip's time moves on either way";
    EXPECT_EQ(matrix[14] == 123.0f, !c.posed);
    transition.reset();
  }
}

TEST_F(LocomotionMoveTest, ARunStateWithVariantsNeverPlaysItsOwnClip) {
  kc::AnimState state(Crc32String("RUN"), kc::kSegmentMove, kc::kGaitRun, 0, 0, kc::kStanceRun);
  // The state is built by its constructor and not measured from a clip, so its duration is filled
  // in by hand.
  state.m_duration = 0.8f;
  for (const char* name : {"RUN", "RUN_VAR1", "RUN_VAR2"}) state.AddAnimation(Crc32String(name), 0);
  state.AddAnimation(Crc32String("RUN_AIM_LEFT"), 3);
  AnimContextScope scope(&controller->Graph());
  std::set<uint32_t> played;
  // The variant is picked anew for each player. If both are equally likely, sixty picks miss one
  // of them about twice in 10^18 runs, so the exact set comparison below is dependable.
  for (int i = 0; i < 60; ++i) {
    kc::LocomotionAction action;
    kc::CreateActionPlayer(&action, &state);
    EXPECT_EQ(action.state, &state);
    auto* clip = dynamic_cast<PlaybackTask::Animation*>(action.player.m_clips[0].get());
    ASSERT_NE(clip, nullptr);
    played.insert(clip->AnimHash());
    // Slot 3 has its clip; slots 1 and 4 fall back to the list's first.
    auto* left = dynamic_cast<PlaybackTask::Animation*>(action.player.m_clips[2].get());
    // The clip added under 3 is found at m_clips[2]. m_clips[1] had nothing added for it and holds
    // RUN, the first in the list, so RUN can appear there although m_clips[0] must not play it.
    auto* forward = dynamic_cast<PlaybackTask::Animation*>(action.player.m_clips[1].get());
    ASSERT_NE(left, nullptr);
    ASSERT_NE(forward, nullptr);
    EXPECT_EQ(left->AnimHash(), Crc32String("RUN_AIM_LEFT"));
    EXPECT_EQ(forward->AnimHash(), Crc32String("RUN"));
  }
  EXPECT_EQ(played, (std::set<uint32_t>{Crc32String("RUN_VAR1"), Crc32String("RUN_VAR2")}));
  // A variant that is not registered gives way to the state's own clip.
  kc::AnimState lonely(Crc32String("RUN"), kc::kSegmentMove, kc::kGaitRun, 0, 0, kc::kStanceRun);
  lonely.AddAnimation(Crc32String("RUN"), 0);
  lonely.AddAnimation(Crc32String("RUN_VAR9"), 0);
  kc::LocomotionAction action;
  // One draw is enough, since RUN_VAR9 is the only variant there is to pick.
  kc::CreateActionPlayer(&action, &lonely);
  auto* clip = dynamic_cast<PlaybackTask::Animation*>(action.player.m_clips[0].get());
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->AnimHash(), Crc32String("RUN"));
}

TEST_F(LocomotionMoveTest, AClipPlayerLoopsItsClipAndHoldsAClipOfNoLength) {
  AnimContextScope scope(&controller->Graph());
  std::unique_ptr<kc::ClipPlayer> player = kc::CreateClipPlayer(kc::LocomotionSetHash(), Crc32String("RUN"), nullptr);
  ASSERT_NE(player, nullptr);
  // Overrides the clip's own duration so that the times below don't depend on the bank.
  player->m_duration = 0.8f;
  float motion[3], heading = 0.0f;
  struct ClipStep {
    float dt, time;
  };
  // Time carries over from step to step and wraps at 0.8: 0.5, then 1.0 becomes 0.2, then 2.6
  // loses three whole loops and is 0.2 again.
  const ClipStep steps[] = {{0.5f, 0.5f}, {0.5f, 0.2f}, {2.4f, 0.2f}};
  for (const ClipStep& s : steps) {
    EXPECT_FALSE(player->Advance(s.dt, &controller->Skeleton(), motion, &heading));
    EXPECT_NEAR(player->m_time, s.time, 1e-5f);
  }
  player->m_duration = 0.0f;
  // With no duration there is nothing to wrap by, so the time goes from 0.2 to 0 and stays there.
  // No skeleton is needed for this call.
  player->Advance(0.3f, nullptr, motion, &heading);
  EXPECT_EQ(player->m_time, 0.0f);
  EXPECT_EQ(kc::CreateClipPlayer(kc::LocomotionSetHash(), Crc32String("NOT_A_CLIP"), nullptr), nullptr);
}

TEST_F(LocomotionMoveTest, AStraightTurnClipHasItsCornerTenUnitsAheadOfItsEnd) {
  kc::SkeletonInstance instance;
  instance.SetSkeleton(world.skeleton.get());
  AnimContextScope scope(&controller->Graph());
  kc::AnimState state;
  // RUN measured as a turn: its heading lines are parallel.
  ASSERT_TRUE(state.Init(Crc32String("RUN"), &instance, kc::kSegmentTurn, kc::kGaitRun, 0, 0, kc::kStanceRun));
  // Parallel lines never cross, so the corner is placed 10 units beyond the clip's end. The start
  // is 14 units from it, which means the clip itself travels 4.
  EXPECT_NEAR(state.lengthBefore, 14.0f, 1e-3f);
  EXPECT_NEAR(state.lengthAfter, 10.0f, 1e-3f);
  EXPECT_NEAR(state.m_turn, 0.0f, 1e-6f);
}

TEST_F(LocomotionMoveTest, TheLevelsEndForgetsTheSoldiersMasks) {
  // No move is begun in this test; the set-up alone has to leave exactly one mask set.
  EXPECT_EQ(kc::SoldierMaskSetCount(), 1u);
  // The controller is still alive here and is destroyed only in TearDown, after its masks have
  // been forgotten.
  AnimData_LevelEnd();
  EXPECT_EQ(kc::SoldierMaskSetCount(), 0u);
}

}  // namespace
