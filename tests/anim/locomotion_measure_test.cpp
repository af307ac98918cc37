// Measuring the locomotion clips: the soldier's table built from the generated Locomotion bank
// through the clips' own measures, at the scale of the skeleton it is built on; and the
// measures written for the NumPy oracle of tests/oracles.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anim/anim_context.h"
#include "anim/anim_graph_instance.h"
#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_state_table.h"
#include "engine/name_hash.h"
#include "locomotion_bank_world.h"
#include "support/oracle_vector_file.h"

namespace {

namespace kc = Kesta::Character;

class LocomotionMeasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Start();
    if (HasFatalFailure()) return;
    instance.SetSkeleton(world.skeleton.get());
    owner.skeleton = &instance;
    graph = std::make_unique<AnimGraphInstance>(&owner);
    graph->m_skeleton = &instance;
  }
  void TearDown() override {
    graph.reset();
    world.Stop();
  }
  // Builds `table` on the test skeleton at `scale`, the graph pushed as the controller does.
  void MeasureBuild(kc::LocomotionTuning& table, float scale) {
    instance.scale = scale;
    AnimContextScope scope(graph.get());
    EXPECT_TRUE(kc::BuildSoldierStateTable(&table, &instance, nullptr));
  }
  LocomotionBankWorld world;
  kc::SkeletonInstance instance;
  StillAnimOwner owner;
  std::unique_ptr<AnimGraphInstance> graph;
};

TEST_F(LocomotionMeasureTest, TheTableIsBuiltFromTheClipsAtTheSkeletonsScale) {
  const struct {
    float scale;
  } cases[] = {{1.0f}, {kc::GetSkeletonScale()}};
  for (const auto& c : cases) {
    kc::LocomotionTuning table;
    MeasureBuild(table, c.scale);
    ASSERT_TRUE(table.m_built) << c.scale;
    EXPECT_NEAR(table.GetRunSpeed(), 5.0f * c.scale, 2e-3f * c.scale);
    EXPECT_NEAR(table.GetRunHalfStride(), 2.0f * c.scale, 1e-3f * c.scale);
    EXPECT_NEAR(table.GetWalkSpeed(), 1.6f * c.scale, 1e-3f * c.scale);
    EXPECT_NEAR(table.GetWalkHalfStride(), 0.8f * c.scale, 1e-3f * c.scale);
    const kc::AnimState* run = table.FindMove(kc::kGaitRun);
    ASSERT_NE(run, nullptr);
    EXPECT_NEAR(run->m_duration, 0.8f, 1e-6f);
    EXPECT_EQ(run->m_animations.front().slot, 0u);
    EXPECT_EQ(run->m_animations.front().entryHash, Crc32String("RUN"));
  }
}

TEST_F(LocomotionMeasureTest, RowsWithoutAClipAreLeftOutAndTheRestMeasured) {
  kc::LocomotionTuning table;
  MeasureBuild(table, 1.0f);
  ASSERT_TRUE(table.m_built);
  // The generated set holds rows 1-12 of the run and 33-36 of the walk.
  EXPECT_EQ(table.Count(), 16);
  for (int i = 0; i < table.Count(); ++i) {
    const kc::AnimState* s = table.Entry(i);
    EXPECT_GT(s->m_duration, 0.0f) << std::hex << s->m_nameHash;
    EXPECT_GE(s->m_startHeading, 0.0f);
    EXPECT_LT(s->m_startHeading, 6.2831855f);
  }
  // The turns' corners lie where the heading lines cross; a left quarter turn turns left.
  const kc::AnimState* left = table.FindTurn(kc::kGaitRun, kc::kSideLeft, kc::kAngleClass90);
  ASSERT_NE(left, nullptr);
  EXPECT_NEAR(left->m_turn, 1.5707964f, 1e-3f);
  const kc::AnimState* right = table.FindTurn(kc::kGaitRun, kc::kSideRight, kc::kAngleClass90);
  ASSERT_NE(right, nullptr);
  EXPECT_NEAR(right->m_turn, -1.5707964f, 1e-3f);
}

TEST_F(LocomotionMeasureTest, AnUnregisteredClipIsNotMeasured) {
  kc::AnimState state;
  AnimContextScope scope(graph.get());
  EXPECT_FALSE(state.Init(Crc32String("NO_SUCH_CLIP"), &instance, kc::kSegmentMove, kc::kGaitRun, 0, 0, 0));
  EXPECT_EQ(state.m_duration, -1.0f);
  kc::LocomotionTuning table;
  EXPECT_EQ(kc::CreateAnimState(&table, Crc32String("NO_SUCH_CLIP"), &instance, kc::kSegmentMove, kc::kGaitRun, 0,
                                0, 0),
            nullptr);
  EXPECT_EQ(table.Count(), 0);
}

// Every measured state for the oracle: its keys, then what Init found.
TEST(OracleVectors, LocomotionStateMeasures) {
  VectorFile out("locomotion_measures.txt");
  if (!out.Open()) GTEST_SKIP() << "AGFX_ORACLE_DIR not set";
  LocomotionBankWorld world;
  world.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  for (float scale : {1.0f, kc::GetSkeletonScale()}) {
    kc::SkeletonInstance instance;
    instance.SetSkeleton(world.skeleton.get());
    instance.scale = scale;
    StillAnimOwner owner;
    owner.skeleton = &instance;
    AnimGraphInstance graph(&owner);
    graph.m_skeleton = &instance;
    kc::LocomotionTuning table;
    {
      AnimContextScope scope(&graph);
      kc::BuildSoldierStateTable(&table, &instance, nullptr);
    }
    for (int i = 0; i < table.Count(); ++i) {
      const kc::AnimState* s = table.Entry(i);
      out.Floats({scale}).Hex(s->m_nameHash).Int(s->kind).Int(s->gait).Int(s->side).Int(s->angleClass);
      out.Floats({s->m_duration, s->m_pathLength, s->m_turn, s->lengthBefore, s->lengthAfter, s->m_startHeading,
                  s->m_endHeading});
      out.Floats(s->m_frame, 16);
      out.End();
    }
  }
  world.Stop();
}

}  // namespace
