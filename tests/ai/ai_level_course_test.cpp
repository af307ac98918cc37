// The AI's start-up, level set-up, shutdown and restart take their steps in order (seen by a
// recording observer); the soldier lists hold exactly the living soldiers of each side and
// keep none past a level's end or restart; the frame runs without a squad manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/ai_dangers.h"
#include "ai/ai_events.h"
#include "ai/ai_system.h"
#include "ai/level_ai.h"
#include "ai/nav_regions.h"
#include "ai/soldier_lists.h"
#include "ai/squad_evaluators.h"
#include "ai/squads.h"
#include "ai/tactic_set.h"
#include "engine/resource_types.h"
#include "object/data/game_vars.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/scene/game_object.h"
#include "system/memory_manager.h"

namespace ai_level_course_test {
namespace {

// The observer is a plain function with no context argument, so the steps collect here at
// namespace scope instead of in the fixture.
std::vector<std::string> gSteps;
void RecordStep(const char* step) { gSteps.emplace_back(step); }

// Reports its own deletion through a counter owned by the test, which must therefore outlive the
// danger.
class CountedDanger : public CAIDanger {
 public:
  explicit CountedDanger(int* deleted) : deleted_(deleted) {}
  ~CountedDanger() override { ++*deleted_; }

 private:
  int* deleted_;
};

class LevelCourseTest : public ::testing::Test {
 protected:
  // The memory manager starts before the resource types. Clearing gSteps drops whatever an earlier
  // test recorded but never took, and the observer goes in last, so recording begins with the test
  // body.
  void SetUp() override {
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    gSteps.clear();
    AISystem_SetStepObserver(RecordStep);
  }
  // The observer is removed first, so nothing is recorded once the test body has ended.
  void TearDown() override {
    AISystem_SetStepObserver(nullptr);
    RQ::ResourceTypes_Shutdown();
  }
  // Swapping hands over the recorded steps and leaves gSteps empty, so each comparison sees only
  // what ran since the previous Take.
  std::vector<std::string> Take() {
    std::vector<std::string> steps;
    steps.swap(gSteps);
    return steps;
  }
};

TEST_F(LevelCourseTest, StartUpLevelRestartShutdownAndProgramEndInOrder) {
  AISystem_Init();
  // Whole vectors are compared here and below, so a missing, extra or reordered step fails the
  // test. Adding a step to one of these phases means adding its name at the same position.
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "RuntimeRig_RegisterTypes", "ArchetypeType_Register",
                        "TacticsListType_Register", "TacticSet_Create", "AITrackedObjects_Reserve",
                        "SquadManager_Create", "MMGDefinitionType_Register", "AIDangers_Reserve"}));
  EXPECT_NE(TacticSet_GetLookup(), nullptr) << "the second set's look-up";
  EXPECT_NE(AISystem_SquadManager(), nullptr);
  EXPECT_EQ(AITrackedObjects_Capacity(), kAITrackedObjectCapacity);
  EXPECT_GE(AIDangerList_Get().Capacity(), kAIDangerCapacity);

  AISystem_LevelInit("2_182");
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "NavRegions_OpenAll", "NavScratchList_Clear", "SquadPool_Create",
                        "SquadEvaluators_Create", "ObjectiveLists_Ensure", "CGameVarStore::Init",
                        "AIDangers_Reserve", "SoldierLists_Reserve", "AIEvents_Reset",
                        "TacticSet_LevelInit"}));
  EXPECT_EQ(NavSearchNodes_FreeCount(), kNavRegionSearchNodes);
  EXPECT_EQ(SquadPool().Capacity(), CSquadManager::kSquads);
  EXPECT_TRUE(SquadEvaluators_Exist());
  EXPECT_EQ(SquadEvaluators_RefreshTimer(), kSquadSelectorRefreshSeconds);
  EXPECT_TRUE(ObjectiveLists_Exist());
  EXPECT_TRUE(CGameVarStore::IsStarted()) << "the game variables live per level";
  EXPECT_EQ(AlliedSoldierList().Capacity(), 32);
  EXPECT_EQ(AxisSoldierList().Capacity(), 32);

  // These live on the stack, so the lists may only drop their pointers and must never delete them.
  CGameObject allied;
  CGameObject axis;
  SoldierLists_Add(&allied, 1);
  SoldierLists_Add(&axis, 2);
  int dangersDeleted = 0;
  // Allocated with new because AIDangers_DeleteAll deletes the entries. The counter must read
  // exactly 1 after the restart: 0 would mean a leak.
  AIDangerList_Get().Add(new CountedDanger(&dangersDeleted));
  // Raised before the restart, whose steps include no AIEvents_Reset. Only a level's set-up has
  // that step, which is why the flags read 0 after the next AISystem_LevelInit.
  AIEventFlags_Set(AIEVT_ALLIED_GDST);
  AISystem_LevelRestart();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "AIDangers_DeleteAll", "SquadManager_ForgetSquads", "SquadPool_Reset",
                        "SquadManager_ForgetDefaultSquad", "SquadEvaluators_Reset",
                        "ObjectiveLists_Empty", "NavRegions_OpenAll", "CGameVarStore::Reset",
                        "AITrackedObjects_Empty", "RuntimeRig_DestroyInstances",
                        "SoldierLists_Clear", "TacticSet_LevelRestart"}));
  EXPECT_EQ(dangersDeleted, 1);
  EXPECT_TRUE(AIDangerList_Get().IsEmpty());
  EXPECT_TRUE(AlliedSoldierList().IsEmpty());
  EXPECT_TRUE(AxisSoldierList().IsEmpty());
  EXPECT_EQ(AlliedSoldierList().Capacity(), 32) << "a restart keeps the storage";
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_GDST)) << "the flags stay over a restart";
  EXPECT_TRUE(CGameVarStore::IsStarted());

  // The restart emptied both lists. Without a soldier listed again, the count of 0 after the
  // level's end would prove nothing.
  SoldierLists_Add(&allied, 1);
  AISystem_LevelShutdown();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "AIDangers_DeleteAll", "MMGDefinitionType_FreeRecords", "RuntimeRig_Release",
                        "CGameVarStore::Shutdown", "AITrackedObjects_Empty", "SquadPool_Destroy",
                        "SquadEvaluators_Delete", "ObjectiveLists_Empty", "NavRegions_Free",
                        "AIData_FreeRecords", "AISystem_ReleaseSoldierLists",
                        "TacticSet_LevelShutdown"}));
  EXPECT_FALSE(CGameVarStore::IsStarted());
  EXPECT_FALSE(SquadPool().HasBlock());
  EXPECT_FALSE(SquadEvaluators_Exist());
  EXPECT_EQ(AlliedSoldierList().Count(), 0);
  EXPECT_EQ(AlliedSoldierList().Capacity(), 0) << "the level's end frees the storage";
  EXPECT_EQ(AxisSoldierList().Capacity(), 0);
  // A second level's end (a load that failed before the AI step) is harmless.
  AISystem_LevelShutdown();
  Take();

  // The next level starts with its flags cleared.
  AISystem_LevelInit("2_245");
  EXPECT_EQ(AIEvents_State().flags, 0u);
  AISystem_LevelShutdown();
  // Empties the recorder so that the comparison after AISystem_Shutdown holds that call's steps
  // alone.
  Take();

  AISystem_Shutdown();
  // The squad manager and the registered types go only here. The level's end leaves them in place,
  // so that another level can start without a new AISystem_Init.
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "AIDangers_DeleteAll", "RuntimeRig_UnregisterTypes",
                        "MMGDefinitionType_Unregister", "SquadManager_Delete",
                        "ArchetypeType_Unregister", "TacticsListType_Unregister",
                        "TacticSet_Destroy"}));
  EXPECT_EQ(AISystem_SquadManager(), nullptr);
  EXPECT_EQ(TacticSet_GetLookup(), nullptr);
}

