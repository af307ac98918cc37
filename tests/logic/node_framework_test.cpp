// The rules every node table relies on, each shown on a small test node: self targets, targets
// under another top-level state, complementary guards, deafness, the default subscription,
// posting from an entry, the factory without memory, the state-object walk, and the
// registration of this folder's types.

#include "logic/bomb_mode.h"
#include "logic/marked_player_mode.h"
#include "logic/mp_bomb.h"
#include "logic/node_framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "logic/basic_trigger.h"
#include "logic/counter_node.h"
#include "logic/carried_modes.h"
#include "logic/ctf_mode.h"
#include "logic/hills_mode.h"
#include "logic/hold_zone_mode.h"
#include "logic/damage_nodes.h"
#include "logic/demo_charge.h"
#include "logic/dispatcher_node.h"
#include "logic/logic_fixture.h"
#include "logic/message_timer_node.h"
#include "logic/mp_prop_nodes.h"
#include "logic/net_objective_makers.h"
#include "logic/score_limit_modes.h"
#include "logic/use_trigger_nodes.h"

namespace {

using logic_fixture::Placed;

// Shows the rules of the state tables on FrameworkNode, whose handlers write a line to its journal
// whenever they run, so the order of exits, entries and actions can be compared as text. Events go
// straight into HandleEvent for the table rules and through subscriptions for the tests on
// deafness and broadcasts. A second group of small classes covers state objects, where a nested
// state finds its level object by asking its parents. The last test compares the registered
// factories with the folder's list of node types.
const char* const kFrameworkDatabase = R"({"classes": [
  {"name": "Node", "properties": [{"name": "Group", "type": 6}, {"name": "Power", "type": 3}]}],
 "instances": [
  {"name": "grouped", "class": "Node", "values": {"Group": [40], "Power": 7}},
  {"name": "loose", "class": "Node", "values": {"Power": 9}}]})";

// The journal writes ids in decimal: 0x201 is 513 and 0x205 is 517.
constexpr uint32_t kFrameworkSelf = 0x201;     // Enabled to itself
constexpr uint32_t kFrameworkAcross = 0x202;   // first record under Other, second to Disabled
constexpr uint32_t kFrameworkGuarded = 0x203;  // two records, complementary guards
constexpr uint32_t kFrameworkChain = 0x204;    // to Chained, whose entry posts kFrameworkChained
constexpr uint32_t kFrameworkChained = 0x205;

class FrameworkNode;
// Declared ahead because the handlers below need it while FrameworkNode is still incomplete.
void FrameworkNote(void* owner, const std::string& line);

void FrameworkEnterDeaf(void* o, const CMessage&, const StateTransition&);
void FrameworkEnterChained(void* o, const CMessage&, const StateTransition&);
// Makes the enter and exit handler of one state. The state's name is turned into text, so the
// journal line matches the name passed here.
#define FRAMEWORK_NOTES(S)                                                        \
  void FrameworkEnter##S(void* o, const CMessage&, const StateTransition&) {       \
    FrameworkNote(o, "enter " #S);                                                  \
  }                                                                                 \
  void FrameworkExit##S(void* o, const CMessage&, const StateTransition&) {        \
    FrameworkNote(o, "exit " #S);                                                   \
  }
FRAMEWORK_NOTES(Listening)
FRAMEWORK_NOTES(Disabled)
FRAMEWORK_NOTES(Enabled)
FRAMEWORK_NOTES(Other)
FRAMEWORK_NOTES(OtherChild)
#undef FRAMEWORK_NOTES
void FrameworkAction(void* o, const CMessage& m, const StateTransition&) {
  FrameworkNote(o, "action " + std::to_string(m.GetTypeId()));
}
// Declared here for the table and defined after the class, as they read one of its members.
bool FrameworkGuardOn(void* o, const CMessage&, const StateTransition&);
bool FrameworkGuardOff(void* o, const CMessage&, const StateTransition&);

