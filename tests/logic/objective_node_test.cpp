// The mission's objective list and its objective nodes. The list as a table of operations
// with its bounds; the nodes on generated levels (with a real counter node beside them): the
// entry each takes, its start, its markers, both outcomes with their messages and sounds, and
// an empty first player.

#include "logic/objective_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "engine/locale.h"
#include "logic/counter_node.h"
#include "logic/level_logic.h"
#include "logic/logic_fixture.h"
#include "logic/node_services_fake.h"
#include "logic/objective_node.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "platform/print.h"

namespace objective_node_test {
namespace {

using logic_fixture::Recorder;

// Three different non-zero coordinates, so a z of 3.0 read back shows that the position was
// stored, and a z of 0.0 after the reset shows that it was cleared.
const RQ::Vector3 kAt(1.0f, 2.0f, 3.0f);

// Returns an owned string, so comparisons go by characters and a result already taken does not
// change when the entry is written again.
std::u16string Text(const ObjectiveList& list, int32_t index) { return list.GetText(index); }

// ---- the list ----

struct ListStep {
  const char* what;
  std::function<void(ObjectiveList&)> run;
  // Expected totals after the step, not the change it makes, since all steps run on one list.
  // Adding, removing or moving a step changes the numbers of those after it.
  int32_t count;
  int32_t shown;
  bool allComplete;
};

// The count goes up with each SetEntry, even for an entry already written, while the shown total
// counts shown entries whether written or not. All complete is expected exactly where the two are
// equal: 0 and 0 after the reset, 3 and 3 once entry 2 is shown, although entry 3 is inactive at
// that moment.
TEST(ObjectiveListTest, OperationsKeepCountShownAndStates) {
  // The list is one object shared by the whole test program, so it is reset first: a test run
  // earlier may have left entries in it.
  ObjectiveList& list = ObjectiveList::Instance();
  list.Reset();
  const std::vector<ListStep> steps = {
      {"reset", [](ObjectiveList& l) { l.Reset(); }, 0, 0, true},
      {"entry 3 on an empty list",
       [](ObjectiveList& l) { l.SetEntry(3, u"third", false, false, true, false, kAt, 7); }, 1,
       0, false},
      {"entry 3 again counts again",
       [](ObjectiveList& l) { l.SetEntry(3, u"third", false, false, false, false, kAt, 8); }, 2,
       0, false},
      {"entry 1 complete and shown",
       [](ObjectiveList& l) { l.SetEntry(1, u"first", true, true, true, true, kAt, 1); }, 3, 1,
       false},
      {"entry 3 shown", [](ObjectiveList& l) { l.SetShown(3, true); }, 3, 2, false},
      {"entry 2 shown without a write", [](ObjectiveList& l) { l.SetShown(2, true); }, 3, 3, true},
      {"entry 2 hidden", [](ObjectiveList& l) { l.SetShown(2, false); }, 3, 2, false},
      {"index 0 and 11 write nothing",
       [](ObjectiveList& l) {
         // Indices 0 and 11 are the neighbours of the valid range 1 to 10. The flags are all true,
         // so a SetEntry that got through would raise the totals from the 3 and 2 of the step
         // before.
         l.SetEntry(0, u"x", true, true, true, true, kAt, 9);
         l.SetEntry(11, u"x", true, true, true, true, kAt, 9);
         l.SetShown(11, true);
         l.MarkStarted(0);
         l.SetText(11, u"x");
       },
       3, 2, false},
  };
  for (const ListStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.run(list);
    EXPECT_EQ(list.Count(), step.count);
    EXPECT_EQ(list.CountShown(), step.shown);
    EXPECT_EQ(list.AreAllComplete(), step.allComplete);
    EXPECT_EQ(ObjectiveList_ResultValue(), step.allComplete ? 1 : 0);
  }
  // Entry 3 as written last: inactive, its position and number.
  EXPECT_EQ(list.GetState(3), kObjectiveInactive);
  // The number 8 comes from the second write of entry 3; the first gave 7. A repeated write
  // replaces the entry's data although it is counted as one more.
  EXPECT_EQ(list.GetId(3), 8u);
  RQ::Vector3 at;
  list.GetPosition(3, &at);
  EXPECT_FLOAT_EQ(at.z, 3.0f);
  EXPECT_EQ(list.GetState(1), kObjectiveComplete);
  EXPECT_TRUE(list.IsStarted(1));
  // Entry 2 was shown and hidden but never written, so it has no text: showing an entry does not
  // fill it in.
  EXPECT_EQ(Text(list, 2), u"");
  // Outside the list everything reads unset.
  for (int32_t index : {0, -1, 11}) {
    // The index is signed, so the list has to refuse negative values as well as 0 and those past
    // 10.
    SCOPED_TRACE(index);
    EXPECT_EQ(list.GetState(index), kObjectiveUnset);
    EXPECT_EQ(list.GetId(index), 0u);
    EXPECT_FALSE(list.IsEntryShown(index));
    EXPECT_EQ(Text(list, index), u"");
  }
  // Both pointers start non-null, so the nulls read afterwards show that GetExtraTexts writes both
  // outputs itself when the entry has no extra texts.
  const char16_t* a = u"a";
  const char16_t* b = u"b";
  list.GetExtraTexts(1, &a, &b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  // The reset keeps the ids and writes the notice of the missing primary.
  list.Reset();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetState(1), kObjectiveUnset);
  EXPECT_EQ(list.GetId(3), 8u);
  EXPECT_EQ(Text(list, 1), u"Error: No primary objective set");
  EXPECT_FALSE(list.IsEntryShown(1));
  // The vector still holds 3.0 from the earlier read, so 0.0 must have been written by this call:
  // the reset clears the position while it keeps the id.
  list.GetPosition(3, &at);
  EXPECT_FLOAT_EQ(at.z, 0.0f);
}

// An entry keeps at most 255 UTF-16 units. If the last of them would be the first half of a
// surrogate pair, the cut falls one unit earlier, so the stored text never ends in half a
// character.
TEST(ObjectiveListTest, TextsAreCutAtTheirRoomAndNeverInsideAPair) {
  ObjectiveList& list = ObjectiveList::Instance();
  list.Reset();
  const std::u16string longText(300, u'x');
  const std::u16string fits(255, u'w');
  // The finished text has 257 units: 254 letters, two for the pair and one z. A plain cut at 255
  // would split the pair, so 254 units are stored.
  std::u16string pairAtEnd(254, u'y');
  pairAtEnd += u"\U0001F600z";  // a pair at 254 and 255
  struct Case {
    const char* what;
    const char16_t* text;
    std::u16string stored;
  };
  // SetEntry turns a null text into a visible error notice, while an empty one stays empty.
  // SetText, tried after the loop, treats null as empty instead.
  const std::vector<Case> cases = {
      {"null", nullptr, u"Error: String Table: "},
      {"empty", u"", u""},
      {"exactly 255", fits.c_str(), fits},
      {"300", longText.c_str(), std::u16string(255, u'x')},
      {"a pair across the cut", pairAtEnd.c_str(), std::u16string(254, u'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list.SetEntry(4, c.text, false, false, false, false, kAt, 0);
    EXPECT_EQ(Text(list, 4), c.stored);
    // The length is compared as a byte, which is enough because no stored text exceeds 255 units:
    // the 300-letter case gives 255 and the pair case 254.
    EXPECT_EQ(list.GetTextLength(4), static_cast<uint8_t>(c.stored.size() & 0xFF));
  }
  // SetText: a null text empties the entry.
  list.SetText(4, nullptr);
  EXPECT_EQ(Text(list, 4), u"");
  list.SetText(4, longText.c_str());
  EXPECT_EQ(list.GetTextLength(4), 255);
  // The list outlives this test and there is no fixture here to clean up, so the entry written
  // above is removed by hand.
  list.Reset();
}

// ---- the nodes ----

// A name with the node's type hash (tools/datagen preimage 0a644c06) and the counter's.
constexpr const char* kNodeClass = "OBJNODEGEEKGGICIKAAAAAA";
constexpr const char* kCounterClass = "COUNTEROKKGMCMOEEAEAAAA";
// Level repeats these ids as plain numbers, so both places must change together. Its nodes send
// 901 and 902 to 610 on a start, 911 to 620 on completion, 921 to 630 on failure and 931 to 640
// when a primary one completes.
constexpr uint32_t kStartedTargets = 610, kCompletedTargets = 620, kFailedTargets = 630,
                   kPrimaryTargets = 640;
// Level holds the same aliases in decimal: 0x5001 is 20481, 0x5002 is 20482 and 0x5003 is 20483.
constexpr uint32_t kStartSound = 0x5001, kCompleteSound = 0x5002, kFailSound = 0x5003;

// Left at its defaults, a spec is a secondary objective that waits for its activation message and,
// having no marker list, marks itself.
struct NodeSpec {
  bool primary = false;
  bool complete = false;
  bool startsEnabled = false;
  bool noMarkers = false;
  std::string text = "obj_1";
  std::vector<uint32_t> markers;
};

// Writes the ids as a JSON array: {77} gives "[77]" and an empty vector "[]", so a node without
// markers still has a valid value.
std::string List(const std::vector<uint32_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

// Node i stands in group 100 + i at x = i; `markerObjects` objects follow with marker list
// [77]; a counter in group 100 (node 0's) comes last.
std::string Level(const std::vector<NodeSpec>& nodes, int markerObjects = 0, bool counter = false) {
  std::string json = std::string(R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}, {"name": "#5ae10731", "type": 6}]},
    {"name": ")") + kNodeClass + R"(", "parent": "Base", "properties": [
      {"name": "#8e7ea704", "type": 3}, {"name": "#dde7592c", "type": 3},
      {"name": "#788f282b", "type": 3}, {"name": "#3543808e", "type": 3},
      {"name": "#66933264", "type": 3}, {"name": "#842b8cd8", "type": 3},
      {"name": "#fd9724c2", "type": 3},
      {"name": "#3ae0b032", "type": 6}, {"name": "#f3ddb525", "type": 6},
      {"name": "#04947073", "type": 6}, {"name": "#2e376a99", "type": 6},
      {"name": "#61759627", "type": 6}, {"name": "#68d9a383", "type": 6},
      {"name": "#5ec43f01", "type": 6}, {"name": "#2cd4c099", "type": 6},
      {"name": "#59e4dac6", "type": 2}, {"name": "#96b10de5", "type": 2}]},
    {"name": ")" + kCounterClass + R"(", "parent": "Base", "properties": [
      {"name": "#52b9821b", "type": 3}, {"name": "#affbb6f6", "type": 3},
      {"name": "#3543808e", "type": 3}]}],
   "instances": [)";
  // A node's place among the instances is also the index that World_At and Node take, so the tests
  // depend on this order. The nodes all have the same target lists; the group 100 + i is what
  // addresses a single one.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const NodeSpec& n = nodes[i];
    json += std::string(i ? ", " : "") + R"({"name": "node)" + std::to_string(i) +
            R"(", "class": ")" + kNodeClass + R"(", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, )" +
            std::to_string(i) + R"(.0, 5.0, 0.0], "values": {"Group": [)" +
            std::to_string(100 + i) + R"(], "#dde7592c": )" + (n.primary ? "1" : "0") +
            R"(, "#788f282b": )" + (n.complete ? "1" : "0") + R"(, "#3543808e": )" +
            (n.startsEnabled ? "1" : "0") + R"(, "#8e7ea704": )" + (n.noMarkers ? "1" : "0") +
            R"(, "#66933264": 20481, "#842b8cd8": 20482, "#fd9724c2": 20483,
            "#3ae0b032": [901, 902], "#f3ddb525": [610], "#04947073": [911],
            "#2e376a99": [620], "#61759627": [921], "#68d9a383": [630],
            "#5ec43f01": [931], "#2cd4c099": [640], "#59e4dac6": ")" + n.text +
            R"(", "#96b10de5": "second", "#5ae10731": )" + List(n.markers) + "}}";
  }
  // The marker and counter pieces begin with a comma, so a level needs at least one node before
  // them to be valid JSON.
  for (int m = 0; m < markerObjects; ++m) {
    json += R"(, {"name": "marker)" + std::to_string(m) +
            R"(", "class": "Base", "values": {"#5ae10731": [77]}})";
  }
  if (counter) {
    json += std::string(R"(, {"name": "counter", "class": ")") + kCounterClass +
            R"(", "values": {"Group": [100], "#52b9821b": 5, "#affbb6f6": 1, "#3543808e": 1}})";
  }
  return json + "]}";
}

