// Table and dynamic state machines: which record an event takes (guards, inner states first,
// targets under inactive states), the exits and enters of each kind of transition, and the
// dynamic machine's owned states, records and index handles.

#include "object/entity/state_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "object/entity_probes.h"

namespace state_machine_test {
namespace {

using entity_probes::Lines;

// The owner of every machine here: a journal of callbacks.
struct Owner {
  Lines journal;
  bool guardAnswer = false;
};

// The machine hands its owner back as an untyped pointer, so this cast holds only while SetOwner
// was given an Owner. The one event sent before SetOwner, in the SetState test, finds no current
// state, so no callback runs and the null owner is never read here.
void Note(void* owner, const std::string& line) {
  static_cast<Owner*>(owner)->journal.push_back(line);
}

// The transition records name states defined after them.
extern const StateDef kA, kA1, kA1a, kB, kB1;

// Per-state callbacks: one function per state keeps the journal readable.
#define STATE_CALLBACKS(S)                                                              \
  void Enter##S(void* o, const CMessage&, const StateTransition&) { Note(o, "enter " #S); } \
  void Exit##S(void* o, const CMessage&, const StateTransition&) { Note(o, "exit " #S); }
STATE_CALLBACKS(A)
STATE_CALLBACKS(A1)
STATE_CALLBACKS(A1a)
STATE_CALLBACKS(B)
STATE_CALLBACKS(B1)
#undef STATE_CALLBACKS

void Action(void* o, const CMessage& m, const StateTransition& t) {
  // The line names both the event and the record that handled it: "action 1 11" is event 1 taken
  // by record 11. Two records for the same event, such as 10 and 11, can be told apart in the
  // journal only by this second number.
  Note(o, "action " + std::to_string(m.GetTypeId()) + " " + std::to_string(t.m_extra));
}
bool GuardNo(void* o, const CMessage&, const StateTransition& t) {
  // The guard writes its line before it answers, so the journal tells a guard that was asked and
  // refused from one that was never asked.
  Note(o, "guard " + std::to_string(t.m_extra));
  return false;
}
bool GuardAsked(void* o, const CMessage&, const StateTransition& t) {
  Note(o, "guard " + std::to_string(t.m_extra));
  return static_cast<Owner*>(o)->guardAnswer;
}

// Events.
constexpr uint32_t kGuarded = 1;    // A: guard says no, then to B
constexpr uint32_t kInner = 2;      // A1 and A both: A1 wins
constexpr uint32_t kToSibling = 3;  // A1a to top-level B
constexpr uint32_t kToSelf = 4;     // A1 to A1
constexpr uint32_t kToChild = 5;    // A to A1, A1 to A1a
constexpr uint32_t kToInactive = 6; // A: to B1 (under B, not active), then to B
constexpr uint32_t kToAncestor = 7; // A1a to A

// Tree: A { A1 { A1a } }, B { B1 }. Extra words number the records.
const StateTransition kATransitions[] = {
    {kGuarded, GuardNo, &kA1, Action, 10},
    {kGuarded, nullptr, &kB, Action, 11},
    {kInner, nullptr, &kB, Action, 12},
    {kToChild, nullptr, &kA1, Action, 13},
    {kToInactive, GuardAsked, &kB1, Action, 14},
    {kToInactive, nullptr, nullptr, Action, 15},  // no target: never taken
    {kToInactive, nullptr, &kB, Action, 16},
    {0, nullptr, nullptr, nullptr, 0},
};
// For an event that both A and A1 know, such as kInner, a machine in A1 must find record 20 here
// before it looks at record 12 of A. The zero record ends the scan, which is why record 23 can
// stand behind it without effect.
const StateTransition kA1Transitions[] = {
    {kInner, nullptr, &kA1, Action, 20},
    {kToSelf, nullptr, &kA1, Action, 21},
    {kToChild, nullptr, &kA1a, Action, 22},
    {0, nullptr, nullptr, nullptr, 0},
    {kToAncestor, nullptr, &kA, Action, 23},  // after the end: never read
};
const StateTransition kA1aTransitions[] = {
    {kToSibling, nullptr, &kB, Action, 30},
    {kToAncestor, nullptr, &kA, Action, 31},
    {0, nullptr, nullptr, nullptr, 0},
};

// Each definition points to its parent, and the scan for a record climbs these pointers from the
// current state: A1a, then A1, then A. The enters and exits of a change follow the same chain.
const StateDef kA = {"A", nullptr, kATransitions, EnterA, ExitA, 0};
const StateDef kA1 = {"A1", &kA, kA1Transitions, EnterA1, ExitA1, 0};
const StateDef kA1a = {"A1a", &kA1, kA1aTransitions, EnterA1a, ExitA1a, 0};
const StateDef kB = {"B", nullptr, nullptr, EnterB, ExitB, 0};
const StateDef kB1 = {"B1", &kB, nullptr, EnterB1, ExitB1, 0};

// Every row gets a fresh owner and machine, so its journal holds the lines of one event alone.
// Exits run from the leaf upwards, then the enters, and the action comes last: kToSibling from A1a
// gives exit A1a, exit A1, exit A, enter B, action.
TEST(TableStateMachine, EachEventTakesItsRecordAndRunsItsCallbacksInOrder) {
  const struct {
    const char* what;
    const StateDef* start;
    uint32_t event;
    bool guard;
    const StateDef* end;
    Lines journal;
  } cases[] = {
      {"a guard that says no falls through to the next record", &kA, kGuarded, false, &kB,
       {"guard 10", "exit A", "enter B", "action 1 11"}},
      {"the inner state's record wins", &kA1, kInner, false, &kA1, {"action 2 20"}},
      {"a leaf to a top-level sibling exits leaf, parent, top", &kA1a, kToSibling, false, &kB,
       {"exit A1a", "exit A1", "exit A", "enter B", "action 3 30"}},
      {"to the current state only the action runs", &kA1, kToSelf, false, &kA1,
       {"action 4 21"}},
      {"to a child nothing is left", &kA, kToChild, false, &kA1, {"enter A1", "action 5 13"}},
      {"the innermost child record from A1", &kA1, kToChild, false, &kA1a,
       {"enter A1a", "action 5 22"}},
      {"a target under an inactive state is never taken, nor its guard asked", &kA,
       kToInactive, true, &kB, {"exit A", "enter B", "action 6 16"}},
      {"to an ancestor it is left and entered again", &kA1a, kToAncestor, false, &kA,
       {"exit A1a", "exit A1", "exit A", "enter A", "action 7 31"}},
      {"an event nobody handles", &kA1a, 99, false, &kA1a, {}},
      {"records after the end are not read", &kA1, kToAncestor, false, &kA1, {}},
      {"a state without records defers to nobody", &kB, kGuarded, false, &kB, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Owner owner;
    // The answer is true just for the row with the inactive target. Record 14 would then be taken
    // if its target were allowed, and even asking its guard would add "guard 14" to the journal,
    // so either mistake makes the row fail.
    owner.guardAnswer = k.guard;
    CTableStateMachine machine;
    machine.SetOwner(&owner);
    machine.SetState(k.start);
    machine.HandleEvent(CSimpleMessage(k.event));
    EXPECT_EQ(machine.GetCurrentState(), k.end);
    EXPECT_EQ(owner.journal, k.journal);
  }
}

TEST(TableStateMachine, SetStateRunsNoCallbackAndTheFirstChangeExitsTheInitialState) {
  Owner owner;
  CTableStateMachine machine;
  EXPECT_STREQ(machine.GetName(), "n/a");
  machine.HandleEvent(CSimpleMessage(kGuarded));  // no state: ignored
  machine.SetOwner(&owner);
  machine.SetState(&kA1);
  EXPECT_TRUE(owner.journal.empty());
  EXPECT_STREQ(machine.GetName(), "A1");
  // A second SetState from A1 to A is just as silent: the journal checked below begins with the
  // guard of the event. Its "exit A" line comes although A was never entered through a callback.
  machine.SetState(&kA);
  machine.HandleEvent(CSimpleMessage(kGuarded));
  EXPECT_EQ(owner.journal, (Lines{"guard 10", "exit A", "enter B", "action 1 11"}));
  // A table machine's handle is the address of the definition itself, so it converts both ways
  // without a lookup among the machine's states; B1 comes back although this machine was never in
  // it.
  EXPECT_EQ(machine.GetStateHandle(&kB), reinterpret_cast<intptr_t>(&kB));
  EXPECT_EQ(machine.GetStateByHandle(reinterpret_cast<intptr_t>(&kB1)), &kB1);
}

TEST(TableStateMachine, ACopyTakesStateAndOwnerAndStartsItsOwnSerial) {
  Owner owner;
  CTableStateMachine machine;
  machine.SetOwner(&owner);
  machine.SetState(&kA1);
  SubscribeEvent(&machine);
  // Sending A1 to itself changes no state, so the copy made later can be compared with A1, and the
  // event leaves exactly one journal line.
  CEvent event(kToSelf, 0);
  SendEvent(event);
  // The original must have a serial other than zero first, or the copy's zero below would prove
  // nothing.
  ASSERT_NE(machine.SendSerial(), 0u);
  CTableStateMachine copy(machine);
  EXPECT_EQ(copy.GetCurrentState(), &kA1);
  EXPECT_EQ(copy.GetOwner(), &owner);
  EXPECT_EQ(copy.SendSerial(), 0u);
  EXPECT_EQ(copy.SubscriptionEntries(), 0);
  EXPECT_EQ(owner.journal, (Lines{"action 4 21"}));
  ClearAllSubscriptions();
}

TEST(DynamicStateDef, CopiesAtMost31CharactersOfItsName) {
  const struct {
    std::string name;
    std::string kept;
  } cases[] = {
      {"", ""},
      {"Idle", "Idle"},
      {std::string(31, 'x'), std::string(31, 'x')},
      {std::string(31, 'y') + "TAIL", std::string(31, 'y')},
  };
  for (const auto& k : cases) {
    DynamicStateDef state(k.name.c_str(), nullptr, nullptr, nullptr, 5);
    EXPECT_EQ(std::string(state.m_name), k.kept);
    // The name pointer refers to the state's own buffer, so it does not depend on the string
    // passed in. Of the 35 characters in the last row, the first 31 are kept and "TAIL" is
    // dropped.
    EXPECT_EQ(state.m_name, state.m_nameBuffer);
    EXPECT_EQ(state.m_extra, 5u);
    EXPECT_EQ(state.m_pTransitions, nullptr);
  }
}

TEST(DynamicStateDef, TransitionRecordsAreAlignedEndedAndBoundsChecked) {
  DynamicStateDef target("T", nullptr, nullptr, nullptr, 0);
  DynamicStateDef state("S", nullptr, nullptr, nullptr, 0);
  // A negative count acts as zero and still yields an array holding just the end record. The list
  // finishes with 2 on purpose: the writes after the loop need slots 0 and 1 to exist.
  for (int32_t count : {3, 0, -4, 2}) {  // each call replaces the records before
    SCOPED_TRACE(count);
    ASSERT_TRUE(state.AllocTransitions(count));
    const int32_t kept = count < 0 ? 0 : count;
    EXPECT_EQ(state.m_transitionCount, kept);
    ASSERT_NE(state.m_pTransitions, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(state.m_pTransitions) % 16, 0u);
    const StateTransition& end = state.m_pTransitions[kept];
    EXPECT_EQ(end.m_eventId, 0u);
    EXPECT_EQ(end.m_pTarget, nullptr);
    EXPECT_EQ(end.m_action, nullptr);
    // Index kept is the end record. If it could be overwritten, the table would lose its
    // terminator; with a count of 2, slots 0 and 1 are writable and 2 is refused.
    for (int32_t index : {-1, kept, kept + 1}) {
      EXPECT_FALSE(state.SetTransition(index, 9, &target, nullptr, 0)) << index;
    }
  }
  EXPECT_TRUE(state.SetTransition(0, 9, &target, Action, 40));
  EXPECT_TRUE(state.SetTransition(1, 9, GuardNo, &target, Action, 41));
  EXPECT_EQ(state.m_pTransitions[0].m_guard, nullptr);
  EXPECT_EQ(state.m_pTransitions[1].m_guard, GuardNo);
  EXPECT_EQ(state.m_pTransitions[1].m_extra, 41u);
  EXPECT_EQ(state.m_pTransitions[2].m_eventId, 0u);
}

TEST(DynamicStateMachine, RunsOverItsOwnStatesWithIndexHandles) {
  Owner owner;
  CDynamicStateMachine machine;
  ASSERT_TRUE(machine.AllocStates(3));
  // The states are allocated with new because the machine owns and deletes them once they are
  // stored. They borrow the callbacks of A and B, so leaving "Idle" is journalled as "exit A" and
  // entering "Busy" as "enter B".
  auto* idle = new DynamicStateDef("Idle", nullptr, EnterA, ExitA, 0);
  auto* busy = new DynamicStateDef("Busy", nullptr, EnterB, ExitB, 0);
  ASSERT_TRUE(idle->AllocTransitions(2));
  idle->SetTransition(0, 8, GuardNo, busy, Action, 50);
  idle->SetTransition(1, 8, busy, Action, 51);
  ASSERT_TRUE(machine.SetStateAt(0, idle));
  ASSERT_TRUE(machine.SetStateAt(2, busy));

  EXPECT_EQ(machine.GetStateHandle(idle), 0);
  EXPECT_EQ(machine.GetStateHandle(busy), 2);
  DynamicStateDef foreign("Foreign", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(machine.GetStateHandle(&foreign), -1);
  EXPECT_EQ(machine.GetStateHandle(nullptr), -1);
  // Slot 1 exists but was left empty, while -1, 3 and 1000 lie outside the three slots; a caller
  // gets null for both and cannot tell them apart.
  for (intptr_t handle : {-1, 1, 3, 1000}) EXPECT_EQ(machine.GetStateByHandle(handle), nullptr);
  EXPECT_EQ(machine.GetStateByHandle(2), busy);

  machine.SetOwner(&owner);
  machine.SetState(idle);
  machine.HandleEvent(CSimpleMessage(8));
  EXPECT_EQ(machine.GetCurrentState(), busy);
  EXPECT_STREQ(machine.GetName(), "Busy");
  EXPECT_EQ(owner.journal, (Lines{"guard 50", "exit A", "enter B", "action 8 51"}));
}

// Slots come from level data: a bad index, a slot already filled or a state stored twice
// (which the destructor would delete twice) is refused, and the caller keeps the state.
TEST(DynamicStateMachine, SetStateAtRefusesWhatItCannotOwnOnce) {
  CDynamicStateMachine machine;
  auto state = std::make_unique<DynamicStateDef>("S", nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(machine.SetStateAt(0, state.get())) << "no array yet";
  ASSERT_TRUE(machine.AllocStates(2));
  for (int32_t index : {-1, 2}) EXPECT_FALSE(machine.SetStateAt(index, state.get()));
  EXPECT_FALSE(machine.SetStateAt(0, nullptr));
  ASSERT_TRUE(machine.SetStateAt(0, state.get()));
  // From the successful store on, the machine deletes the state, so the smart pointer has to let
  // go or it would be deleted twice. The refused calls before it left ownership here.
  DynamicStateDef* owned = state.release();
  // Slot 1 is in range and empty, so the refusal can come only from the state being held in slot
  // 0.
  EXPECT_FALSE(machine.SetStateAt(1, owned)) << "held already";
  auto other = std::make_unique<DynamicStateDef>("O", nullptr, nullptr, nullptr, 0);
  EXPECT_FALSE(machine.SetStateAt(0, other.get())) << "occupied";
  EXPECT_EQ(machine.GetStateByHandle(1), nullptr);
}

TEST(DynamicStateMachine, ASecondAllocationDeletesTheFirstStatesAndForgetsTheCurrentOne) {
  CDynamicStateMachine machine;
  ASSERT_TRUE(machine.AllocStates(2));
  auto* first = new DynamicStateDef("First", nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(first->AllocTransitions(4));
  machine.SetStateAt(1, first);
  machine.SetState(first);
  ASSERT_TRUE(machine.AllocStates(-3));
  EXPECT_EQ(machine.StateCount(), 0);
  // The current state was one of those just deleted, so the machine must drop the pointer as well.
  // The event sent at the end would otherwise be looked up in freed memory.
  EXPECT_EQ(machine.GetCurrentState(), nullptr);
  EXPECT_STREQ(machine.GetName(), "n/a");
  machine.HandleEvent(CSimpleMessage(1));
}

}  // namespace
}  // namespace state_machine_test
