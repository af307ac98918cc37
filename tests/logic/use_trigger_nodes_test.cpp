// The context-action trigger nodes on the level's own players and their context-action lists:
// what each offers and withdraws, what a use sends, the rests and returns, and the one-entry
// lists of the pick-up and reactivating triggers.

#include "logic/use_trigger_nodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logic/context_action_services.h"
#include "logic/game_mode_services.h"
#include "logic/logic_fixture.h"
#include "object/data/property_database.h"
#include "player/player.h"

namespace {

using logic_fixture::Heard;
using logic_fixture::Placed;
using logic_fixture::Recorder;

// These numbers stand in the records below as decimals: the groups 500, 600 and 700 directly, and
// the message 0x11110001 as 286326785. Both sides have to change together.
constexpr uint32_t kUseUsedTarget = 500;
constexpr uint32_t kUseBazookaGroup = 600;
constexpr uint32_t kUseReactivatingGroup = 700;
constexpr uintptr_t kUseTracker = 0x7777;
constexpr uint32_t kUseUsedMessage = 0x11110001u;

const char* const kUseDatabase = R"({"classes": [
  {"name": "Node", "properties": [{"name": "Group", "type": 6},
    {"name": "#3543808e", "type": 3}, {"name": "#6672b460", "type": 3},
    {"name": "#2394a82b", "type": 3}, {"name": "#dc83bd88", "type": 2},
    {"name": "#6c02be35", "type": 2}, {"name": "#2cecf817", "type": 3},
    {"name": "#50305c0e", "type": 6}, {"name": "#baa082bc", "type": 6},
    {"name": "#ab11f11e", "type": 4}, {"name": "#eb7ea942", "type": 8}]}],
 "instances": [
  {"name": "csa", "class": "Node", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 4.0, 5.0, 6.0],
   "values": {"#3543808e": 1, "#dc83bd88": "Press the switch", "#2cecf817": 3,
              "#50305c0e": [286326785], "#baa082bc": [500]}},
  {"name": "csa_off", "class": "Node", "values": {"#dc83bd88": "Off"}},
  {"name": "csa_once", "class": "Node", "values": {"#3543808e": 1, "#6672b460": 1,
   "#dc83bd88": "Once", "#50305c0e": [286326785], "#baa082bc": [500]}},
  {"name": "csa_custom", "class": "Node", "values": {"#3543808e": 1, "#2394a82b": -972334343,
   "#6c02be35": "Custom words", "#dc83bd88": "Fallback"}},
  {"name": "bazooka", "class": "Node", "values": {"Group": [600], "#ab11f11e": 2.0,
   "#eb7ea942": "models\\weapons\\bazooka.mdl"}},
  {"name": "reactivating", "class": "Node", "values": {"Group": [700], "#ab11f11e": 1.0}},
  {"name": "who", "class": "Node", "values": {}},
  {"name": "other", "class": "Node", "values": {}},
  {"name": "stray", "class": "Node", "values": {}}]})";

// A level player of a given index.
class UseTestPlayer final : public CPlayer {
 public:
  // The node keeps its players in tables by this index, so two players in one test need different
  // ones to be told apart.
  explicit UseTestPlayer(int32_t index) : index_(index) {}
  int32_t GetPlayerIndex() const override { return index_; }

 private:
  int32_t index_;
};

// The real lists, with a use that fills the slot (no answer) and marks that hold.
class UseTestActions : public ContextActionServices {
 public:
  void UseCSA(CPlayer& player, uintptr_t id, CEventReceiver& node) override {
    ++uses;
    // With fills set, the use is counted and stays unanswered, as if the item now lay with the
    // player. Without it the real service runs, which answers at once for a player who cannot take
    // the item. The count goes up in both cases.
    if (!fills) ContextActionServices::UseCSA(player, id, node);
  }
  void MarkTriggerUse(CPlayer& player) override { marked.push_back(&player); }
  bool TriggerUseMarked(const CPlayer& player) override {
    for (CPlayer* p : marked) {
      // Marks are collected at each use but hold only when the test says so. That lets one player
      // be served repeatedly while marked grows, and a held mark be tried on its own later.
      if (p == &player && marksHold) return true;
    }
    return false;
  }
  bool fills = true;
  bool marksHold = false;
  int32_t uses = 0;
  std::vector<CPlayer*> marked;
};

