// The message timer, the counter and the dispatcher as their level data configures them: for
// each (properties, messages), the trail of states after each step and what their targets and
// groups heard, on the real timer list with the ticks given by the test.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "logic/counter_node.h"
#include "logic/dispatcher_node.h"
#include "logic/game_mode_services.h"
#include "logic/logic_fixture.h"
#include "logic/message_timer_node.h"
#include "object/entity/event_timer.h"
#include "object/entity/object_message.h"
#include "platform/print.h"
#include "player/avatar.h"

namespace {

using logic_fixture::Placed;

// The records below repeat these groups as plain decimals, and nothing else ties the two together,
// so a change has to be made in both places. The record once, for example, sits in group 300 and
// sends to 500; a listener on another number would hear nothing and its case would fail.
constexpr uint32_t kNodeGroup = 300;
constexpr uint32_t kRelayedGroup = 301;
constexpr uint32_t kHeardGroup = 500;
// The restart test runs between this group and kRelayedGroup: the timer zero_loop sits in 301 and
// sends to 700, while relay sits in 700 and sends to 301, which closes the circle.
constexpr uint32_t kLoopHeardGroup = 700;
constexpr uint32_t kCounterGroup = 400;
constexpr uint32_t kCounterTargets = 600;
constexpr uint32_t kDispatcherGroup = 800;
constexpr uint32_t kDispatcherTargets = 900;
constexpr uint32_t kPing = 810, kPong = 820;
// Message ids in hexadecimal here, in decimal in the records: 0xD1 is 209, 0xD2 is 210, 0xD3 is
// 211, 0xC1 is 193, 0xE1 is 225 and 0xE2 is 226. The inputs 0xF1 to 0xF4 below are 241 to 244.
constexpr uint32_t kD1 = 0xD1, kD2 = 0xD2, kD3 = 0xD3, kC1 = 0xC1, kE1 = 0xE1, kE2 = 0xE2;
constexpr uint32_t kF1 = 0xF1, kF2 = 0xF2, kF3 = 0xF3, kF4 = 0xF4;

// The three node classes by their property hashes (tools/datagen/level_logic.py names them).
const char* const kArithmeticDatabase = R"({"classes": [
  {"name": "Timer", "properties": [
    {"name": "Group", "type": 6}, {"name": "#77d103f9", "type": 3}, {"name": "#affbb6f6", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#6672b460", "type": 3},
    {"name": "#82196e4e", "type": 3}, {"name": "#a2456844", "type": 3},
    {"name": "#34a6ba8a", "type": 6}, {"name": "#42d59805", "type": 6}]},
  {"name": "Counter", "properties": [
    {"name": "Group", "type": 6}, {"name": "#52b9821b", "type": 3}, {"name": "#affbb6f6", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#8c0360fb", "type": 6},
    {"name": "#e3eb9ccd", "type": 6}]},
  {"name": "Dispatcher", "properties": [
    {"name": "Group", "type": 6}, {"name": "#3543808e", "type": 3}, {"name": "#ca878b73", "type": 6},
    {"name": "#697377ce", "type": 6}, {"name": "#01ea1752", "type": 6}]}],
 "instances": [
  {"name": "once", "class": "Timer", "values": {"Group": [300], "#77d103f9": 2,
    "#34a6ba8a": [209, 210], "#42d59805": [500]}},
  {"name": "repeats", "class": "Timer", "values": {"Group": [300], "#77d103f9": 1,
    "#affbb6f6": 2, "#34a6ba8a": [209], "#42d59805": [500]}},
  {"name": "oneshot", "class": "Timer", "values": {"Group": [300], "#77d103f9": 1,
    "#6672b460": 1, "#34a6ba8a": [209], "#42d59805": [500]}},
  {"name": "enabled", "class": "Timer", "values": {"Group": [300], "#77d103f9": 1,
    "#3543808e": 1, "#34a6ba8a": [209], "#42d59805": [500]}},
  {"name": "long", "class": "Timer", "values": {"Group": [300], "#77d103f9": 10,
    "#34a6ba8a": [209], "#42d59805": [500]}},
  {"name": "zero", "class": "Timer", "values": {"Group": [300], "#77d103f9": 0,
    "#affbb6f6": 100000, "#34a6ba8a": [209], "#42d59805": [500]}},
  {"name": "zero_once", "class": "Timer", "values": {"Group": [300], "#34a6ba8a": [209],
    "#42d59805": [500]}},
  {"name": "zero_loop", "class": "Timer", "values": {"Group": [301], "#affbb6f6": 1,
    "#34a6ba8a": [211], "#42d59805": [700]}},
  {"name": "hud", "class": "Timer", "values": {"Group": [300], "#77d103f9": 7, "#a2456844": 1}},
  {"name": "scene", "class": "Timer", "values": {"Group": [300], "#77d103f9": 7,
    "#82196e4e": 1, "#a2456844": 1}},
  {"name": "count3", "class": "Counter", "values": {"Group": [400], "#52b9821b": 3,
    "#3543808e": 1, "#8c0360fb": [193], "#e3eb9ccd": [600]}},
  {"name": "count3_keep", "class": "Counter", "values": {"Group": [400], "#52b9821b": 3,
    "#affbb6f6": 1, "#3543808e": 1, "#8c0360fb": [193], "#e3eb9ccd": [600]}},
  {"name": "count3_disabled", "class": "Counter", "values": {"Group": [400], "#52b9821b": 3,
    "#8c0360fb": [193], "#e3eb9ccd": [600]}},
  {"name": "count_down", "class": "Counter", "values": {"Group": [400], "#52b9821b": -1,
    "#affbb6f6": 1, "#3543808e": 1, "#8c0360fb": [193], "#e3eb9ccd": [600]}},
  {"name": "count_far", "class": "Counter", "values": {"Group": [400],
    "#52b9821b": 2147483647, "#affbb6f6": 1, "#3543808e": 1, "#8c0360fb": [193],
    "#e3eb9ccd": [600]}},
  {"name": "dispatcher", "class": "Dispatcher", "values": {"Group": [800],
    "#ca878b73": [241, 242], "#697377ce": [225, 226], "#01ea1752": [900]}},
  {"name": "dispatcher_enabled", "class": "Dispatcher", "values": {"Group": [800],
    "#3543808e": 1, "#ca878b73": [241], "#697377ce": [225], "#01ea1752": [900]}},
  {"name": "dispatcher_zero", "class": "Dispatcher", "values": {"Group": [800],
    "#ca878b73": [241, 0, 242], "#697377ce": [225], "#01ea1752": [900]}},
  {"name": "relay", "class": "Dispatcher", "values": {"Group": [700], "#3543808e": 1,
    "#ca878b73": [211], "#697377ce": [2261839639], "#01ea1752": [301]}},
  {"name": "ping", "class": "Dispatcher", "values": {"Group": [810], "#3543808e": 1,
    "#ca878b73": [243], "#697377ce": [244], "#01ea1752": [820]}},
  {"name": "pong", "class": "Dispatcher", "values": {"Group": [820], "#3543808e": 1,
    "#ca878b73": [244], "#697377ce": [243], "#01ea1752": [810]}}]})";

