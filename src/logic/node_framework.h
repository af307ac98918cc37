#pragma once

// The level-logic node framework: the ids the node tables speak, the properties several node
// classes read alike, the factory every node class registers, the light node base (a receiver
// with its own machine), synchronous posting of a code to a node, and the state-object base
// whose states read their level object's properties through their root. Main thread only.

#include <cstdint>

#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/event_state.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine_entity.h"

// ---- message ids (hashes sent between level objects) ----
constexpr uint32_t kEnableMessage = 0xF40CCD04u;
constexpr uint32_t kDisableMessage = 0x80F874CDu;
constexpr uint32_t kKillMessage = 0x7CBB21C1u;
constexpr uint32_t kTriggerMessage = 0x4F1066FBu;
constexpr uint32_t kStopMessage = 0xB16BD083u;
constexpr uint32_t kLevelStartMessage = 0x25E5F251u;

// ---- engine object events ----
constexpr uint32_t kInitialiseEvent = 0x01;
constexpr uint32_t kStartEvent = 0x02;
constexpr uint32_t kStopEvent = 0x03;
constexpr uint32_t kTimerEvent = 0x28;
constexpr uint32_t kCharacterEnterEvent = 0x45;
constexpr uint32_t kCharacterLeaveEvent = 0x46;
constexpr uint32_t kPlayerEnterEvent = 0x47;
constexpr uint32_t kPlayerLeaveEvent = 0x48;
constexpr uint32_t kCSAUseEvent = 0x4B;
constexpr uint32_t kCSAProgressEvent = 0x4C;
constexpr uint32_t kObjectEnterEvent = 0x51;
constexpr uint32_t kObjectLeaveEvent = 0x52;

// ---- properties several node classes read with one meaning ----
constexpr uint32_t kNodePropGroup = 0xAC016BC1u;          // id list
constexpr uint32_t kNodePropStartsEnabled = 0x3543808Eu;  // bool
constexpr uint32_t kNodePropOneShot = 0x6672B460u;        // bool
constexpr uint32_t kNodePropGroupFilter = 0xD6942629u;    // bool
constexpr uint32_t kNodePropVolumeShape = 0x055E59C6u;    // int

// Durations in the level data are seconds; timers count game ticks.
constexpr float kNodeTicksPerSecond = 59.94f;
constexpr float Node_SecondsToTicks(float seconds) { return seconds * kNodeTicksPerSecond; }

// Hands the code to the receiver at once: every transition it causes has run on return.
void Node_PostCode(CEventReceiver& receiver, uint32_t code);

// The instance record the property getters take, for a script object; null for none.
FlexPropHandle Node_Properties(const ScriptObject* object);
// A list property read as a list: absent and a stored null both read as the empty list.
const FlexPropList* Node_GetList(const ScriptObject* object, uint32_t hash);
bool Node_ListIsEmpty(const FlexPropList* list);

// The object a volume event names (the entering object's script object); null for any other
// message and for an object that is gone.
ScriptObject* Node_EventObject(const CMessage& message);
// The same word unread, for passing on: 0 for any other message.
uintptr_t Node_EventObjectWord(const CMessage& message);
// The second word the event carries (the tracker of a volume event, p2 of an object message).
uintptr_t Node_EventData(const CMessage& message);
// The amount an object message carries (CObjectMessage::SetAmount), or the fallback for any
// message without one. No word of a message is ever read as a number: a basic trigger's second
// word is its event's tracker.
int32_t Node_MessageAmount(const CMessage& message, int32_t fallback);
// Each id of the node's message list goes to every id of its target list
// (Message_SendToGroup), p1 = p2 = 0, in list order.
void Node_SendListToTargets(ScriptObject* node, uint32_t messageListHash, uint32_t targetListHash);

// The light node: the receiver is the node, its machine is its own, and callbacks reach the
// node through FromOwner.
class CLightNode : public CReceiverFirstEntity {
 public:
  ScriptObject* GetScriptObject() const { return GetInstance(); }
  FlexPropHandle GetProperties() const { return Node_Properties(GetInstance()); }
};

// Every node class's factory: operation 0 makes the node (a null component when there is no
// memory), 1 destroys component 0, anything else does nothing; always true.
template <typename Node>
bool Node_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation, uintptr_t reserved) {
  return StateMachineEntity_Factory<Node>(object, typeHash, operation, reserved);
}

// Every registration of level logic passes this kind.
constexpr uint32_t kNodeFactoryKind = 1;

// The node types this folder registers, by type hash, in registration order.
struct LevelLogicNodeType {
  uint32_t typeHash;
  const char* className;
};
// Every type is registered before main, once, with kind 1; this answers the table. The server
// calls it at start-up, which keeps the registrations in the link.
const LevelLogicNodeType* LevelLogic_NodeTypes(int32_t* count);

// The state-object node: any state reads its level object's properties by asking its parent
// for the instance reference, up to the root, which answers the one it was built with.
class NodeState : public EventStateObject {
 public:
  // Passes the out parameter to the parent state (a NodeState) and answers it; a state with
  // no such parent leaves it as it is.
  virtual FlexPropHandle* GetInstanceRef(FlexPropHandle* out) const;
};

// One record of a state's handler table: the event id and the member function it runs. A
// table ends with the record whose id is 0.
template <typename State>
class NodeStateHandler final : public StateEventHandler {
 public:
  using Member = void (State::*)(const CMessage& message);
  constexpr NodeStateHandler(uint32_t eventId, Member member) : eventId_(eventId), member_(member) {}
  void Invoke(const CMessage& message, EventStateObject& state) const override {
    (static_cast<State&>(state).*member_)(message);
  }
  uint32_t GetEventId() const override { return eventId_; }
  Member GetFunction() const { return member_; }

 private:
  uint32_t eventId_;
  Member member_;
};

// Enters every record of the table up to its end record (a null table enters nothing).
template <typename State>
void NodeState_AddHandlers(State& state, const NodeStateHandler<State>* table) {
  if (table == nullptr) return;
  for (; table->GetEventId() != 0; ++table) state.AddHandler(table);
}