class UseTestModes : public GameModeServices {
 public:
  // Read from a plain field, so a test can change the mode before it makes its node.
  int32_t GameModeCode() override { return code; }
  void QueueIntoScene(CGameObject*) override {}
  int32_t code = 0;
};

class UseTriggerNodesTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kUseDatabase); }
  void SetUp() override {
    LogicTest::SetUp();
    SetContextActionServices(&actions_);
    SetGameModeServices(&modes_);
  }
  void TearDown() override {
    // Both services are members of the fixture, so the pointers to them are cleared before the
    // base class tears down and before the members are destroyed.
    SetContextActionServices(nullptr);
    SetGameModeServices(nullptr);
    LogicTest::TearDown();
  }
  // A placed record standing for the player, as the volume events name it.
  struct Body {
    Body(const char* name, int32_t index) : placed(name), player(index) {
      // The volume events carry the address of the placed record and not of the player. The
      // record's handle leads the node on to the player; without this line the event would name an
      // object with no player behind it.
      placed.object.m_handle.SetSubject(&player);
    }
    Placed placed;
    UseTestPlayer player;
  };
  static void Event(Placed& node, uint32_t id, Body* who) {
    // The object goes in the third argument, as an address, and 0 stands for an event that names
    // nobody. Post sends the same kind of event with all three words 0.
    node.holder.SendMessage(static_cast<int32_t>(id), kUseTracker,
                            who != nullptr ? reinterpret_cast<uintptr_t>(&who->placed.object) : 0,
                            0);
  }
  static void Post(Placed& node, uint32_t id) {
    node.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0);
  }
  static const CSAEntry* Offer(Body& body, const Placed& node) {
    // An entry is found by the address of the node's placed object. This keeps the offers of two
    // nodes to one player apart, and gives null when this node offers nothing.
    return body.player.m_contextActions.Find(reinterpret_cast<uintptr_t>(&node.object));
  }
  template <typename Node>
  static Node* Make(Placed& placed, uint32_t hash) {
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, hash, kFactoryCreate, 0));
    // The cast is unchecked, so Node has to be the class the hash stands for. Unmake needs the
    // same pair to release what was created here.
    return static_cast<Node*>(CStateMachineEntity::FromComponent(placed.holder.Get(0)));
  }
  template <typename Node>
  static void Unmake(Placed& placed, uint32_t hash) {
    Node_Factory<Node>(&placed.object, hash, kFactoryRelease, 0);
  }
  // The enables and disables a group heard, in order.
  static std::vector<uint32_t> Switches(const Recorder& group) {
    // Leaves out whatever else the group hears, such as messages from the test, so that the result
    // shows just the order of the switching.
    std::vector<uint32_t> out;
    for (const Heard& h : group.heard) {
      if (h.id == kEnableMessage || h.id == kDisableMessage) out.push_back(h.id);
    }
    return out;
  }
  static std::string StateOf(Placed& placed) { return placed.holder.Get(0)->GetName(); }
  static std::u16string TextOf(const CSAEntry* entry) {
    // A missing entry becomes a text that matches no expected one, so the comparison fails with a
    // readable message instead of reading through null.
    return entry != nullptr ? std::u16string(entry->text) : u"(none)";
  }

  UseTestActions actions_;
  UseTestModes modes_;
};

