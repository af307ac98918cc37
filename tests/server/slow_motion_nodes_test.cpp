// Two slow-motion nodes of a level on the server's own clock and its StopEvent to the owner: a
// newer request releases the first node and keeps running, the clock's run-out releases the
// second, a node's Stop ends its own effect, and a node gone while it holds the clock is never
// told anything.

#include <gtest/gtest.h>

#include <memory>

#include "logic/level_node_services.h"
#include "logic/logic_fixture.h"
#include "logic/presentation_nodes.h"
#include "server/match/level_node_install.h"
#include "server/match/mp_game_services.h"
#include "server/match/slow_motion.h"

namespace slow_motion_nodes_test {
namespace {

using logic_fixture::Placed;

// 1 s in, 2 s held, 0.5 s out at 25 %; the second 0.5 s held at 50 %.
const char* const kSlowDatabase = R"({"classes": [
  {"name": "Node", "properties": [{"name": "#42daa93f", "type": 4}, {"name": "#7f29e296", "type": 4},
    {"name": "#9ef51a14", "type": 4}, {"name": "#88eedf25", "type": 4}]}],
 "instances": [
  {"name": "first", "class": "Node", "values": {"#42daa93f": 1.0, "#7f29e296": 2.0,
    "#9ef51a14": 0.5, "#88eedf25": 25.0}},
  {"name": "second", "class": "Node", "values": {"#7f29e296": 0.5, "#88eedf25": 50.0}}]})";

struct SlowNode {
  explicit SlowNode(const char* instance) : placed(instance) {
    EXPECT_TRUE(Node_Factory<SlowMotionNode>(&placed.object, 0, kFactoryCreate, 0));
  }
  ~SlowNode() { Node_Factory<SlowMotionNode>(&placed.object, 0, kFactoryRelease, 0); }
  std::string State() const { return placed.holder.Get(0)->GetName(); }
  void Send(uint32_t id) { placed.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0); }
  Placed placed;
};

class SlowMotionNodesTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kSlowDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetMPGameServices(nullptr);
    CancelSlowMotion();
    SetLevelNodeServices(&ServerLevelNodeServices());
  }
  void TearDown() override {
    CancelSlowMotion();
    SetLevelNodeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  // Frames of one tick until the clock has run out; how many ran.
  static int RunOut(int maxFrames) {
    int frames = 0;
    while (frames < maxFrames && GetSlowMotion().remaining > 0.0f) {
      float delta = 1.0f;
      UpdateSlowMotion(delta);
      ++frames;
    }
    float delta = 1.0f;
    UpdateSlowMotion(delta);  // the frame that finds it over
    return frames;
  }
};

TEST_F(SlowMotionNodesTest, ANewerRequestReleasesTheFirstNodeAndTheRunOutTheSecond) {
  SlowNode first("first");
  SlowNode second("second");
  first.Send(kTriggerMessage);
  EXPECT_EQ(first.State(), "Active");
  EXPECT_EQ(GetSlowMotion().owner, &first.placed.object);
  EXPECT_FLOAT_EQ(GetSlowMotion().scale, 0.25f);
  EXPECT_FLOAT_EQ(GetSlowMotion().remaining, 3.5f * kNodeTicksPerSecond);

  second.Send(kTriggerMessage);
  EXPECT_EQ(first.State(), "Inactive") << "told StopEvent when replaced";
  EXPECT_EQ(second.State(), "Active");
  EXPECT_EQ(GetSlowMotion().owner, &second.placed.object);
  EXPECT_FLOAT_EQ(GetSlowMotion().scale, 0.5f) << "the released node leaves the newer request";
  EXPECT_FLOAT_EQ(GetSlowMotion().remaining, 0.5f * kNodeTicksPerSecond);

  float delta = 2.0f;
  UpdateSlowMotion(delta);
  EXPECT_FLOAT_EQ(delta, 1.0f) << "the hold runs at half speed";
  EXPECT_EQ(RunOut(100), 28) << "the unscaled frames count off";
  EXPECT_EQ(second.State(), "Inactive") << "the run-out tells its owner";
  EXPECT_EQ(GetSlowMotion().owner, nullptr);
  EXPECT_FLOAT_EQ(GetSlowMotion().factor, 1.0f);

  // Triggered again, its own Stop ends the effect at once.
  first.Send(kTriggerMessage);
  EXPECT_GT(GetSlowMotion().remaining, 0.0f);
  first.Send(kStopMessage);
  EXPECT_EQ(first.State(), "Inactive");
  EXPECT_FLOAT_EQ(GetSlowMotion().remaining, 0.0f);
  EXPECT_EQ(GetSlowMotion().owner, nullptr);
  delta = 2.0f;
  UpdateSlowMotion(delta);
  EXPECT_FLOAT_EQ(delta, 2.0f);
}

TEST_F(SlowMotionNodesTest, ANodeGoneWhileHoldingTheClockIsNeverToldAnything) {
  auto node = std::make_unique<SlowNode>("first");
  node->Send(kTriggerMessage);
  ASSERT_EQ(GetSlowMotion().owner, &node->placed.object);
  node.reset();
  EXPECT_EQ(GetSlowMotion().owner, nullptr);
  EXPECT_GT(GetSlowMotion().remaining, 0.0f) << "the effect itself runs on";
  // Any message to the freed holder would be a use after free.
  EXPECT_GT(RunOut(1000), 0);
  EXPECT_FLOAT_EQ(GetSlowMotion().factor, 1.0f);
}

}  // namespace
}  // namespace slow_motion_nodes_test