class Sounds final : public node_fake::RecordingNodeServices {
 public:
  int32_t PlayScriptSoundAlias(uint32_t alias, const RQ::Vector3& at) override {
    scriptSounds.push_back(alias);
    // Pushed together with the alias, so one index into both vectors describes one sound.
    scriptSoundPlaces.push_back(at);
    return 0;
  }
  int32_t PlaySoundAliasOn(uint32_t alias, CGameObject* object) override {
    followingSounds.push_back({alias, object});
    return 0;
  }
  void AddPlayerStat(int32_t slot, int32_t statistic, int32_t sub, int32_t amount) override {
    stats.push_back({slot, statistic, sub, amount});
  }
  std::vector<uint32_t> scriptSounds;
  std::vector<RQ::Vector3> scriptSoundPlaces;
  std::vector<std::pair<uint32_t, CGameObject*>> followingSounds;
  std::vector<std::vector<int32_t>> stats;
};

class ObjectiveNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers and subscriptions are global and outlive a test, so they are cleared before anything
    // is built, and again in TearDown.
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&scene_);
    SetLevelNodeServices(&sounds_);
    ASSERT_TRUE(ScriptSystem_Init(false));
    ObjectiveList_Reset();
  }
  void TearDown() override {
    // The objects go first, while the script system, the database and both services are still in
    // place. The services point at members of this fixture, so they must be unset before it is
    // destroyed.
    World_Clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    SetGameModeServices(nullptr);
    SetLevelNodeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
    ObjectiveList_Reset();
  }
  // Builds the level and sends every object its start (the level's build done).
  void Build(const std::vector<NodeSpec>& nodes, int markerObjects = 0, bool counter = false) {
    // The block is a member, so its bytes stay in place after Build returns. A second Build in one
    // test overwrites them, so the test has to clear the world and unload the database before it.
    block_ = datagen::GenerateBlock("flexprop", Level(nodes, markerObjects, counter));
    // A failed ASSERT returns from Build only; the calling test carries on, so its own checks may
    // fail after this one.
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
    // Sent only once all objects exist. A node that starts enabled is therefore already active,
    // with its start list sent, when Build returns.
    World_SendStartMessages();
  }
  // The casts are unchecked, so the index must be that of an objective node, not of a marker or
  // the counter. An object without a script object or holder gives null; State needs an index
  // where this is not the case.
  static ObjectiveNode* Node(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    if (object == nullptr || object->m_pHolder == nullptr) return nullptr;
    return static_cast<ObjectiveNode*>(object->m_pHolder->Get(0));
  }
  static const char* State(int32_t index) { return Node(index)->GetMachine().GetCurrentState()->m_name; }

  node_fake::Scene scene_;
  Sounds sounds_;
  std::vector<uint8_t> block_;
};