TEST_F(UseTriggerNodesTest, TheActionTriggerOffersItsActionToThePlayersInside) {
  enum Step { kEnter, kLeave, kEnable, kDisable, kEnterOther, kLeaveOther };
  const struct {
    const char* what;
    const char* node;
    std::vector<Step> steps;
    bool offered, otherOffered;
    const char* state;
  } cases[] = {
      {"entering an enabled trigger", "csa", {kEnter}, true, false, "Enabled"},
      {"leaving it withdraws", "csa", {kEnter, kLeave}, false, false, "Enabled"},
      {"in and out, then disabled and enabled: nothing", "csa",
       {kEnter, kLeave, kDisable, kEnable}, false, false, "Enabled"},
      {"disabling withdraws", "csa", {kEnter, kEnterOther, kDisable}, false, false, "Disabled"},
      {"enabling again offers to who stayed", "csa", {kEnter, kDisable, kEnable}, true, false,
       "Enabled"},
      {"entering a disabled one is remembered", "csa_off", {kEnter, kEnterOther, kEnable}, true,
       true, "Enabled"},
      {"leaving it while disabled is too", "csa_off", {kEnter, kLeave, kEnable}, false, false,
       "Enabled"},
      {"a repeated enter offers one entry", "csa", {kEnter, kEnter, kLeaveOther}, true, false,
       "Enabled"},
  };
  // Being inside and being offered are kept separately. A disable withdraws the offers but
  // remembers who is inside, so enter, disable, enable offers again with no second enter, while
  // enter, leave, disable, enable offers nothing. A leave from a player who did not enter changes
  // nothing for the one who did.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placed node(c.node);
    Body who("who", 0);
    Body other("other", 5);
    Make<CSATriggerNode>(node, kCsaTriggerTypeHash);
    for (Step step : c.steps) {
      switch (step) {
        case kEnter: Event(node, kPlayerEnterEvent, &who); break;
        case kLeave: Event(node, kPlayerLeaveEvent, &who); break;
        case kEnterOther: Event(node, kPlayerEnterEvent, &other); break;
        case kLeaveOther: Event(node, kPlayerLeaveEvent, &other); break;
        case kEnable: Post(node, kEnableMessage); break;
        case kDisable: Post(node, kDisableMessage); break;
      }
    }
    EXPECT_EQ(Offer(who, node) != nullptr, c.offered);
    EXPECT_EQ(Offer(other, node) != nullptr, c.otherOffered);
    EXPECT_EQ(StateOf(node), c.state);
    // Counts the player's whole list, which Offer alone cannot do: two enters must leave one
    // entry, and a withdrawal must leave none behind.
    EXPECT_EQ(who.player.m_contextActions.Count(), c.offered ? 1 : 0);
    Unmake<CSATriggerNode>(node, kCsaTriggerTypeHash);
  }
}

TEST_F(UseTriggerNodesTest, TheActionTriggersRecordAndText) {
  Placed node("csa");
  Placed custom("csa_custom");
  Body who("who", 3);
  Make<CSATriggerNode>(node, kCsaTriggerTypeHash);
  Make<CSATriggerNode>(custom, kCsaTriggerTypeHash);
  Event(node, kPlayerEnterEvent, &who);
  // Both nodes offer to the same player at once, so he holds two entries, and the lookups below
  // have to find the right one for each node.
  Event(custom, kPlayerEnterEvent, &who);
  const CSAEntry* entry = Offer(who, node);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, kCsaTriggerKind);
  EXPECT_EQ(entry->priority, 3);
  // Alias 0: the node's own words.
  EXPECT_EQ(TextOf(entry), u"Press the switch");
  // The position comes from the last three numbers of the record's transform, 4, 5 and 6.
  EXPECT_FLOAT_EQ(entry->position.x, 4.0f);
  EXPECT_FLOAT_EQ(entry->position.z, 6.0f);
  EXPECT_EQ(entry->scriptObject, &node.object);
  // The custom alias takes the custom words over the fallback.
  EXPECT_EQ(TextOf(Offer(who, custom)), u"Custom words");
  Unmake<CSATriggerNode>(node, kCsaTriggerTypeHash);
  Unmake<CSATriggerNode>(custom, kCsaTriggerTypeHash);
}