TEST_F(LevelCourseTest, TheListsHoldTheSidesExactlyAndASide33rdSoldierGrowsItsList) {
  AISystem_LevelInit("2_182");
  // The list holds raw pointers. Owning each object through a unique_ptr keeps its address fixed
  // while this vector grows, so the addresses can be compared afterwards.
  std::vector<std::unique_ptr<CGameObject>> soldiers;
  // One more than the 32 places reserved per side, so the last add has to grow the list.
  for (int i = 0; i < 33; ++i) {
    soldiers.push_back(std::make_unique<CGameObject>());
    EXPECT_TRUE(SoldierLists_Add(soldiers.back().get(), 1));
  }
  EXPECT_EQ(AlliedSoldierList().Count(), 33);
  EXPECT_GE(AlliedSoldierList().Capacity(), 33);
  EXPECT_STREQ(AlliedSoldierList().Tag(), "AlliedSoldierList");
  EXPECT_STREQ(AxisSoldierList().Tag(), "AxisSoldierList");
  // Growth must keep both the entries and their order of arrival.
  for (int i = 0; i < 33; ++i) EXPECT_EQ(AlliedSoldierList()[i], soldiers[i].get()) << i;

  // Teams other than 1 and 2 are listed nowhere, and still answer true.
  CGameObject neutral;
  for (int32_t team : {0, 3, 255, -1}) EXPECT_TRUE(SoldierLists_Add(&neutral, team));
  EXPECT_EQ(AlliedSoldierList().Count(), 33);
  EXPECT_EQ(AxisSoldierList().Count(), 0);

  // A removal moves the later soldiers up; one not listed changes nothing.
  SoldierLists_Remove(soldiers[1].get(), 1);
  // The list now reads soldiers 0, 2, 3 and so on, with 32 entries left of 33.
  EXPECT_EQ(AlliedSoldierList()[1], soldiers[2].get());
  SoldierLists_Remove(&neutral, 1);
  EXPECT_EQ(AlliedSoldierList().Count(), 32);
  // Named with the other side's team, a soldier leaves its list all the same.
  SoldierLists_Remove(soldiers[0].get(), 2);
  // Team 2 does not match the list that holds soldier 0, yet the count drops from 32 to 31 and
  // soldier 2 moves to the front.
  EXPECT_EQ(AlliedSoldierList().Count(), 31);
  EXPECT_EQ(AlliedSoldierList()[0], soldiers[2].get());
  // The pick is random, so only membership can be checked. An empty side and a team without a list
  // both give null.
  EXPECT_TRUE(AlliedSoldierList().Contains(PickRandomSoldier(1)));
  EXPECT_EQ(PickRandomSoldier(2), nullptr);
  EXPECT_EQ(PickRandomSoldier(3), nullptr);

  // The spawner's hooks list and forget by the team they pass.
  CGameObject spawned;
  SoldierLists_OnSpawned(&spawned, 2);
  EXPECT_EQ(AxisSoldierList().Count(), 1);
  SoldierLists_OnRemoved(&spawned, 2);
  EXPECT_EQ(AxisSoldierList().Count(), 0);
  EXPECT_EQ(SoldierVoiceEvent_Fire(kVoiceESPT, &spawned, 0x336CA05Cu), -1)
      << "no sound events installed to voice it";
  // The level ends while the listed objects still exist: 31 allied soldiers are in the list at
  // this point, and the lists must be emptied before the objects are destroyed.
  AISystem_LevelShutdown();
  EXPECT_EQ(AlliedSoldierList().Count(), 0);
}

