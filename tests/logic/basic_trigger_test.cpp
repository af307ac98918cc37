// The basic trigger as its level data configures it: for each (properties, events), the trail
// of states after each event and the messages its group heard, in order.

#include "logic/basic_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/logic_fixture.h"

namespace {

using logic_fixture::Heard;
using logic_fixture::Placed;
using logic_fixture::Recorder;

// This is the id in the "Group" lists of the trigger instances. The recorder listens on it, and
// the test sends its own messages to it, so all three must agree.
constexpr uint32_t kTriggerGroup = 100;
// These four ids are the entry and leave lists of the database written in hex: 0xA1 is 161, 0xA2
// is 162, 0xA3 is 163 and 0xA4 is 164. They must stay consecutive, because the first test picks
// out the trigger's messages with one range check.
constexpr uint32_t kTriggerPlayerIn = 0xA1, kTriggerPlayerOut = 0xA2;
constexpr uint32_t kTriggerCharacterIn = 0xA3, kTriggerCharacterOut = 0xA4;
// A recognisable value in place of a real tracker. The second test expects it back unchanged in
// the message that the group hears.
constexpr uintptr_t kTriggerTrackerWord = 0x5150;

// Triggers of every configuration the table tells apart, and two objects to enter them: one
// that shares the trigger's group and one that does not.
const char* const kTriggerDatabase = R"({"classes": [
  {"name": "BasicTrigger", "properties": [
    {"name": "Group", "type": 6}, {"name": "#3543808e", "type": 3},
    {"name": "#6672b460", "type": 3}, {"name": "#d6942629", "type": 3},
    {"name": "#3e7f4c73", "type": 6}, {"name": "#93264b9f", "type": 6},
    {"name": "#300737b0", "type": 6}, {"name": "#30d5ba97", "type": 6}]},
  {"name": "Walker", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "inactive", "class": "BasicTrigger", "values": {"Group": [100],
    "#3e7f4c73": [161], "#93264b9f": [162], "#300737b0": [163], "#30d5ba97": [164]}},
  {"name": "active", "class": "BasicTrigger", "values": {"Group": [100], "#3543808e": 1,
    "#3e7f4c73": [161], "#93264b9f": [162], "#300737b0": [163], "#30d5ba97": [164]}},
  {"name": "oneshot", "class": "BasicTrigger", "values": {"Group": [100], "#3543808e": 1,
    "#6672b460": 1, "#3e7f4c73": [161, 162]}},
  {"name": "filtered", "class": "BasicTrigger", "values": {"Group": [100], "#3543808e": 1,
    "#d6942629": 1, "#3e7f4c73": [161], "#300737b0": [163]}},
  {"name": "leaveonly", "class": "BasicTrigger", "values": {"Group": [100],
    "#93264b9f": [162]}},
  {"name": "nogroup", "class": "BasicTrigger", "values": {"#3543808e": 1, "#3e7f4c73": [161]}},
  {"name": "friend", "class": "Walker", "values": {"Group": [7, 100]}},
  {"name": "stranger", "class": "Walker", "values": {"Group": [200]}}]})";

// The friend's groups are 7 and 100, so it shares 100 with the triggers, while the stranger has
// only 200. kGone and kNone both become a null object: kGone marks an entry whose object no longer
// exists, kNone a message that has no object at all.
enum class TriggerWho { kFriend, kStranger, kGone, kNone };

// The size of the id chooses the route: below 0x100 the step goes straight to the trigger's
// holder, otherwise it is a message to the whole group.
struct TriggerStep {
  uint32_t id;
  TriggerWho who;
};

// A trail needs exactly one state name for each step, since the two lists are compared whole.
struct TriggerCase {
  const char* what;
  const char* instance;
  std::vector<TriggerStep> steps;
  std::vector<std::string> trail;  // the state after each step
  std::vector<uint32_t> sent;      // ids the group heard, in order
  bool occupied;                   // at the end
};

class BasicTriggerTest : public logic_fixture::LogicTest {
 protected:
  // The database is generated once for the suite and shared by its tests, so each test creates and
  // releases its own trigger node.
  static void SetUpTestSuite() { Generate(kTriggerDatabase); }
};