TEST_F(UseTriggerNodesTest, AUseSendsTheUsedListAndAOneShotGoesDeaf) {
  const struct {
    const char* what;
    const char* node;
    uint32_t use;     // CSAUseEvent (names who) or TriggerMessage (names nobody)
    bool whoKeeps;    // who still holds the action afterwards
    bool otherKeeps;
    const char* state;
  } cases[] = {
      {"a use withdraws from the user alone", "csa", kCSAUseEvent, false, true, "Enabled"},
      {"a trigger message names nobody", "csa", kTriggerMessage, true, true, "Enabled"},
      {"a one shot goes deaf and withdraws every offer", "csa_once", kCSAUseEvent, false, false,
       "Deaf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placed node(c.node);
    Body who("who", 0);
    // Index 31 is the highest one that still fits the tables, as the test of the indices shows by
    // having 32 ignored. The second player thus also covers the last slot when a one shot
    // withdraws all its offers.
    Body other("other", 31);
    Recorder targets({kUseUsedTarget});
    Make<CSATriggerNode>(node, kCsaTriggerTypeHash);
    Event(node, kPlayerEnterEvent, &who);
    Event(node, kPlayerEnterEvent, &other);
    if (c.use == kCSAUseEvent) {
      Event(node, kCSAUseEvent, &who);
    } else {
      // Posted without an object. The list is sent all the same, but with no user known there is
      // no one to withdraw from, so both players keep the offer.
      Post(node, kTriggerMessage);
    }
    // Has to be an assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(targets.heard.size(), 1u);
    EXPECT_EQ(targets.heard[0].id, kUseUsedMessage);
    EXPECT_EQ(Offer(who, node) != nullptr, c.whoKeeps);
    EXPECT_EQ(Offer(other, node) != nullptr, c.otherKeeps);
    EXPECT_EQ(StateOf(node), c.state);
    // Deaf hears nothing more.
    if (std::string(c.state) == "Deaf") {
      Post(node, kEnableMessage);
      Event(node, kPlayerEnterEvent, &who);
      Event(node, kCSAUseEvent, &who);
      EXPECT_EQ(Offer(who, node), nullptr);
      EXPECT_EQ(targets.heard.size(), 1u);
    }
    Unmake<CSATriggerNode>(node, kCsaTriggerTypeHash);
  }
}

TEST_F(UseTriggerNodesTest, AnIndexOutsideTheTablesAndAGoneObjectAreIgnored) {
  Placed node("csa");
  // 32 and -1 lie just outside either end of the tables. Neither may be stored, and the third
  // event names no object at all. The loop then reads every slot, so a write to a wrong but valid
  // index would show up as well.
  Body far("who", 32);
  Body negative("other", -1);
  Make<CSATriggerNode>(node, kCsaTriggerTypeHash);
  auto* trigger = static_cast<CSATriggerNode*>(CStateMachineEntity::FromComponent(node.holder.Get(0)));
  Event(node, kPlayerEnterEvent, &far);
  Event(node, kPlayerEnterEvent, &negative);
  Event(node, kPlayerEnterEvent, nullptr);
  for (int32_t i = 0; i < kUseTriggerPlayers; ++i) {
    EXPECT_EQ(trigger->Offered(i), nullptr) << i;
    EXPECT_EQ(trigger->Inside(i), nullptr) << i;
  }
  Unmake<CSATriggerNode>(node, kCsaTriggerTypeHash);
}

TEST_F(UseTriggerNodesTest, ThePickUpTriggerOffersItsWeaponAndComesBackAfterItsDelay) {
  for (int32_t code : {2, kGameModeCodeMarkedPlayer}) {
    SCOPED_TRACE(code);
    modes_.code = code;
    // actions_ outlives a pass of the loop, and the first pass ends with fills off and uses above
    // 0, so both are set back here.
    actions_.uses = 0;
    actions_.fills = true;
    Placed node("bazooka");
    Body who("who", 0);
    Recorder group({kUseBazookaGroup});
    BazookaTrigger* trigger = Make<BazookaTrigger>(node, kBazookaTriggerTypeHash);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(BazookaTrigger_ModelHash(), FileBaseNameHash("models\\weapons\\bazooka.mdl"));
    EXPECT_FLOAT_EQ(trigger->RespawnTicks(), 2.0f * 59.94f);
    EXPECT_EQ(StateOf(node), "Inactive");
    Post(node, kInitialiseEvent);
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
    const bool marked = code == kGameModeCodeMarkedPlayer;
    EXPECT_EQ(trigger->Active(), !marked);
    // Exactly one switch is heard, and it comes with the level's start: an enable in the ordinary
    // mode, a disable in the marked one. There the pick-up stays inactive, so the rest of the walk
    // does not apply and the pass ends early.
    EXPECT_EQ(Switches(group), std::vector<uint32_t>{marked ? kDisableMessage : kEnableMessage});
    if (marked) {
      Unmake<BazookaTrigger>(node, kBazookaTriggerTypeHash);
      continue;
    }
    // In the volume: listed once however often he enters, offered each frame.
    Event(node, kPlayerEnterEvent, &who);
    Event(node, kPlayerEnterEvent, &who);
    EXPECT_EQ(trigger->PlayerCount(), 1);
    // Entering only lists the player; the offer is made by Update. That is why the flag changes
    // further down are each followed by an Update before their effect is checked or relied on.
    trigger->Update();
    const CSAEntry* entry = Offer(who, node);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, kBazookaKind);
    EXPECT_EQ(entry->actionHash, kBazookaWord3);
    EXPECT_EQ(entry->target.get(), &who.player);
    trigger->Update();
    EXPECT_EQ(who.player.m_contextActions.Count(), 1);
    // Blocked: withdrawn and not usable.
    who.player.SetFlags(0x80000000u);
    trigger->Update();
    EXPECT_EQ(Offer(who, node), nullptr);
    // The use names a player who is in the volume but blocked, so it must not reach the service.
    // The trigger checks this itself and does not rely on the entry having been withdrawn.
    Event(node, kCSAUseEvent, &who);
    EXPECT_EQ(actions_.uses, 0);
    who.player.ClearFlags(0x80000000u);
    trigger->Update();
    // The use takes it: gone until the item is given up and the delay has run.
    Event(node, kCSAUseEvent, &who);
    EXPECT_EQ(actions_.uses, 1);
    EXPECT_FALSE(trigger->Active());
    EXPECT_EQ(Switches(group).back(), kDisableMessage);
    trigger->Update();
    EXPECT_EQ(Offer(who, node), nullptr);
    // A second use while the pick-up is gone is ignored, so uses stays at 1.
    Event(node, kCSAUseEvent, &who);
    EXPECT_EQ(actions_.uses, 1);
    Post(node, kStartEvent);
    // The delay counts from the start event just posted and not from the use. It is 2 seconds or
    // 119.88 ticks: 118.88 leave the trigger inactive, and the one that follows brings it back.
    AdvanceTimers(2.0f * 59.94f - 1.0f);
    EXPECT_FALSE(trigger->Active());
    AdvanceTimers(1.0f);
    EXPECT_TRUE(trigger->Active());
    EXPECT_EQ(Switches(group).back(), kEnableMessage);
    // The player never left, so he is still listed and gets the offer again with the return
    // itself; no Update is called in between.
    EXPECT_NE(Offer(who, node), nullptr);
    // A player who cannot take it answers at once: the pick-up stands again.
    actions_.fills = false;
    Event(node, kCSAUseEvent, &who);
    EXPECT_TRUE(trigger->Active());
    // Leaving withdraws it.
    Event(node, kPlayerLeaveEvent, &who);
    EXPECT_EQ(trigger->PlayerCount(), 0);
    EXPECT_EQ(Offer(who, node), nullptr);
    Unmake<BazookaTrigger>(node, kBazookaTriggerTypeHash);
  }
}

