// Events and subscriptions: who a send reaches and in what order, the sender left out, sends
// from inside a delivery, receivers destroyed while a send runs or while still subscribed,
// the serial past 32 bits, and the recipient array of an event.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "object/entity/event_receiver.h"
#include "object/entity_probes.h"
#include "platform/print.h"

namespace entity_event_test {
namespace {

using entity_probes::EntityTest;
using entity_probes::Journal;
using entity_probes::Lines;
using entity_probes::ProbeReceiver;

using EntityEventTest = EntityTest;

// Runs sends against a small table of probe receivers and checks in a shared journal who was
// reached and in what order. EventTable subscribes six receivers, a test changes the table or
// gives a receiver an action, and SendEvent delivers; TakeJournal then hands over the lines and
// empties the journal for the next check. The subscriptions, the send serial and the count of
// lists in flight are global, so serials are compared relative to the value before a send. The
// last tests look at an event's recipient array alone.
CEvent MakeEvent(uint32_t type, int32_t capacity, const std::vector<uint32_t>& ids) {
  CEvent event(type, capacity);
  for (uint32_t id : ids) event.AddRecipient(id);
  return event;
}

// An event that names its sender's receiver, as object messages do.
class SenderEvent : public CEvent {
 public:
  SenderEvent(uint32_t type, CEventReceiver* sender) : CEvent(type, 1), sender_(sender) {}
  // The receiver returned here gets no delivery even when its group is addressed: with C as the
  // sender, group 5 reaches only B and E.
  CEventReceiver* GetExcludedReceiver() const override { return sender_; }

 private:
  CEventReceiver* sender_;
};

// A receiver that relies on the base's group list: it has no script object.
class PlainReceiver : public CEventReceiver {
 public:
  void HandleEvent(const CMessage&) override { ++calls; }
  int calls = 0;
};

// A: no groups (id 0); B: 5; C: 5 and 7; D: 7; E: 5 twice; F: 9.
class EventTable : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    for (auto* r : {&a, &b, &c, &d, &e, &f}) SubscribeEvent(r);
  }
  // Together they make 8 entries: one under 0, four under 5 (E twice), two under 7 and one under
  // 9. The counts in the tests build on these numbers.
  ProbeReceiver a{"A"}, b{"B", {5}}, c{"C", {5, 7}}, d{"D", {7}}, e{"E", {5, 5}}, f{"F", {9}};
};

