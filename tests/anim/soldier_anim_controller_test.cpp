// The soldier's animation controller: set-up, the owner it gives its graph, the motion target,
// the frame flags, the watcher and the state table it builds.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/pose_tasks.h"
#include "anim/rig_solver.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_masks.h"
#include "anim_skeleton_records.h"

namespace {

namespace kc = Kesta::Character;

struct ControllerSoldier final : AnimGraphOwner {
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { std::copy(position, position + 3, out3); }
  float GetHeading() override { return heading; }
  void SetPosition(const float* p) override { std::copy(p, p + 3, position); }
  void SetHeading(float h) override { heading = h; }
  void GetWorldMatrix(float* out16) override { kc::SoldierFrameMatrix(position, heading, out16); }
  // Keeps the low byte of the hash, so the result shows which hash arrived: 0x1234 gives 0x34,
  // which is 52.
  float GetScriptVariable(uint32_t hash) override { return static_cast<float>(hash & 0xFF); }
  int32_t RunStateChoiceScript(const char*, uint32_t size, const char*) override {
    // Adding the size to 40 shows that the size argument was passed through: "ab" with size 2
    // gives 42.
    return 40 + static_cast<int32_t>(size);
  }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.5f; }
  // Three different non-zero coordinates and a non-zero heading, so that a swapped axis or a
  // dropped heading changes a result.
  float position[3] = {3.0f, -4.0f, 1.5f};
  float heading = 0.6f;
};

// A global because the factory is a plain function with no object to count in. SetUp does not
// clear it, so a test that reads it sets it to zero first.
int g_controllerFactoryCalls = 0;

// Every row measured, run 5.0 a second and walk 1.6.
std::unique_ptr<kc::AnimState> ControllerStateFactory(uint32_t nameHash, kc::SkeletonInstance*, uint32_t kind,
                                                      uint32_t gait, uint32_t side, uint32_t angleClass,
                                                      uint32_t stance) {
  ++g_controllerFactoryCalls;
  auto state = std::make_unique<kc::AnimState>(nameHash, kind, gait, side, angleClass, stance);
  state->AddAnimation(nameHash, 0);
  // Speed is path length over duration: a run covers 4.0 in 0.8 s, which is 5.0 a second, and a
  // walk covers 1.6 in 1.0 s.
  state->m_duration = gait == kc::kGaitRun ? 0.8f : 1.0f;
  state->m_pathLength = gait == kc::kGaitRun ? 4.0f : 1.6f;
  return state;
}

struct ControllerWatcher final : CAnimationWatcher {
  void OnAnimationFinished() override { ++calls; }
  int calls = 0;
};

// The order of the members matters, because they are destroyed in reverse. The controller holds a
// pointer to the soldier, and the skeleton is made from a view of the bytes, so both the soldier
// and the bytes are declared before what depends on them.
class SoldierControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each row is a name, a parent index, a rotation and an offset from the parent, and parents
    // come before their children. A row's place in this list is its joint index, which the mask
    // test below counts on, so a joint inserted in the middle would shift its expected lists.
    std::vector<SkeletonJointDesc> joints = {
        {"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},  {"JO_lumbar1", 0, {0, 0, 0, 1}, {0, 0, 1.0f}},
        {"JO_thoracic", 1, {0, 0, 0, 1}, {0, 0, 0.4f}},   {"JO_aim", 2, {0, 0, 0, 1}, {0, 0, 0.3f}},
        {"JO_neck", 2, {0, 0, 0, 1}, {0, 0, 0.3f}},       {"JO_head", 4, {0, 0, 0, 1}, {0, 0, 0.2f}},
        {"JO_jaw", 5, {0, 0, 0, 1}, {0, 0.1f, 0.0f}},     {"JO_MKCEGMOMOKEEAAAA", 0, {0, 0, 0, 1}, {0.4f, 0, 0.9f}},
    };
    bytes = SkeletonBlock(joints);
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    ASSERT_NE(skeleton, nullptr) << error;
    kc::LocomotionTuning::Get()->Clear();  // shared with other tests
    // Constructed but not initialised: each test calls Init itself, because the first one looks at
    // the state before it.
    controller = std::make_unique<kc::SoldierAnimController>(&soldier);
  }
  // The controller goes first, while the masks and the tuning table it worked with still exist.
  // The rest is shared state that would otherwise carry over into the next test.
  void TearDown() override {
    controller.reset();
    // A factory left installed would make the next Init build the state table, and the check that
    // the table stays unbuilt without a measurer would fail.
    kc::SetSoldierStateFactory(nullptr);
    kc::LocomotionTuning::Get()->Clear();
    kc::ClearSoldierMasks();
    AnimContext_Reset();
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  ControllerSoldier soldier;
  std::unique_ptr<kc::SoldierAnimController> controller;
};

