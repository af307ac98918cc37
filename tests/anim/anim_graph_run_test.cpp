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
#include "anim_test_data.h"

namespace {

namespace kc = Kesta::Character;


TEST(AnimGraphRun, TheSoldierRunsTenUnitsInTwoSeconds) {
  AnimSystem_Init();
  AnimStore_Create();
  const auto image = ReadAnimTestSeed("anim_bank", "locomotion.bnk");
  kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "anim\\Locomotion.bnk");
  ASSERT_TRUE(bank);
  uint32_t tableAt = 0, tableSize = 0;
  std::memcpy(&tableAt, image.data() + 24, 4);
  std::memcpy(&tableSize, image.data() + 28, 4);
  ASSERT_LE(uint64_t{tableAt} + tableSize, image.size());
  ASSERT_TRUE(kc::RelocateLevelAnimationTable(image.data() + tableAt, tableSize));
  const auto skeletonBytes = ReadAnimTestSeed("skeleton_block", "soldier.skl");
  std::string error;
  auto skeleton = kc::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
  ASSERT_NE(skeleton, nullptr) << error;
  kc::SkeletonInstance instance;
  instance.SetSkeleton(skeleton.get());
  StillAnimOwner owner;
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
      if (frame == 47) { EXPECT_NEAR(travelled[1], 4.0f, 0.02f); }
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