// Entry 1 belongs to the first primary node wherever it stands, and the others take 2, 3 and on in
// build order: secondary, secondary, primary, secondary gives 2, 3, 1, 4. A second primary takes 2
// like any other. A node that finds no room reports index 0.
TEST_F(ObjectiveNodeTest, EachNodeTakesItsEntryByTheIndexRule) {
  NodeSpec p;
  p.primary = true;
  const NodeSpec s;
  NodeSpec done;
  done.complete = true;
  struct Case {
    const char* what;
    std::vector<NodeSpec> nodes;
    std::vector<uint32_t> indices;
  };
  std::vector<NodeSpec> eleven(11, s);
  eleven[0] = p;
  std::vector<uint32_t> elevenIndices = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0};
  const std::vector<Case> cases = {
      {"primary first", {p, s, done}, {1, 2, 3}},
      {"primary later: the first other takes 2", {s, s, p, s}, {2, 3, 1, 4}},
      {"a second primary", {p, p}, {1, 2}},
      {"the eleventh is not written", eleven, elevenIndices},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectiveList_Reset();
    Build(c.nodes);
    ObjectiveList& list = ObjectiveList::Instance();
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      SCOPED_TRACE(i);
      ObjectiveNode* node = Node(static_cast<int32_t>(i));
      ASSERT_NE(node, nullptr);
      EXPECT_STREQ(State(static_cast<int32_t>(i)), "Ready");
      EXPECT_EQ(node->EntryIndex(), c.indices[i]);
      if (c.indices[i] == 0) continue;
      const int32_t index = static_cast<int32_t>(c.indices[i]);
      // Complete is tested first, because a node complete by its data reads complete whether or
      // not it is primary.
      const int32_t state = c.nodes[i].complete  ? kObjectiveComplete
                            : c.nodes[i].primary ? kObjectiveActive
                                                 : kObjectiveInactive;
      // The first primary's state; a second primary writes its own entry active too.
      EXPECT_EQ(list.GetState(index), state);
      // The entry does not hold the node's own "obj_1". The counter test relies on this fixed text
      // to recognise a rewrite.
      EXPECT_EQ(Text(list, index), u"SNF: Objective");
      EXPECT_EQ(list.GetId(index), 0u);  // "obj_1": '1' - '1'
      RQ::Vector3 at;
      list.GetPosition(index, &at);
      EXPECT_FLOAT_EQ(at.x, static_cast<float>(i));
      EXPECT_FLOAT_EQ(at.y, 5.0f);
      EXPECT_FALSE(list.IsStarted(index));
    }
    // A node without an entry is not counted either: eleven nodes leave the count at 10.
    EXPECT_EQ(list.Count(), static_cast<int32_t>(c.nodes.size() > 10 ? 10 : c.nodes.size()));
    World_Clear();
    FlexProp_UnloadDatabase();
  }
}

