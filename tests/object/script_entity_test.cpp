// Script entities running gags of recording actions: where a run starts, stops and goes on,
// pending objects, timed waits through the entity's own timer, the event waiter, and the
// group-broadcast action over receivers whose script objects carry fake holders.

#include "object/entity/script_entity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/gag_registry.h"
#include "object/entity/script_object.h"
#include "object/entity_probes.h"

namespace script_entity_test {
namespace {

using entity_probes::Journal;
using entity_probes::Lines;

// Declared ahead because the steps of RecordingAction take a TestEntity pointer, while the class
// itself comes later.
class TestEntity;

// Records its name; may clear the flag (a wait) and run a test's step inside Run.
class RecordingAction : public CGagAction {
 public:
  RecordingAction(std::string name, bool waits, std::function<void(TestEntity*)> step = {})
      : name_(std::move(name)), waits_(waits), step_(std::move(step)) {}
  // Defined below TestEntity, since its static_cast from CScriptEntity needs the complete class.
  void Run(CScriptEntity* entity, bool* continueFlag) override;

 private:
  std::string name_;
  bool waits_;
  std::function<void(TestEntity*)> step_;
};

// The smallest concrete entity: its finish hook writes to the journal the actions use, so one list
// shows the order of both. Waits run on its own timer, whose expiry comes back through Receiver to
// HandleWaitMessage.
class TestEntity : public CScriptEntity {
 public:
  // Its receiver gets the wait timer's message.
  class Receiver : public CEventReceiver {
   public:
    explicit Receiver(TestEntity* entity) : entity_(entity) {}
    void HandleEvent(const CMessage& message) override { entity_->HandleWaitMessage(message); }

   private:
    // Not owned. The receiver is a member of the entity it points to, so the pointer holds for the
    // receiver's whole life.
    TestEntity* entity_;
  };

  TestEntity() : receiver(this) {}
  CObservable* GetOwningObject() override { return nullptr; }
  // Clearing the gag leaves m_pGag null and m_actionIndex at -1. The timer is cancelled too, so a
  // wait begun by the stopped gag can't expire later and act on the entity.
  void StopGag() override {
    ClearGag();
    timer.Cancel();
  }
  void OnGagFinished() override { Journal().push_back("finished"); }
  void GetPosition(RQ::Vector3*) override {}
  void GetTransform(RQ::Matrix4*) override {}
  void Wait(float ticks) override { WaitWithTimer(timer, ticks, &receiver); }

  Receiver receiver;
  // Declared after the receiver and so destroyed before it: a timer still running at destruction
  // never outlives the receiver it was given.
  CEventTimer timer;
};

void RecordingAction::Run(CScriptEntity* entity, bool* continueFlag) {
  // The suffix appears only if the entity called Run without first marking the action as running,
  // so each comparison of action names checks that state as well.
  Journal().push_back(name_ + (m_state == State::kRunning ? "" : "(not running)"));
  // The flag is only ever cleared here; an action that doesn't wait leaves it as the caller passed
  // it.
  if (waits_) *continueFlag = false;
  // Comes last because a step may stop the gag or end its wait at once. The name is already in the
  // journal by then, and the flag already cleared. The cast holds because only TestEntity objects
  // run these actions.
  if (step_) step_(static_cast<TestEntity*>(entity));
}

class ScriptEntities : public entity_probes::EntityTest {
 protected:
  // A gag of actions at the given indices; "w" in a name makes it wait.
  CScriptedGag* Gag(const std::vector<std::pair<int32_t, std::string>>& actions,
                    std::map<int32_t, std::function<void(TestEntity*)>> steps = {}) {
    gags_.push_back(std::make_unique<CScriptedGag>(0));
    for (const auto& [index, name] : actions) {
      // The gag owns its actions.
      gags_.back()->SetAction(
          new RecordingAction(name, name.find('w') != std::string::npos, steps[index]), index);
    }
    return gags_.back().get();
  }

