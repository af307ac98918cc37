// The AI's start-up, level steps and shutdown as the rigs meet them: the rig types, the rigs'
// link into the navigation regions, the ground probe and the mounted-gun table.

#include <gtest/gtest.h>

#include "ai/ai_system.h"
#include "ai/level_ai.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/resource_types.h"
#include "system/memory_manager.h"

namespace {

TEST(RigAiStartup, InstallsTheGridAndTheRigTypesAndRunsTheLevelSteps) {
  MemoryManager_Startup();
  RQ::ResourceTypes_Init();
  AISystem_Init();
  EXPECT_TRUE(RigGrid_IsInstalled());
  ASSERT_NE(RuntimeRig_Handler(), nullptr);
  for (const char* name : {"RuntimeRigDefinitionType", "RuntimeRigEntryDefinitionType", "RuntimeRigExitDefinitionType",
                           "RuntimeRigTemplateType", "RuntimeRigCollectionType", "RuntimeRigInstanceType"}) {
    const uint32_t* key = nullptr;
    EXPECT_EQ(RQ::ResourceTypes_Find(RQ::NameKey(name).value, &key), RuntimeRig_Handler()) << name;
  }
  CRuntimeRigHandler& h = *RuntimeRig_Handler();
  // A level: one free-standing definition, prepared by the AI's level step.
  const uint32_t type = RigTypeKey::kDefinition;
  const RQ::TypeSummaryCount one{1, -1};
  h.OnTypeSummary(&type, &one);
  h.OnEntryBegin(&type, 9);
  h.OnEntryEnd(&type, 9);
  AISystem_LevelInit("2_182");
  EXPECT_TRUE(h.IsPrepared());
  h.CreateRig(9);
  AISystem_LevelRestart();
  EXPECT_EQ(h.LiveRigCount(), 0u);
  EXPECT_EQ(h.DefinitionCount(), 1u);
  AISystem_LevelShutdown();
  EXPECT_EQ(h.DefinitionCount(), 0u);
  // The mounted-gun table is empty until the AI fills it.
  EXPECT_EQ(MMGDefinitionTable::Get().Find(0x2a6c22fa), nullptr);
  // Without a physics world the ground probe misses: a cover rig stays where it is.
  float hit[3];
  const float from[3] = {0.0f, 0.0f, 1.0f};
  EXPECT_FALSE(RigGrid_ProbeGround(from, 2.0f, 19, hit));
  AISystem_Shutdown();
  EXPECT_EQ(MMGDefinitionTable::Get().Count(), 0u);
  EXPECT_EQ(RuntimeRig_Handler(), nullptr);
  EXPECT_FALSE(RigGrid_IsInstalled());
  const uint32_t* key = nullptr;
  EXPECT_NE(RQ::ResourceTypes_Find(RQ::NameKey("RuntimeRigDefinitionType").value, &key), &h);
  RQ::ResourceTypes_Shutdown();
}

}  // namespace
