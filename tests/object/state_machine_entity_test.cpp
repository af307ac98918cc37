// State-machine entities: the machine's callbacks as an entity runs them (none at
// construction, none for an unmatched event, only the action of a self transition, exit-enter-
// action between siblings), the two names, the subscription under the placed object's groups,
// a delivery that outlives an entity it names, the class factory with and without memory, and
// the receiver-first layout's way back from its owner part.

#include "object/entity/state_machine_entity.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/entity_probes.h"

namespace {

using entity_probes::EntityTest;
using entity_probes::Lines;

// Runs probe entities on a small table-driven state machine and compares the lines their callbacks
// journal with the expected order. The machine has a parent state with two children, A and B, and
// entities start in A. Events arrive either straight at an entity's receiver or through SendEvent,
// which finds receivers by the groups in the database below. Each callback gets only an untyped
// owner pointer and must lead it back to the entity, which is why both memory layouts are tried.
// The first placed instance lists groups 4 and 9, the second none.
const char* const kMachineEntityDatabase = R"({"classes": [
  {"name": "Lamp", "properties": [{"name": "Group", "type": 6}, {"name": "Power", "type": 3}]}],
 "instances": [
  {"name": "lamp", "class": "Lamp", "values": {"Group": [4, 9], "Power": 60}},
  {"name": "loose", "class": "Lamp", "values": {"Power": 5}}]})";

constexpr uint32_t kMachineEntityToB = 11;     // A to its sibling B
constexpr uint32_t kMachineEntityStay = 12;    // A to itself
constexpr uint32_t kMachineEntityToA = 13;     // on the parent: back to A, from either child
// No row of any state below names this event, so it must pass without a callback.
constexpr uint32_t kMachineEntityUnknown = 99;
constexpr uint32_t kMachineEntityKill = 14;    // A: deletes the entity named by the test

// Every entity of these tests journals its callbacks; the owner each callback got must lead
// back to the entity.
class MachineEntityProbe;
// Declared ahead because the callbacks need it now, while its body needs the complete probe class.
void MachineEntityNote(void* owner, const std::string& line);

// Makes an enter and an exit callback for one state and turns the state's name into the journal
// text, so state A writes "enter A" and "exit A".
#define MACHINE_ENTITY_CALLBACKS(S)                                              \
  void MachineEntityEnter##S(void* o, const CMessage&, const StateTransition&) { \
    MachineEntityNote(o, "enter " #S);                                            \
  }                                                                               \
  void MachineEntityExit##S(void* o, const CMessage&, const StateTransition&) {  \
    MachineEntityNote(o, "exit " #S);                                             \
  }
MACHINE_ENTITY_CALLBACKS(Parent)
MACHINE_ENTITY_CALLBACKS(A)
MACHINE_ENTITY_CALLBACKS(B)
#undef MACHINE_ENTITY_CALLBACKS

void MachineEntityAction(void* o, const CMessage& m, const StateTransition&) {
  // The event's number goes into the line, so "action 11" shows which row was taken and not just
  // that an action ran.
  MachineEntityNote(o, "action " + std::to_string(m.GetTypeId()));
}
void MachineEntityKillAction(void* o, const CMessage& m, const StateTransition& t);