  // Keeps each gag until the fixture goes, which is after the entities local to a test body are
  // destroyed, so no m_pGag among them dangles.
  std::vector<std::unique_ptr<CScriptedGag>> gags_;
};

TEST_F(ScriptEntities, AGagRunsFromTheFirstActionAtOrAfterTheIndexUntilOneWaits) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, std::string>> actions;
    int32_t start;
    Lines first;  // the RunGag call
    // The index of the waiting action, or -1 once the run has passed the last action.
    int32_t index;  // after it
    Lines next;  // one RunNext after it
  };
  const Case cases[] = {
      {"straight through", {{0, "a"}, {1, "b"}, {2, "c"}}, 0, {"a", "b", "c", "finished"}, -1, {}},
      {"the second waits", {{0, "a"}, {1, "bw"}, {2, "c"}, {3, "d"}}, 0, {"a", "bw"}, 1,
       {"c", "d", "finished"}},
      // After the gap the waiting action's own index holds: 3 is not run twice.
      {"wait after a gap", {{0, "a"}, {1, "b"}, {3, "cw"}, {4, "d"}}, 0, {"a", "b", "cw"}, 3,
       {"d", "finished"}},
      {"start inside a gap", {{0, "a"}, {4, "bw"}, {6, "c"}}, 2, {"bw"}, 4, {"c", "finished"}},
      {"start past the end", {{0, "a"}}, 5, {"finished"}, -1, {}},
      {"empty gag", {}, 0, {"finished"}, -1, {}},
      // In order of index, whatever the order they were set in.
      {"set out of order", {{2, "c"}, {0, "a"}, {1, "bw"}}, 0, {"a", "bw"}, 1, {"c", "finished"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEntity entity;
    CScriptedGag* gag = Gag(c.actions);
    entity.RunGag(gag, c.start);
    EXPECT_EQ(TakeJournal(), c.first);
    // The gag stays set even after it has finished; only the index of -1 tells that nothing is
    // left to run.
    EXPECT_EQ(entity.m_pGag, gag);
    EXPECT_EQ(entity.m_actionIndex, c.index);
    if (c.index == -1) continue;
    // Goes on from the index after the waiting one. In "wait after a gap" the index is 3, so the
    // search starts at 4 and runs "d"; in "start inside a gap" it is 4, and the next action found
    // is "c" at 6.
    entity.RunNext();
    EXPECT_EQ(TakeJournal(), c.next);
  }
}

TEST_F(ScriptEntities, NullActionsAreSkippedAndAStopInsideARunEndsIt) {
  TestEntity entity;
  // The step of action 0 stops the gag from inside its own run. The run must notice this on
  // return: neither "c" nor "finished" may follow, although "a" did not ask to wait.
  CScriptedGag* gag = Gag({{0, "a"}, {2, "c"}},
                          {{0, [](TestEntity* e) { e->StopGag(); }}});
  gag->SetAction(nullptr, 1);
  entity.RunGag(gag, 0);
  EXPECT_EQ(TakeJournal(), (Lines{"a"}));
  EXPECT_EQ(entity.m_pGag, nullptr);
  EXPECT_EQ(entity.m_actionIndex, -1);

  // This entity first finishes one gag, which shows that a later RunGag starts afresh; that first
  // run's journal is thrown away.
  TestEntity other;
  other.RunGag(Gag({{0, "x"}, {2, "z"}}), 0);
  CScriptedGag* withNull = Gag({{0, "a"}, {2, "c"}});
  withNull->SetAction(nullptr, 1);
  TakeJournal();
  other.RunGag(withNull, 0);
  EXPECT_EQ(TakeJournal(), (Lines{"a", "c", "finished"}));
}

TEST_F(ScriptEntities, AFinishedGagWaitsForItsLastPendingObject) {
  TestEntity entity;
  // Held by pointer so that it can be deleted in mid-test, while the second object leaves by an
  // explicit removal.
  auto first = std::make_unique<CObservable>();
  CObservable second;
  ASSERT_TRUE(entity.AddPending(first.get()));
  ASSERT_TRUE(entity.AddPending(&second));
  EXPECT_FALSE(entity.AddPending(nullptr));
  entity.RunGag(Gag({{0, "a"}}), 0);
  EXPECT_EQ(TakeJournal(), (Lines{"a"}));
  // The actions are all done, so the index is already -1, but "finished" is held back while the
  // two objects are pending.
  EXPECT_EQ(entity.m_actionIndex, -1);

  first.reset();  // deleted: its link leaves the list
  EXPECT_EQ(entity.PendingCount(), 1);
  EXPECT_TRUE(TakeJournal().empty());
  // The count goes from 1 to 0 with the gag past its end, so the removal itself reports the
  // finish.
  entity.RemovePendingObject(&second);
  EXPECT_EQ(TakeJournal(), (Lines{"finished"}));
  EXPECT_FALSE(second.HasObservers());
  // Removing what is not pending finishes nothing again.
  entity.RemovePendingObject(&second);
  EXPECT_TRUE(TakeJournal().empty());
}

TEST_F(ScriptEntities, PendingObjectsRemovedWhileAGagWaitsDoNotFinishIt) {
  TestEntity entity;
  CObservable object;
  entity.AddPending(&object);
  // The action waits at index 0, so the gag is not past its end when the pending list empties, and
  // the removal must not report a finish.
  entity.RunGag(Gag({{0, "aw"}}), 0);
  TakeJournal();
  entity.RemovePendingObject(&object);
  EXPECT_TRUE(TakeJournal().empty());
  // The destructor lets every pending object go.
  auto doomed = std::make_unique<TestEntity>();
  doomed->AddPending(&object);
  doomed.reset();
  EXPECT_FALSE(object.HasObservers());
}

TEST_F(ScriptEntities, WaitsRunOnTheEntitysTimerAndZeroGoesOnAtOnce) {
  struct Case {
    const char* what;
    float ticks;
    Lines atOnce;  // within the action's run
    // False where the wait ends inside the RunGag call, which leaves the timer idle and nothing to
    // advance.
    bool timerRuns;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"zero", 0.0f, {"w", "b", "finished"}, false},
      {"ten ticks", 10.0f, {"w"}, true},
      // Not a number: the timer starts and fires at once.
      {"NaN", nan, {"w", "b", "finished"}, false},
      {"negative", -1.0f, {"w", "b", "finished"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEntity entity;
    const float ticks = c.ticks;
    entity.RunGag(Gag({{0, "w"}, {1, "b"}}, {{0, [ticks](TestEntity* e) { e->Wait(ticks); }}}),
                  0);
    EXPECT_EQ(TakeJournal(), c.atOnce);
    EXPECT_EQ(entity.timer.IsActive(), c.timerRuns);
    if (!c.timerRuns) continue;
    EXPECT_EQ(entity.timer.MessageId(), kMsgWaitTimerExpired);
    EXPECT_EQ(kMsgWaitTimerExpired, Crc32String("WaitTimerExpired"));
    // 9.5 of the 10 ticks leave the wait standing; the further 0.5 reaches 10 exactly, and the
    // expiry runs "b" from within AdvanceTimers.
    AdvanceTimers(9.5f);
    EXPECT_TRUE(TakeJournal().empty());
    AdvanceTimers(0.5f);
    EXPECT_EQ(TakeJournal(), (Lines{"b", "finished"}));
  }
}

TEST_F(ScriptEntities, TheWaiterEndsTheWaitOnItsEventOnly) {
  const uint32_t groupIds[] = {5, 9};
  const FlexPropList groups{2, groupIds};
  TestEntity entity;
  // Capturing the list by reference is sound because the step runs inside this RunGag call, while
  // the list is in scope.
  entity.RunGag(Gag({{0, "w"}, {1, "b"}}, {{0, [&](TestEntity* e) { e->WaitForEvent(77, &groups); }}}),
                0);
  TakeJournal();
  CEventWaiter* waiter = entity.m_pWaiter;
  ASSERT_NE(waiter, nullptr);
  // One entry for each group id, so the same waiter stands in the table under both 5 and 9.
  EXPECT_EQ(waiter->SubscriptionEntries(), 2);
  EXPECT_EQ(GetEventSubscriptions().count(5), 1u);
  EXPECT_EQ(GetEventSubscriptions().count(9), 1u);

  CEvent other(78, 0);
  SendEvent(other);
  EXPECT_EQ(entity.m_pWaiter, waiter);
  EXPECT_TRUE(TakeJournal().empty());

  // Addressed to group 9 alone: one of the two groups is enough to end the wait, and the entry
  // under 5 must go along with the one under 9.
  CEvent awaited(77, 1);
  awaited.AddRecipient(9);
  SendEvent(awaited);
  EXPECT_EQ(entity.m_pWaiter, nullptr);
  EXPECT_TRUE(GetEventSubscriptions().empty());
  EXPECT_EQ(TakeJournal(), (Lines{"b", "finished"}));
}

TEST_F(ScriptEntities, AWaiterWithoutGroupsStandsUnderIdZeroAndIsReplacedByTheNext) {
  TestEntity entity;
  entity.WaitForEvent(1, nullptr);
  // The array exists only to give the list a valid pointer; its count is 0, so the element is not
  // part of the list.
  const uint32_t none[] = {0};
  const FlexPropList empty{0, none};
  // An empty list behaves like a null one. The waiter for event 1 is dropped first, which is why a
  // single subscription remains under id 0.
  entity.WaitForEvent(2, &empty);
  ASSERT_EQ(GetEventSubscriptions().size(), 1u);
  EXPECT_EQ(GetEventSubscriptions().begin()->first, 0u);
  EXPECT_EQ(GetEventSubscriptions().begin()->second, entity.m_pWaiter);
  // No gag: the wait's end runs nothing.
  CEvent event(2, 0);
  SendEvent(event);
  EXPECT_EQ(entity.m_pWaiter, nullptr);
  EXPECT_TRUE(TakeJournal().empty());
  // An entity deleted while it waits takes its waiter along.
  auto doomed = std::make_unique<TestEntity>();
  doomed->WaitForEvent(3, nullptr);
  doomed.reset();
  EXPECT_TRUE(GetEventSubscriptions().empty());
}

// Globals because the lookup lambda captures nothing: it reads the gag to answer with from here
// and leaves the hash it was asked for.
CScriptedGag* gFoundGag = nullptr;
uint32_t gAskedHash = 0;

TEST_F(ScriptEntities, GagsByNameGoThroughTheRegistryAndUnknownOnesAreIgnored) {
  TestEntity entity;
  ScriptEntity_InstallGagLookup([](uint32_t hash) -> CScriptedGag* {
    gAskedHash = hash;
    return hash == Crc32String("Intro") ? gFoundGag : nullptr;
  });
  gFoundGag = Gag({{0, "a"}, {1, "bw"}, {2, "c"}});
  entity.RunGagByName("Intro", 1);
  EXPECT_EQ(TakeJournal(), (Lines{"bw"}));
  // The lookup answers null, so the entity keeps the gag it has, still waiting at index 1.
  entity.RunGagByName("Outro", 0);
  EXPECT_EQ(gAskedHash, Crc32String("Outro"));
  EXPECT_EQ(entity.m_pGag, gFoundGag);
  EXPECT_EQ(entity.m_actionIndex, 1);
  EXPECT_TRUE(TakeJournal().empty());
  // With no lookup installed, even a name that was known before runs nothing. It also keeps later
  // tests from reaching gFoundGag after its gag is gone.
  ScriptEntity_InstallGagLookup(nullptr);
  entity.RunGagByName("Intro", 0);
  EXPECT_TRUE(TakeJournal().empty());
}

// ---- group broadcast ----

struct BroadcastHolder {
  std::string name;
};

const ScriptObjectServices& BroadcastServices() {
  // Static, so the pointer handed to ScriptObject_InstallServices stays valid after this function
  // returns.
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    // Writes "name:type:hash", for example "inBoth:" followed by the message type and the CRC of
    // "Regroup".
    s.holderBroadcast = [](CComponentHolder* holder, const CMessage& message) {
      const auto& m = static_cast<const CNameHashMessage&>(message);
      Journal().push_back(reinterpret_cast<BroadcastHolder*>(holder)->name + ":" +
                          std::to_string(message.GetTypeId()) + ":" + std::to_string(m.m_nameHash));
      return true;
    };
    return s;
  }();
  return services;
}

// Stands under chosen ids, with a script object that has a holder or not.
class Member : public CEventReceiver {
 public:
  Member(const std::string& name, std::vector<uint32_t> groups, bool holder)
      : holder_{name}, groups_(std::move(groups)) {
    // Points into this same object, so a Member must not be copied or moved once built; the test
    // keeps them as named locals and passes pointers.
    if (holder) script_.m_pHolder = reinterpret_cast<CComponentHolder*>(&holder_);
  }
  // No expected list holds an ":event" line, so a broadcast that came here instead of to the
  // holder would fail the test.
  void HandleEvent(const CMessage&) override { Journal().push_back(holder_.name + ":event"); }
  ScriptObject* GetInstance() const override { return const_cast<ScriptObject*>(&script_); }
  int32_t GetSubscriptionCount() const override { return static_cast<int32_t>(groups_.size()); }
  uint32_t GetSubscriptionId(int32_t i) const override {
    return groups_[static_cast<std::size_t>(i)];
  }

 private:
  BroadcastHolder holder_;
  std::vector<uint32_t> groups_;
  ScriptObject script_;
};

// "everyone" leaves out the name and "bare" leaves out both properties, to exercise the defaults.
const char* const kBroadcasts = R"({"classes": [{"name": "GroupBroadcast", "properties": [
    {"name": "Group", "type": 6}, {"name": "#e2531fd0", "type": 2}]}],
  "instances": [
    {"name": "both", "class": "GroupBroadcast", "values": {"Group": [5, 7], "#e2531fd0": "Regroup"}},
    {"name": "everyone", "class": "GroupBroadcast", "values": {"Group": [0]}},
    {"name": "waiters", "class": "GroupBroadcast", "values": {"Group": [11], "#e2531fd0": "x"}},
    {"name": "bare", "class": "GroupBroadcast"}]})";