// The order follows the event's ids first and the table second, and a receiver with several
// matching entries is reached at the first one. With {7, 5}, group 7 gives C and D, then group 5
// adds only B and E, as C is already taken.
TEST_F(EventTable, EachSendReachesEveryMatchingReceiverOnceInTableOrder) {
  const struct {
    const char* what;
    int32_t capacity;
    std::vector<uint32_t> ids;
    Lines reached;
  } cases[] = {
      {"broadcast", 0, {}, {"A:1", "B:1", "C:1", "E:1", "D:1", "F:1"}},
      {"5 and 7", 2, {5, 7}, {"B:1", "C:1", "E:1", "D:1"}},
      {"7 and 5", 2, {7, 5}, {"C:1", "D:1", "B:1", "E:1"}},
      {"a 0 among them is a broadcast", 3, {5, 0, 7}, {"A:1", "B:1", "C:1", "E:1", "D:1", "F:1"}},
      {"a duplicate id adds nothing", 3, {9, 9}, {"F:1"}},
      {"nobody under the id", 1, {42}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CEvent event = MakeEvent(1, k.capacity, k.ids);
    const uint64_t serial = GetEventSendSerial();
    SendEvent(event);
    EXPECT_EQ(TakeJournal(), k.reached);
    EXPECT_EQ(GetEventSendSerial(), serial + 1) << "one serial per send";
  }
}

TEST_F(EventTable, AnEventWithoutRecipientsDoesNothingAndTakesNoSerial) {
  // Capacity 4 makes room but adds no id; a capacity of 0 would have made a broadcast.
  CEvent event(1, 4);
  const uint64_t serial = GetEventSendSerial();
  SendEvent(event);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(GetEventSendSerial(), serial);
}

TEST_F(EventTable, TheSenderIsLeftOut) {
  SenderEvent event(2, &c);
  event.AddRecipient(5);
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:2", "E:2"}));
}

TEST_F(EventTable, AReceiverDestroyedByAnEarlierOneIsSkipped) {
  auto doomed = std::make_unique<ProbeReceiver>("G", std::vector<uint32_t>{5});
  SubscribeEvent(doomed.get());
  // G subscribed last, so it stands behind B in group 5 and its delivery is still pending when B
  // destroys it.
  b.onEvent = [&](const CMessage&) { doomed.reset(); };
  CEvent event = MakeEvent(3, 1, {5});
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:3", "C:3", "E:3"}));
  EXPECT_EQ(GetEventSubscriptions().count(5), 4u) << "its entry left with it";
}

TEST_F(EventTable, AReceiverMayDestroyItself) {
  auto* self = new ProbeReceiver("G", {5});
  SubscribeEvent(self);
  // ProbeReceiver runs the action as the last step of HandleEvent, after writing its journal line,
  // so it reads no member once the receiver is deleted.
  self->onEvent = [self](const CMessage&) { delete self; };
  CEvent event = MakeEvent(3, 1, {5});
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:3", "C:3", "E:3", "G:3"}));
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:3", "C:3", "E:3"}));
}

// Receivers that do not unsubscribe in their own destructor must not stay behind.
TEST_F(EventTable, AReceiverDestroyedWhileSubscribedLeavesTheTable) {
  auto gone = std::make_unique<ProbeReceiver>("G", std::vector<uint32_t>{5, 7});
  SubscribeEvent(gone.get());
  // A second subscription is not folded into the first: two groups twice make 4 entries, on top of
  // the fixture's 8.
  SubscribeEvent(gone.get());
  EXPECT_EQ(gone->SubscriptionEntries(), 4);
  EXPECT_EQ(GetEventSubscriptions().size(), 12u);
  gone.reset();
  EXPECT_EQ(GetEventSubscriptions().size(), 8u);
  CEvent event(4, 0);
  SendEvent(event);
  EXPECT_EQ(TakeJournal().size(), 6u);
}

TEST_F(EventTable, ASendFromAHandlerIsDeliveredWholeBeforeTheOuterGoesOn) {
  std::vector<int32_t> depth;
  b.onEvent = [&](const CMessage& m) {
    if (m.GetTypeId() != 1) return;
    // B is not in group 7, so this reaches C and D. C still hears the outer message afterwards,
    // because the inner send does not use up its place in the outer list.
    CEvent inner = MakeEvent(2, 1, {7});
    SendEvent(inner);
  };
  // D hears both sends: 2 lists are in flight during the inner one, 1 during the outer.
  d.onEvent = [&](const CMessage&) { depth.push_back(EventListsInFlight()); };
  CEvent outer = MakeEvent(1, 2, {5, 7});
  SendEvent(outer);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "C:2", "D:2", "C:1", "E:1", "D:1"}));
  EXPECT_EQ(depth, (std::vector<int32_t>{2, 1}));
}

// A handler that sends what it hears back to its own group loops; the loop ends 32 sends deep,
// with one warning until the level's subscriptions are cleared.
TEST_F(EventTable, SendsNestedPast32AreDroppedWithOneWarningALevel) {
  int heard = 0;
  int deepest = 0;
  // B stands first in group 5, so it starts the next send before C and E are reached. Once the
  // 33rd send is dropped, the 32 open ones finish their lists.
  b.onEvent = [&](const CMessage&) {
    ++heard;
    deepest = std::max(deepest, EventListsInFlight());
    CEvent again = MakeEvent(3, 1, {5});
    SendEvent(again);
  };
  // Opens the print channel just for the send and flushes before reading the capture, since text
  // still in the buffer would be missing. The journal is emptied because the first storm leaves 96
  // lines, 32 each for B, C and E.
  auto storm = [&] {
    heard = 0;
    PRINT_setchannel(kPrintChannelGeneral, true);
    testing::internal::CaptureStdout();
    CEvent event = MakeEvent(3, 1, {5});
    SendEvent(event);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    PRINT_setchannel(kPrintChannelGeneral, false);
    TakeJournal();
    return printed;
  };
  const std::string first = storm();
  EXPECT_EQ(heard, 32);
  EXPECT_EQ(deepest, 32);
  EXPECT_EQ(EventListsInFlight(), 0);
  EXPECT_NE(first.find("WARNING: message 0x00000003 nested 33 sends deep was dropped"),
            std::string::npos)
      << first;
  // The first and last match are the same only if the word stands there once; the check above
  // rules out that it is absent.
  EXPECT_EQ(first.find("WARNING"), first.rfind("WARNING")) << first;
  EXPECT_EQ(storm().find("WARNING"), std::string::npos) << "once a level";
  EXPECT_EQ(heard, 32);
  // A send after the storm nests from the top again.
  b.onEvent = nullptr;
  CEvent plain = MakeEvent(1, 1, {5});
  SendEvent(plain);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "C:1", "E:1"}));

  // Clearing the table is what lets the warning print again. B's action must be set anew, as it
  // was removed for the plain send.
  ClearAllSubscriptions();
  SubscribeEvent(&b);
  b.onEvent = [&](const CMessage&) {
    ++heard;
    CEvent again = MakeEvent(3, 1, {5});
    SendEvent(again);
  };
  EXPECT_NE(storm().find("WARNING"), std::string::npos) << "the next level warns again";
}

