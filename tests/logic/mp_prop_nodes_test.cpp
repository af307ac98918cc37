// The multiplayer prop and the numbered switch: the prop's model, the switch's index, its
// states and its answer to the query in either state.

#include "logic/mp_prop_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/game_mode_services.h"
#include "logic/logic_fixture.h"
#include "object/data/property_database.h"

namespace {

using logic_fixture::Placed;

// Builds an MPObject or an MPIndexNode through the node factory and reads its state and fields
// after a few events. Each case places a new object, creates the node, sends its steps through the
// holder or as a broadcast, and releases the node at the end. The "bare" instances lack the
// properties and show the values the nodes fall back on.
const char* const kPropDatabase = R"({"classes": [
  {"name": "Node", "properties": [{"name": "Group", "type": 6},
    {"name": "#3543808e", "type": 3}, {"name": "#7baedd64", "type": 3},
    {"name": "ChildType", "type": 8}]}],
 "instances": [
  {"name": "switch", "class": "Node", "values": {"#3543808e": 1, "#7baedd64": 4}},
  {"name": "bare_switch", "class": "Node", "values": {}},
  {"name": "prop", "class": "Node", "values": {"ChildType": "props\\\\crate_big.mdl"}},
  {"name": "bare_prop", "class": "Node", "values": {}}]})";

// Counts the requests to enter the scene; the prop test resets the count for each case.
class PropNodesModes : public GameModeServices {
 public:
  void QueueIntoScene(CGameObject*) override { ++queued; }
  int32_t queued = 0;
};

class MPPropNodesTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kPropDatabase); }
  void SetUp() override {
    LogicTest::SetUp();
    SetGameModeServices(&modes_);
  }
  void TearDown() override {
    SetGameModeServices(nullptr);
    LogicTest::TearDown();
  }
  // Sends through the holder, since the switch instances have no group that a message could name.
  static void Post(Placed& node, uint32_t id) {
    node.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0);
  }
  PropNodesModes modes_;
};

TEST_F(MPPropNodesTest, ThePropAsksForItsModelAndGoesActiveAtTheLevelStart) {
  const struct {
    const char* instance;
    uint32_t model;
  } cases[] = {
      {"prop", FileBaseNameHash("props\\crate_big.mdl")},
      {"bare_prop", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    Placed placed(c.instance);
    modes_.queued = 0;
    ASSERT_TRUE(Node_Factory<MPObject>(&placed.object, kMPObjectTypeHash, kFactoryCreate, 0));
    // The holder hands out the receiver part of the node, so the way back to the class leads
    // through FromComponent and a downcast.
    auto* prop = static_cast<MPObject*>(CStateMachineEntity::FromComponent(placed.holder.Get(0)));
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(prop->SpawnedModel(), c.model);
    // Asked once during creation, before any event, and also by the prop that has no model.
    EXPECT_EQ(modes_.queued, 1);
    EXPECT_STREQ(placed.holder.Get(0)->GetName(), "Inactive");
    // Id 0 is the broadcast, which a node without a group still hears.
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
    EXPECT_STREQ(placed.holder.Get(0)->GetName(), "Active");
    Node_Factory<MPObject>(&placed.object, kMPObjectTypeHash, kFactoryRelease, 0);
  }
}

TEST_F(MPPropNodesTest, TheSwitchTurnsOnAndOffAndAnswersTheQueryInEitherState) {
  // The index and the enabled flag are read at the initialise event and not at creation: property
  // 4 becomes index 3, while the cases that skip the event keep -1 and false even when the switch
  // has been turned on. An event that asks for the state the switch is already in changes nothing.
  const struct {
    const char* what;
    const char* instance;
    std::vector<uint32_t> steps;
    const char* state;
    int32_t index;
    bool startsEnabled;
  } cases[] = {
      {"built", "switch", {}, "Inactive", -1, false},
      {"initialised: its index less one", "switch", {kInitialiseEvent}, "Inactive", 3, true},
      {"no index property: -1", "bare_switch", {kInitialiseEvent}, "Inactive", -1, false},
      {"start event", "switch", {kStartEvent}, "Active", -1, false},
      {"trigger message", "switch", {kTriggerMessage}, "Active", -1, false},
      {"stop event", "switch", {kStartEvent, kStopEvent}, "Inactive", -1, false},
      {"stop message", "switch", {kTriggerMessage, kStopMessage}, "Inactive", -1, false},
      {"a stop while inactive", "switch", {kStopMessage}, "Inactive", -1, false},
      {"a second start while active", "switch", {kStartEvent, kTriggerMessage}, "Active", -1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placed placed(c.instance);
    ASSERT_TRUE(
        Node_Factory<MPIndexNode>(&placed.object, kMPIndexNodeTypeHash, kFactoryCreate, 0));
    CEventReceiver* receiver = placed.holder.Get(0);
    auto* node = static_cast<MPIndexNode*>(CStateMachineEntity::FromComponent(receiver));
    for (uint32_t step : c.steps) Post(placed, step);
    EXPECT_STREQ(receiver->GetName(), c.state);
    EXPECT_EQ(node->Index(), c.index);
    EXPECT_EQ(node->StartsEnabled(), c.startsEnabled);
    // The answer names the node and changes nothing.
    EXPECT_EQ(MPIndexNode_Query(*receiver), node);
    EXPECT_STREQ(receiver->GetName(), c.state);
    // The query's id carried by any other message answers nothing.
    Post(placed, kMPIndexQueryMessage);
    EXPECT_STREQ(receiver->GetName(), c.state);
    Node_Factory<MPIndexNode>(&placed.object, kMPIndexNodeTypeHash, kFactoryRelease, 0);
  }
}

}  // namespace