TEST_F(ScriptEntities, TheGroupBroadcastHandsItsNameToEachHolderPerEntryVisited) {
  ScriptObject_InstallServices(&BroadcastServices());
  // The block stays in scope until FlexProp_UnloadDatabase at the end of the test, so the database
  // never outlasts its bytes.
  std::vector<uint8_t> block = datagen::GenerateBlock("flexprop", kBroadcasts);
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  auto entry = [](const char* name) {
    FlexPropHandle instance = nullptr;
    EXPECT_TRUE(FindInstanceByName(&instance, name));
    return WorldEntry{0, nullptr, instance};
  };
  ASSERT_EQ(GagAction_FindMaker(kGroupBroadcastActionClass), &GroupBroadcastAction_Make);
  EXPECT_EQ(GagAction_FindMaker(0x12345678u), nullptr);

  Member inBoth("inBoth", {7, 5}, true);
  Member inFive("inFive", {5}, true);
  Member noHolder("noHolder", {5, 7}, false);
  Member elsewhere("elsewhere", {8}, true);
  // The order here decides the order under each id: 5 holds inBoth, inFive, noHolder; 7 holds
  // inBoth, noHolder; 8 holds elsewhere. So the list [5, 7] reaches inBoth twice, and noHolder
  // yields no line.
  for (Member* m : {&inBoth, &inFive, &noHolder, &elsewhere}) SubscribeEvent(m);
  TestEntity waiting;
  const uint32_t eleven[] = {11};
  const FlexPropList waiterGroup{1, eleven};
  // Puts a waiter under id 11, which the "waiters" and "everyone" broadcasts both visit. It must
  // yield no delivery and must still be waiting afterwards.
  waiting.WaitForEvent(99, &waiterGroup);

  const std::string type = std::to_string(kNameHashMessageType);
  const std::string regroup = std::to_string(Crc32String("Regroup"));
  const std::string emptyName = std::to_string(Crc32String(""));
  struct Case {
    const char* entry;
    Lines delivered;
  };
  const Case cases[] = {
      // Per id of the list, in table order under it.
      {"both", {"inBoth:" + type + ":" + regroup, "inFive:" + type + ":" + regroup,
                "inBoth:" + type + ":" + regroup}},
      // Id 0 visits every subscription, in table order (by id: 5, 5, 7, 8); the name
      // defaults to "".
      {"everyone", {"inBoth:" + type + ":" + emptyName, "inFive:" + type + ":" + emptyName,
                    "inBoth:" + type + ":" + emptyName, "elsewhere:" + type + ":" + emptyName}},
      {"waiters", {}},
      {"bare", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    WorldEntry e = entry(c.entry);
    // Declared after the world entry and before the entity, so the gag with its action is
    // destroyed before the entry it was made from, and the entity before the gag it points to.
    CScriptedGag gag(0);
    gag.SetAction(GroupBroadcastAction_Make(&e), 0);
    gag.SetAction(new RecordingAction("next", false), 1);
    TestEntity entity;
    entity.RunGag(&gag, 0);
    Lines expected = c.delivered;
    // Reaching "next" in the same RunGag call shows that the broadcast never makes the gag wait,
    // even when it finds no receiver.
    expected.push_back("next");
    expected.push_back("finished");
    std::vector<std::string> got = TakeJournal();
    EXPECT_EQ(got, expected);
    EXPECT_NE(waiting.m_pWaiter, nullptr);
  }
  CNameHashMessage message(1);
  // Setting another type has no effect: the message keeps reporting kNameHashMessageType.
  message.SetTypeId(2);
  EXPECT_EQ(message.GetTypeId(), kNameHashMessageType);
  EXPECT_EQ(message.GetObjectMessage(), nullptr);
  FlexProp_UnloadDatabase();
  ScriptObject_InstallServices(nullptr);
}

}  // namespace
}  // namespace script_entity_test
