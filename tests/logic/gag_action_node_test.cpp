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

namespace {

using logic_fixture::Placed;

constexpr uint32_t kGagNodeGroup = 900;

const char* const kGagNodeDatabase = R"({"classes": [
  {"name": "GagActionNode", "properties": [
    {"name": "Group", "type": 6}, {"name": "#a4458b81", "type": 2},
    {"name": "#c7496193", "type": 3}, {"name": "#6672b460", "type": 3},
    {"name": "Action", "type": 3}]}],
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
   "values": {"Group": [900], "#a4458b81": "loop_gag", "Action": 2}}]})";

// Notes each run; the middle one of "door_gag" waits ten ticks.
struct GagLog {
  std::vector<std::string> runs;
};
GagLog* gGagLog = nullptr;

class NotingAction final : public CGagAction {
 public:
  NotingAction(const char* name, float wait) : name_(name), wait_(wait) {}
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    if (gGagLog != nullptr) gGagLog->runs.push_back(name_);
    if (wait_ > 0.0f) {
      *continueFlag = false;
      entity->Wait(wait_);
    }
  }

 private:
  const char* name_;
  float wait_;
};

// Hands its own entity the start of the gag it is part of: a gag that replays itself.
class ReplayAction final : public CGagAction {
 public:
  void Run(CScriptEntity* entity, bool*) override {
    if (gGagLog != nullptr) gGagLog->runs.push_back("replay");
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
    GagRegistry_AddAction(new NotingAction("open", 0.0f), "door_gag", 0);
    GagRegistry_AddAction(new NotingAction("wait", 10.0f), "door_gag", 1);
    GagRegistry_AddAction(new NotingAction("close", 0.0f), "door_gag", 2);
    GagRegistry_AddAction(new NotingAction("other", 0.0f), "other_gag", 0);
    GagRegistry_AddAction(new ReplayAction(), "loop_gag", 0);
    gGagLog = &log_;
  }
  void TearDown() override {
    gGagLog = nullptr;
    GagRegistry_Destroy();
    logic_fixture::LogicTest::TearDown();
  }
  GagLog log_;
};

enum class GagStep { kPlayerEnter, kCharacterEnter, kEvent49, kTrigger, kStop, kTicks,
                     kStartOther, kStartUntyped };

struct GagNodeCase {
  const char* what;
  const char* instance;
  std::vector<GagStep> steps;
  std::vector<std::string> trail;
  std::vector<std::string> runs;
};

TEST_F(GagActionNodeTest, FollowsItsTableForEachConfiguration) {
  using G = GagStep;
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
        case G::kPlayerEnter: placed.holder.SendMessage(kPlayerEnterEvent, 0, 0, 0); break;
        case G::kCharacterEnter: placed.holder.SendMessage(kCharacterEnterEvent, 0, 0, 0); break;
        case G::kEvent49: placed.holder.SendMessage(kGagActionEvent, 0, 0, 0); break;
        case G::kTrigger:
          Message_SendToObject(kTriggerMessage, kGagNodeGroup, nullptr, 0, 0, 0);
          break;
        case G::kStop: Message_SendToObject(kStopMessage, kGagNodeGroup, nullptr, 0, 0, 0); break;
        case G::kTicks: AdvanceTimers(10.0f); break;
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
    Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash, kFactoryRelease, 0);
    StopAllTimers();
  }
}

TEST_F(GagActionNodeTest, AGagThatReplaysItselfStopsAtTheNestingBound) {
  Placed placed("looping", "GagActionNode");
  ASSERT_TRUE(Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash,
                                          kFactoryCreate, 0));
  placed.holder.SendMessage(kPlayerEnterEvent, 0, 0, 0);
  // The entry's start and fifteen replays nest; the sixteenth replay's start is refused.
  EXPECT_EQ(log_.runs.size(), static_cast<std::size_t>(kGagStartDepthLimit));
  EXPECT_EQ(GagNode_StartDepth(), 0);
  auto* node = static_cast<GagActionNode*>(GagActionNode::FromComponent(placed.holder.Get(0)));
  EXPECT_EQ(node->m_pGag, nullptr);
  Node_Factory<GagActionNode>(&placed.object, kGagActionNodeTypeHash, kFactoryRelease, 0);
}

}  // namespace
