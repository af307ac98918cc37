// Soldier aim, look and motion operations: the solver switches and targets, the upper-body
// masks, the lean, the pending record, the motion target, frame tracking, root motion and arcs.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/anim_graph_instance.h"
#include "anim/rig_solver.h"
#include "anim/skeleton.h"
#include "anim/soldier/soldier_aim.h"
#include "anim/soldier/soldier_masks.h"
#include "anim_skeleton_records.h"
#include "anim_test_data.h"

namespace {

namespace kc = Kesta::Character;

// The spine and neck chains of the two solvers, and the joint frame tracking keeps in place
// (its name carries the tracked hash), off the root.
std::vector<SkeletonJointDesc> SoldierAimJoints() {
  // A row's index is the joint's index in the pose, and parents stand before their children.
  // Translations are relative to the parent, so JO_thoracic is at height 1.0 + 0.4 = 1.4, the
  // height the aim tests below build their targets on.
  return {
      {"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
      {"JO_lumbar1", 0, {0, 0, 0, 1}, {0, 0, 1.0f}},
      {"JO_thoracic", 1, {0, 0, 0, 1}, {0, 0, 0.4f}},
      {"JO_aim", 2, {0, 0, 0, 1}, {0, 0, 0.3f}},
      {"JO_neck", 2, {0, 0, 0, 1}, {0, 0, 0.3f}},
      {"JO_head", 4, {0, 0, 0, 1}, {0, 0, 0.2f}},
      {"JO_MKCEGMOMOKEEAAAA", 0, {0, 0, 0, 1}, {0.5f, 0.2f, 0.9f}},
      {"JO_ball_L", 0, {0, 0, 0, 1}, {0.1f, 0.3f, 0.0f}},
  };
}

// The members point into one another: the skeleton is built over bytes, instance takes a raw
// skeleton pointer, and graph and aim take raw pointers to what is above them. They are declared
// in that order so that destruction, which runs backwards, removes a user before what it uses.
class SoldierAimTest : public ::testing::Test {
 protected:
  // Both solvers are added to the graph before the controller is built on it. A failed ASSERT here
  // returns early and the test body is skipped, but TearDown still runs, and resetting the empty
  // pointers there does nothing.
  void SetUp() override {
    joints = SoldierAimJoints();
    // The block is a member and not a local because the view handed to Relocate points into it.
    bytes = SkeletonBlock(joints);
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
    instance.SetSkeleton(skeleton.get());
    owner.skeleton = &instance;
    graph = std::make_unique<AnimGraphInstance>(&owner);
    graph->m_skeleton = &instance;
    graph->AddSpineAimSolver();
    graph->AddHeadLookSolver();
    aim = std::make_unique<kc::SoldierAim>(graph.get(), &instance);
    aim->MakeLean();
  }
  // The controller goes before the graph it points to. Masks are cached outside the fixture, and
  // MasksAreMadePerSkeleton counts the sets exactly, so sets left by an earlier test would break
  // it.
  void TearDown() override {
    aim.reset();
    graph.reset();
    kc::ClearSoldierMasks();
    AnimContext_Reset();
  }
  // The caller's array must hold kPoseJoints entries. Joints past the table keep the JointPose
  // defaults, and rotations are not copied because the table has nothing but identity ones.
  void RestPose(kc::JointPose* pose) const {
    for (uint32_t i = 0; i < kc::kPoseJoints; ++i) pose[i] = kc::JointPose{};
    for (size_t i = 0; i < joints.size(); ++i)
      for (int c = 0; c < 3; ++c) pose[i].translation[c] = joints[i].translation[c];
  }
  kc::CRigSolverA& Spine() { return graph->m_solvers->SpineAim(); }
  kc::CRigSolverA& Head() { return graph->m_solvers->HeadLook(); }

  std::vector<SkeletonJointDesc> joints;
  std::vector<uint8_t> bytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  kc::SkeletonInstance instance;
  StillAnimOwner owner;
  std::unique_ptr<AnimGraphInstance> graph;
  std::unique_ptr<kc::SoldierAim> aim;
};

// Switching off has two outcomes: a solver that was already off stays at weight 0 with no fade,
// while one that was on drops its on flag at once and fades.
TEST_F(SoldierAimTest, DisableStartsAFadeOnlyOnASolverThatIsOn) {
  ASSERT_NE(aim->AimHandle(), nullptr);
  aim->DisableAim();
  EXPECT_FALSE(aim->AimHandle()->IsEnabled());
  EXPECT_EQ(Head().on, 0);
  EXPECT_EQ(Head().fadingOut, 0);
  EXPECT_EQ(Head().weight, 0.0f);

  aim->EnableAim();
  EXPECT_TRUE(aim->AimHandle()->IsEnabled());
  EXPECT_EQ(Head().on, 1);
  EXPECT_EQ(Spine().on, 0) << "the controller's handle steers the head-look solver";
  aim->DisableAim();
  EXPECT_EQ(Head().on, 0);
  EXPECT_EQ(Head().fadingOut, 1);
  // The fade starts from full weight. No Solve runs between the calls, so nothing has lowered it
  // yet.
  EXPECT_EQ(Head().weight, 1.0f);
}

// A target travels in two steps: SetTarget stores it in the handle, and UpdateSolverTarget passes
// it to the solver of the handle's kind if the handle is enabled.
TEST_F(SoldierAimTest, HandleTargetReachesItsSolverOnlyWhileEnabled) {
  kc::PlaybackTaskHandle spine(graph.get(), kc::PlaybackTaskHandle::Kind::kSpineAim);
  EXPECT_FALSE(spine.IsEnabled());
  EXPECT_EQ(spine.Target()[0], 0.0f);
  const float target[3] = {1.0f, 2.0f, 3.0f};
  spine.SetTarget(target);
  float frame[16];
  // With the frame at x 10 and heading 0, the target's x is nonzero both in the world (1) and seen
  // from the frame (1 - 10 = -9), so a zero in the solver can only mean that nothing was written.
  const float at[3] = {10.0f, 0.0f, 0.0f};
  kc::SoldierFrameMatrix(at, 0.0f, frame);
  kc::UpdateSolverTarget(&spine, frame);
  EXPECT_EQ(Spine().target[0], 0.0f) << "a disabled handle writes nothing";
  spine.SetEnabled(true);
  kc::UpdateSolverTarget(&spine, frame);
  EXPECT_NE(Spine().target[0], 0.0f);
  EXPECT_EQ(Head().target[0], 0.0f) << "the spine kind writes only the spine solver";

  const float direct[3] = {4.0f, 5.0f, 6.0f};
  // These two setters bypass handle and frame. The head-look solver was never enabled here, yet it
  // takes the values unchanged.
  kc::SetHeadLookTarget(graph.get(), direct);
  kc::SetSpineAimTarget(graph.get(), direct);
  EXPECT_EQ(Head().target[2], 6.0f);
  EXPECT_EQ(Spine().target[1], 5.0f);
}

// A point straight ahead of the aim joint, wherever the soldier stands and however it is
// turned, must leave every joint of the chain unturned.
TEST_F(SoldierAimTest, PointStraightAheadTurnsNoJointWhereverTheSoldierStands) {
  struct Placement {
    float position[3];
    float heading;
  };
  // The cases separate the causes of an error: neither offset nor turn, offset alone, turn alone,
  // then both together.
  const Placement placements[] = {
      {{0, 0, 0}, 0.0f}, {{50, -20, 3}, 0.0f}, {{0, 0, 0}, 1.2f}, {{-31, 74, -2}, 2.9f}, {{7, 7, 0}, -1.7f}};
  for (const Placement& p : placements) {
    SCOPED_TRACE(testing::Message() << "at " << p.position[0] << "," << p.position[1] << " heading " << p.heading);
    float frame[16];
    kc::SoldierFrameMatrix(p.position, p.heading, frame);
    // Ahead: along the aim joint's forward axis from the chain's end joint, in the soldier's
    // own space, then placed in the world.
    const float local[3] = {0.0f, 10.0f, 1.4f};
    // The local point is multiplied as a row vector: axes at 0, 4 and 8, translation at 12. For
    // the placement (50, -20, 3) with heading 0 it gives (50, -10, 4.4).
    float world[3];
    for (int c = 0; c < 3; ++c)
      world[c] = local[0] * frame[c] + local[1] * frame[4 + c] + local[2] * frame[8 + c] + frame[12 + c];

    kc::PlaybackTaskHandle spine(graph.get(), kc::PlaybackTaskHandle::Kind::kSpineAim);
    spine.SetEnabled(true);
    spine.SetTarget(world);
    kc::UpdateSolverTarget(&spine, frame);
    std::vector<kc::JointPose> pose(kc::kPoseJoints);
    // The pose is put back to rest before each step, so a turn that builds up over the ten steps
    // can come from the solver's own chain and not from the pose fed to it.
    for (int step = 0; step < 10; ++step) {
      RestPose(pose.data());
      Spine().Solve(0.1f, pose.data());
    }
    // An inert solver would leave the chain unturned too, and the check below would then pass
    // without proving anything.
    ASSERT_FALSE(Spine().IsInert());
    for (uint32_t i = 0; i < Spine().ChainCount(); ++i) {
      // Element 3 is the quaternion's w, which is 1 when there is no rotation.
      const float* q = Spine().Chain(i).rotation;
      EXPECT_NEAR(q[3], 1.0f, 1e-5f) << "chain joint " << i;
    }
    // The solver is shared by all placements, so it is switched off and its chain turned back
    // before the next one.
    spine.SetEnabled(false);
    Spine().ResetChain();
  }
}

TEST_F(SoldierAimTest, ResetAimChainTurnsTheSpineChainBack) {
  kc::PlaybackTaskHandle spine(graph.get(), kc::PlaybackTaskHandle::Kind::kSpineAim);
  spine.SetEnabled(true);
  // The point is level with the chain's end joint but off to the side along x, while forward is y,
  // so the chain has to turn.
  const float side[3] = {10.0f, 0.0f, 1.4f};
  kc::SetSpineAimTarget(graph.get(), side);
  std::vector<kc::JointPose> pose(kc::kPoseJoints);
  RestPose(pose.data());
  Spine().Solve(0.1f, pose.data());
  // This shows that the chain did turn; otherwise the check after the reset would hold without a
  // reset. The reset is expected to be exact, not eased.
  ASSERT_LT(Spine().Chain(0).rotation[3], 0.99999f);
  kc::ResetAimChain(graph.get());
  for (uint32_t i = 0; i < Spine().ChainCount(); ++i) EXPECT_EQ(Spine().Chain(i).rotation[3], 1.0f);
}

TEST_F(SoldierAimTest, UpperBodyModesCopyTheirMask) {
  EXPECT_EQ(aim->UpperBodyMode(), 4u);
  struct Row {
    uint32_t mode;
    bool lumbar, ball, tracked;  // which joints the copy holds; all false: no mask
  };
  // The order matters: mode 0 follows mode 3 so that there is a mask to remove, and mode 4 comes
  // last so that one is in place for the mode 9 check.
  const Row rows[] = {{1, true, true, true}, {2, true, false, true}, {3, false, false, true},
                      {0, false, false, false}, {4, false, false, true}};
  const int32_t lumbar = instance.FindJointByName("JO_lumbar1");
  const int32_t ball = instance.FindJointByName("JO_ball_L");
  const int32_t tracked = instance.FindJointByHash(kc::kTrackedJointHash);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    aim->SetUpperBodyMode(row.mode);
    EXPECT_EQ(aim->UpperBodyMode(), row.mode);
    // The tracked joint is in every mask of the table, so its column also tells whether the mode
    // has a mask at all.
    if (!row.tracked) {
      EXPECT_EQ(instance.GetLodMask(), nullptr);
      continue;
    }
    // The instance must point at its own copy, not at the mask the copy was made from.
    ASSERT_EQ(instance.GetLodMask(), &instance.OwnMask());
    const kc::JointSet& joints = instance.OwnMask().Joints();
    EXPECT_EQ(joints.Contains(lumbar), row.lumbar);
    EXPECT_EQ(joints.Contains(ball), row.ball);
    EXPECT_EQ(joints.Contains(tracked), row.tracked);
    EXPECT_TRUE(joints.Contains(0)) << "the root is in every mask";
    EXPECT_EQ(instance.OwnMask().Priority(), 1u);
    EXPECT_EQ(instance.OwnMask().KeepWeight(), 1);
  }
  // Mode 4 has just installed the instance's own mask, so an unchanged pointer means that mode 9
  // neither removed it, as mode 0 does, nor put another in its place.
  kc::JointMask* before = instance.GetLodMask();
  aim->SetUpperBodyMode(9);
  EXPECT_EQ(aim->UpperBodyMode(), 9u);
  EXPECT_EQ(instance.GetLodMask(), before) << "a mode above 4 is only stored";
}

// Two skeletons of different sizes get masks of their own: indices of the larger one never
// reach the smaller one's matrices.
TEST_F(SoldierAimTest, MasksAreMadePerSkeleton) {
  // The tracked joint is at index 1 here but at index 6 in the fixture's skeleton, so a mask
  // shared between the two would name a joint this one lacks.
  std::vector<SkeletonJointDesc> small = {{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
                                          {"JO_MKCEGMOMOKEEAAAA", 0, {0, 0, 0, 1}, {0, 0, 1}}};
  std::vector<uint8_t> smallBytes = SkeletonBlock(small);
  std::string error;
  auto smallSkeleton = kc::Skeleton::Relocate(ImageView(smallBytes.data(), smallBytes.size()), &error);
  ASSERT_NE(smallSkeleton, nullptr) << error;
  kc::SkeletonInstance smallInstance;
  smallInstance.SetSkeleton(smallSkeleton.get());
  aim->SetUpperBodyMode(1);
  // Choosing a mask needs the skeleton instance but no graph.
  kc::SoldierAim other(nullptr, &smallInstance);
  other.SetUpperBodyMode(1);
  EXPECT_EQ(kc::SoldierMaskSetCount(), 2u);
  const kc::JointSet& joints = smallInstance.OwnMask().Joints();
  EXPECT_LE(joints.end, 2);
  EXPECT_TRUE(joints.Contains(1));
  std::vector<kc::JointPose> pose(kc::kPoseJoints);
  // No pose value is checked; the call has to get through a two-joint skeleton with the mask
  // applied.
  smallInstance.ComputePose(pose.data(), smallInstance.GetLodMask());
  // A second lookup finds the cached set and does not build another.
  EXPECT_EQ(kc::SoldierMasksFor(smallInstance), kc::SoldierMasksFor(smallInstance));
}

TEST_F(SoldierAimTest, SpeedParamEasesTheLeanToItsLimit) {
  const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f};
  for (int call = 0; call < 6; ++call) {
    aim->SetSpeedParam(2.0f);
    EXPECT_FLOAT_EQ(aim->Lean()->Current(), expected[call]);
    const float c = expected[call];
    // The lean grows with the square of the value and is capped at the limit: 0.5 gives a quarter
    // of it, and from 1.0 on it stays full while the eased value still climbs to 1.5.
    EXPECT_FLOAT_EQ(graph->m_solvers->m_lean, -std::min(c * c * kc::kLeanLimit, kc::kLeanLimit)) << call;
  }
  // The loop compares against kLeanLimit itself; this literal, 20 degrees in radians, pins the
  // constant.
  EXPECT_FLOAT_EQ(graph->m_solvers->m_lean, -0.3490659f);
  EXPECT_TRUE(aim->Lean()->Changed());
  // Within a quarter it lands on the wanted value; Step keeps easing toward it.
  aim->SetSpeedParam(1.6f);
  EXPECT_FLOAT_EQ(aim->Lean()->Current(), 1.6f);
  // Set eases as well: 1.6 goes to 1.35, not to 0. The wanted 0 is remembered, so Step goes on to
  // 1.1 without being given it again.
  aim->Lean()->Set(0.0f);
  EXPECT_FLOAT_EQ(aim->Lean()->Current(), 1.35f);
  aim->Lean()->Step();
  EXPECT_FLOAT_EQ(aim->Lean()->Current(), 1.1f);
  // This path has no easing: 0.5 squared is 0.25 of the limit at once, although the controller's
  // value stands at 1.1.
  kc::SetLean(graph.get(), 0.5f);
  EXPECT_FLOAT_EQ(graph->m_solvers->m_lean, -0.25f * kc::kLeanLimit);
}

TEST_F(SoldierAimTest, PendingAndMotionTargetRecords) {
  EXPECT_FALSE(aim->HasPending());
  aim->SetPending(1.25f, 77u, 3u);
  ASSERT_TRUE(aim->HasPending());
  float heading = 0;
  uint32_t request = 0, aimQuadrant = 0;
  aim->GetPending(&heading, &request, &aimQuadrant);
  EXPECT_EQ(heading, 1.25f);
  EXPECT_EQ(request, 77u);
  EXPECT_EQ(aimQuadrant, 3u);
  aim->ClearPending();
  EXPECT_FALSE(aim->HasPending());

  const float target[3] = {3.5f, -8.25f, 99.0f};
  // The height is passed apart from the target, and the target's own z of 99 is there to show that
  // it is ignored.
  aim->SetMotionTarget(2.0f, target, 0.7f);
  float out[3] = {-1, -1, -1};
  float outHeading = -1;
  aim->GetMotionTarget(out, &outHeading);
  EXPECT_EQ(out[0], -1.0f) << "without the flag the outputs stay";
  EXPECT_EQ(outHeading, -1.0f);
  // The flag is separate from the record: values stored before it was raised become readable now.
  aim->SetHasMotionTarget(true);
  aim->GetMotionTarget(out, &outHeading);
  EXPECT_EQ(out[0], 3.5f);
  EXPECT_EQ(out[1], -8.25f);
  EXPECT_EQ(out[2], 2.0f) << "the height is the owner's";
  EXPECT_EQ(outHeading, 0.7f);
}

// The matrix keeps the heading in its first row and the position at 12 to 14. Each setter must
// leave the other part alone, and mode and smooth must survive both calls.
TEST_F(SoldierAimTest, FrameSettersKeepTheOtherPart) {
  const float at[3] = {4, 5, 6};
  aim->SetLocomotionFrame(at, 0.5f, 3, true);
  ASSERT_TRUE(aim->HasFrame());
  const float moved[3] = {-1, -2, -3};
  aim->SetFramePosition(moved);
  EXPECT_NEAR(std::atan2(aim->Frame().matrix[1], aim->Frame().matrix[0]), 0.5f, 1e-6f);
  aim->SetFrameHeading(-2.0f);
  EXPECT_NEAR(std::atan2(aim->Frame().matrix[1], aim->Frame().matrix[0]), -2.0f, 1e-6f);
  EXPECT_EQ(aim->Frame().matrix[12], -1.0f);
  EXPECT_EQ(aim->Frame().matrix[14], -3.0f);
  EXPECT_EQ(aim->Frame().mode, 3u);
  EXPECT_EQ(aim->Frame().smooth, 1);
}

// Where the tracked joint lands in the world for a soldier at (p, h).
void SoldierAimJointWorld(const kc::SkeletonInstance& instance, const float p[3], float h, float out[3]) {
  // The joint matrix is in the soldier's own space, with its translation at 12 to 14. It is read
  // without a null check, so the skeleton must have the tracked joint; the caller asserts that
  // first.
  const float* j = instance.GetJointMatrixByHash(kc::kTrackedJointHash);
  float a[16];
  kc::SoldierFrameMatrix(p, h, a);
  for (int c = 0; c < 3; ++c) out[c] = j[12] * a[c] + j[13] * a[4 + c] + j[14] * a[8 + c] + a[12 + c];
}

TEST_F(SoldierAimTest, TrackFrameModes) {
  ASSERT_NE(instance.GetJointMatrixByHash(kc::kTrackedJointHash), nullptr);
  const float in[3] = {1.0f, 2.0f, 0.0f};
  float out[3];
  float heading = 0;
  const float frameAt[3] = {11.0f, 2.0f, 0.0f};
  aim->SetLocomotionFrame(frameAt, 0.3f, 0, false);
  aim->TrackFrame(0.1f, in, 0.4f, out, &heading);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);
  EXPECT_EQ(heading, 0.4f) << "mode 0 gives back its inputs";

