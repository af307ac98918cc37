// The script system steps the soldier spawner's queue once a frame and clears it at a start, a
// reload and a shutdown, through the hooks of the spawner that lies above it; without them it
// runs on with no queue.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/data/game_vars.h"
#include "object/data/object_registries.h"
#include "object/level/script_system.h"

namespace {

std::vector<std::string>* gSpawnQueueCalls = nullptr;

const ScriptSpawnQueueHooks kRecordingSpawnQueue{
    [] { gSpawnQueueCalls->push_back("step"); },
    [] { gSpawnQueueCalls->push_back("clear"); }};

class ScriptSpawnQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    NodeTypeMap_Build();
    CGameVarStore::Init();
    gSpawnQueueCalls = &calls_;
  }
  void TearDown() override {
    if (ScriptSystem_IsStarted()) ScriptSystem_Shutdown();
    ScriptSystem_InstallSpawnQueue(nullptr);
    CGameVarStore::Shutdown();
    gSpawnQueueCalls = nullptr;
  }
  std::vector<std::string> calls_;
};

TEST_F(ScriptSpawnQueueTest, EachFrameStepsTheQueueAndEachStartReloadAndShutdownClearsIt) {
  ScriptSystem_InstallSpawnQueue(&kRecordingSpawnQueue);
  EXPECT_EQ(&ScriptSystem_SpawnQueue(), &kRecordingSpawnQueue);
  ASSERT_TRUE(ScriptSystem_Init(false));
  EXPECT_EQ(calls_, std::vector<std::string>{"clear"});
  ScriptSystem_Step(1.0f);
  ScriptSystem_Step(0.0f);
  EXPECT_EQ(calls_, (std::vector<std::string>{"clear", "step", "step"}));
  calls_.clear();
  // A reload clears before the pool is laid out again and once more with the new pool.
  ASSERT_TRUE(ScriptSystem_Init(true));
  EXPECT_EQ(calls_, (std::vector<std::string>{"clear", "clear"}));
  calls_.clear();
  ScriptSystem_Shutdown();
  EXPECT_EQ(calls_, std::vector<std::string>{"clear"});
}

TEST_F(ScriptSpawnQueueTest, WithoutTheSpawnersHooksTheSystemRunsWithNoQueue) {
  ScriptSystem_InstallSpawnQueue(&kRecordingSpawnQueue);
  ScriptSystem_InstallSpawnQueue(nullptr);
  EXPECT_EQ(ScriptSystem_SpawnQueue().step, nullptr);
  EXPECT_EQ(ScriptSystem_SpawnQueue().clear, nullptr);
  ASSERT_TRUE(ScriptSystem_Init(false));
  const uint32_t frames = ScriptSystem_FrameCount();
  ScriptSystem_Step(1.0f);
  EXPECT_EQ(ScriptSystem_FrameCount(), frames + 1);
  ScriptSystem_Shutdown();
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