TEST_F(EventTable, AReceiverDestroyedInAnInnerSendIsSkippedByTheOuter) {
  auto doomed = std::make_unique<ProbeReceiver>("G", std::vector<uint32_t>{5});
  SubscribeEvent(doomed.get());
  b.onEvent = [&](const CMessage& m) {
    if (m.GetTypeId() != 1) return;
    CEvent inner = MakeEvent(2, 1, {9});
    SendEvent(inner);
  };
  // F alone stands under 9. It destroys G inside the inner send, while the outer list still holds
  // G behind E.
  f.onEvent = [&](const CMessage&) { doomed.reset(); };
  CEvent outer = MakeEvent(1, 1, {5});
  SendEvent(outer);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "F:2", "C:1", "E:1"}));
}

TEST_F(EventTable, SubscriptionsChangedDuringADeliveryDoNotChangeItsList) {
  ProbeReceiver late("L", {5});
  b.onEvent = [&](const CMessage&) {
    // The list is fixed before the first delivery, so the first send still reaches E and not L;
    // the second works from the changed table.
    SubscribeEvent(&late);
    UnsubscribeAll(&e);
  };
  CEvent event = MakeEvent(1, 1, {5});
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "C:1", "E:1"}));
  b.onEvent = nullptr;
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "C:1", "L:1"}));
}

// After 2^32 sends a 32-bit serial is 0 again, the serial of every receiver never collected.
TEST_F(EventTable, SendsPastThe32BitSerialStillReachFreshReceivers) {
  ProbeReceiver fresh("N", {5});
  SubscribeEvent(&fresh);
  // The next send takes the counter to 0x100000000, whose low 32 bits are 0, and the one after to
  // 0x100000001. N, never reached before, must hear both.
  SetEventSendSerial(0xFFFFFFFFull);
  CEvent event = MakeEvent(1, 1, {5});
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "C:1", "E:1", "N:1"}));
  SendEvent(event);
  EXPECT_EQ(TakeJournal(), (Lines{"B:1", "C:1", "E:1", "N:1"}));
}

TEST_F(EntityEventTest, SubscribingFollowsTheGroupListOrIdZero) {
  PlainReceiver plain;  // no script object, so no group list
  ProbeReceiver none("none");
  ProbeReceiver grouped("grouped", {7, 3, 7});
  for (CEventReceiver* r : std::initializer_list<CEventReceiver*>{&plain, &none, &grouped}) {
    SubscribeEvent(r);
  }
  // Entries are sorted by id and keep subscription order within one id. The 7 repeated in the
  // group list gives two entries.
  std::vector<std::pair<uint32_t, CEventReceiver*>> entries(GetEventSubscriptions().begin(),
                                                             GetEventSubscriptions().end());
  const std::vector<std::pair<uint32_t, CEventReceiver*>> expected = {
      {0, &plain}, {0, &none}, {3, &grouped}, {7, &grouped}, {7, &grouped}};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(grouped.SubscriptionEntries(), 3);

  UnsubscribeAll(&grouped);
  EXPECT_EQ(GetEventSubscriptions().size(), 2u);
  EXPECT_EQ(grouped.SubscriptionEntries(), 0);
  ClearAllSubscriptions();
  EXPECT_TRUE(GetEventSubscriptions().empty());
  EXPECT_EQ(none.SubscriptionEntries(), 0);
}

class Collector : public CSubscriberVisitor {
 public:
  void Visit(ScriptObject* instance) override {
    seen.push_back(instance);
    if (onVisit) onVisit();
  }
  std::vector<ScriptObject*> seen;
  std::function<void()> onVisit;
};