TEST_F(SoldierControllerTest, ConstructionAndInit) {
  EXPECT_EQ(controller->UpperBodyMode(), 4u);
  EXPECT_NE(controller->AimHandle(), nullptr);
  EXPECT_EQ(controller->Lean(), nullptr) << "the lean comes with Init";
  EXPECT_FALSE(controller->SpineAimHandle().IsEnabled());
  EXPECT_EQ(controller->SpineAimHandle().GetKind(), kc::PlaybackTaskHandle::Kind::kSpineAim);
  controller->Init(skeleton.get());
  // The graph points at the controller's own skeleton instance, not at the skeleton that was
  // passed to Init.
  EXPECT_EQ(controller->Graph().m_skeleton, &controller->Skeleton());
  ASSERT_NE(controller->Lean(), nullptr);
  EXPECT_TRUE(controller->Graph().m_solvers->IsRegistered(&controller->Graph().m_solvers->Jaw()));
  EXPECT_EQ(kc::SoldierMaskSetCount(), 1u);
  kc::LeanParameter* lean = controller->Lean();
  EXPECT_FALSE(kc::LocomotionTuning::Get()->m_built) << "no measurer installed yet";
  // Kept to compare addresses after the second Init: an equal count alone would not show that the
  // set was kept rather than replaced.
  const kc::SoldierMaskSet* masks = kc::SoldierMasksFor(controller->Skeleton());
  controller->Init(skeleton.get());
  EXPECT_EQ(controller->Lean(), lean) << "a second Init keeps the lean";
  EXPECT_EQ(kc::SoldierMasksFor(controller->Skeleton()), masks) << "and the masks";
  EXPECT_EQ(kc::SoldierMaskSetCount(), 1u);

  // With a measurer the shared table is built by the first Init and left by later ones.
  kc::SetSoldierStateFactory(ControllerStateFactory);
  // Set to zero right before the first Init that has a factory to call, so that the count covers
  // one build.
  g_controllerFactoryCalls = 0;
  kc::SoldierAnimController second(&soldier);
  second.Init(skeleton.get());
  EXPECT_TRUE(kc::LocomotionTuning::Get()->m_built);
  // One call for each of the 56 rows of the soldier's state table.
  EXPECT_EQ(g_controllerFactoryCalls, 56);
  EXPECT_FLOAT_EQ(kc::LocomotionTuning::Get()->GetRunSpeed(), 5.0f);
  second.Init(skeleton.get());
  // The first controller was initialised while no factory was installed. Its Init now finds the
  // table already built by the second controller and measures nothing.
  controller->Init(skeleton.get());
  EXPECT_EQ(g_controllerFactoryCalls, 56);
  EXPECT_EQ(kc::LocomotionTuning::Get()->Count(), 56);
  kc::SetSoldierStateFactory(nullptr);
  kc::LocomotionTuning::Get()->Clear();
}

