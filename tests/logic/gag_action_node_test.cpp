// The gag action node as its level data configures it: which event starts its gag, one shots
// and held-back nodes, the gag's waits continuing it in Done, the typed start message, and
// the bound on gags that start themselves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "logic/gag_nodes.h"
#include "logic/logic_fixture.h"
#include "object/entity/gag_registry.h"
#include "object/scene/scene_root.h"

namespace {

using logic_fixture::Placed;

// Runs two kinds of gag nodes from level data and records which gag actions ran and which state
// each step left behind. A gag here is a named list of actions in the global registry, which the
// fixture fills; the actions write to a log, one of them waits, and one starts its own gag again.
// A test places an instance, creates its node through the factory, feeds it events, messages or
// ticks, and compares states and log. The registry has to exist before a gag is played, and the
// log pointer is cleared before the registry is destroyed.
constexpr uint32_t kGagNodeGroup = 900;

// Action chooses the starting event: 0 a character's entry, 2 a player's, 4 event 0x49. #a4458b81
// names the gag; shown gives models/door_gag.msh and still plays door_gag, so folder and extension
// are dropped. #6672b460 makes a node one shot, #c7496193 holds it back until a trigger, and
// #735baf9f is the entity's delay, whose 1.0 outlasts the ten ticks a test advances. Action nodes
// are in group 900, entities in 901.
const char* const kGagNodeDatabase = R"({"classes": [
  {"name": "GagActionNode", "properties": [
    {"name": "Group", "type": 6}, {"name": "#a4458b81", "type": 2},
    {"name": "#c7496193", "type": 3}, {"name": "#6672b460", "type": 3},
    {"name": "Action", "type": 3}]},
  {"name": "GagEntityNode", "properties": [
    {"name": "Group", "type": 6}, {"name": "#a4458b81", "type": 2},
    {"name": "#3543808e", "type": 3}, {"name": "#6672b460", "type": 3},
    {"name": "#735baf9f", "type": 4}]}],
 "instances": [
  {"name": "onentry", "class": "GagActionNode",
   "values": {"Group": [900], "#a4458b81": "door_gag", "Action": 2}},
  {"name": "oncharacter", "class": "GagActionNode",
   "values": {"Group": [900], "#a4458b81": "door_gag", "Action": 0}},
  {"name": "onevent", "class": "GagActionNode",
   "values": {"Group": [900], "#a4458b81": "door_gag", "Action": 4}},
  {"name": "once", "class": "GagActionNode",
   "values": {"Group": [900], "#a4458b81": "door_gag", "Action": 2, "#6672b460": 1}},
  {"name": "heldback", "class": "GagActionNode",
   "values": {"Group": [900], "#a4458b81": "door_gag", "Action": 2, "#c7496193": 1}},
  {"name": "looping", "class": "GagActionNode",
   "values": {"Group": [900], "#a4458b81": "loop_gag", "Action": 2}}, 
  {"name": "shown", "class": "GagEntityNode", "transform": [1,0,0, 0,1,0, 0,0,1, 7,8,9],
   "values": {"Group": [901], "#3543808e": 1, "#a4458b81": "models/door_gag.msh"}},
  {"name": "delayed", "class": "GagEntityNode",
   "values": {"Group": [901], "#3543808e": 1, "#a4458b81": "door_gag", "#735baf9f": 1.0}},
  {"name": "sleeping", "class": "GagEntityNode",
   "values": {"Group": [901], "#a4458b81": "door_gag", "#6672b460": 1}},
  {"name": "repeating", "class": "GagEntityNode",
   "values": {"Group": [901], "#a4458b81": "door_gag"}}]})";

// Notes each run; the middle one of "door_gag" waits ten ticks.
struct GagLog {
  // Action names in the order they ran; the table tests clear it before each row.
  std::vector<std::string> runs;
};
// The actions run deep inside a node and have no other way to reach the fixture's log. While it is
// null a run goes unnoted.
GagLog* gGagLog = nullptr;