TEST_F(BasicTriggerTest, FollowsItsTableForEachConfiguration) {
  using W = TriggerWho;
  // The trail and the sent list are read together. In the case that ends with EnableMessage and an
  // entry list, the four steps give Inactive, Active, Inactive, Active. The entry sends 0xA1, and
  // the last step sends it again because the player is still inside, so two sends come from four
  // steps.
  const TriggerCase cases[] = {
      {"starts inactive; a player's entry sends and leaves it active",
       "inactive", {{kPlayerEnterEvent, W::kFriend}},
       {"ActiveState"}, {kTriggerPlayerIn}, true},
      {"a player's leave sends while inactive too",
       "inactive", {{kPlayerLeaveEvent, W::kFriend}},
       {"ActiveState"}, {kTriggerPlayerOut}, false},
      {"a character entering an inactive trigger sends nothing",
       "inactive", {{kCharacterEnterEvent, W::kFriend}, {kCharacterLeaveEvent, W::kFriend}},
       {"InactiveState", "InactiveState"}, {}, false},
      {"characters are heard once active",
       "active", {{kCharacterEnterEvent, W::kFriend}, {kCharacterLeaveEvent, W::kFriend}},
       {"ActiveState", "ActiveState"}, {kTriggerCharacterIn, kTriggerCharacterOut}, false},
      {"EnableMessage with a player inside but no entry list sends nothing",
       "leaveonly", {{kPlayerEnterEvent, W::kFriend}, {kEnableMessage, W::kNone}},
       {"InactiveState", "ActiveState"}, {}, true},
      {"EnableMessage with a player inside and an entry list sends it",
       "inactive",
       {{kDisableMessage, W::kNone}, {kPlayerEnterEvent, W::kFriend}, {kDisableMessage, W::kNone},
        {kEnableMessage, W::kNone}},
       {"InactiveState", "ActiveState", "InactiveState", "ActiveState"},
       {kTriggerPlayerIn, kTriggerPlayerIn}, true},
      {"EnableMessage with nobody inside sends nothing",
       "inactive", {{kEnableMessage, W::kNone}}, {"ActiveState"}, {}, false},
      {"an empty entry list only marks the trigger occupied",
       "leaveonly", {{kPlayerEnterEvent, W::kFriend}, {kPlayerLeaveEvent, W::kFriend}},
       {"InactiveState", "ActiveState"}, {kTriggerPlayerOut}, false},
      {"a one shot sends its whole list once, then ignores everything",
       "oneshot",
       {{kPlayerEnterEvent, W::kFriend}, {kPlayerEnterEvent, W::kFriend},
        {kEnableMessage, W::kNone}, {kPlayerLeaveEvent, W::kFriend}},
       {"PermanentlyDeactivatedState", "PermanentlyDeactivatedState",
        "PermanentlyDeactivatedState", "PermanentlyDeactivatedState"},
       {kTriggerPlayerIn, kTriggerPlayerOut}, true},
      {"the filter lets a player of a shared group through",
       "filtered", {{kPlayerEnterEvent, W::kFriend}, {kCharacterEnterEvent, W::kFriend}},
       {"ActiveState", "ActiveState"}, {kTriggerPlayerIn, kTriggerCharacterIn}, true},
      {"the filter stops a stranger: only the occupied flag changes",
       "filtered", {{kPlayerEnterEvent, W::kStranger}, {kCharacterEnterEvent, W::kStranger}},
       {"ActiveState", "ActiveState"}, {}, true},
      {"an object that is gone is not filtered out",
       "filtered", {{kPlayerEnterEvent, W::kGone}}, {"ActiveState"}, {kTriggerPlayerIn}, true},
      {"without a group nothing is sent, but the table runs",
       "nogroup", {{kPlayerEnterEvent, W::kFriend}}, {"ActiveState"}, {}, true},
      {"KillMessage is for good, from either state",
       "inactive", {{kKillMessage, W::kNone}, {kEnableMessage, W::kNone},
                    {kPlayerEnterEvent, W::kFriend}},
       {"PermanentlyDeactivatedState", "PermanentlyDeactivatedState",
        "PermanentlyDeactivatedState"}, {}, false},
      {"DisableMessage makes an active trigger deaf to characters",
       "active", {{kDisableMessage, W::kNone}, {kCharacterEnterEvent, W::kFriend}},
       {"InactiveState", "InactiveState"}, {}, false},
  };
  for (const TriggerCase& c : cases) {
    // Everything is placed anew for each case, so neither a state nor an occupied flag carries
    // over to the next one.
    Placed friendly("friend", "Walker");
    Placed stranger("stranger", "Walker");
    Placed placed(c.instance, "BasicTrigger");
    Recorder group({kTriggerGroup});
    // The node must exist before any step runs. The factory call is fatal on failure because the
    // lines below use the node it makes.
    ASSERT_TRUE(Node_Factory<BasicTrigger>(&placed.object, kBasicTriggerTypeHash,
                                           kFactoryCreate, 0));
    CEventReceiver* node = placed.holder.Get(0);
    ASSERT_NE(node, nullptr) << c.what;
    std::vector<std::string> trail;
    std::vector<Heard> expected;
    for (const TriggerStep& step : c.steps) {
      // Only the friend and the stranger have a record. The remaining two values give null, which
      // is how the filter case meets an object that is gone.
      ScriptObject* who = step.who == W::kFriend     ? &friendly.object
                          : step.who == W::kStranger ? &stranger.object
                                                     : nullptr;
      if (step.id < 0x100) {
        // As the volume tracking delivers it: the tracker, the entering object's record.
        placed.holder.SendMessage(static_cast<int32_t>(step.id), kTriggerTrackerWord,
                                  reinterpret_cast<uintptr_t>(who), 0);
      } else {
        // This goes through the group, so the trigger gets it only because its own "Group" holds
        // 100. The instance without a group has no such step in the table.
        Message_SendToObject(step.id, kTriggerGroup, nullptr, 0, 0, 0);
      }
      // The state is read by name after every step, so a wrong transition shows up at its own
      // place in the trail and not just at the end.
      trail.push_back(node->GetName());
    }
    EXPECT_EQ(trail, c.trail) << c.what;
    std::vector<uint32_t> sent;
    // The group also hears what the test sends it; only the trigger's ids count.
    for (const Heard& heard : group.heard) {
      // Drops the enable, disable and kill messages that the recorder heard from the test itself
      // and keeps the order of the rest.
      if (heard.id >= kTriggerPlayerIn && heard.id <= kTriggerCharacterOut) {
        sent.push_back(heard.id);
      }
    }
    EXPECT_EQ(sent, c.sent) << c.what;
    // The holder deals in components, so the pointer is first turned back into the trigger object
    // and then cast down to reach Occupied().
    auto* trigger = static_cast<BasicTrigger*>(BasicTrigger::FromComponent(node));
    EXPECT_EQ(trigger->Occupied(), c.occupied) << c.what;
    // Pairs with the create call above, while the placed object that carries the node is still in
    // scope.
    Node_Factory<BasicTrigger>(&placed.object, kBasicTriggerTypeHash, kFactoryRelease, 0);
  }
}

// Checks what a message carries, where the table above looks only at ids. The "active" instance
// has one group and one entry id, so one event must give exactly one message.
TEST_F(BasicTriggerTest, SendsTheEnteringObjectAndTheEventDataToEveryGroupId) {
  Placed friendly("friend", "Walker");
  Placed placed("active", "BasicTrigger");
  Recorder group({kTriggerGroup});
  Node_Factory<BasicTrigger>(&placed.object, kBasicTriggerTypeHash, kFactoryCreate, 0);
  placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), kTriggerTrackerWord,
                            reinterpret_cast<uintptr_t>(&friendly.object), 0);
  const uintptr_t who = reinterpret_cast<uintptr_t>(&friendly.object);
  // The order turns round on the way: the event goes in as tracker then object, and the group
  // hears object then tracker. Comparing the whole list also proves that nothing else was sent.
  EXPECT_EQ(group.heard, (std::vector<Heard>{{kTriggerPlayerIn, who, kTriggerTrackerWord}}));
  Node_Factory<BasicTrigger>(&placed.object, kBasicTriggerTypeHash, kFactoryRelease, 0);
}

}  // namespace
