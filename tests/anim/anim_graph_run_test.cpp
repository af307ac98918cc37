// The soldier skeleton plays "Locomotion:RUN" through a graph instance for 2 s of frames, from
// the generated Locomotion bank and soldier skeleton that the sample level 2_182 streams: the
// frames' root motion adds up to the clip's 4.0 units per 0.8 s, with both aim solvers on.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_graph_instance.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"

namespace {

namespace kc = Kesta::Character;

std::vector<uint8_t> GraphRunSeed(const char* target, const char* name) {
  const std::string path = std::string(AGFX_SOURCE_DIR) + "/tests/fuzz/seeds/" + target + "/" + name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct GraphRunOwner final : AnimGraphOwner {
  kc::SkeletonInstance* skeleton = nullptr;
  kc::SkeletonInstance* GetSkeletonInstance() override { return skeleton; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override {
    for (int i = 0; i < 16; ++i) out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(uint32_t) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
};

TEST(AnimGraphRun, TheSoldierRunsTenUnitsInTwoSeconds) {
  AnimSystem_Init();
  AnimStore_Create();
  const auto image = GraphRunSeed("anim_bank", "locomotion.bnk");
  kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "anim\\Locomotion.bnk");
  ASSERT_TRUE(bank);
  uint32_t tableAt = 0, tableSize = 0;
  std::memcpy(&tableAt, image.data() + 24, 4);
  std::memcpy(&tableSize, image.data() + 28, 4);
  ASSERT_LE(uint64_t{tableAt} + tableSize, image.size());
  ASSERT_TRUE(kc::RelocateLevelAnimationTable(image.data() + tableAt, tableSize));
  const auto skeletonBytes = GraphRunSeed("skeleton_block", "soldier.skl");
  std::string error;
  auto skeleton = kc::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
  ASSERT_NE(skeleton, nullptr) << error;
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton.get());
  GraphRunOwner owner;
  owner.skeleton = &instance;
  {
    AnimGraphInstance graph(&owner);
    graph.m_skeleton = &instance;
    graph.AddSpineAimSolver();
    graph.AddHeadLookSolver();
    graph.m_solvers->SpineAim().SwitchOn();
    graph.m_solvers->SpineAim().target[1] = 10.0f;
    graph.m_solvers->HeadLook().SwitchOn();
    graph.m_solvers->HeadLook().target[0] = 5.0f;
    ASSERT_TRUE(graph.PlayAnimation("Locomotion:RUN", nullptr, nullptr, nullptr, 1, 0.0f));
    float travelled[3] = {0, 0, 0};
    for (int frame = 0; frame < 120; ++frame) {
      float motion[3];
      float heading = 1.0f;
      graph.Update(1.0f / 60, motion, &heading);
      for (int c = 0; c < 3; ++c) travelled[c] += motion[c];
      EXPECT_NEAR(heading, 0.0f, 1e-4) << frame;
      if (frame == 47) EXPECT_NEAR(travelled[1], 4.0f, 0.02f);
    }
    EXPECT_NEAR(travelled[1], 10.0f, 0.05f);
    EXPECT_NEAR(travelled[0], 0.0f, 1e-3);
    EXPECT_TRUE(graph.FindLayer(nullptr)->m_task->IsPlaying());
    // The aim solvers turned the spine joints of the posed skeleton.
    EXPECT_NE(std::memcmp(kc::ScratchPose()[instance.FindJointByName("JO_thoracic")].rotation,
                          kc::JointPose{}.rotation, sizeof(float) * 4),
              0);
  }
  bank = kc::StateRef();
  AnimContext_Reset();
  AnimPlayback_LevelEnd();
  AnimData_LevelEnd();
  AnimBanks_LevelEnd();
  AnimSystem_Shutdown();
}

}  // namespace