// States and rows point at each other, so the states are declared before the tables. The extern is
// needed because a const object cannot be declared without a value otherwise.
extern const StateDef kMachineEntityParent, kMachineEntityA, kMachineEntityB;
// B has no rows of its own, so this row is found through the parent. The zero row ends the table,
// since a state holds only a pointer to its rows and no count.
const StateTransition kMachineEntityParentRows[] = {
    {kMachineEntityToA, nullptr, &kMachineEntityA, MachineEntityAction, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kMachineEntityARows[] = {
    {kMachineEntityToB, nullptr, &kMachineEntityB, MachineEntityAction, 0},
    {kMachineEntityStay, nullptr, &kMachineEntityA, MachineEntityAction, 0},
    {kMachineEntityKill, nullptr, &kMachineEntityA, MachineEntityKillAction, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateDef kMachineEntityParent = {"Parent", nullptr, kMachineEntityParentRows,
                                       MachineEntityEnterParent, MachineEntityExitParent, 0};
const StateDef kMachineEntityA = {"A", &kMachineEntityParent, kMachineEntityARows,
                                  MachineEntityEnterA, MachineEntityExitA, 0};
// A null table is allowed: B leaves every event to its parent.
const StateDef kMachineEntityB = {"B", &kMachineEntityParent, nullptr, MachineEntityEnterB,
                                  MachineEntityExitB, 0};

// A level-logic entity in the owner-first layout; its allocation can be refused.
class MachineEntityProbe : public CStateMachineEntity {
 public:
  // Sets the machine to A without entering it, so a new entity's journal is empty.
  explicit MachineEntityProbe(ScriptObject* object) { Attach(object, &kMachineEntityA); }
  ~MachineEntityProbe() override { ++Destroyed(); }

  // As this operator is noexcept, a null result makes the new expression skip the constructor and
  // give null. That is how a test plays out a lack of memory.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (RefuseMemory()) return nullptr;
    return ::operator new(size, std::nothrow);
  }
  static void operator delete(void* block) noexcept { ::operator delete(block); }

  static bool& RefuseMemory() {
    static bool refuse = false;
    return refuse;
  }
  static int& Destroyed() {
    static int count = 0;
    return count;
  }

  Lines journal;
  MachineEntityProbe* victim = nullptr;  // what the kill action deletes
};

void MachineEntityNote(void* owner, const std::string& line) {
  // A void pointer has lost its type, so it first goes back to the class it was made from and only
  // then down to the probe. A direct cast to the probe could give a shifted address.
  auto* entity = static_cast<MachineEntityProbe*>(CStateMachineEntity::FromOwner(owner));
  entity->journal.push_back(line);
}

void MachineEntityKillAction(void* o, const CMessage&, const StateTransition&) {
  auto* entity = static_cast<MachineEntityProbe*>(CStateMachineEntity::FromOwner(o));
  entity->journal.push_back("kill");
  // Runs in the middle of a delivery, so the receiver deleted here may be one the event has yet to
  // reach.
  delete entity->victim;
  entity->victim = nullptr;
}

extern const StateDef kReceiverFirstReached;
void ReceiverFirstReach(void* owner, const CMessage&, const StateTransition&);
const StateTransition kReceiverFirstRows[] = {
    {kMachineEntityStay, nullptr, &kReceiverFirstReached, ReceiverFirstReach, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateDef kReceiverFirstReached = {"Reached", nullptr, kReceiverFirstRows, nullptr, nullptr,
                                        0};

// An AI entity: the receiver first, from the AI pool.
class ReceiverFirstProbe : public CReceiverFirstEntity, public CAiPoolEntity {
 public:
  // Starts in A, whose callbacks take their owner for a MachineEntityProbe. No event that A
  // handles may reach this entity before it is moved to another state.
  explicit ReceiverFirstProbe(ScriptObject* object) { Attach(object, &kMachineEntityA); }
  std::vector<ReceiverFirstProbe*> reached;
};

void ReceiverFirstReach(void* owner, const CMessage&, const StateTransition&) {
  // The owner here is the entity's second base, not its start, so the receiver-first helper has to
  // find the way back to the full object.
  ReceiverFirstProbe* entity = CReceiverFirstEntity::FromOwner<ReceiverFirstProbe>(owner);
  entity->reached.push_back(entity);
}

class StateMachineEntityTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    // The block is kept in a member so that it lasts as long as the loaded database.
    block_ = datagen::GenerateBlock("flexprop", kMachineEntityDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    // Both values are static and outlast a test, so each test sets them back.
    MachineEntityProbe::RefuseMemory() = false;
    MachineEntityProbe::Destroyed() = 0;
  }
  void TearDown() override {
    MachineEntityProbe::RefuseMemory() = false;
    FlexProp_UnloadDatabase();
    EntityTest::TearDown();
  }

  // A placed object: its world entry on the named instance, its script object and holder.
  struct Placed {
    // The object points at the entry and holder beside it, so a Placed must not be copied or
    // moved. EXPECT is used because a constructor cannot hold a fatal ASSERT.
    explicit Placed(const char* name) : holder("Lamp") {
      EXPECT_TRUE(FindInstanceByName(&entry.instance, name)) << name;
      object.m_pInstance = &entry;
      object.m_pHolder = &holder;
    }
    WorldEntry entry;
    CComponentHolder holder;
    ScriptObject object;
  };

  // Goes through the subscriptions, so only entities standing under the group get the event; some
  // tests call HandleEvent to avoid this.
  static void Send(uint32_t type, uint32_t group) {
    CEvent event(type, 1);
    event.AddRecipient(group);
    SendEvent(event);
  }

  std::vector<uint8_t> block_;
};

TEST_F(StateMachineEntityTest, RunsTheCallbacksOfEachKindOfTransitionInOrder) {
  const struct {
    const char* what;
    std::vector<uint32_t> events;
    Lines journal;
    const StateDef* end;
  } cases[] = {
      {"fresh: in the initial state, nothing entered", {}, {}, &kMachineEntityA},
      {"an event no state names", {kMachineEntityUnknown}, {}, &kMachineEntityA},
      {"to itself: the action only", {kMachineEntityStay}, {"action 12"}, &kMachineEntityA},
      {"to a sibling", {kMachineEntityToB}, {"exit A", "enter B", "action 11"}, &kMachineEntityB},
      {"the parent's record from a child",
       {kMachineEntityToB, kMachineEntityToA},
       {"exit A", "enter B", "action 11", "exit B", "enter A", "action 13"},
       &kMachineEntityA},
  };
  for (const auto& c : cases) {
    Placed placed("lamp");
    MachineEntityProbe entity(&placed.object);
    // Given to the receiver directly, so the result depends on the machine alone and not on
    // groups.
    for (uint32_t event : c.events) entity.GetReceiver().HandleEvent(CSimpleMessage(event));
    // The action comes last, after the exit and the enter. The parent appears in no journal,
    // because a move between its two children does not leave it.
    EXPECT_EQ(entity.journal, c.journal) << c.what;
    EXPECT_EQ(entity.GetMachine().GetCurrentState(), c.end) << c.what;
  }
}

TEST_F(StateMachineEntityTest, NamesItsStateAsReceiverAndItsObjectAsOwner) {
  Placed placed("lamp");
  MachineEntityProbe entity(&placed.object);
  EXPECT_STREQ(entity.GetReceiver().GetName(), "A");
  EXPECT_STREQ(entity.GetName(), "lamp");
  EXPECT_EQ(entity.GetWorldEntry(), &placed.entry);
  EXPECT_EQ(entity.GetReceiver().GetInstance(), &placed.object);
  EXPECT_EQ(FlexProp_GetInt(entity.GetProperties(), Crc32String("Power")), 60);
  // The receiver's name follows the state, while the entity's name stays that of its placed
  // object.
  entity.GetReceiver().HandleEvent(CSimpleMessage(kMachineEntityToB));
  EXPECT_STREQ(entity.GetReceiver().GetName(), "B");
  EXPECT_STREQ(entity.GetName(), "lamp");

  // Without a script object there is nothing to name or read.
  MachineEntityProbe bare(nullptr);
  EXPECT_EQ(bare.GetWorldEntry(), nullptr);
  EXPECT_EQ(bare.GetName(), nullptr);
  EXPECT_EQ(bare.GetProperties(), nullptr);
}

TEST_F(StateMachineEntityTest, StandsUnderItsGroupsOrUnderZeroUntilItEnds) {
  Placed lampObject("lamp");
  Placed looseObject("loose");
  {
    MachineEntityProbe lamp(&lampObject.object);
    MachineEntityProbe loose(&looseObject.object);
    // Copied into plain pairs for the comparison; the expected list is in order of group number, 0
    // before 4 before 9.
    const std::vector<std::pair<uint32_t, CEventReceiver*>> entries(
        GetEventSubscriptions().begin(), GetEventSubscriptions().end());
    const std::vector<std::pair<uint32_t, CEventReceiver*>> expected = {
        {0, &loose.GetReceiver()}, {4, &lamp.GetReceiver()}, {9, &lamp.GetReceiver()}};
    EXPECT_EQ(entries, expected) << "the group list's ids, or 0 alone without one";

    // Only the lamp lists group 9, so the loose entity must stay in A.
    Send(kMachineEntityToB, 9);
    EXPECT_EQ(lamp.GetMachine().GetCurrentState(), &kMachineEntityB);
    EXPECT_EQ(loose.GetMachine().GetCurrentState(), &kMachineEntityA) << "not in group 9";
    Send(kMachineEntityToB, 0);
    EXPECT_EQ(loose.GetMachine().GetCurrentState(), &kMachineEntityB);
  }
  // Both entities ended with the block above, and their destructors must have removed each entry.
  EXPECT_TRUE(GetEventSubscriptions().empty()) << "an ended entity stands nowhere";
}

TEST_F(StateMachineEntityTest, ADeliveryPassesOverAnEntityDeletedOnTheWay) {
  Placed first("lamp");
  Placed second("lamp");
  MachineEntityProbe killer(&first.object);
  // Subscribed after the killer under the same groups: listed after it in one delivery.
  killer.victim = new (std::nothrow) MachineEntityProbe(&second.object);
  Send(kMachineEntityKill, 4);
  // The kill row leads from A to A, so neither exit nor enter is journaled and one line is left.
  EXPECT_EQ(killer.journal, (Lines{"kill"}));
  EXPECT_EQ(MachineEntityProbe::Destroyed(), 1);
  EXPECT_EQ(GetEventSubscriptions().size(), 2u) << "only the killer is left, under 4 and 9";
}

TEST_F(StateMachineEntityTest, TheFactoryMakesAndEndsTheEntityOfAHolder) {
  ObjectFactoryFn factory = &StateMachineEntity_Factory<MachineEntityProbe>;
  Placed placed("lamp");
  // The operation argument chooses between making and ending; here the new entity is added to the
  // holder as its first component.
  EXPECT_TRUE(factory(&placed.object, 0, kFactoryCreate, 0));
  ASSERT_EQ(placed.holder.Count(), 1);
  CEventReceiver* component = placed.holder.Get(0);
  ASSERT_NE(component, nullptr);
  EXPECT_STREQ(component->GetName(), "A") << "the receiver part is what the holder keeps";
  EXPECT_EQ(component->GetInstance(), &placed.object);
  EXPECT_EQ(GetEventSubscriptions().size(), 2u);

  EXPECT_TRUE(factory(&placed.object, 0, 7, 0)) << "an unknown operation";
  // An unknown operation answers true as well, so the result alone does not tell that something
  // was done; the unchanged count does.
  EXPECT_EQ(MachineEntityProbe::Destroyed(), 0);
  EXPECT_TRUE(factory(&placed.object, 0, kFactoryRelease, 0));
  EXPECT_EQ(MachineEntityProbe::Destroyed(), 1);
  EXPECT_TRUE(GetEventSubscriptions().empty());

  // Out of memory: the holder keeps a null component, and ending it does nothing.
  Placed starved("lamp");
  MachineEntityProbe::RefuseMemory() = true;
  EXPECT_TRUE(factory(&starved.object, 0, kFactoryCreate, 0));
  // The factory still answers true, and only the null component shows that no entity was made.
  // Ending it must cope with that null.
  EXPECT_EQ(starved.holder.Get(0), nullptr);
  EXPECT_TRUE(GetEventSubscriptions().empty());
  EXPECT_TRUE(factory(&starved.object, 0, kFactoryRelease, 0));
  // Still 1 from the first entity: the starved one was not constructed, so there is nothing to
  // destroy.
  EXPECT_EQ(MachineEntityProbe::Destroyed(), 1);

  // A script object without a holder, or none at all.
  ScriptObject holderless;
  EXPECT_TRUE(factory(&holderless, 0, kFactoryCreate, 0));
  EXPECT_TRUE(factory(nullptr, 0, kFactoryRelease, 0));
}

TEST_F(StateMachineEntityTest, AReceiverFirstEntitysCallbacksReachTheEntity) {
  Placed placed("loose");
  ObjectFactoryFn factory = &StateMachineEntity_Factory<ReceiverFirstProbe>;
  ASSERT_TRUE(factory(&placed.object, 0, kFactoryCreate, 0));
  auto* entity = dynamic_cast<ReceiverFirstProbe*>(placed.holder.Get(0));
  ASSERT_NE(entity, nullptr) << "the holder keeps the entity itself";
  EXPECT_NE(static_cast<void*>(entity->OwnerPart()), static_cast<void*>(entity))
      << "the owner part is the second one";
  // The machine passes this second part to its callbacks, so a cast straight from the owner to the
  // entity would be off by its offset.
  EXPECT_EQ(entity->GetMachine().GetOwner(), static_cast<void*>(entity->OwnerPart()));
  EXPECT_STREQ(entity->GetName(), "A");
  EXPECT_EQ(entity->GetInstance(), &placed.object);
  // This instance has no group list, so the entity stands under 0, the group used for the event
  // below.
  EXPECT_EQ((GetEventSubscriptions().count(0)), 1u);

  // Moves the machine out of A, whose callbacks expect the other probe class, into a state whose
  // one action belongs to this class.
  entity->GetMachine().SetState(&kReceiverFirstReached);
  Send(kMachineEntityStay, 0);
  EXPECT_EQ(entity->reached, (std::vector<ReceiverFirstProbe*>{entity}));
  // Null must stay null; stepping back by the part's offset without a check would give a bad
  // non-null pointer.
  EXPECT_EQ(CReceiverFirstEntity::FromOwner<ReceiverFirstProbe>(nullptr), nullptr);
  EXPECT_EQ(CStateMachineEntity::FromOwner(nullptr), nullptr);

  // Ended through its receiver, the block goes back to the AI pool it came from.
  EXPECT_TRUE(factory(&placed.object, 0, kFactoryRelease, 0));
  EXPECT_TRUE(GetEventSubscriptions().empty());
}

}  // namespace