TEST_F(ObjectiveNodeTest, NodesPastTheListsRoomGiveOneLinePerLevel) {
  PRINT_setchannel(kPrintChannelGeneral, true);
  testing::internal::CaptureStdout();
  // Without a primary node entry 1 stays free, so nodes 0 to 8 take entries 2 to 10 and node9 is
  // the first without room, which is why the expected line names it.
  std::vector<NodeSpec> twelve(12, NodeSpec{});
  for (int level = 0; level < 2; ++level) {
    ObjectiveList_Reset();
    Build(twelve);
    EXPECT_EQ(Node(11)->EntryIndex(), 0u);
    EXPECT_EQ(Node(10)->EntryIndex(), 0u);
    World_Clear();
    FlexProp_UnloadDatabase();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  const std::string line = "ObjectiveNode 'node9' - more objectives than the list's 10 entries";
  size_t count = 0;
  // Searching on from at + 1 finds each occurrence once. Two levels were built, so 2 shows that
  // the notice comes again on a new level and not just once per run.
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << out;
}

TEST_F(ObjectiveNodeTest, TheNumberComesFromTheTextsLastCharacter) {
  NodeSpec three;
  three.text = "mission_objective_3";
  NodeSpec none;
  none.text = "";
  Build({three, none});
  // The last character '3' minus '1' is 2, so numbers start at 0. The same number becomes the id
  // of the node's entry, which is 2 because the node is secondary.
  EXPECT_EQ(Node(0)->ObjectiveNumber(), 2);
  EXPECT_EQ(ObjectiveList::Instance().GetId(2), 2u);
  // No text: no text id, no number and an empty entry text.
  EXPECT_EQ(Node(1)->TextId(0), 0xFFFFFFFFu);
  EXPECT_EQ(Node(0)->TextId(1), Locale_HashText("second"));
  EXPECT_EQ(Node(1)->ObjectiveNumber(), -1);
}

TEST_F(ObjectiveNodeTest, AStartEnabledNodeIsActiveOnceBuiltAndTellsItsTargets) {
  // The recorder must exist before Build, because the nodes that start enabled send their lists
  // during it.
  Recorder started({kStartedTargets});
  NodeSpec primary;
  primary.primary = true;
  primary.startsEnabled = true;
  NodeSpec secondary;
  secondary.startsEnabled = true;
  const NodeSpec waiting;
  Build({primary, secondary, waiting});
  EXPECT_STREQ(State(0), "Active");
  EXPECT_STREQ(State(1), "Active");
  EXPECT_STREQ(State(2), "Ready");
  ObjectiveList& list = ObjectiveList::Instance();
  EXPECT_TRUE(list.IsStarted(1));
  EXPECT_TRUE(list.IsStarted(2));
  EXPECT_FALSE(list.IsStarted(3));
  // Only the primary one (or a complete one) plays its sound, at its place.
  ASSERT_EQ(sounds_.scriptSounds, std::vector<uint32_t>({kStartSound}));
  EXPECT_FLOAT_EQ(sounds_.scriptSoundPlaces[0].y, 5.0f);
  // Each activation sends its list, in order.
  const std::vector<logic_fixture::Heard> expected = {
      {901, 0, 0}, {902, 0, 0}, {901, 0, 0}, {902, 0, 0}};
  EXPECT_EQ(started.heard, expected);
  // The waiting one starts on its activation message; a second one changes nothing.
  Message_SendToObject(kObjectiveActivateMessage, 102, nullptr, 0, 0, 0);
  Message_SendToObject(kObjectiveActivateMessage, 102, nullptr, 0, 0, 0);
  EXPECT_STREQ(State(2), "Active");
  EXPECT_TRUE(list.IsStarted(3));
  // Three activations with two messages each make 6; 8 would mean that the repeated activation had
  // sent the list again.
  EXPECT_EQ(started.heard.size(), 6u);
}

TEST_F(ObjectiveNodeTest, MarkersAreTheFirstFiveSharingTheListOrTheNodeItself) {
  NodeSpec listed;
  listed.markers = {77};
  const NodeSpec unlisted;
  NodeSpec none;
  none.markers = {77};
  none.noMarkers = true;
  Build({listed, unlisted, none}, 7);
  ObjectiveNode* node = Node(0);
  // Eight other objects share list 77 with node 0: node 2 and the seven markers at 3 to 9. They
  // are taken in world order up to five, which gives objects 2, 3, 4, 5 and 6; node 0 does not
  // count itself.
  ASSERT_EQ(node->MarkerCount(), kObjectiveMarkerCapacity);
  for (int32_t i = 0; i < kObjectiveMarkerCapacity; ++i) {
    SCOPED_TRACE(i);
    // Node 2 shares the list too, but comes before the markers in the scan: it is one.
    EXPECT_EQ(node->Marker(i), World_At(i == 0 ? 2 : 2 + i));
  }
  EXPECT_EQ(Node(1)->MarkerCount(), 1);
  EXPECT_EQ(Node(1)->Marker(0), World_At(1));
  // The switch against markers wins over the list: this node names 77 as well and still has none.
  EXPECT_EQ(Node(2)->MarkerCount(), 0);
}

TEST_F(ObjectiveNodeTest, BothOutcomesTellTheLocalPlayerAndSendTheirLists) {
  node_fake::LocalPlayer player;
  scene_.players.push_back(&player);
  Recorder completed({kCompletedTargets});
  Recorder failed({kFailedTargets});
  Recorder primaryDone({kPrimaryTargets});
  NodeSpec primary;
  primary.primary = true;
  primary.startsEnabled = true;
  NodeSpec secondary;
  secondary.startsEnabled = true;
  NodeSpec lost;
  lost.startsEnabled = true;
  Build({primary, secondary, lost});
  // The primary node played its start sound during Build. Clearing it leaves the outcome sounds
  // alone for the check near the end.
  sounds_.scriptSounds.clear();
  ObjectiveList& list = ObjectiveList::Instance();

  Message_SendToObject(kObjectiveCompleteMessage, 101, nullptr, 0, 0, 0);
  // Completion and failure both end in the state "Complete". The entry's shown flag tells them
  // apart: set after a completion, clear after a failure.
  EXPECT_STREQ(State(1), "Complete");
  EXPECT_TRUE(list.IsEntryShown(2));
  EXPECT_EQ(completed.heard, std::vector<logic_fixture::Heard>({{911, 0, 0}}));
  EXPECT_TRUE(primaryDone.heard.empty());
  ASSERT_EQ(sounds_.stats.size(), 1u);  // a secondary one, off-line
  EXPECT_EQ(sounds_.stats[0], std::vector<int32_t>({player.GetSlotIndex(), 4, 0, 1}));

  Message_SendToObject(kObjectiveFailMessage, 102, nullptr, 0, 0, 0);
  EXPECT_STREQ(State(2), "Complete");
  EXPECT_FALSE(list.IsEntryShown(3));
  EXPECT_EQ(failed.heard, std::vector<logic_fixture::Heard>({{921, 0, 0}}));

  Message_SendToObject(kObjectiveCompleteMessage, 100, nullptr, 0, 0, 0);
  // A primary completion sends two lists: the common one, so 911 is heard a second time, and the
  // primary one with 931, which the secondary node did not send.
  EXPECT_EQ(completed.heard.size(), 2u);
  EXPECT_EQ(primaryDone.heard, std::vector<logic_fixture::Heard>({{931, 0, 0}}));
  EXPECT_EQ(sounds_.stats.size(), 1u);  // not for the primary one

  // Each outcome: the player's message and the sound on him, then the outcome's own sound.
  const std::vector<std::pair<int32_t, uintptr_t>> messages(
      3, {static_cast<int32_t>(kObjectivePlayerMessage), 0});
  EXPECT_EQ(player.scriptMessages, messages);
  ASSERT_EQ(sounds_.followingSounds.size(), 3u);
  for (const auto& sound : sounds_.followingSounds) {
    EXPECT_EQ(sound.first, kObjectiveFinishedSound);
    EXPECT_EQ(sound.second, static_cast<CGameObject*>(&player));
  }
  EXPECT_EQ(sounds_.scriptSounds,
            std::vector<uint32_t>({kCompleteSound, kFailSound, kCompleteSound}));
  // A finished node hears nothing more; the mission is not all shown (one failed).
  Message_SendToObject(kObjectiveCompleteMessage, 102, nullptr, 0, 0, 0);
  EXPECT_FALSE(list.IsEntryShown(3));
  // Three entries were written and two are shown, so the totals differ and the result stays 0.
  EXPECT_EQ(ObjectiveList_ResultValue(), 0);
}

TEST_F(ObjectiveNodeTest, WithoutAFirstPlayerAFinishedObjectivePlaysAndSendsNothing) {
  Recorder completed({kCompletedTargets});
  NodeSpec secondary;
  secondary.startsEnabled = true;
  NodeSpec other = secondary;
  Build({secondary, other});
  sounds_.scriptSounds.clear();
  Message_SendToObject(kObjectiveCompleteMessage, 100, nullptr, 0, 0, 0);
  // The node finishes even though there is no player to tell. As a finished node hears nothing
  // more, a player who comes later cannot make up for it, so the second half uses the other node.
  EXPECT_STREQ(State(0), "Complete");
  EXPECT_FALSE(ObjectiveList::Instance().IsEntryShown(2));
  EXPECT_TRUE(completed.heard.empty());
  EXPECT_TRUE(sounds_.scriptSounds.empty());
  EXPECT_TRUE(sounds_.followingSounds.empty());
  EXPECT_TRUE(sounds_.stats.empty());
  // A networked player first: sounds and lists, but no script message (he has no local
  // player) and, in a multiplayer game, no statistic.
  node_fake::Avatar avatar;
  scene_.players.push_back(&avatar);
  sounds_.multiplayer = true;
  Message_SendToObject(kObjectiveCompleteMessage, 101, nullptr, 0, 0, 0);
  EXPECT_TRUE(ObjectiveList::Instance().IsEntryShown(3));
  EXPECT_EQ(completed.heard.size(), 1u);
  EXPECT_EQ(sounds_.followingSounds.size(), 1u);
  EXPECT_TRUE(sounds_.stats.empty());
}

TEST_F(ObjectiveNodeTest, ACountersIncrementRewritesTheEntryText) {
  Build({NodeSpec{}}, 0, true);
  ObjectiveList& list = ObjectiveList::Instance();
  ASSERT_EQ(Node(0)->EntryIndex(), 2u);
  // A text the node does not write itself, so finding the usual one afterwards proves a rewrite.
  list.SetText(2, u"stale");
  // The counter (enabled, keeps counting) tells its group, node 0's, of each step.
  auto* counter = static_cast<ScriptObject*>(World_At(1)->runtime);
  ASSERT_NE(counter, nullptr);
  // Group 100 holds both node 0 and the counter, so this message is addressed to both of them.
  Message_SendToObject(kCounterIncrementMessage, 100, nullptr, 0, 0, 0);
  EXPECT_EQ(Text(list, 2), u"SNF: Objective");
  // The node hears it in every state: after its activation too.
  Message_SendToObject(kObjectiveActivateMessage, 100, nullptr, 0, 0, 0);
  list.SetText(2, u"stale");
  Message_SendToObject(kCounterIncrementMessage, 100, nullptr, 0, 0, 0);
  EXPECT_EQ(Text(list, 2), u"SNF: Objective");
}

}  // namespace
}  // namespace objective_node_test