// The soldier's tasks sample only the joints of its skeleton's own mask: the upper-body modes'
// masks and the root alone that an action's main clip is taken through. Each mode's pose is a
// frozen pose of eight distinct joints advanced in the soldier's graph.
TEST_F(SoldierControllerTest, TheSkeletonsOwnMaskNarrowsWhatTheSoldiersTasksSample) {
  controller->Init(skeleton.get());
  kc::SkeletonInstance& instance = controller->Skeleton();
  const kc::SoldierMaskSet* masks = kc::SoldierMasksFor(instance);
  ASSERT_NE(masks, nullptr);
  kc::JointPose frozen[kc::kPoseJoints];
  // Tags each joint with its index plus one, so joint 0 carries 1 and joint 7 carries 8. No tag is
  // zero or negative, which keeps a sampled joint distinct from a cleared or untouched one.
  for (uint32_t j = 0; j < kc::kPoseJoints; ++j) frozen[j].translation[0] = static_cast<float>(j + 1);
  struct MaskCase {
    const char* name;
    int mode;  // -1: the root mask of an action's main clip
    std::vector<uint32_t> sampled;
  };
  // Joints: 0 root, 1 lumbar, 2 thoracic, 3 aim, 4 neck, 5 head, 6 jaw, 7 the tracked joint.
  const MaskCase cases[] = {
      {"mode 0: every joint", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"mode 1: mask A", 1, {0, 1, 2, 3, 4, 5, 7}},
      {"mode 2: mask B", 2, {0, 1, 2, 3, 4, 5, 7}},
      {"mode 3: mask C", 3, {0, 7}},
      {"mode 4: mask C", 4, {0, 7}},
      {"the root alone", -1, {0}},
  };
  for (const MaskCase& c : cases) {
    // The root case has no mode of its own, so it starts from mode 0 and swaps the mask by hand
    // below.
    controller->SetUpperBodyMode(c.mode < 0 ? 0 : static_cast<uint32_t>(c.mode));
    // Read after the mode is set, since the mode decides which mask the instance holds; this is
    // the one to put back.
    kc::JointMask* own = instance.GetLodMask();
    if (c.mode < 0) instance.SetLodMask(const_cast<kc::JointMask*>(&masks->root));
    {
      // Makes the controller's graph the current one while the task is made and advanced. The task
      // is declared after the scope, so it is released while that graph is still current.
      AnimContextScope scope(&controller->Graph());
      PlaybackTask::TaskRef pose = PlaybackTask::StaticPose::MakeFromPose(instance, frozen);
      ASSERT_TRUE(pose) << c.name;
      kc::JointPose out[kc::kPoseJoints];
      // Minus one matches no tag, so a joint that the task skips cannot pass for a sampled one.
      for (kc::JointPose& joint : out) joint.translation[0] = -1.0f;
      pose->Advance(0.0f, out);
      std::vector<uint32_t> sampled;
      for (uint32_t j = 0; j < instance.JointCount(); ++j) {
        // Exact comparison is fine here, because small whole numbers are represented exactly in a
        // float.
        if (out[j].translation[0] == static_cast<float>(j + 1)) sampled.push_back(j);
      }
      EXPECT_EQ(sampled, c.sampled) << c.name;
    }
    // The swapped mask belongs to the shared mask set, so the instance gets its own back before
    // the case ends.
    if (c.mode < 0) instance.SetLodMask(own);
  }
}

TEST_F(SoldierControllerTest, OwnerGivesItsSkeletonAndForwardsTheRest) {
  controller->Init(skeleton.get());
  // The controller's own owner object, which sits between the graph and the soldier: it answers
  // for the skeleton and passes the other calls on.
  AnimGraphOwner& owner = controller->Owner();
  EXPECT_EQ(owner.GetSkeletonInstance(), &controller->Skeleton());
  EXPECT_EQ(controller->Graph().m_owner, &owner);
  float p[3];
  owner.GetPosition(p);
  EXPECT_EQ(p[1], -4.0f);
  EXPECT_EQ(owner.GetHeading(), 0.6f);
  const float moved[3] = {9, 8, 7};
  owner.SetPosition(moved);
  owner.SetHeading(-1.0f);
  EXPECT_EQ(soldier.position[0], 9.0f);
  EXPECT_EQ(soldier.heading, -1.0f);
  EXPECT_EQ(owner.GetScriptVariable(0x1234u), 52.0f);
  EXPECT_EQ(owner.RunStateChoiceScript("ab", 2, "choice"), 42);
  const AnimExpressionRecord expression{};
  EXPECT_EQ(owner.EvaluateParameter(expression, "(unspecified)"), 0.5f);
}