TEST_F(LevelCourseTest, AFailedReserveKeepsTheListAndTheFrameRunsWithoutASquadManager) {
  SoldierList list("TestSoldierList");
  CGameObject soldier;
  ASSERT_TRUE(list.PushBack(&soldier));
  const int32_t capacity = list.Capacity();
  // The largest int32_t count: at four bytes or more per pointer it needs over 8,000,000,000
  // bytes. The refusal must come before the old storage is given up, since the entry is read back
  // below.
  EXPECT_FALSE(list.Reserve(0x7FFFFFFF)) << "more than a pool block can hold";
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Capacity(), capacity);
  EXPECT_EQ(list[0], &soldier);
  // A request below the present capacity counts as met, so it answers true without shrinking the
  // list.
  EXPECT_TRUE(list.Reserve(capacity - 1)) << "a smaller capacity changes nothing";
  EXPECT_EQ(list.Capacity(), capacity);

  // No squad manager (its allocation failed): its update is skipped, the rest of the frame
  // runs and the chatter is dispatched.
  SquadManager_Delete();
  AISystem_LevelInit("2_182");
  AIEvents_RaiseEKLD();
  // The allied list is still empty in this update, so there is nobody to pick as speaker and the
  // raised flag must survive.
  AISystem_Update(2.0f);
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_EKLD)) << "no allied speaker: it waits";
  CGameObject allied;
  SoldierLists_Add(&allied, 1);
  // With an object listed, this update gets past the empty-list case of the first one and meets a
  // candidate that cannot speak. The flag must stay raised here too.
  AISystem_Update(2.0f);
  EXPECT_TRUE(AIEventFlags_Test(AIEVT_ALLIED_EKLD)) << "a game object that is no soldier has no voice";
  AISystem_LevelShutdown();
}

}  // namespace
}  // namespace ai_level_course_test
