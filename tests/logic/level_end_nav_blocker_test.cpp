// The level's end, off-line and hosted, and the navigation blockers: the states each event
// leaves, the level end or round end asked for, and the boxes closed to the AI.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "logic/level_end_node.h"
#include "logic/logic_fixture.h"
#include "logic/mp_game_mode.h"
#include "logic/nav_blocker_node.h"
#include "logic/node_services_fake.h"

namespace {

using logic_fixture::Placed;

// Runs LevelEndNode and NavBlockerNode on instances of one small JSON database and compares the
// state names and the calls that reach the recording services. The level-end test walks a table of
// event sequences, sending low ids straight through the holder and the rest to the node's group.
// The two blocker tests trigger nodes by group id and read the boxes that arrive in
// services_.closed. The fakes are fixture members installed as global services in SetUp, so the
// nodes are made after that and released in the test body, before TearDown removes the services
// again.
const char* const kEndBlockDatabase = R"({"classes": [
  {"name": "LevelEndNode", "properties": [
    {"name": "Group", "type": 6}, {"name": "#45569aed", "type": 3},
    {"name": "#bf0639c6", "type": 3}]},
  {"name": "NavBlockerNode", "properties": [
    {"name": "Group", "type": 6}, {"name": "#3543808e", "type": 3},
    {"name": "#055e59c6", "type": 3}, {"name": "#3cd06b6c", "type": 4},
    {"name": "#c5af0932", "type": 4}, {"name": "#5a5fc396", "type": 4},
    {"name": "#d184e98f", "type": 4}, {"name": "#a683d919", "type": 4},
    {"name": "#3f8a88a3", "type": 4}]}],
 "instances": [
  {"name": "end", "class": "LevelEndNode", "values": {"Group": [700], "#bf0639c6": 1}},
  {"name": "held", "class": "LevelEndNode", "values": {"Group": [700], "#45569aed": 1}},
  {"name": "ball", "class": "NavBlockerNode", "transform": [1,0,0, 0,1,0, 0,0,1, 10,20,30],
   "values": {"Group": [800], "#055e59c6": 0, "#3cd06b6c": 2.0}},
  {"name": "pill", "class": "NavBlockerNode", "transform": [1,0,0, 0,1,0, 0,0,1, 0,0,0],
   "values": {"Group": [801], "#055e59c6": 1, "#3cd06b6c": 1.0, "#c5af0932": -1.0,
              "#5a5fc396": 4.0}},
  {"name": "squat", "class": "NavBlockerNode", "transform": [1,0,0, 0,1,0, 0,0,1, 0,0,0],
   "values": {"Group": [802], "#055e59c6": 1, "#3cd06b6c": 2.0, "#c5af0932": 0.0,
              "#5a5fc396": 1.0}},
  {"name": "crate", "class": "NavBlockerNode", "transform": [0,1,0, -1,0,0, 0,0,1, 5,0,0],
   "values": {"Group": [803], "#055e59c6": 2, "#d184e98f": -1.0, "#a683d919": 3.0,
              "#3f8a88a3": 0.5}},
  {"name": "odd", "class": "NavBlockerNode",
   "values": {"Group": [804], "#055e59c6": 9, "#3cd06b6c": 2.0}},
  {"name": "nan", "class": "NavBlockerNode",
   "values": {"Group": [805], "#055e59c6": 0, "#3cd06b6c": NaN}},
  {"name": "awake", "class": "NavBlockerNode",
   "values": {"Group": [806], "#3543808e": 1, "#055e59c6": 0, "#3cd06b6c": 1.0}}]})";

struct NavBox {
  RQ::Vector3 min, max;
};

// Adds the boxes to what the base class already records. They are kept in call order and not
// merged, so the size of closed is the number of calls.
class ClosingServices : public node_fake::RecordingNodeServices {
 public:
  void CloseNavRegions(const RQ::Vector3& min, const RQ::Vector3& max) override {
    closed.push_back({min, max});
  }
  std::vector<NavBox> closed;
};

class EndAndBlockTest : public logic_fixture::LogicTest {
 protected:
  // The block is generated once for the suite; the base SetUp then loads a fresh copy of it before
  // each test.
  static void SetUpTestSuite() { Generate(kEndBlockDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetGameModeServices(&scene_);
    SetLevelNodeServices(&services_);
  }
  void TearDown() override {
    // The services live inside this fixture object, which is destroyed after its test. Without the
    // two null calls the global pointers would dangle into the next test.
    SetLevelNodeServices(nullptr);
    SetGameModeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  template <typename Node>
  static CEventReceiver* Make(Placed& placed, uint32_t typeHash) {
    // A failed create is noted but does not stop the test, which is why the callers assert on the
    // returned pointer. The component is read back from slot 0, so a placed object carries one
    // node at a time here.
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, typeHash, kFactoryCreate, 0));
    return placed.holder.Get(0);
  }
  template <typename Node>
  static void Unmake(Placed& placed, uint32_t typeHash) {
    // Goes through the placed object, so it has to run while that object is still in scope.
    Node_Factory<Node>(&placed.object, typeHash, kFactoryRelease, 0);
  }
  node_fake::Scene scene_;
  ClosingServices services_;
};