TEST_F(SoldierControllerTest, MotionTargetIsReturnedExactlyUntilTheNextRequest) {
  controller->Init(skeleton.get());
  const float target[3] = {12.25f, -7.5f, 100.0f};
  // The first argument is the height that comes back. The 100 in the target's third coordinate is
  // there to show that it is not used: Update returns 12.25, -7.5 and 1.5.
  controller->SetMotionTarget(1.5f, target, 2.125f);
  controller->SetHasMotionTarget(true);
  float out[3];
  float heading = 0;
  controller->Update(0.1f, out, &heading);
  EXPECT_EQ(out[0], 12.25f);
  EXPECT_EQ(out[1], -7.5f);
  EXPECT_EQ(out[2], 1.5f);
  EXPECT_EQ(heading, 2.125f);

  // Without a motion target and with nothing playing the soldier stays where it is.
  controller->SetHasMotionTarget(false);
  // The result is the soldier's own position again, which shows that the earlier Update handed the
  // target to its caller without moving the soldier.
  controller->Update(0.1f, out, &heading);
  EXPECT_FLOAT_EQ(out[0], 3.0f);
  EXPECT_FLOAT_EQ(out[1], -4.0f);
  EXPECT_FLOAT_EQ(heading, 0.6f);
}

TEST_F(SoldierControllerTest, FrameIsFollowedOnlyWithTheTrackFlag) {
  controller->Init(skeleton.get());
  const float at[3] = {20.0f, 5.0f, 0.0f};
  controller->SetLocomotionFrame(at, 0.2f, 3, false);
  float out[3];
  float heading = 0;
  controller->Update(0.1f, out, &heading);
  EXPECT_FLOAT_EQ(out[0], 3.0f) << "a frame without the track flag is ignored";
  // The frame is not set again. Turning the flag on is enough, so the frame given earlier was kept
  // while it was being ignored.
  controller->SetTrackFrame(true);
  controller->Update(0.1f, out, &heading);
  EXPECT_NEAR(heading, 0.2f, 1e-5f);
  // The frame lies 17 units away in x, so following it must move the result by far more than
  // rounding could.
  EXPECT_GT(std::fabs(out[0] - 3.0f), 1.0f);
}

TEST_F(SoldierControllerTest, WatcherIsToldAndWithdrawsWhenDestroyed) {
  controller->Init(skeleton.get());
  auto watcher = std::make_unique<ControllerWatcher>();
  // This call is what installs the watcher that OnAnimationFinished tells, whatever its name
  // suggests.
  controller->SetLookTarget(watcher.get());
  controller->OnAnimationFinished();
  controller->OnAnimationFinished();
  EXPECT_EQ(watcher->calls, 2);
  // ControllerWatcher has no destructor of its own, so the withdrawal comes with the base class.
  // Without it the next call would reach a destroyed object.
  watcher.reset();
  controller->OnAnimationFinished();  // nothing left to tell
  EXPECT_EQ(controller->Watcher(), nullptr);
}

TEST_F(SoldierControllerTest, AimHandleTargetReachesTheHeadSolverOnUpdate) {
  controller->Init(skeleton.get());
  // The head solver is added and the aim enabled before the target is given, so that Update has
  // somewhere to deliver it.
  controller->Graph().AddHeadLookSolver();
  controller->EnableAim();
  // A point ahead of the moved, turned soldier lands ahead of it in the solver's space.
  float frame[16];
  kc::SoldierFrameMatrix(soldier.position, soldier.heading, frame);
  const float local[3] = {0.0f, 10.0f, 1.7f};
  float world[3];
  // Takes the local point to world space as a row vector: the axes are at elements 0, 4 and 8 of
  // the matrix and the translation is at 12.
  for (int c = 0; c < 3; ++c)
    world[c] = local[0] * frame[c] + local[1] * frame[4 + c] + local[2] * frame[8 + c] + frame[12 + c];
  controller->SetAimTarget(world);
  float out[3];
  float heading = 0;
  controller->Update(0.1f, out, &heading);
  const float* t = controller->Graph().m_solvers->HeadLook().target;
  // Update has to undo the soldier's frame to get back to the local point, so a small rounding
  // error is allowed.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(t[c], local[c], 1e-4f) << c;
}

}  // namespace