  // Mode 3 without smoothing lands the joint on the frame at once.
  aim->SetLocomotionFrame(frameAt, 0.3f, 3, false);
  // The frame says where the joint belongs, not the soldier. The joint is off the root, so the
  // position returned differs from the frame's, and the check carries the joint back into the
  // world.
  aim->TrackFrame(0.1f, in, 0.4f, out, &heading);
  EXPECT_NEAR(heading, 0.3f, 1e-5f);
  float joint[3];
  SoldierAimJointWorld(instance, out, heading, joint);
  EXPECT_NEAR(joint[0], 11.0f, 1e-4f);
  EXPECT_NEAR(joint[1], 2.0f, 1e-4f);
  EXPECT_NEAR(joint[2], 0.0f, 1e-4f);

  // With smoothing it moves 4 units a second toward that place, then lands on it.
  const float solved[3] = {out[0], out[1], out[2]};
  aim->SetLocomotionFrame(frameAt, 0.3f, 3, true);
  float position[3] = {in[0], in[1], in[2]};
  const float dt = 0.5f;
  int calls = 0;
  // At 4 units a second a call covers 2. The way is between 8 and 10 units, so four calls take a
  // full step and the fifth, with less than 2 left, lands.
  for (; calls < 20; ++calls) {
    const float before[2] = {position[0], position[1]};
    aim->TrackFrame(dt, position, 0.4f, out, &heading);
    const float step = std::hypot(out[0] - before[0], out[1] - before[1]);
    const float left = std::hypot(solved[0] - before[0], solved[1] - before[1]);
    if (left < 4.0f * dt) {
      EXPECT_NEAR(out[0], solved[0], 1e-4f);
      EXPECT_NEAR(out[1], solved[1], 1e-4f);
      break;
    }
    EXPECT_NEAR(step, 4.0f * dt, 1e-4f) << "call " << calls;
    // The result is fed back as the next start; without this every call would take the same first
    // step.
    std::copy(out, out + 3, position);
  }
  EXPECT_GE(calls, 4);
  // Staying below 20 shows that the loop ended by landing and not by running out of calls.
  EXPECT_LT(calls, 20);
}

