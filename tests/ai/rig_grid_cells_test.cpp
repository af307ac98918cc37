// The AI's least navigation grid for the rigs: cells of positions, the link and unlink rules
// of its cell lists, the straight-distance visit with one cost per result and its capacity,
// and the AI start-up, level steps and shutdown that install the grid and the rig types.

#include "ai/rig_grid_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ai/ai_system.h"
#include "ai/level_ai.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/resource_types.h"
#include "system/memory_manager.h"

namespace {

class RigCellsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    RigGridCells_Install();
  }
  void TearDown() override {
    rigs.clear();
    RigGridCells_Uninstall();
  }
  CRuntimeRig* RigAt(float x, float y, float z = 0.0f) {
    rigs.push_back(std::make_unique<CRuntimeRig>());
    CRuntimeRig* rig = rigs.back().get();
    EXPECT_NE(rig, nullptr);
    rig->position[0] = x;
    rig->position[1] = y;
    rig->position[2] = z;
    return rig;
  }
  std::vector<std::unique_ptr<CRuntimeRig>> rigs;
};

TEST_F(RigCellsTest, CellsOfPositions) {
  const float edge = 0.5f * kRigGridCellSize * kRigGridCellsPerSide;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float x, y;
    int32_t cell;
  } cases[] = {{0.0f, 0.0f, (kRigGridCellsPerSide / 2) * kRigGridCellsPerSide + kRigGridCellsPerSide / 2},
               {-edge, -edge, 0},
               {edge - 0.01f, -edge, kRigGridCellsPerSide - 1},
               {edge, 0.0f, -1},
               {0.0f, -edge - 1.0f, -1},
               {nan, 0.0f, -1},
               {std::numeric_limits<float>::infinity(), 0.0f, -1}};
  for (const auto& c : cases) EXPECT_EQ(RigGridCells_CellOf(c.x, c.y), c.cell) << c.x << "," << c.y;
}

TEST_F(RigCellsTest, LinkUnlinkAndRelink) {
  CRuntimeRig* a = RigAt(1.0f, 1.0f);
  CRuntimeRig* b = RigAt(2.0f, 2.0f);
  CRuntimeRig* c = RigAt(3.0f, 3.0f);
  const int32_t cell = RigGridCells_CellOf(1.0f, 1.0f);
  for (CRuntimeRig* r : {a, b, c}) RegisterInGrid(r);
  EXPECT_EQ(RigGridCells_CountInCell(cell), 3u);
  // The head of the list: the last linked; unlinking the middle joins its neighbours.
  EXPECT_EQ(b->GetGridNext(), a);
  EXPECT_EQ(b->GetGridPrev(), c);
  UnregisterFromGrid(b);
  EXPECT_EQ(c->GetGridNext(), a);
  EXPECT_EQ(a->GetGridPrev(), c);
  EXPECT_EQ(b->GetGridNext(), nullptr);
  EXPECT_EQ(b->GetGridPrev(), nullptr);
  EXPECT_EQ(RigGridCells_CountInCell(cell), 2u);
  // Unlinking the head and the last leave the cell empty and whole.
  UnregisterFromGrid(c);
  UnregisterFromGrid(a);
  EXPECT_EQ(RigGridCells_CountInCell(cell), 0u);
  // A moved rig set 0x2 again leaves its old cell for the new one; outside the grid, none.
  RegisterInGrid(a);
  a->position[0] = 100.0f;
  RegisterInGrid(a);
  EXPECT_EQ(RigGridCells_CountInCell(cell), 0u);
  EXPECT_EQ(RigGridCells_CountInCell(RigGridCells_CellOf(100.0f, 1.0f)), 1u);
  a->position[0] = 1e6f;
  RegisterInGrid(a);
  EXPECT_FALSE(a->IsInGrid());
  // A rig destroyed while linked leaves its cell.
  RegisterInGrid(b);
  rigs.erase(rigs.begin() + 1);
  EXPECT_EQ(RigGridCells_CountInCell(cell), 0u);
}

TEST_F(RigCellsTest, VisitFillsResultsAndCostsWithinTheRadius) {
  CRuntimeRig* near = RigAt(10.0f, 10.0f);
  CRuntimeRig* across = RigAt(10.0f, 10.0f + kRigGridCellSize * 1.5f);  // two cells away
  CRuntimeRig* high = RigAt(13.0f, 14.0f, 12.0f);                        // straight distance 13
  CRuntimeRig* unregistered = RigAt(10.0f, 11.0f);
  (void)unregistered;
  for (CRuntimeRig* r : {near, across, high}) RegisterInGrid(r);
  struct {
    float radius;
    size_t count;
  } cases[] = {{1.0f, 1}, {12.9f, 1}, {13.0f, 2}, {kRigGridCellSize * 1.5f, 3}};
  for (const auto& c : cases) {
    RigQuery q;
    q.centre[0] = 10.0f;
    q.centre[1] = 10.0f;
    RigQuery* answer = RigGridCells_Visit(&q, c.radius * c.radius);
    ASSERT_EQ(answer, &q);
    EXPECT_EQ(q.count, c.count) << c.radius;
    for (uint32_t i = 0; i < q.count; ++i) {
      float p[3];
      q.results[i]->GetPosition(p);
      const float d = std::sqrt((p[0] - 10.0f) * (p[0] - 10.0f) + (p[1] - 10.0f) * (p[1] - 10.0f) + p[2] * p[2]);
      EXPECT_FLOAT_EQ(q.costs[i], d);
    }
  }
  RigQuery outside;
  outside.centre[0] = 5000.0f;
  EXPECT_EQ(RigGridCells_Visit(&outside, 100.0f), nullptr);
  // A capacity below the rigs in reach: the results stop there.
  RigQuery small;
  small.centre[0] = small.centre[1] = 10.0f;
  small.capacity = 2;
  RigGridCells_Visit(&small, 1e4f);
  EXPECT_EQ(small.count, 2u);
  // A radius spanning the whole grid visits it once and stays inside it.
  RigQuery all;
  all.centre[0] = all.centre[1] = 10.0f;
  RigGridCells_Visit(&all, std::numeric_limits<float>::max());
  EXPECT_EQ(all.count, 3u);
}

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
