/*
 * Ties a table state machine to a level entity, in two object layouts. Attach prepares the machine
 * and then subscribes the receiver; from there events pass through the receiver into the machine,
 * whose callbacks get the entity's owner part. FromComponent leads from a receiver back to that
 * owner part, and the destructors end the subscriptions first.
 */
#include "object/entity/state_machine_entity.h"

#include <cstdint>

#include "object/data/world_entry.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

// Virtual, so that deleting through the owner part ends the whole entity and uses that entity's
// own delete.
CStateMachineOwner::~CStateMachineOwner() = default;

// ---- owner part first ----

void CStateMachineEntity::Receiver::HandleEvent(const CMessage& message) {
  m_entity.m_machine.HandleEvent(message);
}

const char* CStateMachineEntity::Receiver::GetName() const {
  return m_entity.m_machine.GetName();
}

ScriptObject* CStateMachineEntity::Receiver::GetInstance() const {
  // A virtual call, so a subclass that answers another object changes the receiver's instance and
  // the world entry lookups too.
  return m_entity.GetInstance();
}

CStateMachineEntity::CStateMachineEntity() : m_receiver(*this) {}

CStateMachineEntity::~CStateMachineEntity() {
  // The members end after this: the machine (state and owner cleared), then the receiver.
  UnsubscribeAll(&m_receiver);
}

WorldEntry* CStateMachineEntity::GetWorldEntry() const {
  const ScriptObject* instance = m_receiver.GetInstance();
  return instance != nullptr ? instance->m_pInstance : nullptr;
}

const char* CStateMachineEntity::GetName() const {
  const WorldEntry* entry = GetWorldEntry();
  return entry != nullptr ? entry->GetName() : nullptr;
}

FlexPropHandle CStateMachineEntity::GetProperties() const {
  const WorldEntry* entry = GetWorldEntry();
  return entry != nullptr ? entry->instance : nullptr;
}

ScriptObject* CStateMachineEntity::GetInstance() const { return m_pScriptObject; }

CStateMachineOwner* CStateMachineEntity::FromComponent(CEventReceiver* component) {
  // The cast gives null for a null component or another kind of receiver.
  auto* receiver = dynamic_cast<Receiver*>(component);
  return receiver != nullptr ? &receiver->Entity() : nullptr;
}

void CStateMachineEntity::Attach(ScriptObject* scriptObject, const StateDef* initialState) {
  m_pScriptObject = scriptObject;
  // Callbacks get this as a void pointer, and FromOwner casts it back to exactly this type first.
  m_machine.SetOwner(static_cast<CStateMachineOwner*>(this));
  m_machine.SetState(initialState);
  SubscribeEvent(&m_receiver);
}

// ---- receiver first ----

CReceiverFirstEntity::~CReceiverFirstEntity() {
  UnsubscribeAll(this);
}

void CReceiverFirstEntity::HandleEvent(const CMessage& message) { m_machine.HandleEvent(message); }
const char* CReceiverFirstEntity::GetName() const { return m_machine.GetName(); }
ScriptObject* CReceiverFirstEntity::GetInstance() const { return m_pScriptObject; }

CStateMachineOwner* CReceiverFirstEntity::FromComponent(CEventReceiver* component) {
  auto* entity = dynamic_cast<CReceiverFirstEntity*>(component);
  return entity != nullptr ? static_cast<CStateMachineOwner*>(entity) : nullptr;
}

void CReceiverFirstEntity::Attach(ScriptObject* scriptObject, const StateDef* initialState) {
  m_pScriptObject = scriptObject;
  // The owner part lies at another address than the receiver, so passing this directly would break
  // FromOwner.
  m_machine.SetOwner(OwnerPart());
  m_machine.SetState(initialState);
  SubscribeEvent(this);
}

