// Tear-downs of the animation records that hold other objects: a layer's counted task and weak
// watch, the chain solvers' pool arrays (with and without buffers; the sanitizers see a block
// that is not given back), and the base rig user's release of its own rigs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/anim_graph_instance.h"
#include "anim/playback_task.h"
#include "anim/rig_solver.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/skeleton.h"
#include "anim_skeleton_records.h"

namespace anim_teardown_test {
namespace {

namespace kc = Kesta::Character;

int gTasksDeleted = 0;

class CountedTask final : public PlaybackTask::Task {
 public:
  ~CountedTask() override { ++gTasksDeleted; }
  PlaybackTask::TaskRef Clone() override { return PlaybackTask::TaskRef(new CountedTask()); }
  bool IsFallback() override { return false; }
};

// A layer whose task is held count times in all, the layer's hold among them.
struct LayerCase {
  const char* what;
  int holdsBesideTheLayer;
  int deletedWithTheLayer;
};

TEST(AnimTeardown, ALayerLeavesItsWatchAndLowersItsTasksCount) {
  const LayerCase cases[] = {{"counted 2: lives on with 1", 1, 0}, {"counted 1: deleted", 0, 1}};
  for (const LayerCase& c : cases) {
    gTasksDeleted = 0;
    CountedTask* task = new CountedTask();
    ASSERT_NE(task, nullptr);
    PlaybackTask::TaskRef other;
    if (c.holdsBesideTheLayer == 1) other = PlaybackTask::TaskRef(task);
    CAnimationWatcher watched;
    {
      auto layer = std::make_unique<CAnimNodeRef>();
      layer->m_task = PlaybackTask::TaskRef(task);
      layer->m_watched = &watched;
      ASSERT_EQ(task->RefCount(), 1u + c.holdsBesideTheLayer) << c.what;
      ASSERT_TRUE(watched.HasObservers());
    }
    EXPECT_FALSE(watched.HasObservers()) << c.what << ": the watch left the watched object";
    EXPECT_EQ(gTasksDeleted, c.deletedWithTheLayer) << c.what;
    if (c.holdsBesideTheLayer == 1) {
      EXPECT_EQ(task->RefCount(), 1u) << c.what;
    }
    other.Reset();
    EXPECT_EQ(gTasksDeleted, 1) << c.what;
  }
}

// Root, lower and upper spine, aim joint.
struct TeardownRig {
  std::vector<uint8_t> bytes;
  std::unique_ptr<kc::Skeleton> skeleton;
  TeardownRig() {
    bytes = SkeletonBlock({{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}},
                           {"JO_lumbar1", 0, {0, 0, 0, 1}, {0, 0, 1.0f}},
                           {"JO_thoracic", 1, {0, 0, 0, 1}, {0, 0, 0.4f}},
                           {"JO_aim", 2, {0, 0, 0, 1}, {0, 0.2f, 0.3f}}});
    std::string error;
    skeleton = kc::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
  }
};

template <typename Solver>
void ExpectArraysFromTheAnimPool(const char* what) {
  TeardownRig rig;
  ASSERT_NE(rig.skeleton, nullptr);
  // Made alone and deleted through the global delete: the deleting destructor's way.
  Solver* solver = new Solver();
  ASSERT_NE(solver, nullptr);
  EXPECT_EQ(solver->PathArray().pool(), -1) << what;
  solver->Setup(rig.skeleton.get(), solver->GetPriority(), 4.0f, kc::kRigSolverMaxAngle, 1, 2, 3);
  ASSERT_FALSE(solver->IsInert()) << what;
  EXPECT_EQ(solver->PathCount(), 4u) << what;
  EXPECT_EQ(solver->ChainCount(), 2u) << what;
  EXPECT_TRUE(solver->PathArray().owns()) << what;
  EXPECT_TRUE(solver->ChainArray().owns()) << what;
  EXPECT_EQ(solver->PathArray().pool(), static_cast<int32_t>(kPoolAnim)) << what;
  EXPECT_EQ(solver->ChainArray().pool(), static_cast<int32_t>(kPoolAnim)) << what;
  // A second set-up gives the first arrays back before it takes new ones.
  solver->Setup(rig.skeleton.get(), solver->GetPriority(), 4.0f, kc::kRigSolverMaxAngle, 2, 2, 2);
  EXPECT_EQ(solver->ChainCount(), 1u) << what;
  kc::CRigSolver* base = solver;
  delete base;
}

TEST(AnimTeardown, ChainSolversGiveTheirArraysBack) {
  ExpectArraysFromTheAnimPool<kc::CRigSolverA>("first kind");
  ExpectArraysFromTheAnimPool<kc::CRigSolverB>("second kind");
}

TEST(AnimTeardown, ChainSolversWithoutBuffersFreeNothing) {
  kc::CRigSolverA first;
  kc::CRigSolverB second;
  EXPECT_EQ(first.GetPriority(), 100);
  EXPECT_EQ(second.GetPriority(), 50);
  EXPECT_FALSE(first.IsSpecial());
  EXPECT_FALSE(second.IsSpecial());
  // A set-up that fails leaves no arrays either.
  TeardownRig rig;
  first.Setup(rig.skeleton.get(), 100, 4.0f, kc::kRigSolverMaxAngle, 3, 1, 3);
  EXPECT_TRUE(first.IsInert());
  for (const kc::CRigChainSolver* s : {static_cast<const kc::CRigChainSolver*>(&first),
                                       static_cast<const kc::CRigChainSolver*>(&second)}) {
    EXPECT_EQ(s->PathCount(), 0u);
    EXPECT_EQ(s->ChainCount(), 0u);
    EXPECT_FALSE(s->PathArray().owns());
    EXPECT_FALSE(s->ChainArray().owns());
    EXPECT_EQ(s->ChainArray().pool(), -1);
  }
}

// The second kind never moves a pose: on, it only renormalises; switched off, it fades its
// identity records out and stops.
TEST(AnimTeardown, TheSecondKindLeavesThePoseAsItWas) {
  TeardownRig rig;
  kc::CRigSolverB solver;
  solver.Setup(rig.skeleton.get(), 50, 4.0f, kc::kRigSolverMaxAngle, 1, 2, 3);
  ASSERT_FALSE(solver.IsInert());
  solver.target[1] = 5.0f;
  solver.SwitchOn();
  std::vector<kc::JointPose> pose(kc::kPoseJoints);
  pose[1].rotation[0] = 0.6f;
  pose[1].rotation[3] = 0.8f;
  for (int frame = 0; frame < 3; ++frame) solver.Solve(1.0f / 30.0f, pose.data());
  EXPECT_NEAR(pose[1].rotation[0], 0.6f, 1e-6f);
  EXPECT_NEAR(pose[1].rotation[3], 0.8f, 1e-6f);
  solver.SwitchOff();
  for (int frame = 0; frame < 10; ++frame) solver.Solve(1.0f / 30.0f, pose.data());
  EXPECT_EQ(solver.fadingOut, 0);
  EXPECT_NEAR(pose[1].rotation[0], 0.6f, 1e-6f);
}

// The base rig user has no rigs of its own to give back.
TEST(AnimTeardown, TheBaseRigUserDestroysNoRigsOfItsOwn) {
  CRigUser user;
  user.CreateOwnRigs();
  user.DestroyOwnRigs();
  EXPECT_EQ(user.GetRig(), nullptr);
}

}  // namespace
}  // namespace anim_teardown_test
