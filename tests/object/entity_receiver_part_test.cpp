// The event-receiver part of an entity: subscribed under the groups of the entity's placed
// object, it hands what it receives to the entity's state machine, answers the machine's state
// as its name and the entity's script object as its instance.

#include "object/entity/entity_receiver_part.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine.h"
#include "object/entity_probes.h"

namespace {

using entity_probes::EntityTest;
using entity_probes::Lines;
using entity_probes::ProbeReceiver;

// Checks the part through which an entity takes events, standing in the subscription table under a
// placed object's groups and passing messages to a handler. The first test wires part, script
// object and state machine together for two objects of the small database below, and follows a
// message from SendEvent through the part into a state change, whose row writes to the entity's
// journal. The database must be loaded before an instance is looked up. The second test calls the
// part directly and needs no database.
const char* const kEntityReceiverPartDatabase = R"({"classes": [
  {"name": "Gate", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "gate", "class": "Gate", "values": {"Group": [4, 9]}},
  {"name": "loose", "class": "Gate"}]})";

constexpr uint32_t kEntityReceiverPartOpen = 7;
constexpr uint32_t kEntityReceiverPartClose = 8;

// The owner is the pointer given to SetOwner; the cast holds because the entity below passes its
// Lines journal.
void EntityReceiverPartNote(void* owner, const CMessage& message, const StateTransition&) {
  static_cast<Lines*>(owner)->push_back("took " + std::to_string(message.GetTypeId()));
}

// The states and their rows name each other, so both states are declared first; a const object
// needs extern to be declared without a value.
extern const StateDef kEntityReceiverPartClosed, kEntityReceiverPartOpened;
// The table is passed on as a bare pointer without a length, so the row with id 0 closes it. A
// state ignores a message it has no row for: here that is 8, in Opened it is 7.
const StateTransition kEntityReceiverPartClosedRows[] = {
    {kEntityReceiverPartOpen, nullptr, &kEntityReceiverPartOpened, EntityReceiverPartNote, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kEntityReceiverPartOpenedRows[] = {
    {kEntityReceiverPartClose, nullptr, &kEntityReceiverPartClosed, EntityReceiverPartNote, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateDef kEntityReceiverPartClosed = {"Closed", nullptr, kEntityReceiverPartClosedRows, nullptr,
                                            nullptr, 0};
const StateDef kEntityReceiverPartOpened = {"Opened", nullptr, kEntityReceiverPartOpenedRows, nullptr,
                                            nullptr, 0};

// An entity as the state-machine entities are laid out: the receiver part, the machine it
// forwards to, and the script object of the placed object it was made for.
struct EntityReceiverPartEntity {
  // Links the members to each other by address, so a copied entity would still point into the one
  // it was copied from.
  explicit EntityReceiverPartEntity(FlexPropHandle instance) : entry{0, nullptr, instance} {
    script.m_pInstance = &entry;
    machine.SetOwner(&journal);
    machine.SetState(&kEntityReceiverPartClosed);
    part.SetHandler(&machine);
    part.SetInstance(&script);
  }
  // Runs before any member is destroyed, so the part leaves the table while it and its handler
  // still exist.
  ~EntityReceiverPartEntity() { UnsubscribeAll(&part); }

  WorldEntry entry;
  ScriptObject script;
  Lines journal;
  CEntityReceiverPart part;
  CTableStateMachine machine;
};

class EntityReceiverPartTest : public EntityTest {
 protected:
  void SetUp() override {
    EntityTest::SetUp();
    // Kept in a member, so the bytes stay in place until after TearDown has unloaded the database.
    // If loading fails, the ASSERT keeps the test body from running.
    block_ = datagen::GenerateBlock("flexprop", kEntityReceiverPartDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  void TearDown() override {
    FlexProp_UnloadDatabase();
    EntityTest::TearDown();
  }
  static FlexPropHandle Instance(const char* name) {
    FlexPropHandle instance = nullptr;
    // EXPECT is used because ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(FindInstanceByName(&instance, name)) << name;
    return instance;
  }
  static void Send(uint32_t type, uint32_t group) {
    CEvent event(type, 1);
    event.AddRecipient(group);
    SendEvent(event);
  }

  std::vector<uint8_t> block_;
};

TEST_F(EntityReceiverPartTest, StandsUnderItsObjectsGroupsAndDrivesTheMachine) {
  EntityReceiverPartEntity gate(Instance("gate"));
  EntityReceiverPartEntity loose(Instance("loose"));
  SubscribeEvent(&gate.part);
  SubscribeEvent(&loose.part);
  const std::vector<std::pair<uint32_t, CEventReceiver*>> entries(GetEventSubscriptions().begin(),
                                                                   GetEventSubscriptions().end());
  const std::vector<std::pair<uint32_t, CEventReceiver*>> expected = {
      {0, &loose.part}, {4, &gate.part}, {9, &gate.part}};
  EXPECT_EQ(entries, expected) << "the instance's group list, or id 0 without one";
  EXPECT_EQ(gate.part.GetInstance(), &gate.script);
  EXPECT_STREQ(gate.part.GetName(), "Closed");

  Send(kEntityReceiverPartOpen, 9);
  EXPECT_EQ(gate.machine.GetCurrentState(), &kEntityReceiverPartOpened);
  EXPECT_STREQ(gate.part.GetName(), "Opened") << "the name follows the machine's state";
  EXPECT_EQ(gate.journal, (Lines{"took 7"}));
  EXPECT_EQ(loose.machine.GetCurrentState(), &kEntityReceiverPartClosed) << "not in group 9";

  // The gate is in Opened, which has no row for 7, so this broadcast moves only loose and adds no
  // second line to the gate's journal.
  Send(kEntityReceiverPartOpen, 0);  // everybody: the gate is open already
  EXPECT_EQ(loose.machine.GetCurrentState(), &kEntityReceiverPartOpened);
  // 4 is the gate's other group. Loose stands only under id 0 and so stays open.
  Send(kEntityReceiverPartClose, 4);
  EXPECT_STREQ(gate.part.GetName(), "Closed");
  EXPECT_EQ(gate.journal, (Lines{"took 7", "took 8"}));
  EXPECT_EQ(loose.journal, (Lines{"took 7"}));
}

using EntityReceiverPartAlone = EntityTest;

TEST_F(EntityReceiverPartAlone, ForwardsEachMessageItselfAndIsQuietWithoutAHandler) {
  ProbeReceiver handler("handler");
  const CMessage* seen = nullptr;
  handler.onEvent = [&seen](const CMessage& message) { seen = &message; };
  CEntityReceiverPart part(&handler, nullptr);
  EXPECT_EQ(part.GetHandler(), &handler);
  EXPECT_EQ(part.GetInstance(), nullptr);
  EXPECT_EQ(part.GetSubscriptionCount(), 0) << "no instance, no groups";
  const CSimpleMessage message(3);
  part.HandleEvent(message);
  EXPECT_EQ(seen, &message) << "the same message, not a copy";
  EXPECT_EQ(handler.calls, 1);
  EXPECT_STREQ(part.GetName(), "n/a") << "the handler's own name";

  // A part that was its own handler would forward a message to itself without end, so the call is
  // refused and returns false.
  EXPECT_FALSE(part.SetHandler(&part));
  EXPECT_EQ(part.GetHandler(), &handler) << "a refused handler leaves the old one";
  EXPECT_TRUE(part.SetHandler(nullptr));
  part.HandleEvent(message);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_STREQ(part.GetName(), "n/a");
  const CEntityReceiverPart self(nullptr, nullptr);
  EXPECT_EQ(self.GetHandler(), nullptr);
}

}  // namespace