// What a group heard: each message's id and the amount it carried (-1 for none).
class Listener : public CEventReceiver {
 public:
  // The group has to be stored before the subscription, because GetSubscriptionId answers with
  // group_. The initialiser list does that, and the two vectors are already constructed by the
  // time the body runs.
  explicit Listener(uint32_t group) : group_(group) { SubscribeEvent(this); }
  ~Listener() override { UnsubscribeAll(this); }
  void HandleEvent(const CMessage& message) override {
    const CObjectMessage* m = message.GetObjectMessage();
    ids.push_back(message.GetTypeId());
    // One entry goes into each vector per message, so ids[i] and amounts[i] belong together. A
    // carried amount of -1 would look the same as none, so a test that cares about the difference
    // needs another value.
    amounts.push_back(m != nullptr && m->HasAmount() ? m->Amount() : -1);
  }
  int32_t GetSubscriptionCount() const override { return 1; }
  uint32_t GetSubscriptionId(int32_t) const override { return group_; }
  // The ids it heard among those given (the test's own sends left out).
  std::vector<uint32_t> Of(const std::vector<uint32_t>& wanted) const {
    // The result keeps the order of hearing, not the order of the wanted list: after hearing 0xD1,
    // 0xE1, 0xD2, asking for {0xD2, 0xD1} gives 0xD1, 0xD2. Repeats are kept, which lets the cases
    // count sends. An id listed twice in wanted would be returned twice for each hearing.
    std::vector<uint32_t> out;
    for (uint32_t id : ids) {
      for (uint32_t w : wanted) {
        if (id == w) out.push_back(id);
      }
    }
    return out;
  }
  std::vector<uint32_t> ids;
  std::vector<int32_t> amounts;

 private:
  uint32_t group_;
};

