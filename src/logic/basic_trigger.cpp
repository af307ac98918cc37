/*
 * Sends lists of messages to a trigger's group when players or characters enter or leave, driven
 * by tables of state transitions. Conditions look at the group filter, the message lists and the
 * occupied flag; actions update that flag and send. After sending for an enter or leave event the
 * trigger passes through kSentMessages, whose entry posts a code to itself; that code leads to the
 * active state or, for a one-shot trigger, to the permanently deactivated one.
 */
#include "logic/basic_trigger.h"

#include "object/entity/object_message.h"

namespace {

using Rows = StateTransition;

// True when there is nothing to send, because the group filter rejects the object or the list is
// empty. The row using it then only updates the occupied flag and keeps the state, so a quiet
// event does not use up a one-shot trigger.
bool BasicTriggerPlayerEnterQuiet(void* owner, const CMessage& event, const StateTransition&) {
  const BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  return trigger->FilteredOut(event) || trigger->ListEmpty(kBasicTriggerPropPlayerEnter);
}
bool BasicTriggerPlayerLeaveQuiet(void* owner, const CMessage& event, const StateTransition&) {
  const BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  return trigger->FilteredOut(event) || trigger->ListEmpty(kBasicTriggerPropPlayerLeave);
}
// Asks the opposite of the player conditions. Characters do not touch the occupied flag, so a
// quiet character event needs no row of its own and only the sending case is listed.
bool BasicTriggerCharacterEnterSends(void* owner, const CMessage& event, const StateTransition&) {
  const BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  return !trigger->FilteredOut(event) && !trigger->ListEmpty(kBasicTriggerPropCharacterEnter);
}
bool BasicTriggerCharacterLeaveSends(void* owner, const CMessage& event, const StateTransition&) {
  const BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  return !trigger->FilteredOut(event) && !trigger->ListEmpty(kBasicTriggerPropCharacterLeave);
}
// Makes up for an enter that came before the trigger was enabled: a player already inside gets the
// enter list sent now. The group filter is not asked, as the event here is the enable message.
bool BasicTriggerEnableSends(void* owner, const CMessage&, const StateTransition&) {
  const BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  return trigger->Occupied() && !trigger->ListEmpty(kBasicTriggerPropPlayerEnter);
}
bool BasicTriggerIsOneShot(void* owner, const CMessage&, const StateTransition&) {
  return BasicTrigger::FromOwner(owner)->OneShot();
}

void BasicTriggerOccupy(void* owner, const CMessage&, const StateTransition&) {
  BasicTrigger::FromOwner(owner)->SetOccupied(true);
}
void BasicTriggerVacate(void* owner, const CMessage&, const StateTransition&) {
  BasicTrigger::FromOwner(owner)->SetOccupied(false);
}
void BasicTriggerSendPlayerEnter(void* owner, const CMessage& event, const StateTransition&) {
  BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  // The flag changes before the list goes out, so whatever reads it during the send sees the new
  // value. It is a flag and not a count: one leave clears it, however many enters came before.
  trigger->SetOccupied(true);
  trigger->SendList(kBasicTriggerPropPlayerEnter, event);
}
void BasicTriggerSendPlayerLeave(void* owner, const CMessage& event, const StateTransition&) {
  BasicTrigger* trigger = BasicTrigger::FromOwner(owner);
  trigger->SetOccupied(false);
  trigger->SendList(kBasicTriggerPropPlayerLeave, event);
}
void BasicTriggerSendCharacterEnter(void* owner, const CMessage& event, const StateTransition&) {
  BasicTrigger::FromOwner(owner)->SendList(kBasicTriggerPropCharacterEnter, event);
}
void BasicTriggerSendCharacterLeave(void* owner, const CMessage& event, const StateTransition&) {
  BasicTrigger::FromOwner(owner)->SendList(kBasicTriggerPropCharacterLeave, event);
}

// Transient: the posted code leaves the state before its own entry returns.
void BasicTriggerEnterSent(void* owner, const CMessage&, const StateTransition&) {
  Node_PostCode(*BasicTrigger::FromOwner(owner), kBasicTriggerSentCode);
}

// For each event the row with a condition stands before the one without, which catches what is
// left; swapped, the condition would not be reached. Player rows keep the occupied flag current
// here too, since the enable row depends on it. Character events have no row.
const Rows kBasicTriggerInactiveRows[] = {
    {kPlayerEnterEvent, BasicTriggerPlayerEnterQuiet, &BasicTrigger::kInactiveState,
     BasicTriggerOccupy, 0},
    {kPlayerEnterEvent, nullptr, &BasicTrigger::kSentMessages, BasicTriggerSendPlayerEnter, 0},
    {kPlayerLeaveEvent, BasicTriggerPlayerLeaveQuiet, &BasicTrigger::kInactiveState,
     BasicTriggerVacate, 0},
    {kPlayerLeaveEvent, nullptr, &BasicTrigger::kSentMessages, BasicTriggerSendPlayerLeave, 0},
    {kEnableMessage, BasicTriggerEnableSends, &BasicTrigger::kActiveState,
     BasicTriggerSendPlayerEnter, 0},
    {kEnableMessage, nullptr, &BasicTrigger::kActiveState, nullptr, 0},
    {kKillMessage, nullptr, &BasicTrigger::kPermanentlyDeactivatedState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Disabling runs no action, so the occupied flag survives it and a later enable can still find the
// player inside.
const Rows kBasicTriggerActiveRows[] = {
    {kPlayerEnterEvent, BasicTriggerPlayerEnterQuiet, &BasicTrigger::kActiveState,
     BasicTriggerOccupy, 0},
    {kPlayerEnterEvent, nullptr, &BasicTrigger::kSentMessages, BasicTriggerSendPlayerEnter, 0},
    {kPlayerLeaveEvent, BasicTriggerPlayerLeaveQuiet, &BasicTrigger::kActiveState,
     BasicTriggerVacate, 0},
    {kPlayerLeaveEvent, nullptr, &BasicTrigger::kSentMessages, BasicTriggerSendPlayerLeave, 0},
    {kCharacterEnterEvent, BasicTriggerCharacterEnterSends, &BasicTrigger::kSentMessages,
     BasicTriggerSendCharacterEnter, 0},
    {kCharacterLeaveEvent, BasicTriggerCharacterLeaveSends, &BasicTrigger::kSentMessages,
     BasicTriggerSendCharacterLeave, 0},
    {kDisableMessage, nullptr, &BasicTrigger::kInactiveState, nullptr, 0},
    {kKillMessage, nullptr, &BasicTrigger::kPermanentlyDeactivatedState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The one-shot test must stay first, as the second row takes the same code without a condition.
// The trigger is here only between sending and the arrival of its own posted code.
const Rows kBasicTriggerSentRows[] = {
    {kBasicTriggerSentCode, BasicTriggerIsOneShot, &BasicTrigger::kPermanentlyDeactivatedState,
     nullptr, 0},
    {kBasicTriggerSentCode, nullptr, &BasicTrigger::kActiveState, nullptr, 0},
    {kKillMessage, nullptr, &BasicTrigger::kPermanentlyDeactivatedState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace

const StateDef BasicTrigger::kInactiveState = {"InactiveState", nullptr, kBasicTriggerInactiveRows,
                                               nullptr, nullptr, 0};
const StateDef BasicTrigger::kActiveState = {"ActiveState", nullptr, kBasicTriggerActiveRows,
                                             nullptr, nullptr, 0};
const StateDef BasicTrigger::kSentMessages = {"SentMessages", nullptr, kBasicTriggerSentRows,
                                              BasicTriggerEnterSent, nullptr, 0};
// With no rows there is no transition out, so a later enable message has no effect.
const StateDef BasicTrigger::kPermanentlyDeactivatedState = {"PermanentlyDeactivatedState",
                                                             nullptr, nullptr, nullptr, nullptr, 0};

BasicTrigger::BasicTrigger(ScriptObject* object) {
  // Read from the object passed in, because the trigger is not attached yet and Attach needs the
  // starting state.
  const bool active = FlexProp_GetBool(Node_Properties(object), kNodePropStartsEnabled);
  Attach(object, active ? &kActiveState : &kInactiveState);
}

BasicTrigger::~BasicTrigger() = default;

bool BasicTrigger::FilteredOut(const CMessage& event) const {
  // Without the filter property nobody is rejected. With it, an object is rejected only when it
  // shares no group with the trigger's own object.
  if (!FlexProp_GetBool(GetProperties(), kNodePropGroupFilter)) return false;
  const ScriptObject* other = Node_EventObject(event);
  // Without an object there is nothing to compare.
  if (other == nullptr) return false;
  return !Group_ObjectsShareGroup(other, GetScriptObject());
}

bool BasicTrigger::ListEmpty(uint32_t listHash) const {
  return Node_ListIsEmpty(Node_GetList(GetScriptObject(), listHash));
}

void BasicTrigger::SendList(uint32_t listHash, const CMessage& event) {
  // The group that receives the list is the trigger's own group property. The object word and data
  // of the causing event travel along, so receivers are told about the object that entered or
  // left; on an enable they are those of the enable message.
  ScriptObject* self = GetScriptObject();
  Message_SendListToGroup(self, Node_GetList(self, listHash), Node_GetList(self, kNodePropGroup),
                          Node_EventObjectWord(event), Node_EventData(event));
}

bool BasicTrigger::OneShot() const { return FlexProp_GetBool(GetProperties(), kNodePropOneShot); }