TEST_F(UseTriggerNodesTest, TheReactivatingTriggerServesOnePlayerAndRestsAfterEachUse) {
  Placed node("reactivating");
  Body who("who", 0);
  // Subscribed before the node is made, so that the empty list checked below really proves that no
  // enable was sent during the creation.
  Recorder group({kUseReactivatingGroup});
  CReactivatingTrigger* trigger = Make<CReactivatingTrigger>(node, kReactivatingTriggerTypeHash);
  ASSERT_NE(trigger, nullptr);
  // No entry of Active at construction: the first enable comes with the level's start.
  EXPECT_TRUE(Switches(group).empty());
  Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  EXPECT_EQ(Switches(group), std::vector<uint32_t>{kEnableMessage});

  // An entering player uses it at once: marked, disabled, resting for its delay.
  Event(node, kPlayerEnterEvent, &who);
  EXPECT_EQ(StateOf(node), "WaitingBeforeReactivate");
  ASSERT_EQ(actions_.marked.size(), 1u);
  EXPECT_EQ(actions_.marked[0], &who.player);
  EXPECT_EQ(Switches(group).back(), kDisableMessage);
  // He comes in again while it rests: he waits, once however often, and is served when it is
  // back.
  Event(node, kPlayerEnterEvent, &who);
  Event(node, kPlayerEnterEvent, &who);
  EXPECT_EQ(trigger->WaitingCount(), 1);
  // The record's delay is 1 second, 59.94 ticks. Stopping half a tick short shows that the waiting
  // player is not served early, and the second advance completes it exactly.
  AdvanceTimers(59.94f - 0.5f);
  EXPECT_EQ(actions_.marked.size(), 1u);
  AdvanceTimers(0.5f);
  EXPECT_EQ(actions_.marked.size(), 2u);
  EXPECT_EQ(StateOf(node), "WaitingBeforeReactivate");
  // The first pair is the level's start and the first use, the second pair the return and the use
  // by the player who waited. The trigger is enabled for a moment even though someone is already
  // waiting.
  const std::vector<uint32_t> cycle = {kEnableMessage, kDisableMessage, kEnableMessage,
                                       kDisableMessage};
  EXPECT_EQ(Switches(group), cycle);
  // One who left before his turn is not served.
  Event(node, kPlayerEnterEvent, &who);
  Event(node, kPlayerLeaveEvent, &who);
  EXPECT_EQ(trigger->WaitingCount(), 0);
  AdvanceTimers(59.94f);
  EXPECT_EQ(StateOf(node), "Active");
  EXPECT_EQ(actions_.marked.size(), 2u);

  // A stray timer event uses it for nobody.
  Post(node, kTimerEvent);
  EXPECT_EQ(StateOf(node), "WaitingBeforeReactivate");
  EXPECT_EQ(actions_.marked.size(), 2u);
  EXPECT_EQ(trigger->User(), nullptr);
  AdvanceTimers(59.94f);
  // A player whose use mark holds is not served.
  actions_.marksHold = true;
  // The mark from the earlier uses is still in the list and now holds, so the player is turned
  // away and the trigger stays Active instead of going to rest.
  Event(node, kPlayerEnterEvent, &who);
  EXPECT_EQ(StateOf(node), "Active");
  actions_.marksHold = false;
  // Giving the use up rests it too, without a mark.
  const size_t before = Switches(group).size();
  Post(node, kGiveUpUseCode);
  EXPECT_EQ(StateOf(node), "WaitingBeforeReactivate");
  EXPECT_EQ(Switches(group).size(), before + 1);
  EXPECT_EQ(Switches(group).back(), kDisableMessage);
  EXPECT_EQ(actions_.marked.size(), 2u);
  AdvanceTimers(59.94f);
  EXPECT_EQ(StateOf(node), "Active");
  EXPECT_EQ(Switches(group).back(), kEnableMessage);
  Unmake<CReactivatingTrigger>(node, kReactivatingTriggerTypeHash);
}

}  // namespace