// Unlike a send, a walk does not fold the entries of one receiver: E is visited twice under 5, and
// id 0 visits all 8 entries, C among them twice. Both forms of the walk must agree.
TEST_F(EventTable, SubscriberWalksVisitEveryEntryUnderTheIdOrAllForZero) {
  const struct {
    uint32_t id;
    std::vector<ProbeReceiver*> expected;
  } cases[] = {
      {5, {&b, &c, &e, &e}},
      {7, {&c, &d}},
      {0, {&a, &b, &c, &e, &e, &c, &d, &f}},
      {42, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    std::vector<ScriptObject*> expected;
    for (ProbeReceiver* r : k.expected) expected.push_back(r->GetInstance());
    std::vector<ScriptObject*> called;
    ForEachSubscriber(k.id, [&](ScriptObject* o) { called.push_back(o); });
    EXPECT_EQ(called, expected);
    Collector visitor;
    VisitSubscribers(k.id, visitor);
    EXPECT_EQ(visitor.seen, expected);
  }
}

// A waiter that replaces itself while being visited: the walk must not stand on the entry it
// erased.
TEST_F(EventTable, AVisitedSubscriberMayUnsubscribeAndSubscribeAgain) {
  Collector visitor;
  int visits = 0;
  visitor.onVisit = [&] {
    // The first two visits move B and then C to the end of group 5. A walk over the live table
    // would meet them again; this one ends after the four entries it began with.
    ProbeReceiver* self = visits == 0 ? &b : visits == 1 ? &c : nullptr;
    ++visits;
    if (self == nullptr) return;
    UnsubscribeAll(self);
    SubscribeEvent(self);
  };
  VisitSubscribers(5, visitor);
  EXPECT_EQ(visitor.seen.size(), 4u);
  int calls = 0;
  // The group now stands as E, E, B, C. Both entries of E go during the first call, yet all 4
  // calls are made, and B and C remain.
  ForEachSubscriber(5, [&](ScriptObject*) {
    if (calls++ == 0) UnsubscribeAll(&e);
  });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(GetEventSubscriptions().count(5), 2u);
}

// Up to 8 ids stay inline even when a smaller capacity was asked for. A ninth id, or a starting
// capacity above 8, puts the array on the heap.
TEST(EventRecipients, AddRecipientKeepsEachIdOnceAndGrowsPastItsCapacity) {
  const struct {
    const char* what;
    int32_t capacity;
    int ids;  // 1, 2, ... ids, each added twice
    bool inlineAfter;
  } cases[] = {
      {"inline", 8, 8, true},
      {"small capacity past itself", 2, 5, true},
      {"inline past 8", 4, 9, false},
      {"heap", 12, 12, false},
      {"heap past its capacity", 10, 25, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CEvent event(7, k.capacity);
    EXPECT_EQ(event.GetRecipientCount(), 0);
    for (int i = 1; i <= k.ids; ++i) {
      event.AddRecipient(static_cast<uint32_t>(i));
      event.AddRecipient(static_cast<uint32_t>(i));
      // Adding id 1 again in each round checks that the oldest id is still found after the array
      // has grown.
      event.AddRecipient(1);
    }
    ASSERT_EQ(event.GetRecipientCount(), k.ids);
    for (int i = 0; i < k.ids; ++i) EXPECT_EQ(event.GetRecipient(i), static_cast<uint32_t>(i + 1));
    EXPECT_EQ(event.HoldsRecipientsInline(), k.inlineAfter);
    EXPECT_GE(event.Capacity(), k.ids);
  }
}

TEST(EventRecipients, ABroadcastHoldsTheSingleRecipientZero) {
  CEvent event(7, 0);
  EXPECT_EQ(event.GetRecipientCount(), 1);
  EXPECT_EQ(event.GetRecipient(0), 0u);
  EXPECT_EQ(event.Capacity(), 1);
  event.AddRecipient(0);
  EXPECT_EQ(event.GetRecipientCount(), 1);
}

// A copy whose array pointed into the original would read freed memory once it is gone.
TEST(EventRecipients, ACopyHoldsItsIdsInItsOwnStorage) {
  for (int ids : {3, 8, 20}) {
    SCOPED_TRACE(ids);
    auto original = std::make_unique<CEvent>(9, ids);
    for (int i = 0; i < ids; ++i) original->AddRecipient(static_cast<uint32_t>(100 + i));
    CEvent copy(*original);
    // Starts as a broadcast with its own recipient 0, which the assignment must replace along with
    // the type.
    CEvent assigned(1, 0);
    assigned = *original;
    original.reset();
    for (const CEvent* e : {&copy, &assigned}) {
      EXPECT_EQ(e->GetTypeId(), 9u);
      ASSERT_EQ(e->GetRecipientCount(), ids);
      for (int i = 0; i < ids; ++i) EXPECT_EQ(e->GetRecipient(i), static_cast<uint32_t>(100 + i));
    }
    // Id 1 is not among the copied ids, so it counts as new. With 8 ids it moves the copy from
    // inline storage to the heap.
    copy.AddRecipient(1);
    EXPECT_EQ(copy.GetRecipientCount(), ids + 1);
  }
}

}  // namespace
}  // namespace entity_event_test