// A step of a case: a message to the node's group (with an amount or none), an engine event
// to its holder, the level's start, or timer ticks.
struct Step {
  // The helpers below fill a Step by position, so the order of the members matters: kind, id,
  // amount, hasAmount, ticks. A new member belongs at the end, or Ticks and SendAmount would put
  // their values into the wrong fields.
  enum Kind { kMessage, kEvent, kLevelStart, kTicks } kind;
  uint32_t id = 0;
  int32_t amount = 0;
  bool hasAmount = false;
  float ticks = 0.0f;
};
Step Send(uint32_t id) { return {Step::kMessage, id}; }
// hasAmount is separate from amount because a message without an amount means something else than
// one with 0: an AddTime without one adds a second.
Step SendAmount(uint32_t id, int32_t amount) { return {Step::kMessage, id, amount, true}; }
Step Event(uint32_t id) { return {Step::kEvent, id}; }
Step LevelStart() { return {Step::kLevelStart}; }
Step Ticks(float ticks) { return {Step::kTicks, 0, 0, false, ticks}; }
const Step kInit = Event(kInitialiseEvent);

struct NodeCase {
  const char* what;
  const char* instance;
  std::vector<Step> steps;
  // The node's state name after each step, so it needs as many entries as steps, including steps
  // that change nothing. Check compares the two vectors whole, and a missing entry fails the case.
  std::vector<std::string> trail;
  std::vector<uint32_t> heard;  // by the node's targets, in order
};

// The scene's first player, whose HUD countdown is noted, and what was queued into the scene.
class HudPlayer final : public CAvatar {
 public:
  // Records each value the node shows, in order. The 0 that a stop sends to hide the countdown
  // lands here like any other value, so the expected lists contain it.
  void SetHudTimer(float seconds) override { hud.push_back(seconds); }
  std::vector<float> hud;
};
class NodeScene : public GameModeServices {
 public:
  int32_t ScenePlayerCount() override { return players; }
  // Slot 0 answers even while players is 0. The case without a player therefore passes only if the
  // node goes by ScenePlayerCount before it touches the HUD.
  CGameObject* ScenePlayer(int32_t slot) override { return slot == 0 ? &player : nullptr; }
  void QueueIntoScene(CGameObject* object) override { queued.push_back(object); }
  int32_t players = 0;
  HudPlayer player;
  // Plain pointers, not owned. They point into a node that its test releases, so they may be
  // compared while that node lives and have to be cleared before the next case.
  std::vector<CGameObject*> queued;
};

class ArithmeticNodesTest : public logic_fixture::LogicTest {
 protected:
  // Runs once for the whole suite: the tests share one generated database and each places its own
  // objects from it by instance name.
  static void SetUpTestSuite() { Generate(kArithmeticDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetGameModeServices(&scene_);
  }
  void TearDown() override {
    // The services are taken back before the base class tears down. scene_ is a member of this
    // fixture and dies with it, so a pointer left behind would dangle for whatever asks for the
    // services next.
    SetGameModeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }

  template <typename Node>
  static CEventReceiver* Make(Placed& placed, uint32_t typeHash) {
    // EXPECT_TRUE and not ASSERT_TRUE, since the latter returns without a value and this function
    // has to return one. A failed creation therefore runs on to Get(0), and Check tests the result
    // for null. Get(0) takes the object's first component, which is the node just created.
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, typeHash, kFactoryCreate, 0));
    return placed.holder.Get(0);
  }
  template <typename Node>
  static void Unmake(Placed& placed, uint32_t typeHash) {
    Node_Factory<Node>(&placed.object, typeHash, kFactoryRelease, 0);
  }
  static void Run(const Step& step, Placed& placed, uint32_t group) {
    // The three ways in differ. A message goes to the group and reaches whoever subscribes to it,
    // listeners of the test included; an engine event goes straight to this object's holder; the
    // level's start is sent with group 0. The group argument matters for messages alone, which is
    // why some tests pass 0 with kInit.
    switch (step.kind) {
      case Step::kMessage:
        if (step.hasAmount) {
          Message_SendAmountToObject(step.id, group, nullptr, step.amount);
        } else {
          Message_SendToObject(step.id, group, nullptr, 0, 0, 0);
        }
        break;
      case Step::kEvent:
        placed.holder.SendMessage(static_cast<int32_t>(step.id), 0, 0, 0);
        break;
      case Step::kLevelStart:
        Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
        break;
      case Step::kTicks:
        AdvanceTimers(step.ticks);
        break;
    }
  }
  // The case's trail and what its targets heard.
  template <typename Node>
  void Check(const NodeCase& c, const char* className, uint32_t typeHash, uint32_t group,
             uint32_t targets, const std::vector<uint32_t>& ids) {
    SCOPED_TRACE(c.what);
    // The listener is subscribed before the node exists, so that a send during the node's creation
    // would be heard too.
    Listener heard(targets);
    Placed placed(c.instance, className);
    CEventReceiver* node = Make<Node>(placed, typeHash);
    // In a function that returns void this leaves Check alone. The caller's loop goes on with the
    // next case, and the trace above names the one that failed.
    ASSERT_NE(node, nullptr);
    std::vector<std::string> trail;
    for (const Step& step : c.steps) {
      Run(step, placed, group);
      // The state is read right after the step, with no pass in between, so the trail also proves
      // that a message takes effect before its send returns.
      trail.push_back(node->GetName());
    }
    EXPECT_EQ(trail, c.trail);
    // Only the ids given count here. What else the target group may hear is dropped before the
    // comparison.
    EXPECT_EQ(heard.Of(ids), c.heard);
    Unmake<Node>(placed, typeHash);
    // A case may end with a countdown still pending. Clearing the list keeps it from expiring into
    // a later case, whose ticks run on the same timer list.
    StopAllTimers();
  }

  NodeScene scene_;
};

