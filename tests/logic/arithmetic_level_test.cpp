// A generated level's logic wired from trigger to counter to dispatcher and timer, made by the
// world build through the registered factories: a player entering the trigger twice reaches
// the counter's target, which starts the dispatcher and the timer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "logic/basic_trigger.h"
#include "logic/counter_node.h"
#include "logic/dispatcher_node.h"
#include "logic/logic_fixture.h"
#include "logic/message_timer_node.h"
#include "object/data/world_entry.h"
#include "object/entity/event_timer.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"

namespace {

// Class names whose CRC-32 is the type hash, as tools/datagen/level_logic.py finds them.
constexpr const char* kArithmeticTimerClass = "TIMERIEAIKKIKACEAAAAA";
constexpr const char* kArithmeticCounterClass = "COUNTEROKKGMCMOEEAEAAAA";
// The group the test listens on; the dispatcher and the timer both send here.
constexpr uint32_t kArithmeticHeard = 900;
// The message the test sends in and the one the dispatcher sends out for it. They differ from the
// timer's message, so the recorded ids tell who sent what.
constexpr uint32_t kArithmeticInput = 0xF1, kArithmeticDispatched = 0xE1;
constexpr uint32_t kArithmeticTimed = 0xE2;
// Passed unchanged with both the enter and the leave event.
constexpr uintptr_t kArithmeticTracker = 0x5150;

class ArithmeticLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ScriptSystem_Init(false));
    // Trigger (group 410) -> counter (410, target 2) -> dispatcher (820) and timer (830),
    // whose messages reach 900.
    char json[4096];
    // The arguments must follow the order of the placeholders: the two class names of the class
    // list, then the values of each instance from top to bottom. The order of the instances also
    // fixes the indexes used by the test: trigger 0, counter 1, dispatcher 2, timer 3. The whole
    // text has to fit the buffer, since snprintf cuts off what does not.
    std::snprintf(json, sizeof json, R"({"classes": [
      {"name": "BasicTrigger", "properties": [{"name": "Group", "type": 6},
        {"name": "#3543808e", "type": 3}, {"name": "#3e7f4c73", "type": 6}]},
      {"name": "%s", "properties": [{"name": "Group", "type": 6},
        {"name": "#52b9821b", "type": 3}, {"name": "#3543808e", "type": 3},
        {"name": "#8c0360fb", "type": 6}, {"name": "#e3eb9ccd", "type": 6}]},
      {"name": "Dispatcher", "properties": [{"name": "Group", "type": 6},
        {"name": "#ca878b73", "type": 6}, {"name": "#697377ce", "type": 6},
        {"name": "#01ea1752", "type": 6}]},
      {"name": "%s", "properties": [{"name": "Group", "type": 6},
        {"name": "#77d103f9", "type": 3}, {"name": "#34a6ba8a", "type": 6},
        {"name": "#42d59805", "type": 6}]}],
     "instances": [
      {"name": "trigger", "class": "BasicTrigger", "values": {"Group": [410], "#3543808e": 1,
        "#3e7f4c73": [%u]}},
      {"name": "counter", "class": "%s", "values": {"Group": [410], "#52b9821b": 2,
        "#3543808e": 1, "#8c0360fb": [%u, %u], "#e3eb9ccd": [820, 830]}},
      {"name": "dispatcher", "class": "Dispatcher", "values": {"Group": [820],
        "#ca878b73": [%u], "#697377ce": [%u], "#01ea1752": [900]}},
      {"name": "timer", "class": "%s", "values": {"Group": [830], "#77d103f9": 1,
        "#34a6ba8a": [%u], "#42d59805": [900]}}]})",
                  kArithmeticCounterClass, kArithmeticTimerClass, kCounterIncrementMessage,
                  kArithmeticCounterClass, kTriggerMessage, kTimerStartMessage, kArithmeticInput,
                  kArithmeticDispatched, kArithmeticTimerClass, kArithmeticTimed);
    // Held in a member, so the bytes remain valid until the fixture is destroyed, which is after
    // TearDown has shut the script system down.
    block_ = datagen::GenerateBlock("flexprop", json);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  // Timers are stopped separately, so a test that ends early does not leave its timer to the next
  // one.
  void TearDown() override {
    ScriptSystem_Shutdown();
    StopAllTimers();
  }
  // Gives the first component of the object at this index, or null if the object or its holder was
  // not made. The world entry itself is not checked, so the index must belong to an existing
  // instance.
  static CEventReceiver* Node(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    return object != nullptr && object->m_pHolder != nullptr ? object->m_pHolder->Get(0) : nullptr;
  }
  // Messages are sent through the holder, as the events from outside would be, while Node is for
  // looking at the component's state.
  static CComponentHolder* Holder(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    return object != nullptr ? object->m_pHolder : nullptr;
  }
  std::vector<uint8_t> block_;
};