// The states point to their rows and the rows point back to states, so one side must be declared
// first. A const object needs extern for a declaration without a value.
extern const StateDef kFrameworkDeaf, kFrameworkListening, kFrameworkDisabled, kFrameworkEnabled,
    kFrameworkOther, kFrameworkOtherChild, kFrameworkChainedState;
// A table ends with a record whose id is 0. This row stands on the parent state, so its children
// are covered by the kill message without a row of their own.
const StateTransition kFrameworkListeningRows[] = {
    {kKillMessage, nullptr, &kFrameworkDeaf, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kFrameworkDisabledRows[] = {
    {kEnableMessage, nullptr, &kFrameworkEnabled, FrameworkAction, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The order matters where an id occurs twice: the records are tried from the top, and the first
// one that can be taken wins. The two guards on kFrameworkGuarded are opposites, so exactly one of
// its records passes.
const StateTransition kFrameworkEnabledRows[] = {
    {kFrameworkSelf, nullptr, &kFrameworkEnabled, FrameworkAction, 0},
    {kFrameworkAcross, nullptr, &kFrameworkOtherChild, FrameworkAction, 0},
    {kFrameworkAcross, nullptr, &kFrameworkDisabled, FrameworkAction, 0},
    {kFrameworkGuarded, FrameworkGuardOn, &kFrameworkDisabled, FrameworkAction, 0},
    {kFrameworkGuarded, FrameworkGuardOff, &kFrameworkEnabled, FrameworkAction, 0},
    {kFrameworkChain, nullptr, &kFrameworkChainedState, FrameworkAction, 0},
    {kDisableMessage, nullptr, &kFrameworkDisabled, FrameworkAction, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The only way out that Chained has of its own; the post in its entry uses it.
const StateTransition kFrameworkChainedRows[] = {
    {kFrameworkChained, nullptr, &kFrameworkDisabled, FrameworkAction, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// No parent and no rows: nothing leads out of this state again.
const StateDef kFrameworkDeaf = {"Deaf", nullptr, nullptr, FrameworkEnterDeaf, nullptr, 0};
const StateDef kFrameworkListening = {"Listening", nullptr, kFrameworkListeningRows,
                                      FrameworkEnterListening, FrameworkExitListening, 0};
const StateDef kFrameworkDisabled = {"Disabled", &kFrameworkListening, kFrameworkDisabledRows,
                                     FrameworkEnterDisabled, FrameworkExitDisabled, 0};
const StateDef kFrameworkEnabled = {"Enabled", &kFrameworkListening, kFrameworkEnabledRows,
                                    FrameworkEnterEnabled, FrameworkExitEnabled, 0};
// Exists to give OtherChild a different top-level state from Enabled. Its handlers write notes
// too, so a wrongly taken transition would show up in the journal.
const StateDef kFrameworkOther = {"Other", nullptr, nullptr, FrameworkEnterOther,
                                  FrameworkExitOther, 0};
const StateDef kFrameworkOtherChild = {"OtherChild", &kFrameworkOther, nullptr,
                                       FrameworkEnterOtherChild, FrameworkExitOtherChild, 0};
// Has no exit handler, so leaving it puts no line in the journal.
const StateDef kFrameworkChainedState = {"Chained", &kFrameworkListening, kFrameworkChainedRows,
                                         FrameworkEnterChained, nullptr, 0};

class FrameworkNode : public CStateMachineEntity {
 public:
  // The node starts in Enabled without running that state's entry: the journal is still empty when
  // the first event arrives.
  explicit FrameworkNode(ScriptObject* object) { Attach(object, &kFrameworkEnabled); }
  // When this returns null, the new expression skips the constructor and yields null, which is how
  // the test plays a shortage of memory. Declaring it in the class hides the ordinary form, so the
  // node can only be allocated with std::nothrow.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return RefuseMemory() ? nullptr : ::operator new(size, std::nothrow);
  }
  static void operator delete(void* block) noexcept { ::operator delete(block); }
  // One switch for all nodes of the class, kept in a function so that it needs no definition
  // outside. It stays set until somebody clears it.
  static bool& RefuseMemory() {
    static bool refuse = false;
    return refuse;
  }
  // The handlers receive the owner as an untyped pointer. It has to go through the base class's
  // FromOwner, not a direct cast to this type.
  static FrameworkNode* Of(void* owner) {
    return static_cast<FrameworkNode*>(CStateMachineEntity::FromOwner(owner));
  }
  std::vector<std::string> journal;
  bool guard = false;
};

void FrameworkNote(void* owner, const std::string& line) {
  FrameworkNode::Of(owner)->journal.push_back(line);
}
void FrameworkEnterDeaf(void* o, const CMessage&, const StateTransition&) {
  FrameworkNote(o, "enter Deaf");
  // The state alone would still receive messages and ignore them; dropping the subscriptions stops
  // the delivery itself.
  UnsubscribeAll(&FrameworkNode::Of(o)->GetReceiver());
}
void FrameworkEnterChained(void* o, const CMessage&, const StateTransition&) {
  FrameworkNote(o, "enter Chained");
  // The post is handled on the spot: the node has already moved on to Disabled when the next line
  // writes "posted".
  Node_PostCode(FrameworkNode::Of(o)->GetReceiver(), kFrameworkChained);
  FrameworkNote(o, "posted");
}
bool FrameworkGuardOn(void* o, const CMessage&, const StateTransition&) {
  return FrameworkNode::Of(o)->guard;
}
bool FrameworkGuardOff(void* o, const CMessage&, const StateTransition&) {
  return !FrameworkNode::Of(o)->guard;
}

class NodeFrameworkTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kFrameworkDatabase); }
  void TearDown() override {
    // Done here so that the switch is also cleared when an ASSERT leaves the test early; otherwise
    // the next factory call would get no memory.
    FrameworkNode::RefuseMemory() = false;
    LogicTest::TearDown();
  }
};

TEST_F(NodeFrameworkTest, TablesFollowTheMachineRules) {
  const struct {
    const char* what;
    std::vector<uint32_t> events;
    bool guard;
    std::vector<std::string> journal;
    const char* end;
  } cases[] = {
      {"a self target runs only the action", {kFrameworkSelf}, false, {"action 513"}, "Enabled"},
      {"a target under another top-level state is skipped for the next record",
       {kFrameworkAcross}, false, {"exit Enabled", "enter Disabled", "action 514"}, "Disabled"},
      {"complementary guards: the first that passes (on)",
       {kFrameworkGuarded}, true, {"exit Enabled", "enter Disabled", "action 515"}, "Disabled"},
      {"complementary guards: the first that passes (off)",
       {kFrameworkGuarded}, false, {"action 515"}, "Enabled"},
      {"a post in an entry runs before the entry returns",
       {kFrameworkChain}, false,
       {"exit Enabled", "enter Chained", "enter Disabled", "action 517", "posted", "action 516"},
       "Disabled"},
      {"an event no record names is ignored", {0x999}, false, {}, "Enabled"},
  };
  for (const auto& c : cases) {
    Placed placed("grouped");
    // Declared after the placed object it is attached to, so it is destroyed first.
    FrameworkNode node(&placed.object);
    node.guard = c.guard;
    // Calls the receiver directly, so groups and subscriptions play no part in these cases.
    for (uint32_t id : c.events) node.GetReceiver().HandleEvent(CSimpleMessage(id));
    EXPECT_EQ(node.journal, c.journal) << c.what;
    EXPECT_STREQ(node.GetReceiver().GetName(), c.end) << c.what;
  }
}

TEST_F(NodeFrameworkTest, ADeafNodeHearsNothingMoreAndAGrouplessOneHearsBroadcasts) {
  Placed grouped("grouped");
  Placed loose("loose");
  FrameworkNode deaf(&grouped.object);
  FrameworkNode groupless(&loose.object);
  // One entry for each node: the first under its group 40, the other under id 0 because it has no
  // group.
  EXPECT_EQ(deaf.GetReceiver().SubscriptionEntries(), 1);
  EXPECT_EQ(groupless.GetReceiver().SubscriptionEntries(), 1);

  Message_SendToObject(kKillMessage, 40, nullptr, 0, 0, 0);
  EXPECT_STREQ(deaf.GetReceiver().GetName(), "Deaf");
  EXPECT_EQ(deaf.GetReceiver().SubscriptionEntries(), 0);
  // Drops the lines of the kill itself, so whatever appears afterwards would be a message that
  // still got through.
  deaf.journal.clear();
  Message_SendToObject(kEnableMessage, 40, nullptr, 0, 0, 0);
  // A deaf node must miss the broadcast as well as the messages to its former group.
  Message_SendToObject(kEnableMessage, 0, nullptr, 0, 0, 0);
  EXPECT_TRUE(deaf.journal.empty());

  // The groupless node stands under id 0: it hears the broadcast (which went before the
  // kill only to group 40) and its own posted codes.
  groupless.journal.clear();
  Message_SendToObject(kDisableMessage, 0, nullptr, 0, 0, 0);
  EXPECT_STREQ(groupless.GetReceiver().GetName(), "Disabled");
  Node_PostCode(groupless.GetReceiver(), kEnableMessage);
  EXPECT_STREQ(groupless.GetReceiver().GetName(), "Enabled");
}

TEST_F(NodeFrameworkTest, TheFactoryGivesANullComponentWithoutMemoryAndReleasesOnce) {
  Placed placed("grouped");
  FrameworkNode::RefuseMemory() = true;
  // The factory reports success although no node was made; the null component in the slot is the
  // sign of it.
  EXPECT_TRUE(Node_Factory<FrameworkNode>(&placed.object, 0, kFactoryCreate, 0));
  EXPECT_EQ(placed.holder.Get(0), nullptr);
  // Releasing the empty slot is accepted, and so is the command 7 on the next line, which is
  // neither create nor release.
  EXPECT_TRUE(Node_Factory<FrameworkNode>(&placed.object, 0, kFactoryRelease, 0));
  EXPECT_TRUE(Node_Factory<FrameworkNode>(&placed.object, 0, 7, 0));
  FrameworkNode::RefuseMemory() = false;
  EXPECT_TRUE(Node_Factory<FrameworkNode>(&placed.object, 0, kFactoryCreate, 0));
  ASSERT_NE(placed.holder.Get(0), nullptr);
  EXPECT_EQ(placed.holder.Get(0)->SubscriptionEntries(), 1);
  EXPECT_TRUE(Node_Factory<FrameworkNode>(&placed.object, 0, kFactoryRelease, 0));
  // The release also ended the node's subscription, so the global list is empty again.
  EXPECT_EQ(GetEventSubscriptions().size(), 0u);
}

TEST_F(NodeFrameworkTest, SecondsBecomeGameTicks) {
  // 5 seconds at 59.94 ticks per second are 299.7 ticks.
  EXPECT_FLOAT_EQ(Node_SecondsToTicks(5.0f), 299.7f);
  EXPECT_FLOAT_EQ(Node_SecondsToTicks(0.0f), 0.0f);
}

// A state-object node: only the root knows the instance; its states ask up the tree.
class FrameworkRootState : public NodeState {
 public:
  explicit FrameworkRootState(FlexPropHandle instance) : instance_(instance) {}
  uint32_t GetStateId() const override { return 1; }
  void RegisterHandlers() override {}
  // Writes the handle into the caller's variable and returns its address, so the caller can use
  // the result within the same expression.
  FlexPropHandle* GetInstanceRef(FlexPropHandle* out) const override {
    *out = instance_;
    return out;
  }

 private:
  FlexPropHandle instance_;
};

// Used for the middle and the inner state alike; the id passed in tells them apart. It holds no
// handle to the level object.
class FrameworkLeafState : public NodeState {
 public:
  explicit FrameworkLeafState(uint32_t id) : id_(id) {}
  uint32_t GetStateId() const override { return id_; }
  void RegisterHandlers() override { NodeState_AddHandlers(*this, kHandlers); }
  void OnPower(const CMessage&) {
    // Starts as null, so the value read below can come only from what the walk up the parents
    // writes into it.
    FlexPropHandle instance = nullptr;
    powers.push_back(FlexProp_GetInt(*GetInstanceRef(&instance), Crc32String("Power")));
  }
  std::vector<int32_t> powers;
  static const NodeStateHandler<FrameworkLeafState> kHandlers[];

 private:
  uint32_t id_;
};
// The table ends with id 0 and a null function. It is what RegisterHandlers passes on, so a new
// handler needs just a row here.
const NodeStateHandler<FrameworkLeafState> FrameworkLeafState::kHandlers[] = {
    {kTriggerMessage, &FrameworkLeafState::OnPower},
    {0, nullptr},
};

TEST_F(NodeFrameworkTest, AnyStateReadsItsLevelObjectThroughTheRoot) {
  FlexPropHandle grouped = nullptr;
  ASSERT_TRUE(FindInstanceByName(&grouped, "grouped"));
  FrameworkRootState root(grouped);
  FrameworkLeafState middle(2);
  FrameworkLeafState leaf(3);
  root.AttachToParent(nullptr);
  middle.AttachToParent(&root);
  leaf.AttachToParent(&middle);
  root.StartAsRoot(nullptr);
  // The states are entered from the outside in: the root starts, then switches to state 2, and
  // that one to state 3.
  root.ChangeState(2);
  middle.ChangeState(3);
  leaf.HandleEvent(CSimpleMessage(kTriggerMessage));
  // 7 is the Power of "grouped", which the leaf could reach only through the middle state and the
  // root.
  EXPECT_EQ(leaf.powers, std::vector<int32_t>{7});
  // A state with no state-object parent leaves the reference as it was.
  FrameworkLeafState alone(4);
  // Preset to a real handle, so that an overwrite, even with null, would be noticed.
  FlexPropHandle untouched = grouped;
  EXPECT_EQ(*alone.GetInstanceRef(&untouched), grouped);
  EXPECT_EQ(FrameworkLeafState::kHandlers[0].GetFunction(), &FrameworkLeafState::OnPower);
}

TEST_F(NodeFrameworkTest, EachTypeOfThisFolderIsRegisteredOnceWithKindOne) {
  int32_t count = 0;
  const LevelLogicNodeType* types = LevelLogic_NodeTypes(&count);
  // A fixed count: adding a node type to this folder or taking one away means changing the number
  // here too.
  ASSERT_EQ(count, 63);
  FactoryMap_Build(false);
  const std::vector<std::string> duplicates = Registry_Duplicates();
  for (int32_t i = 0; i < count; ++i) {
    const ObjectFactory* record = Factory_Find(types[i].typeHash);
    ASSERT_NE(record, nullptr) << types[i].className;
    EXPECT_EQ(record->kind, kNodeFactoryKind) << types[i].className;
    EXPECT_NE(record->create, nullptr) << types[i].className;
    char name[16];
    // The duplicates are listed as text, so the hash must be written in the same form to be found.
    // The prefix, eight digits and the closing zero take 11 of the 16 characters.
    std::snprintf(name, sizeof name, "0x%08X", types[i].typeHash);
    EXPECT_EQ(std::count(duplicates.begin(), duplicates.end(), name), 0) << types[i].className;
  }
  // Where the class name is known, the constant must equal the hash of that name.
  EXPECT_EQ(Crc32String("BasicTrigger"), kBasicTriggerTypeHash);
  // Comparing the create function also checks its template arguments, here the mode's class and
  // its code. The outer parentheses keep the macro from splitting the expression at the comma.
  EXPECT_EQ(Factory_Find(kDeathmatchTypeHash)->create,
            (&GameMode_Factory<MPGameModeDeathmatch, kGameModeCodeDeathmatch>));
  EXPECT_EQ(Crc32String("Dispatcher"), kDispatcherTypeHash);
  EXPECT_EQ(Factory_Find(kMessageTimerTypeHash)->create, &Node_Factory<MessageTimerNode>);
  EXPECT_EQ(Factory_Find(kCounterTypeHash)->create, &Node_Factory<CounterNode>);
  EXPECT_EQ(Factory_Find(kDispatcherTypeHash)->create, &Node_Factory<Dispatcher>);
  // These are looked up by the hash of the written name, the way a level's class name would lead
  // to them, and not through the constants.
  for (const char* name : {"ObjectiveCTF", "CSATrigger", "BazookaTrigger", "MPObject"}) {
    const ObjectFactory* record = Factory_Find(Crc32String(name));
    ASSERT_NE(record, nullptr) << name;
  }
  // These types use the factory that also takes a NetObjectiveMakers member; swapping it for the
  // plain node factory would fail here.
  EXPECT_EQ(Factory_Find(kCtfTypeHash)->create,
            (&NetOrPlain_Factory<MPGameModeCTF, &NetObjectiveMakers::ctfMode, kGameModeCodeCtf>));
  EXPECT_EQ(Factory_Find(kCsaTriggerTypeHash)->create, &Node_Factory<CSATriggerNode>);
  EXPECT_EQ(Factory_Find(kBazookaTriggerTypeHash)->create,
            (&NetOrPlain_Factory<BazookaTrigger, &NetObjectiveMakers::bazookaTrigger>));
  EXPECT_EQ(
      Factory_Find(kReactivatingTriggerTypeHash)->create,
      (&NetOrPlain_Factory<CReactivatingTrigger, &NetObjectiveMakers::reactivatingTrigger>));
  EXPECT_EQ(Factory_Find(kMPObjectTypeHash)->create, &Node_Factory<MPObject>);
  EXPECT_EQ(Factory_Find(kBombModeTypeHash)->create,
            (&GameMode_Factory<MPGameModeBomb, kGameModeCodeBomb>));
  // Has a factory function of its own instead of an instance of one of the templates, as does
  // ObjectiveHill below.
  EXPECT_EQ(Factory_Find(kBombTargetTypeHash)->create, &MPBomb_Factory);
  EXPECT_EQ(Factory_Find(kMarkedPlayerTypeHash)->create,
            (&GameMode_Factory<MPGameModeMarkedPlayer, kGameModeCodeMarkedPlayer>));
  EXPECT_EQ(Factory_Find(kMPIndexNodeTypeHash)->create, &Node_Factory<MPIndexNode>);
  EXPECT_EQ(Factory_Find(kHoldZoneTypeHash)->create,
            (&GameMode_Factory<MPGameModeHoldZone, kGameModeCodeHoldZone>));
  EXPECT_EQ(Crc32String("ObjectiveHill"), kObjectiveHillTypeHash);
  EXPECT_EQ(Factory_Find(kObjectiveHillTypeHash)->create, &ObjectiveHill_Factory);
  EXPECT_EQ(Factory_Find(kCarryModeTypeHash)->create,
            (&GameMode_Factory<MPGameModeCarry, kGameModeCodeCarry>));
  EXPECT_EQ(
      Factory_Find(kZoneModeTypeHash)->create,
      (&NetOrPlain_Factory<MPGameModeZone, &NetObjectiveMakers::zoneMode, kGameModeCodeZone>));
  EXPECT_EQ(Factory_Find(kDeliveryModeTypeHash)->create,
            (&GameMode_Factory<MPGameModeDelivery, kGameModeCodeDelivery>));
  EXPECT_EQ(Crc32String("DemoCharge"), kDemoChargeTypeHash);
  EXPECT_EQ(Crc32String("DirectDamageTrigger"), kDirectDamageTriggerTypeHash);
  EXPECT_EQ(Factory_Find(kExplosionNodeTypeHash)->create, &Node_Factory<ExplosionNode>);
}

}  // namespace