MessageTimerNode* TimerOf(CEventReceiver* node) {
  // Goes from the component back to its state machine entity and from there to the owner. The last
  // cast is unchecked, so the receiver has to come from Make<MessageTimerNode>; a counter or
  // dispatcher passed here would be undefined behaviour.
  return static_cast<MessageTimerNode*>(
      CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(node)));
}
CounterNode* CounterOf(CEventReceiver* node) {
  return static_cast<CounterNode*>(
      CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(node)));
}

TEST_F(ArithmeticNodesTest, TheTimerFollowsItsTable) {
  // The tick counts in the cases sit just below and just above a limit. Two seconds are 119.88
  // ticks, so 119 leaves the timer running and 120 ends it. After 5 of 10 seconds 299.7 ticks
  // remain: 299 and 1 more. With 3 seconds added it is 479.52, hence 479 and 1, and the full
  // length is 599.4, hence 599 and 1.
  const float kOne = 59.94f;  // ticks a second
  // In the repeats case three countdowns send 0xD1 three times, and the second start sends it once
  // more and stops, because the count is already past its 2 repeats: four in all. In the case with
  // two pauses 60 of 119.88 ticks are used before the second one, so 59.88 remain and the 500
  // ticks spent paused do not count.
  const NodeCase cases[] = {
      {"configured only at InitialiseEvent", "once",
       {Send(kTimerStartMessage), kInit, Send(kTimerStartMessage), Ticks(119.0f), Ticks(1.0f)},
       {"Uninitialized", "Stopped", "Started", "Started", "Stopped"}, {kD1, kD2}},
      {"repeats 2 send three times, the last then TimerDone; the count never resets", "repeats",
       {kInit, Send(kTimerStartMessage), Ticks(kOne), Ticks(kOne), Ticks(kOne),
        Send(kTimerStartMessage), Ticks(kOne)},
       {"Stopped", "Started", "Started", "Started", "Stopped", "Started", "Stopped"},
       {kD1, kD1, kD1, kD1}},
      {"a one shot goes deaf", "oneshot",
       {kInit, Send(kTimerStartMessage), Ticks(kOne), Send(kTimerStartMessage), Ticks(kOne)},
       {"Stopped", "Started", "Deaf", "Deaf", "Deaf"}, {kD1}},
      {"starts enabled: started at InitialiseEvent", "enabled",
       {kInit, Ticks(kOne)}, {"Started", "Stopped"}, {kD1}},
      {"Pause, then Resume with the time left", "long",
       {kInit, Send(kTimerStartMessage), Ticks(5 * kOne), Send(kTimerPauseMessage), Ticks(1000.0f),
        Send(kTimerResumeMessage), Ticks(299.0f), Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Started", "Started", "Started", "Started", "Stopped"},
       {kD1}},
      {"Pause, AddTime 3 and Resume: 3 s more", "long",
       {kInit, Send(kTimerStartMessage), Ticks(5 * kOne), Send(kTimerPauseMessage),
        SendAmount(kTimerAddTimeMessage, 3), Send(kTimerResumeMessage), Ticks(479.0f),
        Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Started", "Started", "Started", "Started", "Stopped"},
       {kD1}},
      {"AddTime without amount adds a second", "long",
       {kInit, Send(kTimerStartMessage), Ticks(5 * kOne), Send(kTimerPauseMessage),
        Send(kTimerAddTimeMessage), Send(kTimerResumeMessage), Ticks(359.0f), Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Started", "Started", "Started", "Started", "Stopped"},
       {kD1}},
      {"AddTime stops at the full length", "long",
       {kInit, Send(kTimerStartMessage), Ticks(5 * kOne), Send(kTimerPauseMessage),
        SendAmount(kTimerAddTimeMessage, 100), Send(kTimerResumeMessage), Ticks(599.0f),
        Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Started", "Started", "Started", "Started", "Stopped"},
       {kD1}},
      {"SubtractTime to nothing: the Resume expires at once", "long",
       {kInit, Send(kTimerStartMessage), Ticks(5 * kOne), Send(kTimerPauseMessage),
        SendAmount(kTimerSubtractTimeMessage, 100), Send(kTimerResumeMessage)},
       {"Stopped", "Started", "Started", "Started", "Started", "Stopped"}, {kD1}},
      {"AddTime moves only a later Resume, not a running countdown", "long",
       {kInit, Send(kTimerStartMessage), SendAmount(kTimerAddTimeMessage, 5), Ticks(599.0f),
        Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Started", "Stopped"}, {kD1}},
      {"Pause, Stop, Start, Pause: the second Pause holds", "once",
       {kInit, Send(kTimerStartMessage), Send(kTimerPauseMessage), Send(kTimerStopMessage),
        Send(kTimerStartMessage), Ticks(60.0f), Send(kTimerPauseMessage), Ticks(500.0f),
        Send(kTimerResumeMessage), Ticks(59.0f), Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Stopped", "Started", "Started", "Started", "Started",
        "Started", "Started", "Stopped"},
       {kD1, kD2}},
      {"Stop halts the countdown", "once",
       {kInit, Send(kTimerStartMessage), Send(kTimerStopMessage), Ticks(500.0f)},
       {"Stopped", "Started", "Stopped", "Stopped"}, {}},
      {"Resume in Stopped starts the full countdown", "once",
       {kInit, Send(kTimerResumeMessage), Ticks(119.0f), Ticks(1.0f)},
       {"Stopped", "Started", "Started", "Stopped"}, {kD1, kD2}},
      {"KillMessage deafens it, running or not", "once",
       {kInit, Send(kTimerStartMessage), Send(kKillMessage), Ticks(500.0f),
        Send(kTimerStartMessage)},
       {"Stopped", "Started", "Deaf", "Deaf", "Deaf"}, {}},
      {"zero seconds: the list, then TimerDone", "zero_once",
       {kInit, Send(kTimerStartMessage)}, {"Stopped", "Stopped"}, {kD1}},
  };
  // A fresh object and node are made for each case inside Check, so neither the repeat count nor a
  // Deaf state carries over, although several cases use the same instance.
  for (const NodeCase& c : cases) {
    Check<MessageTimerNode>(c, "Timer", kMessageTimerTypeHash, kNodeGroup, kHeardGroup,
                            {kD1, kD2});
  }
}

// Zero seconds and 100,000 repeats: 100,001 expiries in one start, without one stack frame
// each; TimerDone comes first, then every send.
TEST_F(ArithmeticNodesTest, AZeroSecondTimerRunsItsRepeatsInALoop) {
  struct OrderListener : Listener {
    // Takes the address of the test's node variable because the listener has to exist before the
    // node does. The variable is still null at this point and is read when the first message
    // arrives.
    explicit OrderListener(uint32_t group, CEventReceiver** node)
        : Listener(group), node_(node) {}
    void HandleEvent(const CMessage& message) override {
      Listener::HandleEvent(message);
      // Keeps the state at the first message alone; with 100,001 messages one sample is enough to
      // show the order.
      if (states.empty()) states.push_back((*node_)->GetName());
    }
    CEventReceiver** node_;
    std::vector<std::string> states;
  };
  // Null until Make returns, while HandleEvent above dereferences it. The test relies on the node
  // sending nothing to the heard group during its creation.
  CEventReceiver* node = nullptr;
  OrderListener heard(kHeardGroup, &node);
  Placed placed("zero", "Timer");
  node = Make<MessageTimerNode>(placed, kMessageTimerTypeHash);
  Run(kInit, placed, kNodeGroup);
  Run(Send(kTimerStartMessage), placed, kNodeGroup);
  // The first expiry plus 100,000 repeats. The count is taken without a filter, so it also shows
  // that nothing else reached the target group. No ticks are advanced: the whole run happens
  // inside the one start message.
  EXPECT_EQ(heard.ids.size(), 100001u);
  EXPECT_EQ(heard.states, std::vector<std::string>{"Stopped"}) << "TimerDone before the sends";
  EXPECT_STREQ(node->GetName(), "Stopped");
  EXPECT_EQ(TimerOf(node)->Counter(), 100001);
  // Back at zero, which shows that no event list is still counted as being sent once the start has
  // returned. A count left above zero would carry over into later sends.
  EXPECT_EQ(EventListsInFlight(), 0);
  Unmake<MessageTimerNode>(placed, kMessageTimerTypeHash);
}

// A zero-second timer whose list starts it again (through a dispatcher): each start waits for
// the next timer pass, so each pass sends the list once.
TEST_F(ArithmeticNodesTest, AZeroSecondTimerThatRestartsItselfSendsOnceAPass) {
  Listener heard(kLoopHeardGroup);
  // The relay has to be made and initialised before the timer starts, because the first expiry
  // already goes through it: the timer sends 0xD3 to 700, and the relay answers with its own
  // output to 301, the timer's group.
  Placed relayObject("relay", "Dispatcher");
  Placed timerObject("zero_loop", "Timer");
  Make<Dispatcher>(relayObject, kDispatcherTypeHash);
  CEventReceiver* timer = Make<MessageTimerNode>(timerObject, kMessageTimerTypeHash);
  Run(kInit, relayObject, 0);
  Run(kInit, timerObject, 0);
  Run(Send(kTimerStartMessage), timerObject, kRelayedGroup);
  // Repeats 1: two expiries at once, the restart of the second waits.
  EXPECT_EQ(heard.Of({kD3}).size(), 2u);
  EXPECT_STREQ(timer->GetName(), "Started");
  for (int pass = 1; pass <= 5; ++pass) {
    // One call is one pass, whatever its length in ticks. The repeat count does not reset, so a
    // restart expires once instead of twice: 2 sends before the loop, 3 after the first pass, 7
    // after the fifth. The state is Started in between because the next start is already waiting.
    AdvanceTimers(2.0f);
    EXPECT_EQ(heard.Of({kD3}).size(), 2u + static_cast<size_t>(pass));
    EXPECT_STREQ(timer->GetName(), "Started");
  }
  EXPECT_EQ(EventListsInFlight(), 0);
  Unmake<MessageTimerNode>(timerObject, kMessageTimerTypeHash);
  Unmake<Dispatcher>(relayObject, kDispatcherTypeHash);
}

// At the level's start a timer shows itself in the scene or on the first player's HUD; a stop
// hides the countdown. Without a player nothing is asked.
TEST_F(ArithmeticNodesTest, TheTimerShowsItselfAtTheLevelsStart) {
  const struct {
    const char* what;
    const char* instance;
    int32_t players;
    bool queued;
    // The five steps below end in a stop, so a timer with a player gets a closing 0 if it shows
    // itself at all. The scene case has that 0 but no 7, and the once case has neither.
    std::vector<float> hud;
  } cases[] = {
      {"on the HUD, at each start", "hud", 1, true, {7.0f, 7.0f, 0.0f}},
      {"on the HUD, with no player", "hud", 0, true, {}},
      {"in the scene", "scene", 1, true, {0.0f}},
      {"neither", "once", 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // scene_ is shared by the cases, so the player count and both records are set anew. Otherwise
    // the values of one case would be counted in the next.
    scene_.players = c.players;
    scene_.player.hud.clear();
    scene_.queued.clear();
    Placed placed(c.instance, "Timer");
    CEventReceiver* node = Make<MessageTimerNode>(placed, kMessageTimerTypeHash);
    Run(kInit, placed, kNodeGroup);
    Run(LevelStart(), placed, kNodeGroup);
    Run(Send(kTimerStartMessage), placed, kNodeGroup);
    Run(LevelStart(), placed, kNodeGroup);
    Run(Send(kTimerStopMessage), placed, kNodeGroup);
    MessageTimerNode* timer = TimerOf(node);
    EXPECT_EQ(scene_.player.hud, c.hud);
    EXPECT_EQ(scene_.queued.size(), c.queued ? 1u : 0u) << "once, at the first start";
    if (c.queued) {
      EXPECT_EQ(scene_.queued[0], &timer->GameObjectPart());
    }
    // The scene record sets both display properties, yet it counts as attached and not as shown on
    // the HUD: the scene takes precedence. Both answers still hold after the stop, and HudShown is
    // true even in the case that has no player.
    EXPECT_EQ(timer->Attached(), std::string(c.instance) == "scene");
    EXPECT_EQ(timer->HudShown(), std::string(c.instance) == "hud");
    Unmake<MessageTimerNode>(placed, kMessageTimerTypeHash);
  }
}

TEST_F(ArithmeticNodesTest, TheCounterFollowsItsTable) {
  const uint32_t kInc = kCounterIncrementMessage, kDec = kCounterDecrementMessage;
  // An overshoot is not carried on: 5 at target 3 sends once and counts from 0 again, so three
  // more are needed for the second send. In the saturating case the sum is 4,000,000,000, which an
  // int32_t cannot hold; the count stays at 2147483647 and equals the target. The reset case would
  // reach 4 of 3 and send if the reset were ignored while disabled.
  const NodeCase cases[] = {
      {"the third of target 3 sends the list, starts from 0 and deafens", "count3",
       {Send(kInc), Send(kInc), Send(kInc), Send(kInc)},
       {"Enabled", "Enabled", "Deaf", "Deaf"}, {kC1}},
      {"an amount of 5 at target 3 sends at once; kept counting, again", "count3_keep",
       {SendAmount(kInc, 5), Send(kInc), Send(kInc), Send(kInc)},
       {"Enabled", "Enabled", "Enabled", "Enabled"}, {kC1, kC1}},
      {"disabled, it counts nothing", "count3_disabled",
       {Send(kInc), Send(kInc), Send(kInc), Send(kEnableMessage), Send(kInc), Send(kInc)},
       {"Disabled", "Disabled", "Disabled", "Enabled", "Enabled", "Enabled"}, {}},
      {"a reset, disabled and enabled", "count3_disabled",
       {Send(kEnableMessage), Send(kInc), Send(kInc), Send(kDisableMessage),
        Send(kCounterResetMessage), Send(kEnableMessage), Send(kInc), Send(kInc)},
       {"Enabled", "Enabled", "Enabled", "Disabled", "Disabled", "Enabled", "Enabled",
        "Enabled"},
       {}},
      {"a decrement can reach the target", "count_down", {Send(kDec), Send(kLevelStartMessage)},
       {"Enabled", "Enabled"}, {kC1}},
      {"the count saturates: twice 2e9 reaches the largest target", "count_far",
       {SendAmount(kInc, 2000000000), SendAmount(kInc, 2000000000)},
       {"Enabled", "Enabled"}, {kC1}},
      {"KillMessage deafens it", "count3", {Send(kKillMessage), Send(kInc), Send(kInc), Send(kInc)},
       {"Deaf", "Deaf", "Deaf", "Deaf"}, {}},
  };
  for (const NodeCase& c : cases) {
    // The counter has two audiences. Its list goes to group 600, heard here, while its reports go
    // to its own group 400, which the next test listens to.
    Check<CounterNode>(c, "Counter", kCounterTypeHash, kCounterGroup, kCounterTargets, {kC1});
  }
}

// The counter tells its group: its target at its making and on each report (as an amount),
// and each change. No word of a message is read as the amount: a basic trigger's second word
// is a pointer.
TEST_F(ArithmeticNodesTest, TheCounterTellsItsGroupAndReadsOnlyAnAmount) {
  // Must come before the counter is made: the target is told during the creation, and a later
  // listener would miss that first message.
  Listener group(kCounterGroup);
  Placed placed("count3_disabled", "Counter");
  CounterNode* counter = CounterOf(Make<CounterNode>(placed, kCounterTypeHash));
  const std::vector<uint32_t> told = {kCounterIncrementedMessage, kCounterDecrementedMessage,
                                      kCounterTargetMessage};
  EXPECT_EQ(group.Of(told), std::vector<uint32_t>{kCounterTargetMessage});
  // amounts is not filtered, so back() is whatever the group heard last. After the report request
  // further down, which the listener hears as well and notes as -1, a 3 at the back proves that
  // the answer came after the request.
  EXPECT_EQ(group.amounts.back(), 3);
  Run(Send(kCounterReportMessage), placed, kCounterGroup);
  EXPECT_EQ(group.amounts.back(), 3) << "a disabled counter answers a report";
  Run(Send(kEnableMessage), placed, kCounterGroup);
  // A plain message with large second and third words but no amount. The count must go up by 1; a
  // node that took either word for the amount would land near two billion.
  Message_SendToObject(kCounterIncrementMessage, kCounterGroup, nullptr, 0, 0x7FFF0000u,
                       0x7FFF1234u);
  EXPECT_EQ(counter->Count(), 1);
  Run(Send(kCounterDecrementMessage), placed, kCounterGroup);
  Run(SendAmount(kCounterIncrementMessage, -2000000000), placed, kCounterGroup);
  // The count goes from 0 to -2,000,000,000 with the first of these and would reach -4,000,000,000
  // with the second, so it stops at INT_MIN. The decrement that follows has to leave it there and
  // not wrap round to a positive number.
  Run(SendAmount(kCounterIncrementMessage, -2000000000), placed, kCounterGroup);
  EXPECT_EQ(counter->Count(), INT_MIN) << "saturated";
  Run(Send(kCounterDecrementMessage), placed, kCounterGroup);
  EXPECT_EQ(counter->Count(), INT_MIN);
  // Telling depends on the message and not on the direction or the effect. An increment by a
  // negative amount is told as an increment, and the last decrement is told although the count
  // could not move any further.
  EXPECT_EQ(group.Of(told), (std::vector<uint32_t>{
                                kCounterTargetMessage, kCounterTargetMessage,
                                kCounterIncrementedMessage, kCounterDecrementedMessage,
                                kCounterIncrementedMessage, kCounterIncrementedMessage,
                                kCounterDecrementedMessage}));
  Unmake<CounterNode>(placed, kCounterTypeHash);
}

TEST_F(ArithmeticNodesTest, TheDispatcherFollowsItsTable) {
  // Inputs and outputs are not paired by position: an input, whether 0xF1 or 0xF2, sends the whole
  // output list. So the three inputs heard while active in the first case give three times 0xE1,
  // 0xE2, the last one after a disable message that has no effect on an active dispatcher.
  const NodeCase cases[] = {
      {"inactive, it ignores its inputs until started", "dispatcher",
       {Send(kF1), Event(kStartEvent), Send(kF1), Send(kF2), Send(kDisableMessage), Send(kF2)},
       {"Inactive", "Active", "Active", "Active", "Active", "Active"},
       {kE1, kE2, kE1, kE2, kE1, kE2}},
      {"a trigger message starts it", "dispatcher", {Send(kTriggerMessage), Send(kF2)},
       {"Active", "Active"}, {kE1, kE2}},
      {"InitialiseEvent leaves one that does not start enabled", "dispatcher",
       {kInit, Send(kF1)}, {"Inactive", "Inactive"}, {}},
      {"InitialiseEvent starts one that starts enabled", "dispatcher_enabled",
       {kInit, Send(kF1)}, {"Active", "Active"}, {kE1}},
      {"an input 0 ends its inputs", "dispatcher_zero",
       {Event(kStartEvent), Send(kF1), Send(kF2)}, {"Active", "Active", "Active"}, {kE1}},
  };
  for (const NodeCase& c : cases) {
    Check<Dispatcher>(c, "Dispatcher", kDispatcherTypeHash, kDispatcherGroup, kDispatcherTargets,
                      {kE1, kE2});
  }
}

// Two dispatchers that send to each other: the loop ends 32 sends deep, with one warning.
TEST_F(ArithmeticNodesTest, ADispatcherLoopEndsAt32SendsWithOneWarning) {
  Listener pingHeard(kPing);
  Listener pongHeard(kPong);
  Placed ping("ping", "Dispatcher");
  Placed pong("pong", "Dispatcher");
  Make<Dispatcher>(ping, kDispatcherTypeHash);
  Make<Dispatcher>(pong, kDispatcherTypeHash);
  Run(kInit, ping, 0);
  Run(kInit, pong, 0);
  // The general print channel is switched on for the capture, so that the warning reaches the
  // output, and off again afterwards so that later tests stay quiet.
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  Message_SendToObject(kF3, kPing, nullptr, 0, 0, 0);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  // The test's own send counts as the first of the 32. Ping turns 0xF3 into 0xF4 for pong and pong
  // turns it back, so the sends alternate and each listener hears 16.
  EXPECT_EQ(pingHeard.Of({kF3}).size() + pongHeard.Of({kF4}).size(), 32u);
  EXPECT_NE(printed.find("WARNING"), std::string::npos) << printed;
  // The first and last occurrence being the same means exactly one. The check before it is needed,
  // since without any warning both searches return npos and would compare equal.
  EXPECT_EQ(printed.find("WARNING"), printed.rfind("WARNING")) << printed;
  EXPECT_EQ(EventListsInFlight(), 0);
  Unmake<Dispatcher>(pong, kDispatcherTypeHash);
  Unmake<Dispatcher>(ping, kDispatcherTypeHash);
}

}  // namespace
