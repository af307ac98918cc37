/*
 * Builds a two-state machine from the node's level data. The constructor makes the states, enters
 * the inactive one and subscribes to events; a start event or trigger message then moves the
 * machine to the active state. There the listed input ids run Dispatch, which sends the node's
 * messages to its targets, and no row leads back.
 */
#include "logic/dispatcher_node.h"

#include <new>

namespace {

void DispatcherDispatch(void* owner, const CMessage&, const StateTransition&) {
  Dispatcher::FromOwner(owner)->Dispatch();
}

// The initialise row itself stays inactive; the start event posted here is what the first row
// turns into the step to active.
void DispatcherInitialise(void* owner, const CMessage&, const StateTransition&) {
  Dispatcher* dispatcher = Dispatcher::FromOwner(owner);
  if (dispatcher->StartsEnabled()) Node_PostCode(*dispatcher, kStartEvent);
}

}  // namespace

Dispatcher::Dispatcher(ScriptObject* object) : object_(object) {
  machine_.SetOwner(static_cast<CStateMachineOwner*>(this));
  if (BuildStates()) machine_.SetState(InactiveState());
  SubscribeEvent(this);
}

Dispatcher::~Dispatcher() { UnsubscribeAll(this); }

bool Dispatcher::BuildStates() {
  if (!machine_.AllocStates(2)) return false;
  auto* inactive = new (std::nothrow) DynamicStateDef("Inactive", nullptr, nullptr, nullptr, 0);
  auto* active = new (std::nothrow) DynamicStateDef("Active", nullptr, nullptr, nullptr, 0);
  // A refused state is deleted here, and the null check below returns before its pointer is used
  // for a row.
  if (!machine_.SetStateAt(kInactive, inactive)) delete inactive;
  if (!machine_.SetStateAt(kActive, active)) delete active;
  if (InactiveState() == nullptr || ActiveState() == nullptr) return false;

  if (inactive->AllocTransitions(3)) {
    inactive->SetTransition(0, kStartEvent, active, nullptr, 0);
    inactive->SetTransition(1, kInitialiseEvent, inactive, DispatcherInitialise, 0);
    inactive->SetTransition(2, kTriggerMessage, active, nullptr, 0);
  }
  // One transition per input, in list order. The list of transitions ends at id 0: an input 0
  // ends the inputs there.
  const FlexPropList* inputs = Node_GetList(object_, kDispatcherPropInputs);
  const int32_t count = Node_ListIsEmpty(inputs) ? 0 : inputs->count;
  if (active->AllocTransitions(count)) {
    for (int32_t i = 0; i < count; ++i) {
      active->SetTransition(i, inputs->ids[i], active, DispatcherDispatch, 0);
    }
  }
  return true;
}

CStateMachineOwner* Dispatcher::FromComponent(CEventReceiver* component) {
  // Goes through the whole object because its two bases lie at different addresses; FromOwner
  // undoes this same cast.
  auto* dispatcher = dynamic_cast<Dispatcher*>(component);
  return dispatcher != nullptr ? static_cast<CStateMachineOwner*>(dispatcher) : nullptr;
}

void Dispatcher::Dispatch() {
  Node_SendListToTargets(object_, kDispatcherPropMessages, kDispatcherPropTargets);
}

bool Dispatcher::StartsEnabled() const {
  return FlexProp_GetBool(Node_Properties(object_), kNodePropStartsEnabled);
}