// One sequence of events on a newly made node. The trail holds one state name per event, read
// right after it; levelEnds and roundEnds are totals for the whole sequence.
struct EndCase {
  const char* what;
  const char* instance;
  bool networked;
  std::vector<uint32_t> events;  // below 0x100 an object event, else a message to its group
  std::vector<std::string> trail;
  int32_t levelEnds;
  int32_t roundEnds;
};

TEST_F(EndAndBlockTest, TheLevelEndWaitsThenEndsTheLevelOrTheRoundOnce) {
  // The first case sends three events that could each end the level, yet expects one level end:
  // once in EndLevel, the node does not ask again. The fourth shows the hold: arrival and EndLevel
  // leave it Inactive, the trigger moves it to Wait, and the next arrival gives EndLevel.
  const EndCase cases[] = {
      {"a player's arrival ends the level off-line", "end", false,
       {kPlayerEnterEvent, kPlayerEnterEvent, kEndLevelMessage},
       {"EndLevel", "EndLevel", "EndLevel"}, 1, 0},
      {"EndLevel does it too", "end", false, {kEndLevelMessage}, {"EndLevel"}, 1, 0},
      {"hosted, the match's round end runs instead", "end", true, {kPlayerEnterEvent},
       {"EndLevel"}, 0, 1},
      {"held back, it waits for TriggerMessage", "held", false,
       {kPlayerEnterEvent, kEndLevelMessage, kTriggerMessage, kPlayerEnterEvent},
       {"Inactive", "Inactive", "Wait", "EndLevel"}, 1, 0},
      {"held back, StartEvent wakes it as well", "held", false, {kStartEvent, kEndLevelMessage},
       {"Wait", "EndLevel"}, 1, 0},
      {"KillMessage ends it for good", "end", false, {kKillMessage, kPlayerEnterEvent},
       {"Complete", "Complete"}, 0, 0},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning a new value empties the records of the case before while the object stays at the
    // same address, so the pointer installed in SetUp remains valid.
    services_ = ClosingServices();
    services_.networked = c.networked;
    scene_.roundEnds.clear();
    Placed placed(c.instance, "LevelEndNode");
    CEventReceiver* node = Make<LevelEndNode>(placed, kLevelEndTypeHash);
    ASSERT_NE(node, nullptr);
    std::vector<std::string> trail;
    for (uint32_t id : c.events) {
      if (id < 0x100) {
        placed.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0);
      } else {
        // Both instances list group 700, but one of them is placed at a time, so the message
        // reaches just the node under test.
        Message_SendToObject(id, 700, nullptr, 0, 0, 0);
      }
      trail.push_back(node->GetName());
    }
    EXPECT_EQ(trail, c.trail);
    EXPECT_EQ(static_cast<int32_t>(services_.levelEnded.size()), c.levelEnds);
    EXPECT_EQ(static_cast<int32_t>(scene_.roundEnds.size()), c.roundEnds);
    if (c.levelEnds > 0) {
      // The recorded result follows #bf0639c6: true for "end", which sets it to 1, and false for
      // "held", which leaves it out. Comparing whole vectors also checks that exactly one result
      // was recorded.
      EXPECT_EQ(services_.levelResults, std::vector<bool>{std::string(c.instance) == "end"});
      EXPECT_TRUE(services_.levelEnded[0]);
    }
    if (c.roundEnds > 0) {
      EXPECT_EQ(scene_.roundEnds[0].first, kGameModeTeamNone);
      EXPECT_FLOAT_EQ(scene_.roundEnds[0].second, kGameModeRoundEndDelayTicks);
    }
    Unmake<LevelEndNode>(placed, kLevelEndTypeHash);
  }
}

// The corners are compared only when blocks is true, so the cases that close nothing leave them
// empty.
struct BoundsCase {
  const char* instance;
  bool blocks;
  RQ::Vector3 min, max;
};