// The delta is in the soldier's space and is turned by the heading about the vertical before it is
// added; z is added as it is. For example (0, 2, 0.5) at a quarter turn becomes (-2, 0, 0.5),
// which takes (10, 20, 30) to (8, 20, 30.5).
TEST(SoldierAimMotion, RootMotionTurnsByTheOwnersHeading) {
  struct Row {
    float delta[3];
    float headingDelta;
    float heading;
    float expected[3];
  };
  const float pi = 3.14159265f;
  const Row rows[] = {
      {{1, 0, 0}, 0.0f, 0.0f, {11, 20, 30}},
      {{1, 0, 0}, 0.1f, pi / 2, {10, 21, 30}},
      {{0, 2, 0.5f}, -0.2f, pi / 2, {8, 20, 30.5f}},
      {{3, 4, 0}, 0.0f, pi, {7, 16, 30}},
  };
  const float p[3] = {10, 20, 30};
  for (const Row& r : rows) {
    float out[3];
    float heading = 0;
    // The turn uses the heading from before the step: in the second row, adding the 0.1 first
    // would put x near 9.9 and not at 10.
    kc::ApplyRootMotion(r.delta, r.headingDelta, p, r.heading, out, &heading);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], r.expected[c], 1e-5f) << c;
    EXPECT_FLOAT_EQ(heading, r.heading + r.headingDelta);
  }
  EXPECT_FLOAT_EQ(kc::GetSkeletonScale(), 1.092f);
}