// Logs its name, then either lets the gag go on or holds it for the given number of ticks.
class NotingAction final : public CGagAction {
 public:
  NotingAction(const char* name, float wait) : name_(name), wait_(wait) {}
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    if (gGagLog != nullptr) gGagLog->runs.push_back(name_);
    // Both parts belong together: the cleared flag ends the present pass over the actions, and
    // Wait sets when the gag goes on. A wait of 0 touches neither, so the next action follows at
    // once.
    if (wait_ > 0.0f) {
      *continueFlag = false;
      entity->Wait(wait_);
    }
  }

 private:
  // Not a copy: the text must outlive the action, as the string literals passed in SetUp do.
  const char* name_;
  float wait_;
};

// Hands its own entity the start of the gag it is part of: a gag that replays itself.
class ReplayAction final : public CGagAction {
 public:
  // Runs inside the start it belongs to, so each replay nests one level deeper before the former
  // has returned. Nothing here ends that; the test relies on the node's own bound.
  void Run(CScriptEntity* entity, bool*) override {
    if (gGagLog != nullptr) gGagLog->runs.push_back("replay");
    // For an entity that is no GagActionNode the cast gives null, and the action just logs.
    auto* node = dynamic_cast<GagActionNode*>(entity);
    if (node != nullptr) node->HandleEvent(StartGagMessage(Crc32String("loop_gag")));
  }
};

class GagActionNodeTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kGagNodeDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    ASSERT_TRUE(GagRegistry_Create());
    // The last argument is the action's place in its gag: open 0, wait 1, close 2, the order the
    // rows expect. The actions are handed over here, and the test does not delete them.
    GagRegistry_AddAction(new NotingAction("open", 0.0f), "door_gag", 0);
    GagRegistry_AddAction(new NotingAction("wait", 10.0f), "door_gag", 1);
    GagRegistry_AddAction(new NotingAction("close", 0.0f), "door_gag", 2);
    GagRegistry_AddAction(new NotingAction("other", 0.0f), "other_gag", 0);
    GagRegistry_AddAction(new ReplayAction(), "loop_gag", 0);
    gGagLog = &log_;
  }
  void TearDown() override {
    // Cleared first, so an action run while the rest is taken down would write to no log.
    gGagLog = nullptr;
    GagRegistry_Destroy();
    logic_fixture::LogicTest::TearDown();
  }
  GagLog log_;
};

// The last two use the same kind of message by different routes: one passes a message object that
// holds the gag's hash, the other the bare id through the group.
enum class GagStep { kPlayerEnter, kCharacterEnter, kEvent49, kTrigger, kStop, kTicks,
                     kStartOther, kStartUntyped };

struct GagNodeCase {
  const char* what;
  const char* instance;
  std::vector<GagStep> steps;
  // The state after each step, so it has as many names as there are steps; runs covers the whole
  // row.
  std::vector<std::string> trail;
  std::vector<std::string> runs;
};

