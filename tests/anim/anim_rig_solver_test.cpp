// Rig solvers and the solver set: the aim solver's set-up and its faults, the fade-out, the
// axis solver, the set's order; frame-by-frame vectors for the NumPy model of tests/oracles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/rig_solver.h"
#include "anim/skeleton.h"
#include "anim_skeleton_records.h"
#include "support/oracle_vector_file.h"

namespace {

namespace kc = Kesta::Character;

// Keeps the descriptors, the stored block and the skeleton together. The skeleton points into
// `bytes`, so `bytes` must not be changed once it exists; it is declared first and therefore
// destroyed after the skeleton.
struct RigSolverRig {
  std::vector<SkeletonJointDesc> joints;
  std::vector<uint8_t> bytes;  // the skeleton views these
  std::unique_ptr<kc::Skeleton> skeleton;

  // A constructor cannot use a fatal assertion, so a refused block is only reported here and
  // leaves `skeleton` null.
  explicit RigSolverRig(std::vector<SkeletonJointDesc> desc) : joints(std::move(desc)) {
    bytes = SkeletonBlock(joints);
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
    EXPECT_NE(skeleton, nullptr) << error;
  }
  // The animated pose the solvers start from each frame.
  void BasePose(kc::JointPose* pose) const {
    // Fills only the entries of the described joints; the rest of the caller's pose stays as it
    // was.
    for (size_t i = 0; i < joints.size(); ++i) {
      const float* q = joints[i].rotation;
      // The typed rotations are only nearly of unit length: {0, 0.08, 0.1, 0.99179} has a squared
      // length of about 1.00005. Dividing by the length gives the solvers true unit quaternions.
      const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      for (int c = 0; c < 4; ++c) pose[i].rotation[c] = q[c] / n;
      for (int c = 0; c < 3; ++c) pose[i].translation[c] = joints[i].translation[c];
    }
  }
  int32_t Index(const char* name) const { return skeleton->FindJoint(Crc32String(name)); }
};

// Root, lower and upper spine, aim joint: a slight lean so the frames differ.
std::vector<SkeletonJointDesc> RigSolverThreeJoints() {
  // Indices 0 to 3 in this order; the tests pass 1, 2 and 3 directly as top, end and tip.
  return {
      {"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
      {"JO_lumbar1", 0, {0.05f, 0, 0, 0.99875f}, {0, 0, 1.0f}},
      {"JO_thoracic", 1, {0, 0.08f, 0.1f, 0.99179f}, {0, 0.05f, 0.4f}},
      {"JO_aim", 2, {0, 0, 0, 1}, {0.1f, 0.2f, 0.3f}},
  };
}

// Five joints between the root and the tip, the chain of four from the first to the fourth.
std::vector<SkeletonJointDesc> RigSolverFiveJoints() {
  // Each entry's parent is the one before it, so a joint's index is also its depth. The set-up
  // test compares path entries with `i` and chain joints with `4 - i` on that ground.
  return {
      {"character_root", -1, {0, 0, 0.2f, 0.9798f}, {0, 0, 0}},
      {"JO_lumbar1", 0, {0.05f, 0, 0, 0.99875f}, {0, 0, 1.0f}},
      {"JO_lumbar2", 1, {0, 0.05f, 0, 0.99875f}, {0, 0, 0.2f}},
      {"JO_lumbar3", 2, {0, 0, 0.1f, 0.995f}, {0, 0, 0.2f}},
      {"JO_thoracic", 3, {0.1f, 0, 0, 0.995f}, {0, 0.02f, 0.2f}},
      {"JO_aim", 4, {0, 0, 0, 1}, {0, 0.3f, 0.1f}},
  };
}

// Resets the whole pose, not just a rig's joints, because the tests check entries no rig
// describes.
void RigSolverIdentityPose(kc::JointPose* pose) {
  for (uint32_t i = 0; i < kc::kPoseJoints; ++i) pose[i] = kc::JointPose{};
}

TEST(AnimRigSolver, SetupBuildsThePathFromTheRootAndTheChainFromTheEndJoint) {
  RigSolverRig rig(RigSolverFiveJoints());
  kc::CRigSolverA solver;
  // Top is 1, end is 4 and tip is 5. The path runs down from the root to the tip, 0 to 5, while
  // the chain climbs from the end to the top: 4, 3, 2, 1.
  solver.Setup(rig.skeleton.get(), 100, 4.0f, kc::kRigSolverMaxAngle, rig.Index("JO_lumbar1"), rig.Index("JO_thoracic"),
               rig.Index("JO_aim"));
  ASSERT_FALSE(solver.IsInert());
  ASSERT_EQ(solver.PathCount(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(solver.Path(i), static_cast<int32_t>(i));
  ASSERT_EQ(solver.ChainCount(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(solver.Chain(i).joint, static_cast<int32_t>(4 - i));
    // A fresh record holds no turn, which in a quaternion is w = 1.
    EXPECT_EQ(solver.Chain(i).rotation[3], 1.0f);
  }
  // A quaternion carries half its turning angle, hence the cosine and sine of half the limit.
  EXPECT_NEAR(solver.cosHalfMax, std::cos(kc::kRigSolverMaxAngle / 2), 1e-7);
  EXPECT_NEAR(solver.sinHalfMax, std::sin(kc::kRigSolverMaxAngle / 2), 1e-7);

  // The head-look form: top the neck, end and tip the same joint.
  solver.Setup(rig.skeleton.get(), 90, 4.0f, kc::kRigSolverMaxAngle, 3, 5, 5);
  // The second Setup on the same solver replaces the first: the chain is now 5, 4, 3, with the tip
  // itself in it, and the count falls from four to three.
  ASSERT_EQ(solver.ChainCount(), 3u);
  EXPECT_EQ(solver.Chain(0).joint, 5);
  EXPECT_EQ(solver.Chain(2).joint, 3);
  EXPECT_EQ(solver.GetPriority(), 90);
  EXPECT_FALSE(solver.IsSpecial());
}

// A chain longer than eight keeps the eight from the end joint.
TEST(AnimRigSolver, ALongChainIsCutAtEightAndADeepHierarchyIsInert) {
  std::vector<SkeletonJointDesc> deep;
  // Joint i hangs from joint i - 1 and the first gets parent -1, so index equals depth here too.
  for (int i = 0; i < 30; ++i) deep.push_back({"j" + std::to_string(i), i - 1, {0, 0, 0, 1}, {0, 0, 0.1f}});
  RigSolverRig rig(deep);
  kc::CRigSolverA solver;
  solver.Setup(rig.skeleton.get(), 100, 4.0f, kc::kRigSolverMaxAngle, 2, 15, 20);
  ASSERT_FALSE(solver.IsInert());
  // The path to tip 20 holds joints 0 to 20. From end 15 up to top 2 there would be fourteen chain
  // joints; the cut keeps 15 down to 8, so the requested top is not reached.
  EXPECT_EQ(solver.PathCount(), 21u);
  ASSERT_EQ(solver.ChainCount(), 8u);
  EXPECT_EQ(solver.Chain(0).joint, 15);
  EXPECT_EQ(solver.Chain(7).joint, 8);

  // A tip 29 joints deep does not fit the path of 24: inert, nothing is written.
  solver.Setup(rig.skeleton.get(), 100, 4.0f, kc::kRigSolverMaxAngle, 20, 27, 29);
  EXPECT_TRUE(solver.IsInert());
  kc::JointPose pose[kc::kPoseJoints];
  RigSolverIdentityPose(pose);
  // Switched on with a target well to the side, a working solver would have something to turn;
  // every w staying at 1 shows that the inert one wrote no rotation.
  solver.SwitchOn();
  solver.target[1] = 5.0f;
  solver.target[0] = 5.0f;
  solver.Solve(1.0f / 30, pose);
  for (uint32_t i = 0; i < kc::kPoseJoints; ++i) EXPECT_EQ(pose[i].rotation[3], 1.0f) << i;
}

TEST(AnimRigSolver, MissingOrUnrelatedJointsLeaveTheSolverInert) {
  RigSolverRig rig(RigSolverFiveJoints());
  rig.joints.push_back({"JO_side", 0, {0, 0, 0, 1}, {1, 0, 0}});
  // The side joint was added to the list after `rig` had built its block, so only this second rig
  // has it, as joint 6 under the root.
  RigSolverRig wide(rig.joints);
  struct RigSolverFaultCase {
    const char* what;
    int32_t top, end, tip;
  };
  // The valid triple is 1, 4, 5, and each case spoils one member. With seven joints, 7 is the
  // first index past the skeleton; joint 6 exists but lies off the path 0 to 5.
  const RigSolverFaultCase cases[] = {
      {"missing top", -1, 4, 5},         {"missing end", 1, -1, 5},      {"missing tip", 1, 4, -1},
      {"top past the skeleton", 64, 4, 5}, {"tip past the skeleton", 1, 4, 7}, {"top off the chain", 6, 4, 5},
      {"top below the end", 5, 4, 5},    {"end off the tip's path", 1, 6, 5},
  };
  for (const auto& c : cases) {
    kc::CRigSolverA solver;
    solver.Setup(wide.skeleton.get(), 100, 4.0f, kc::kRigSolverMaxAngle, c.top, c.end, c.tip);
    EXPECT_TRUE(solver.IsInert()) << c.what;
    kc::JointPose pose[kc::kPoseJoints];
    wide.BasePose(pose);
    // Joint 4 is where the valid set-up's chain begins, so a wrongly active solver would show
    // there. The comparison is by bytes, so even a renormalised rotation would fail.
    const kc::JointPose before = pose[4];
    solver.SwitchOn();
    solver.target[0] = 3.0f;
    solver.Solve(1.0f / 30, pose);
    EXPECT_EQ(std::memcmp(&before, &pose[4], sizeof before), 0) << c.what;
  }
  kc::CRigSolverA none;
  none.Setup(nullptr, 100, 4.0f, kc::kRigSolverMaxAngle, 0, 0, 0);
  EXPECT_TRUE(none.IsInert());
}

// Off from on: the last rotations shrink out over a quarter second, then the solver rests.
TEST(AnimRigSolver, SwitchingOffFadesOutInAQuarterSecondThenDoesNothing) {
  RigSolverRig rig(RigSolverThreeJoints());
  kc::CRigSolverA solver;
  solver.Setup(rig.skeleton.get(), 100, 4.0f, kc::kRigSolverMaxAngle, 1, 2, 3);
  solver.SwitchOff();  // already off: nothing changes
  EXPECT_EQ(solver.fadingOut, 0);
  solver.SwitchOn();
  solver.target[0] = 4.0f;
  solver.target[2] = 1.5f;
  kc::JointPose base[kc::kPoseJoints], pose[kc::kPoseJoints];
  rig.BasePose(base);
  const float dt = 0.0625f;  // exact in binary: four steps of 0.25
  // Solve turns the pose in place, so each frame starts again from the base. What carries over
  // between frames is the solver's own state: its records and its weight.
  for (int frame = 0; frame < 20; ++frame) {
    std::copy(base, base + kc::kPoseJoints, pose);
    solver.Solve(dt, pose);
  }
  EXPECT_LT(solver.Chain(0).rotation[3], 0.999f);
  solver.SwitchOff();
  EXPECT_EQ(solver.fadingOut, 1);
  // SwitchOff only marks the fade; the weight drops in the Solve calls that follow.
  EXPECT_EQ(solver.weight, 1.0f);
  float previous = solver.Chain(0).rotation[3];
  int frames = 0;
  // Each step takes 0.0625 * 4 = 0.25 off the weight: 0.75, 0.5, 0.25, 0. The cap of 100 turns a
  // fade that never ends into a failure instead of a hang.
  while (solver.fadingOut && frames < 100) {
    std::copy(base, base + kc::kPoseJoints, pose);
    solver.Solve(dt, pose);
    ++frames;
    // A w rising towards 1 means a shrinking turn; the small allowance is for rounding.
    EXPECT_GE(solver.Chain(0).rotation[3], previous - 1e-6f) << frames;
    previous = solver.Chain(0).rotation[3];
  }
  EXPECT_EQ(frames, 4);  // 0.25 s at 4 per second
  EXPECT_EQ(solver.weight, 0.0f);
  for (uint32_t i = 0; i < solver.ChainCount(); ++i) EXPECT_EQ(solver.Chain(i).rotation[3], 1.0f);
  std::copy(base, base + kc::kPoseJoints, pose);
  solver.Solve(dt, pose);
  EXPECT_EQ(std::memcmp(base, pose, sizeof base), 0);
}

TEST(AnimRigSolver, TheAxisSolverTurnsOnTheLeftAboutTheChosenAxis) {
  struct RigSolverAxisCase {
    uint32_t axis;
    float angle;
    float expected[4];  // turn x (0, 0, sin 0.25, cos 0.25)
  };
  // The half angle 0.25 means the joint itself starts turned by 0.5 radians.
  const float s = std::sin(0.25f), c = std::cos(0.25f);
  const float h = std::sqrt(0.5f);
  // The joint's own rotation (0, 0, sin 0.25, cos 0.25) about z; the turn on the left.
  const RigSolverAxisCase cases[] = {
      {2, 3.14159265f, {0, 0, c, -s}},
      {7, 3.14159265f, {0, 0, c, -s}},
      {0, 3.14159265f / 2, {h * c, -h * s, h * s, h * c}},
      {1, 3.14159265f / 2, {h * s, h * c, h * s, h * c}},
  };
  for (const auto& t : cases) {
    kc::CRigSolverC solver;
    EXPECT_EQ(solver.GetPriority(), 75);
    solver.joint = 3;
    solver.axis = t.axis;
    solver.angle = t.angle;
    kc::JointPose pose[kc::kPoseJoints];
    RigSolverIdentityPose(pose);
    pose[3].rotation[2] = s;
    pose[3].rotation[3] = c;
    // A step of zero still gives the full turn: this solver applies its angle at once, with no
    // rate.
    solver.Solve(0.0f, pose);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pose[3].rotation[i], t.expected[i], 1e-6) << t.axis << " " << i;
  }
  kc::CRigSolverC outside;
  outside.joint = -1;
  outside.angle = 1.0f;
  kc::JointPose pose[kc::kPoseJoints];
  outside.Solve(0.0f, pose);  // inside the pose or nothing
  outside.joint = 64;
  outside.Solve(0.0f, pose);
  EXPECT_EQ(pose[0].rotation[3], 1.0f);
}

// Records the order the set runs its solvers in.
struct RigSolverProbe final : kc::CRigSolver {
  // The priority doubles as the probe's name in the log, so probes sharing a log need different
  // ones. The log stays the caller's.
  RigSolverProbe(int32_t priority, std::vector<int32_t>* log) : CRigSolver(priority), log_(log) {}
  void Solve(float, kc::JointPose*) override { log_->push_back(m_priority); }
  std::vector<int32_t>* log_;
};

TEST(AnimRigSolverSet, RunsEveryRegisteredSolverOnceAFrameInDescendingPriority) {
  std::vector<int32_t> log;
  // Registered out of order, so the expected order can only come from the set. The set is declared
  // after the probes and is destroyed before them.
  RigSolverProbe a(10, &log), b(100, &log), c(75, &log), d(90, &log);
  auto set = std::unique_ptr<kc::CRigSolverSet>(new kc::CRigSolverSet);
  ASSERT_NE(set, nullptr);
  for (kc::CRigSolver* s : std::initializer_list<kc::CRigSolver*>{&a, &b, &c, &d, &b, &c}) set->Register(s);
  EXPECT_EQ(set->RegisteredCount(), 4u);  // a second registration is ignored
  for (int frame = 0; frame < 3; ++frame) {
    log.clear();
    // The probes ignore the pose, which is why null will do here.
    set->Solve(0.1f, nullptr);
    EXPECT_EQ(log, (std::vector<int32_t>{100, 90, 75, 10})) << frame;
  }
}

struct RigSolverContext final : AnimContext {};

TEST(AnimRigSolverSet, TheAddersFindTheirJointsByNameAndRegisterOnce) {
  std::vector<SkeletonJointDesc> joints = RigSolverThreeJoints();
  // The three-joint rig ends at index 3, so neck, head and magazine become 4, 5 and 6, the numbers
  // expected below.
  joints.push_back({"JO_neck", 2, {0, 0, 0, 1}, {0, 0, 0.3f}});
  joints.push_back({"JO_head", 4, {0, 0, 0, 1}, {0, 0, 0.1f}});
  joints.push_back({"JO_mag", 3, {0, 0, 0, 1}, {0, 0.1f, -0.1f}});
  RigSolverRig rig(joints);
  kc::SkeletonInstance instance;
  instance.SetSkeleton(rig.skeleton.get());
  RigSolverContext context;
  context.m_skeleton = &instance;
  auto set = std::unique_ptr<kc::CRigSolverSet>(new kc::CRigSolverSet);
  for (int twice = 0; twice < 2; ++twice) {
    set->AddSpineAimSolver(&context);
    set->AddHeadLookSolver(&context);
    set->AddMagazineSolver(&context);
    set->AddJawSolver(&context);
  }
  // The jaw solver counts as registered although its joint is missing; it simply keeps joint -1.
  EXPECT_EQ(set->RegisteredCount(), 4u);
  EXPECT_EQ(set->SpineAim().GetPriority(), 100);
  EXPECT_EQ(set->SpineAim().topJoint, 1);
  EXPECT_EQ(set->SpineAim().endJoint, 2);
  EXPECT_EQ(set->SpineAim().tipJoint, 3);
  EXPECT_EQ(set->SpineAim().rate, 4.0f);
  EXPECT_FALSE(set->SpineAim().IsInert());
  EXPECT_EQ(set->HeadLook().GetPriority(), 90);
  EXPECT_EQ(set->HeadLook().topJoint, 4);
  EXPECT_EQ(set->HeadLook().endJoint, 5);
  EXPECT_EQ(set->HeadLook().tipJoint, 5);
  EXPECT_EQ(set->Magazine().joint, 6);
  EXPECT_EQ(set->Magazine().axis, 2u);
  EXPECT_EQ(set->Magazine().enabled, 1);
  EXPECT_EQ(set->Jaw().joint, -1);  // this skeleton has no jaw
  EXPECT_EQ(set->Jaw().axis, 0u);

  // Both aim solvers on: each frame still touches only the pose, the jaw nothing.
  set->SpineAim().SwitchOn();
  set->SpineAim().target[0] = 2.0f;
  set->HeadLook().SwitchOn();
  set->HeadLook().target[1] = -2.0f;
  set->Magazine().angle = 1.0f;
  kc::JointPose base[kc::kPoseJoints], pose[kc::kPoseJoints];
  rig.BasePose(base);
  for (int frame = 0; frame < 30; ++frame) {
    std::copy(base, base + kc::kPoseJoints, pose);
    set->Solve(1.0f / 30, pose);
  }
  // The magazine joint starts unturned, so one radian about z leaves sin(0.5) in its z component.
  EXPECT_NEAR(pose[6].rotation[2], std::sin(0.5f), 1e-6);
  EXPECT_LT(pose[2].rotation[3], base[2].rotation[3] - 1e-3f);
}

// The aim solver frame by frame for the NumPy model: per case the rig and the set-up, then
// per frame the switch, the step, the target, every joint's rotation after the solve and the
// chain's records.
TEST(OracleVectors, RigSolverFrames) {
  VectorFile out("anim_rig_solver.txt");
  OPEN_OR_SKIP(out);
  struct RigSolverOracleCase {
    const char* name;
    // Picks the rig and with it the joints: 1, 4, 5 for five, 1, 2, 3 otherwise.
    bool five;
    float target[3];
  };
  const RigSolverOracleCase cases[] = {
      {"three-ahead", false, {0.3f, 6.0f, 1.8f}},  {"three-aside", false, {5.0f, 0.5f, 1.0f}},
      {"three-behind", false, {0.2f, -5.0f, 1.2f}}, {"five-ahead", true, {-0.5f, 6.0f, 2.5f}},
      {"five-aside", true, {-5.0f, 1.0f, 1.0f}},   {"five-behind", true, {0.0f, -6.0f, 2.0f}},
  };
  for (const auto& c : cases) {
    RigSolverRig rig(c.five ? RigSolverFiveJoints() : RigSolverThreeJoints());
    const int32_t top = 1, end = c.five ? 4 : 2, tip = c.five ? 5 : 3;
    kc::CRigSolverA solver;
    solver.Setup(rig.skeleton.get(), 100, kc::kRigSolverRate, kc::kRigSolverMaxAngle, top, end, tip);
    // The joint count comes before the parents so that a reader knows how many follow. The order
    // of fields is the file's format; change it together with the model that reads it.
    out.Word("case").Word(c.name).Int(static_cast<int64_t>(rig.joints.size()));
    for (const auto& j : rig.joints) out.Int(j.parent);
    out.Int(top).Int(end).Int(tip).Floats({solver.rate, solver.maxAngle}).End();
    kc::JointPose base[kc::kPoseJoints], pose[kc::kPoseJoints];
    rig.BasePose(base);
    out.Word("base");
    // Writes the normalised pose, so the model starts from the same floats as the solver.
    for (size_t j = 0; j < rig.joints.size(); ++j) out.Floats(base[j].rotation, 4).Floats(base[j].translation, 3);
    out.End();
    solver.SwitchOn();
    std::copy(c.target, c.target + 3, solver.target);
    for (int frame = 0; frame < 60; ++frame) {
      // The fifteen frames left add up to a third of a second, longer than the quarter second a
      // fade takes at a rate of 4, so the vectors also cover the rest after it.
      if (frame == 45) solver.SwitchOff();
      // Uneven steps, one of 1/30 and then two of 1/60, make the results depend on the step
      // length.
      const float dt = frame % 3 == 0 ? 1.0f / 30 : 1.0f / 60;
      std::copy(base, base + kc::kPoseJoints, pose);
      solver.Solve(dt, pose);
      out.Word("frame").Int(solver.on).Floats({dt, c.target[0], c.target[1], c.target[2]});
      for (size_t j = 0; j < rig.joints.size(); ++j) out.Floats(pose[j].rotation, 4);
      out.Word("records");
      // The records carry the state from frame to frame, listed from the end joint upwards.
      for (uint32_t i = 0; i < solver.ChainCount(); ++i) out.Floats(solver.Chain(i).rotation, 4);
      out.End();
    }
  }
}

}  // namespace