TEST(SoldierAimMotion, ArcPointFollowsTheWantedDirection) {
  struct Row {
    float from, to;
    bool clockwise;
    float fraction;
    float angleDegrees;  // where the point ends up
  };
  // The direction decides the sweep even when it is the long way: 0 to 90 clockwise sweeps -270,
  // so half of it is -135. A fraction of 2 stops at the end, and equal angles give no sweep, not a
  // full circle.
  const Row rows[] = {
      {0, 90, false, 1.0f, 90},   {0, 90, true, 1.0f, -270}, {0, 90, true, 0.5f, -135},
      {0, -90, false, 0.5f, 135}, {0, -90, true, 2.0f, -90}, {10, 10, false, 1.0f, 10},
  };
  const float centre[2] = {5, -3};
  for (const Row& r : rows) {
    float out[2];
    kc::ArcPoint(centre, 2.0f, r.from, r.to, r.clockwise, r.fraction, out);
    const float a = r.angleDegrees * 3.14159265f / 180.0f;
    // Angle 0 points along +y and grows counterclockwise, hence minus sine for x. At 90 degrees
    // with radius 2 the point is (3, -3).
    EXPECT_NEAR(out[0], 5.0f - 2.0f * std::sin(a), 1e-4f) << r.from << "->" << r.to << " cw " << r.clockwise;
    EXPECT_NEAR(out[1], -3.0f + 2.0f * std::cos(a), 1e-4f);
  }
}

TEST_F(SoldierAimTest, PoseContextWeightsAndWatcher) {
  aim->AnimParam_SetWeight8(0.25f);
  aim->AnimParam_SetWeight12(0.75f);
  EXPECT_EQ(graph->m_poseContext.blend[0], 0.25f);
  EXPECT_EQ(aim->AnimParam_GetWeight12(), 0.75f);
  // Read after both weights are written, this shows that the second did not overwrite the first.
  EXPECT_EQ(aim->AnimParam_GetWeight8(), 0.25f);
  auto watcher = std::make_unique<CAnimationWatcher>();
  aim->SetLookTarget(watcher.get());
  EXPECT_EQ(aim->Watcher(), watcher.get());
  // The controller does not own the watcher. Destroying it must clear the controller's pointer,
  // which would otherwise dangle.
  watcher.reset();
  EXPECT_EQ(aim->Watcher(), nullptr) << "a destroyed watcher withdraws itself";
  // Setting null when no watcher is held is allowed.
  aim->SetLookTarget(nullptr);
}

}  // namespace