TEST_F(GagActionNodeTest, FollowsItsTableForEachConfiguration) {
  using G = GagStep;
  // In the first row the entry logs open and wait, and the gag stops there; ten ticks later close
  // follows, with the node Active throughout. In the held-back row the player's entry does
  // nothing, the trigger starts the gag, and the node falls back to Inactive after close. In the
  // stop row the same ten ticks bring no close.
  const GagNodeCase cases[] = {
      {"a player's entry plays the gag; its wait goes on ten ticks later", "onentry",
       {G::kPlayerEnter, G::kTicks},
       {"Active", "Active"}, {"open", "wait", "close"}},
      {"another event than the chosen one starts nothing", "onentry",
       {G::kCharacterEnter, G::kEvent49}, {"Active", "Active"}, {}},
      {"Action 0 starts on a character's entry", "oncharacter", {G::kCharacterEnter},
       {"Active"}, {"open", "wait"}},
      {"Action 4 starts on event 0x49", "onevent", {G::kEvent49}, {"Active"}, {"open", "wait"}},
      {"a one shot is Done at once; its gag still goes on there, and starts no more",
       "once", {G::kPlayerEnter, G::kPlayerEnter, G::kTicks},
       {"Done", "Done", "Done"}, {"open", "wait", "close"}},
      {"held back: the trigger starts the gag and its end sends the node back", "heldback",
       {G::kPlayerEnter, G::kTrigger, G::kTicks},
       {"Inactive", "Active", "Inactive"}, {"open", "wait", "close"}},
      {"a stop clears the gag: its wait runs out on nothing", "onentry",
       {G::kPlayerEnter, G::kStop, G::kTicks}, {"Active", "Active", "Active"}, {"open", "wait"}},
      {"the typed start message plays the gag it names", "onentry", {G::kStartOther},
       {"Active"}, {"other"}},
      {"an id-only start message names no gag", "onentry", {G::kStartUntyped}, {"Active"}, {}},
  };
  for (const GagNodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    log_.runs.clear();
    Placed placed(c.instance, "GagActionNode");
    ASSERT_TRUE(Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash,
                                            kFactoryCreate, 0));
    CEventReceiver* node = placed.holder.Get(0);
    ASSERT_NE(node, nullptr);
    std::vector<std::string> trail;
    for (GagStep step : c.steps) {
      switch (step) {
        // No player is passed along, just zeros: the event id alone decides whether the gag
        // starts.
        case G::kPlayerEnter: placed.holder.SendMessage(kPlayerEnterEvent, 0, 0, 0); break;
        case G::kCharacterEnter: placed.holder.SendMessage(kCharacterEnterEvent, 0, 0, 0); break;
        case G::kEvent49: placed.holder.SendMessage(kGagActionEvent, 0, 0, 0); break;
        case G::kTrigger:
          Message_SendToObject(kTriggerMessage, kGagNodeGroup, nullptr, 0, 0, 0);
          break;
        case G::kStop: Message_SendToObject(kStopMessage, kGagNodeGroup, nullptr, 0, 0, 0); break;
        // Exactly the wait of the middle action, so one such step completes door_gag.
        case G::kTicks: AdvanceTimers(10.0f); break;
        // Given to the receiver directly, since the message object has to arrive whole for its gag
        // hash to be read.
        case G::kStartOther: node->HandleEvent(StartGagMessage(Crc32String("other_gag"))); break;
        case G::kStartUntyped:
          // As a dispatcher passes it on: the id alone, a word that holds no gag.
          Message_SendToObject(kStartGagMessageId, kGagNodeGroup, nullptr, 0, 0, 0x1234);
          break;
      }
      trail.push_back(node->GetName());
    }
    EXPECT_EQ(trail, c.trail);
    EXPECT_EQ(log_.runs, c.runs);
    // A row may end with a wait still pending, as the one for Action 0 does. Releasing the node
    // and stopping the timers keeps a late close out of the next row's log.
    Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash, kFactoryRelease, 0);
    StopAllTimers();
  }
}

TEST_F(GagActionNodeTest, AGagThatReplaysItselfStopsAtTheNestingBound) {
  Placed placed("looping", "GagActionNode");
  ASSERT_TRUE(Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash,
                                          kFactoryCreate, 0));
  // One event is enough, as each replay starts the next from within.
  placed.holder.SendMessage(kPlayerEnterEvent, 0, 0, 0);
  // The entry's start and fifteen replays nest; the sixteenth replay's start is refused.
  EXPECT_EQ(log_.runs.size(), static_cast<std::size_t>(kGagStartDepthLimit));
  // The depth is asked for without naming a node, so it is shared. It has to come back to 0 as the
  // nested starts return, or later gags would have less room under the bound.
  EXPECT_EQ(GagNode_StartDepth(), 0);
  auto* node = static_cast<GagActionNode*>(GagActionNode::FromComponent(placed.holder.Get(0)));
  // No gag stays attached to the node once the nested starts have returned.
  EXPECT_EQ(node->m_pGag, nullptr);
  Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash, kFactoryRelease, 0);
}

// kStartDoor names the same gag that the entities' models name, which matters for the last row's
// log.
enum class EntityStep { kInit, kTrigger, kStop, kTicks, kStartDoor, kStartUntyped };

struct GagEntityCase {
  const char* what;
  const char* instance;
  std::vector<EntityStep> steps;
  std::vector<std::string> trail;
  std::vector<std::string> runs;
  // Whether the entity is visible at the end; a gag that is finished or stopped does not hide it
  // again.
  bool shown;
};

