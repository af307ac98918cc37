// Bindings, layer tasks, static poses and cross-fades.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "anim/animation_binding.h"
#include "anim/pose_tasks.h"
#include "anim_playback_world.h"
#include "support/oracle_vector_file.h"

namespace {

namespace kc = Kesta::Character;
using PlaybackTask::TaskRef;

// A task that writes one fixed pose (root and hips) and counts its advances and their steps.
struct PoseTaskFixedPose : PlaybackTask::Task {
  TaskRef Clone() override { return TaskRef(); }
  bool IsFallback() override { return false; }
  bool IsPlaying() override { return playing; }
  // The step is recorded even without a pose, so tests can count advances that sample nothing.
  // Only joints 0 and 1 are written, whatever mask is in force.
  void Advance(float dt, kc::JointPose* pose) override {
    steps.push_back(dt);
    if (pose == nullptr) return;
    for (int j = 0; j < 2; ++j) pose[j] = joints[j];
    // Moves after writing, so the first advance with a pose delivers the starting values and the
    // next one shows x larger by 1.
    if (moves) joints[0].translation[0] += 1.0f;  // a new pose every advance
  }
  kc::JointPose joints[2];
  std::vector<float> steps;
  bool playing = true;
  bool moves = false;
};

kc::JointPose PoseTaskJoint(float angleDegrees, float x, float y, float z) {
  kc::JointPose joint;
  // Half the angle in radians, as a quaternion needs it: 90 degrees gives z and w of about 0.707
  // each.
  const float half = angleDegrees * 3.14159265f / 360.0f;
  joint.rotation[2] = std::sin(half);
  joint.rotation[3] = std::cos(half);
  joint.translation[0] = x;
  joint.translation[1] = y;
  joint.translation[2] = z;
  return joint;
}

// The returned reference owns the task. The pointer in out is only borrowed, for reaching the test
// fields, and is valid for as long as some reference keeps the task alive.
TaskRef PoseTaskMake(kc::JointPose root, kc::JointPose hips, PoseTaskFixedPose** out = nullptr) {
  auto* task = new PoseTaskFixedPose();
  task->joints[0] = root;
  task->joints[1] = hips;
  if (out != nullptr) *out = task;
  return TaskRef(task);
}

// The same world as in the playback tests, built anew for each test, with its skeleton, instance
// and context used directly by the bodies.
struct PoseTasksFixture : ::testing::Test, PlaybackWorld {
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

TEST_F(PoseTasksFixture, BindingsAreSharedPerPairAndSampleTheirChannels) {
  const auto* walk = dynamic_cast<const kc::AnimationData*>(kc::GetLevelAnimationTable()->Find(kPlaybackWalkClip));
  ASSERT_NE(walk, nullptr);
  // Later counts are compared with this one, so bindings that exist for other reasons do not
  // disturb the test.
  const uint32_t before = kc::LiveAnimationBindingCount();
  // Without a table the key is a hash, looked up in the level's table; this finds the same clip,
  // and so the same binding, as passing its data does.
  kc::BindingRef a = kc::GetAnimationBinding(kPlaybackWalkClip, nullptr, skeleton.get());
  kc::BindingRef b = kc::FindOrCreateBinding(walk, skeleton.get());
  kc::BindingRef c = kc::FindOrCreateBinding(walk, skeleton.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(c.get(), a.get());
  // Just the three references held here: the lookup that shares bindings adds none of its own,
  // which is why the binding goes away below once all three are reset.
  EXPECT_EQ(a->RefCount(), 3u);
  EXPECT_EQ(kc::LiveAnimationBindingCount(), before + 1);
  kc::JointPose pose[kc::kPoseJoints];
  pose[1].translation[2] = 7.0f;
  a->Sample(5.0f, pose, nullptr);  // past the end: the last key
  EXPECT_NEAR(pose[0].translation[0], 2.0f, 1e-5);
  EXPECT_EQ(pose[1].translation[2], 1.0f);  // not animated: its bind pose
  kc::JointSet hips;
  hips.Add(1);
  pose[0].translation[0] = 9.0f;
  // The root's x at time 0 would be 0, so the 9 survives only because the mask, which holds the
  // hips alone, keeps the root from being written.
  a->Sample(0.0f, pose, &hips);
  EXPECT_EQ(pose[0].translation[0], 9.0f);  // outside the mask
  a.Reset();
  b.Reset();
  c.Reset();
  EXPECT_EQ(kc::LiveAnimationBindingCount(), before);

  struct BindingKeyCase {
    const char* name;
    uint32_t key;
    bool found;
  };
  const kc::AnimationBank* table = kc::GetLevelAnimationTable();
  const std::vector<BindingKeyCase> cases = {
      {"first entry by index", 0, true},
      {"last entry by index", table->Count() - 1, true},
      {"past the table", table->Count(), false},
      {"a hash is no index", kPlaybackWalkClip, false},
  };
  // With a table given, the key is a position in it, from 0 to Count() - 1, and a hash is simply
  // out of range.
  for (const auto& k : cases) EXPECT_EQ(static_cast<bool>(kc::GetAnimationBinding(k.key, table, skeleton.get())), k.found) << k.name;
  // A table entry that is not an animation gives an empty binding.
  kc::F1Constant notAnimation(1.0f);
  // The table holds a single channel, so index 0 is in range and the lookup fails on the kind of
  // the entry, not on its position.
  auto built = kc::AnimationBank::Build({{1u, &notAnimation}});
  EXPECT_FALSE(kc::GetAnimationBinding(0, built.get(), skeleton.get()));
  EXPECT_FALSE(kc::GetAnimationBinding(0x12345678u, nullptr, skeleton.get()));
  EXPECT_FALSE(kc::FindOrCreateBinding(walk, nullptr));
}

TEST_F(PoseTasksFixture, ACrossFadeBlendsWithFallingWeightsThenPlaysTheTargetAlone) {
  PoseTaskFixedPose* from = nullptr;
  PoseTaskFixedPose* target = nullptr;
  TaskRef fromRef = PoseTaskMake(PoseTaskJoint(90, 10, 0, 0), PoseTaskJoint(0, 0, 0, 1), &from);
  TaskRef targetRef = PoseTaskMake(PoseTaskJoint(0, 0, 0, 0), PoseTaskJoint(0, 0, 0, 1), &target);
  TaskRef fade = PlaybackTask::MakeCrossFade(fromRef, targetRef, 0.25f);
  auto* cross = static_cast<PlaybackTask::CrossFadeTask*>(fade.get());
  EXPECT_FALSE(cross->Layered());
  from->moves = true;  // frozen after the first advance: later poses must not show
  struct CrossFadeStep {
    float weight;
    float x;
  };
  // The weight is taken at the middle of each step: (0.25 - 0.05) / 0.25 = 0.8, then (0.15 - 0.05)
  // / 0.25 = 0.4. With the from pose at x = 10 and the target at 0 that puts the root at 8 and 4.
  const std::vector<CrossFadeStep> expected = {{0.8f, 8.0f}, {0.4f, 4.0f}};
  kc::JointPose pose[kc::kPoseJoints];
  for (const auto& step : expected) {
    fade->Advance(0.1f, pose);
    EXPECT_NEAR(cross->LastWeight(), step.weight, 1e-5);
    EXPECT_NEAR(pose[0].translation[0], step.x, 1e-4);
    // The rotation goes from the target (0) toward the from pose (90 degrees) by the weight.
    const float angle = 2.0f * std::atan2(pose[0].rotation[2], pose[0].rotation[3]) * 180.0f / 3.14159265f;
    EXPECT_GT(angle, 0.0f);
    EXPECT_LT(angle, 90.0f);
  }
  // The source is advanced a single time, with a step of 0, to capture its pose. The steps of the
  // fade go to the target alone.
  EXPECT_EQ(from->steps, (std::vector<float>{0.0f}));  // frozen once
  // Only 0.05 s of the fade are left, less than the step, so it ends here, lets the from task go
  // and shows the target unblended.
  fade->Advance(0.1f, pose);
  EXPECT_EQ(cross->Remaining(), 0.0f);
  EXPECT_EQ(cross->From(), nullptr);
  EXPECT_EQ(pose[0].translation[0], 0.0f);  // the target alone
  EXPECT_EQ(target->steps, (std::vector<float>{0.1f, 0.1f, 0.1f}));
  // Once the fade is over, whether it plays is up to the target.
  target->playing = false;
  EXPECT_FALSE(fade->IsPlaying());

  // A negative time asks for the layered kind of fade; its size, 0.3 s, is the duration.
  TaskRef layered = PlaybackTask::MakeCrossFade(PoseTaskMake({}, {}), PoseTaskMake({}, {}), -0.3f);
  auto* layeredFade = static_cast<PlaybackTask::CrossFadeTask*>(layered.get());
  EXPECT_TRUE(layeredFade->Layered());
  EXPECT_FLOAT_EQ(layeredFade->Duration(), 0.3f);
}

// A blend time without a value is no fade: the target plays alone from the first step. A finite
// time near the end of the float range fades without a value going infinite on the way.
TEST_F(PoseTasksFixture, BlendTimesWithoutAValueAreNoFadeAndHugeOnesStayFinite) {
  struct BlendTimeCase {
    const char* name;
    float duration;
    bool fades;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = std::numeric_limits<float>::max();
  const BlendTimeCase cases[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), false},
      {"+infinity", inf, false},
      {"-infinity", -inf, false},
      {"the largest float", huge, true},
      {"the largest float, layered", -huge, true},
  };
  for (const BlendTimeCase& c : cases) {
    TaskRef fade = PlaybackTask::MakeCrossFade(PoseTaskMake(PoseTaskJoint(90, 10, 0, 0), PoseTaskJoint(0, 0, 0, 1)),
                                               PoseTaskMake(PoseTaskJoint(0, 0, 0, 0), PoseTaskJoint(0, 0, 0, 1)),
                                               c.duration);
    auto* cross = static_cast<PlaybackTask::CrossFadeTask*>(fade.get());
    // This holds for the infinite and NaN times too: what is stored must be a number the weight
    // can be worked out from.
    EXPECT_TRUE(std::isfinite(cross->Duration())) << c.name;
    kc::JointPose pose[kc::kPoseJoints];
    for (int frame = 0; frame < 3; ++frame) {
      fade->Advance(1.0f / 30.0f, pose);
      EXPECT_TRUE(std::isfinite(cross->LastWeight())) << c.name;
      for (uint32_t j = 0; j < 2; ++j) {
        for (int k = 0; k < 4; ++k) {
          EXPECT_TRUE(std::isfinite(pose[j].rotation[k])) << c.name << " joint " << j;
          EXPECT_TRUE(std::isfinite(pose[j].translation[k])) << c.name << " joint " << j;
        }
      }
      // Carries the blended pose on into the joint matrices, where a NaN or infinity that the pose
      // checks missed would show as well.
      instance.ComputePose(pose, nullptr);
      for (int k = 0; k < 16; ++k) EXPECT_TRUE(std::isfinite(instance.MatrixOf(1)[k])) << c.name;
    }
    // Without a fade the target alone shows; with one the from pose still does.
    EXPECT_NEAR(pose[0].translation[0], c.fades ? 10.0f : 0.0f, 1e-3) << c.name;
  }
}

TEST_F(PoseTasksFixture, ALayeredCrossFadeCarriesTheTargetsChangeSinceItsFirstPose) {
  PoseTaskFixedPose* target = nullptr;
  TaskRef targetRef = PoseTaskMake(PoseTaskJoint(0, 1, 0, 0), PoseTaskJoint(0, 0, 0, 1), &target);
  // The fade keeps the target's first pose, x = 1, as its base, and the step then reads x = 2, so
  // the change it carries is 1. A target that stood still would add nothing.
  target->moves = true;  // 1, 2, 3, ... along x
  TaskRef fade = PlaybackTask::MakeCrossFade(PoseTaskMake(PoseTaskJoint(0, 5, 0, 0), PoseTaskJoint(0, 0, 0, 1)),
                                             targetRef, -1.0f);
  kc::JointPose pose[kc::kPoseJoints];
  fade->Advance(0.5f, pose);  // w = 0.75: 5 * 0.75 + 1 * 0.25, plus the change since the first pose (2 - 1)
  // 3.75 + 0.25 + 1 = 5. The plain blend alone would stop at 4, without the target's change.
  EXPECT_NEAR(pose[0].translation[0], 5.0f * 0.75f + 1.0f * 0.25f + 1.0f, 1e-4);
}

TEST_F(PoseTasksFixture, AStaticPoseFreezesItsSourceOnceAndCopiesTheMaskedJoints) {
  PoseTaskFixedPose* source = nullptr;
  TaskRef sourceRef = PoseTaskMake(PoseTaskJoint(0, 3, 0, 0), PoseTaskJoint(0, 0, 0, 4), &source);
  source->moves = true;
  TaskRef frozen = PlaybackTask::StaticPose::Make(sourceRef);
  // From here on only the static pose holds the source, and it must keep it alive until the pose
  // has been captured.
  sourceRef.Reset();
  kc::JointPose pose[kc::kPoseJoints];
  for (int i = 0; i < 3; ++i) frozen->Advance(0.2f, pose);
  // The source moves on by 1 with every advance, so reading it each time would have ended at 5.
  // Staying at 3 shows that it was read once.
  EXPECT_EQ(pose[0].translation[0], 3.0f);
  EXPECT_TRUE(static_cast<PlaybackTask::StaticPose*>(frozen.get())->Frozen());
  EXPECT_TRUE(frozen->IsPlaying());
  // The frozen pose no longer changes, so a clone can be the same task.
  EXPECT_EQ(frozen->Clone().get(), frozen.get());
  kc::JointMask hipsOnly;
  hipsOnly.Init(instance, 0, 0);
  hipsOnly.Joints().Add(1);
  kc::JointMaskInForceScope inForce(&hipsOnly);
  kc::JointPose other[kc::kPoseJoints];
  frozen->Advance(0.0f, other);
  // The root is outside the mask in force, so the fresh pose keeps its 0 there, while the hips
  // receive the frozen 4.
  EXPECT_EQ(other[0].translation[0], 0.0f);
  EXPECT_EQ(other[1].translation[2], 4.0f);

  kc::JointPose buffer[kc::kPoseJoints];
  buffer[1].translation[1] = 6.0f;
  TaskRef copied = PlaybackTask::StaticPose::MakeFromPose(instance, buffer);
  // Changed after the task was made: the 6 read below proves that the pose was copied and not
  // referred to. The hips mask is still in force, which is why the check uses joint 1.
  buffer[1].translation[1] = 0.0f;
  copied->Advance(0.0f, other);
  EXPECT_EQ(other[1].translation[1], 6.0f);
}

// Additive and difference poses of random rotations and translations, for the NumPy oracle.
TEST(OracleVectors, PoseLayers) {
  VectorFile out("anim_pose_layers.txt");
  OPEN_OR_SKIP(out);
  PlaybackWorld world;
  world.Start();
  // A fixed seed gives the same poses, and so the same file, on every run.
  uint32_t seed = 53;
  auto next = [&seed]() {
    // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly. Divided by 2^24 they give a value from 0 up to but not
    // including 1, which is then stretched to run from -1 to 1.
    return static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
  };
  for (int round = 0; round < 40; ++round) {
    kc::JointPose base;
    kc::JointPose layer;
    for (kc::JointPose* j : {&base, &layer}) {
      // The four parts are drawn independently and not scaled to unit length. They go to the file
      // as they are, so the oracle starts from the same input as the task.
      for (int c = 0; c < 4; ++c) j->rotation[c] = next();
      for (int c = 0; c < 3; ++c) j->translation[c] = next() * 5.0f;
    }
    for (const char* kind : {"additive", "difference"}) {
      TaskRef task = std::string(kind) == "additive"
                         ? PlaybackTask::MakeAdditiveTask(TaskRef(), 0, PoseTaskMake(base, base), PoseTaskMake(layer, layer))
                         : PlaybackTask::MakeDifferenceTask(TaskRef(), 0, PoseTaskMake(base, base), PoseTaskMake(layer, layer));
      kc::JointPose pose[kc::kPoseJoints];
      task->Advance(0.1f, pose);
      out.Word("layer").Word(kind);
      out.Floats(base.rotation, 4).Floats(base.translation, 3).Floats(layer.rotation, 4).Floats(layer.translation, 3);
      // Only the hips' result is written. Root and hips are given the same input joints.
      out.Floats(pose[1].rotation, 4).Floats(pose[1].translation, 3).End();
    }
  }
  world.Stop();
}

}  // namespace