TEST_F(ArithmeticLevelTest, ATriggerFeedsACounterThatStartsADispatcherAndATimer) {
  // The names are hashed with their case kept. If a hash differed from the type the factory is
  // registered under, the build could not make that node, so this is checked first.
  ASSERT_EQ(Crc32String(kArithmeticTimerClass), kMessageTimerTypeHash);
  ASSERT_EQ(Crc32String(kArithmeticCounterClass), kCounterTypeHash);
  // Set up before the build, so that a message sent to 900 too early would be recorded as well and
  // fail the final comparison.
  logic_fixture::Recorder heard({kArithmeticHeard});
  ASSERT_TRUE(World_BuildObjects());
  ASSERT_EQ(World_LastBuild().scriptObjects, 4);
  // Must hold before going on, because the state names below are read through these pointers
  // without a check.
  for (int32_t i = 0; i < 4; ++i) ASSERT_NE(Node(i), nullptr) << i;
  EXPECT_NE(dynamic_cast<BasicTrigger*>(Node(0)), nullptr);
  EXPECT_NE(dynamic_cast<Dispatcher*>(Node(2)), nullptr);
  EXPECT_EQ(World_SendStartMessages(), 4);
  // Reads the four states afresh on each call, in instance order: trigger, counter, dispatcher,
  // timer.
  auto states = [] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < 4; ++i) out.push_back(Node(i)->GetName());
    return out;
  };
  EXPECT_EQ(states(),
            (std::vector<std::string>{"ActiveState", "Enabled", "Inactive", "Stopped"}));

  // A player enters twice: the trigger's increments (its second word is the tracker, which the
  // counter never reads as a number) reach the target.
  for (int entry = 0; entry < 2; ++entry) {
    // Each entry is followed by a leave, so the second one counts as a new entry. Two increments
    // bring the counter to its target of 2.
    Holder(0)->SendMessage(static_cast<int32_t>(kPlayerEnterEvent), kArithmeticTracker, 0, 0);
    Holder(0)->SendMessage(static_cast<int32_t>(kPlayerLeaveEvent), kArithmeticTracker, 0, 0);
  }
  // The counter has gone deaf after reaching its target and has started both receivers, while the
  // trigger is still active.
  EXPECT_EQ(states(), (std::vector<std::string>{"ActiveState", "Deaf", "Active", "Started"}));

  // Sent after the dispatcher has become active; it answers by sending its own message to 900.
  Message_SendToObject(kArithmeticInput, 820, nullptr, 0, 0, 0);
  // One step is enough to run out the timer, whose value in the level is 1.
  AdvanceTimers(59.94f);
  std::vector<uint32_t> ids;
  for (const logic_fixture::Heard& h : heard.heard) ids.push_back(h.id);
  // The dispatcher's message comes first because it was sent before the timers moved. The exact
  // list also shows that the timer fired once and that nothing else reached 900.
  EXPECT_EQ(ids, (std::vector<uint32_t>{kArithmeticDispatched, kArithmeticTimed}));
  EXPECT_STREQ(Node(3)->GetName(), "Stopped");
}

}  // namespace