// The entity plays the gag its model names when it shows ("door_gag" for the bare names).
TEST_F(GagActionNodeTest, TheScriptedEntityShowsThenPlaysItsGags) {
  using E = EntityStep;
  // Reserved before the first entity is made, flushed after each row and freed once the last one
  // is released.
  SceneRoot::ReserveOperations();
  // The last row logs open and wait twice from one typed message: the entity shows, which plays
  // its model's gag, and also plays the gag named, here the same one. The bare id before it left
  // the entity Inactive. The delayed row is Active yet has logged nothing, so Active does not mean
  // shown.
  const GagEntityCase cases[] = {
      {"an enabled entity without delay shows at once and plays its gag", "shown",
       {E::kInit, E::kTicks}, {"Active", "Inactive"}, {"open", "wait", "close"}, true},
      {"a delay holds the entity hidden until it is over", "delayed",
       {E::kInit, E::kTicks}, {"Active", "Active"}, {}, false},
      {"an inactive entity shows when triggered; a one shot is Done at its gag's end",
       "sleeping", {E::kInit, E::kTrigger, E::kTicks, E::kTrigger},
       {"Inactive", "Active", "Done", "Done"}, {"open", "wait", "close"}, true},
      {"a repeating entity goes back to Inactive at its gag's end", "repeating",
       {E::kTrigger, E::kTicks}, {"Active", "Inactive"}, {"open", "wait", "close"}, true},
      {"a stop drops the gag's wait", "repeating", {E::kTrigger, E::kStop, E::kTicks},
       {"Active", "Inactive", "Inactive"}, {"open", "wait"}, true},
      {"the typed start message starts the gag it names, the id alone nothing", "sleeping",
       {E::kStartUntyped, E::kStartDoor}, {"Inactive", "Active"}, {"open", "wait", "open", "wait"},
       true},
  };
  for (const GagEntityCase& c : cases) {
    SCOPED_TRACE(c.what);
    log_.runs.clear();
    Placed placed(c.instance, "GagEntityNode");
    ASSERT_TRUE(Node_Factory<GagEntityNode>(&placed.object, kGagEntityNodeTypeHash,
                                            kFactoryCreate, 0));
    auto* node = static_cast<GagEntityNode*>(GagEntityNode::FromComponent(placed.holder.Get(0)));
    ASSERT_NE(node, nullptr);
    // Hidden right after creation, even for the instance named shown; it takes a later step to
    // make it visible.
    EXPECT_TRUE(node->GetEntity().IsHidden());
    std::vector<std::string> trail;
    for (EntityStep step : c.steps) {
      switch (step) {
        case E::kInit: placed.holder.SendMessage(kInitialiseEvent, 0, 0, 0); break;
        case E::kTrigger: Message_SendToObject(kTriggerMessage, 901, nullptr, 0, 0, 0); break;
        case E::kStop: Message_SendToObject(kStopMessage, 901, nullptr, 0, 0, 0); break;
        case E::kTicks: AdvanceTimers(10.0f); break;
        case E::kStartDoor:
          placed.holder.Get(0)->HandleEvent(StartGagMessage(Crc32String("door_gag")));
          break;
        case E::kStartUntyped:
          Message_SendToObject(kStartGagMessageId, 901, nullptr, 0, 0, 0x1234);
          break;
      }
      // Here node is the entity itself, so the state name is asked of its receiver; the action
      // node test holds the receiver directly.
      trail.push_back(node->GetReceiver().GetName());
    }
    EXPECT_EQ(trail, c.trail);
    EXPECT_EQ(log_.runs, c.runs);
    EXPECT_EQ(!node->GetEntity().IsHidden(), c.shown);
    Node_Factory<GagEntityNode>(&placed.object, kGagEntityNodeTypeHash, kFactoryRelease, 0);
    // Comes after the release, so operations still queued at that point are dealt with before the
    // row's Placed goes.
    SceneRoot::FlushSceneOps();
    StopAllTimers();
  }
  SceneRoot::FreeOperations();
}

}  // namespace