TEST_F(EndAndBlockTest, EachShapeClosesItsWorldBounds) {
  // The ball has its centre at 10, 20, 30 and radius 2, which gives 8 to 12 on x. The squat shape
  // has radius 2 on a span from 0 to 1, so its middle 0.5 gives -1.5 to 2.5 on z. The crate's
  // first extent is -1, yet its box still runs from -1 to 1 on y: the sign is dropped and min
  // stays below max.
  const BoundsCase cases[] = {
      {"ball", true, {8.0f, 18.0f, 28.0f}, {12.0f, 22.0f, 32.0f}},
      // The segment from 0 to 3 with radius 1 spans -1 to 4.
      {"pill", true, {-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 4.0f}},
      // Shorter than its diameter: a ball at the middle of the span.
      {"squat", true, {-2.0f, -2.0f, -1.5f}, {2.0f, 2.0f, 2.5f}},
      // Turned a quarter: 1 along y, 3 along x.
      {"crate", true, {2.0f, -1.0f, -0.5f}, {8.0f, 1.0f, 0.5f}},
      {"odd", false, {}, {}},
      {"nan", false, {}, {}},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.instance);
    services_.closed.clear();
    Placed placed(c.instance, "NavBlockerNode");
    CEventReceiver* node = Make<NavBlockerNode>(placed, kNavBlockerTypeHash);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->GetName(), "Inactive");
    // The group comes from the instance itself, so a new row in the table needs no second list of
    // ids.
    const uint32_t group = placed.entry.GetListProperty("Group")->ids[0];
    Message_SendToObject(kTriggerMessage, group, nullptr, 0, 0, 0);
    // The state changes even when no box follows: "odd", with shape 9, and "nan", with a radius
    // that is not a number, become Active and close nothing.
    EXPECT_STREQ(node->GetName(), "Active");
    // Has to be an ASSERT, because closed[0] is read below.
    ASSERT_EQ(services_.closed.size(), c.blocks ? 1u : 0u);
    if (c.blocks) {
      const NavBox& box = services_.closed[0];
      EXPECT_NEAR(box.min.x, c.min.x, 1e-5f);
      EXPECT_NEAR(box.min.y, c.min.y, 1e-5f);
      EXPECT_NEAR(box.min.z, c.min.z, 1e-5f);
      EXPECT_NEAR(box.max.x, c.max.x, 1e-5f);
      EXPECT_NEAR(box.max.y, c.max.y, 1e-5f);
      EXPECT_NEAR(box.max.z, c.max.z, 1e-5f);
    }
    Unmake<NavBlockerNode>(placed, kNavBlockerTypeHash);
  }
}

TEST_F(EndAndBlockTest, StoppingOneBlockerLetsTheOtherCloseItsRegionsAgain) {
  Placed ball("ball", "NavBlockerNode");
  Placed pill("pill", "NavBlockerNode");
  Placed awake("awake", "NavBlockerNode");
  CEventReceiver* first = Make<NavBlockerNode>(ball, kNavBlockerTypeHash);
  CEventReceiver* second = Make<NavBlockerNode>(pill, kNavBlockerTypeHash);
  // Made active, it blocks nothing until a reset or a trigger reaches it.
  CEventReceiver* third = Make<NavBlockerNode>(awake, kNavBlockerTypeHash);
  EXPECT_STREQ(third->GetName(), "Active");
  EXPECT_TRUE(services_.closed.empty());
  Message_SendToObject(kTriggerMessage, 800, nullptr, 0, 0, 0);
  Message_SendToObject(kTriggerMessage, 801, nullptr, 0, 0, 0);
  // Two triggers give two boxes. The third node stands under group 806, so neither trigger reached
  // it.
  ASSERT_EQ(services_.closed.size(), 2u);
  // Emptied here so that the next count covers just the calls the stop brings about.
  services_.closed.clear();
  Message_SendToObject(kStopMessage, 800, nullptr, 0, 0, 0);
  EXPECT_STREQ(first->GetName(), "Inactive");
  EXPECT_STREQ(second->GetName(), "Active");
  // The reset reached the two still active; the stopped one stays open.
  ASSERT_EQ(services_.closed.size(), 2u);
  // The ball's box reaches x = 12 and the pill's x = 1, so a bound of 5 tells them apart: a box
  // from the stopped ball would fail.
  for (const NavBox& box : services_.closed) EXPECT_LT(box.max.x, 5.0f);
  // A kill leads to Deaf, whereas the stop above led to Inactive.
  Message_SendToObject(kKillMessage, 801, nullptr, 0, 0, 0);
  EXPECT_STREQ(second->GetName(), "Deaf");
  Unmake<NavBlockerNode>(ball, kNavBlockerTypeHash);
  Unmake<NavBlockerNode>(pill, kNavBlockerTypeHash);
  Unmake<NavBlockerNode>(awake, kNavBlockerTypeHash);
}

}  // namespace
