/*
 * Helpers the level nodes share for reading properties, reading messages and sending codes. The
 * readers turn a missing object, property or message kind into null, zero, a fallback or an empty
 * list, so node code can go on without checks of its own.
 */
#include "logic/node_framework.h"

#include "object/data/world_entry.h"
#include "object/entity/message.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"

namespace {
// What an absent or null list reads as.
const FlexPropList kNodeEmptyList = {0, nullptr};
}  // namespace

// The message lives on this stack frame, so a receiver must not keep a reference to it.
void Node_PostCode(CEventReceiver& receiver, uint32_t code) {
  const CSimpleMessage message(code);
  receiver.HandleEvent(message);
}

FlexPropHandle Node_Properties(const ScriptObject* object) {
  if (object == nullptr || object->m_pInstance == nullptr) return nullptr;
  return object->m_pInstance->instance;
}

const FlexPropList* Node_GetList(const ScriptObject* object, uint32_t hash) {
  const FlexPropHandle properties = Node_Properties(object);
  const FlexPropList* list = properties != nullptr ? FlexProp_GetList(properties, hash) : nullptr;
  return list != nullptr ? list : &kNodeEmptyList;
}

// The shared empty list has count 0 and null ids; either one is enough to count as empty.
bool Node_ListIsEmpty(const FlexPropList* list) {
  return list == nullptr || list->count <= 0 || list->ids == nullptr;
}

ScriptObject* Node_EventObject(const CMessage& message) {
  const auto* event = dynamic_cast<const CComponentMessage*>(&message);
  if (event == nullptr) return nullptr;
  // The tracker delivers at once, with its owner's record or null when that is gone.
  return reinterpret_cast<ScriptObject*>(event->Word(0));
}

uintptr_t Node_EventObjectWord(const CMessage& message) {
  const auto* event = dynamic_cast<const CComponentMessage*>(&message);
  return event != nullptr ? event->Word(0) : 0;
}

uintptr_t Node_EventData(const CMessage& message) {
  // The object message is asked first; a component message is tried when there is none.
  if (const CObjectMessage* objectMessage = message.GetObjectMessage()) {
    return objectMessage->m_param2;
  }
  if (const auto* event = dynamic_cast<const CComponentMessage*>(&message)) return event->Word(1);
  return 0;
}

int32_t Node_MessageAmount(const CMessage& message, int32_t fallback) {
  const CObjectMessage* objectMessage = message.GetObjectMessage();
  return objectMessage != nullptr && objectMessage->HasAmount() ? objectMessage->Amount()
                                                                : fallback;
}

void Node_SendListToTargets(ScriptObject* node, uint32_t messageListHash,
                            uint32_t targetListHash) {
  const FlexPropList* messages = Node_GetList(node, messageListHash);
  if (Node_ListIsEmpty(messages)) return;
  // The first message goes to the whole target group before the second goes to anyone.
  for (int32_t i = 0; i < messages->count; ++i) {
    Message_SendToGroup(messages->ids[i], node, 0, 0, targetListHash);
  }
}

// A root must override this and write through out: the parent's return value is dropped here. A
// null parent fails the cast and ends the walk.
FlexPropHandle* NodeState::GetInstanceRef(FlexPropHandle* out) const {
  if (const auto* parent = dynamic_cast<const NodeState*>(Parent())) parent->GetInstanceRef(out);
  return out;
}
