// A generated level's world build makes this folder's nodes by their registered types, its
// start messages start the modes, and the level's unload destroys them once.

#include <gtest/gtest.h>

#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "logic/basic_trigger.h"
#include "logic/score_limit_modes.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"

namespace {

// Class names whose CRC-32 is the type hash, as the data generator finds them.
constexpr const char* kLevelBuildDeathmatchClass = "MODEACEKOCMICOEEAAAA";
constexpr const char* kLevelBuildPassiveClass = "MODEIGKCKMGCECAAAAAA";

class LevelBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ScriptSystem_Init(false));
    block_ = datagen::GenerateBlock("flexprop", std::string(R"({"classes": [
      {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
      {"name": ")") + kLevelBuildDeathmatchClass + R"(", "parent": "Base"},
      {"name": ")" + kLevelBuildPassiveClass + R"(", "parent": "Base"},
      {"name": "BasicTrigger", "parent": "Base", "properties": [{"name": "#3543808e", "type": 3}]}],
     "instances": [
      {"name": "trigger", "class": "BasicTrigger", "values": {"Group": [5], "#3543808e": 1}},
      {"name": "mode", "class": ")" + kLevelBuildDeathmatchClass + R"(", "values": {"Group": [5]}},
      {"name": "second", "class": ")" + kLevelBuildPassiveClass + R"(", "values": {}}]})");
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  void TearDown() override {
    SetGameModeServices(nullptr);
    ScriptSystem_Shutdown();
  }
  static CEventReceiver* Node(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    return object != nullptr && object->m_pHolder != nullptr ? object->m_pHolder->Get(0) : nullptr;
  }
  std::vector<uint8_t> block_;
};

// Records the codes the factories set.
class LevelBuildCodes : public GameModeServices {
 public:
  void SetGameMode(int32_t code) override { codes.push_back(code); }
  void QueueIntoScene(CGameObject*) override { ++queued; }
  std::vector<int32_t> codes;
  int32_t queued = 0;
};

TEST_F(LevelBuildTest, TheBuildMakesTheNodesAndTheStartMessagesStartTheModes) {
  ASSERT_EQ(Crc32String(kLevelBuildDeathmatchClass), kDeathmatchTypeHash);
  ASSERT_EQ(Crc32String(kLevelBuildPassiveClass), kPassiveModeTypeHash);
  LevelBuildCodes services;
  SetGameModeServices(&services);
  ASSERT_TRUE(World_BuildObjects());
  EXPECT_EQ(World_LastBuild().scriptObjects, 3);
  ASSERT_NE(Node(0), nullptr);
  ASSERT_NE(Node(1), nullptr);
  ASSERT_NE(Node(2), nullptr);
  EXPECT_NE(dynamic_cast<BasicTrigger*>(Node(0)), nullptr);
  EXPECT_STREQ(Node(0)->GetName(), "ActiveState");
  EXPECT_STREQ(Node(1)->GetName(), "Inactive");
  EXPECT_EQ(services.codes, (std::vector<int32_t>{kGameModeCodeDeathmatch, kGameModeCodePassive}));
  EXPECT_EQ(services.queued, 2);
  // The level's second mode object is the live one.
  EXPECT_EQ(CurrentGameMode(), CStateMachineEntity::FromComponent(Node(2)));

  EXPECT_EQ(World_SendStartMessages(), 3);
  EXPECT_STREQ(Node(1)->GetName(), "Active");
  EXPECT_STREQ(Node(2)->GetName(), "Ready");
  Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  EXPECT_STREQ(Node(1)->GetName(), "Active");
  EXPECT_STREQ(Node(2)->GetName(), "Ready");

  // The unload destroys each node once; the live mode goes with it.
  ScriptSystem_Shutdown();
  EXPECT_EQ(CurrentGameMode(), nullptr);
  EXPECT_EQ(PassiveGameMode(), nullptr);
  EXPECT_EQ(GetEventSubscriptions().size(), 0u);
  ASSERT_TRUE(ScriptSystem_Init(false));
}

}  // namespace
