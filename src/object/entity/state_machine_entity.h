#pragma once

// Table-driven level entities: a named entity that is at once an event receiver and the owner
// of one table state machine. Events that reach the entity's receiver go to the machine, whose
// plain callbacks get the entity's owner part as their owner. Two layouts share the contract:
// CStateMachineEntity (owner part first, the receiver a member that leads back to it) and
// CReceiverFirstEntity (the receiver is the object itself, the owner part second). Both are
// made and ended by StateMachineEntity_Factory. Main thread only.
//
// Every concrete constructor does, in this order: its own members (timers first), then
// Attach (script object, owner, initial state without callbacks, subscription).

#include <cstddef>
#include <cstdint>
#include <new>

#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine.h"
#include "object/entity/world.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

struct WorldEntry;

// What a state machine hands its callbacks: the entity behind it.
class CStateMachineOwner {
 public:
  CStateMachineOwner() = default;
  CStateMachineOwner(const CStateMachineOwner&) = delete;
  CStateMachineOwner& operator=(const CStateMachineOwner&) = delete;
  virtual ~CStateMachineOwner();
};

class CStateMachineEntity : public CStateMachineOwner {
 public:
  // The part that subscriptions, deliveries, timers and component holders hold. Deleting the
  // entity through it is StateMachineEntity_Factory's release (it cannot be deleted alone).
  class Receiver final : public CEventReceiver {
   public:
    explicit Receiver(CStateMachineEntity& entity) : m_entity(entity) {}
    // To the entity's machine.
    void HandleEvent(const CMessage& message) override;
    // The machine's current state's name ("n/a" before one is set).
    const char* GetName() const override;
    // The entity's GetInstance.
    ScriptObject* GetInstance() const override;
    CStateMachineEntity& Entity() const { return m_entity; }

   private:
    CStateMachineEntity& m_entity;
  };

  // The receiver and the machine only: no script object, no owner, no state, no subscription.
  CStateMachineEntity();
  // Unsubscribes the receiver, then ends the machine, then the receiver (which also leaves
  // every delivery in progress).
  ~CStateMachineEntity() override;

  // The world entry of the receiver's instance; null without instance.
  virtual WorldEntry* GetWorldEntry() const;
  // The world entry's instance name; null without entry.
  virtual const char* GetName() const;
  // What the property getters (FlexProp_Get*) take; null without entry.
  virtual FlexPropHandle GetProperties() const;
  // The script object; subclasses may answer another.
  virtual ScriptObject* GetInstance() const;

  Receiver& GetReceiver() { return m_receiver; }
  const Receiver& GetReceiver() const { return m_receiver; }
  CTableStateMachine& GetMachine() { return m_machine; }
  const CTableStateMachine& GetMachine() const { return m_machine; }
  ScriptObject* GetScriptObject() const { return m_pScriptObject; }

  // The entity whose owner part a callback got; null stays null.
  static CStateMachineEntity* FromOwner(void* owner) {
    return static_cast<CStateMachineEntity*>(static_cast<CStateMachineOwner*>(owner));
  }
  // What the factory appends to the holder, and the entity behind it (null for a receiver
  // that is no entity's).
  CEventReceiver* ComponentPart() { return &m_receiver; }
  static CStateMachineOwner* FromComponent(CEventReceiver* component);

 protected:
  // The end of every subclass constructor: stores the script object, makes this the owner,
  // places the machine in the initial state (no enter runs) and subscribes the receiver under
  // its object's group list (id 0 without one).
  void Attach(ScriptObject* scriptObject, const StateDef* initialState);

 private:
  // Declared before the machine: ended after it.
  Receiver m_receiver;
  CTableStateMachine m_machine;
  ScriptObject* m_pScriptObject = nullptr;
};

// The receiver-first layout: the entity is the receiver, its owner part comes second, and
// callbacks map that part back to the entity (FromOwner).
class CReceiverFirstEntity : public CEventReceiver, public CStateMachineOwner {
 public:
  CReceiverFirstEntity() = default;
  ~CReceiverFirstEntity() override;

  void HandleEvent(const CMessage& message) override;
  const char* GetName() const override;
  ScriptObject* GetInstance() const override;

  CTableStateMachine& GetMachine() { return m_machine; }
  const CTableStateMachine& GetMachine() const { return m_machine; }

  // The owner part handed to callbacks, and back; null stays null.
  CStateMachineOwner* OwnerPart() { return this; }
  template <typename Entity>
  static Entity* FromOwner(void* owner) {
    if (owner == nullptr) return nullptr;
    return static_cast<Entity*>(static_cast<CStateMachineOwner*>(owner));
  }
  CEventReceiver* ComponentPart() { return this; }
  static CStateMachineOwner* FromComponent(CEventReceiver* component);

 protected:
  // As CStateMachineEntity::Attach; the owner is the second part.
  void Attach(ScriptObject* scriptObject, const StateDef* initialState);

 private:
  CTableStateMachine m_machine;
  ScriptObject* m_pScriptObject = nullptr;
};

// Entities of the AI come from the AI pool: their own new and delete, so that deleting one
// through any of its parts gives the block back there. Null when the pool is full.
inline constexpr char kAiPoolEntityTag[] = "";
class CAiPoolEntity : public PoolAllocated<kPoolAi, kAiPoolEntityTag> {};

// The class factory of every table-driven entity, registered under its level class's name
// hash (ObjectFactory_Register). Operation 0 makes the entity for the script object (from
// the entity's own new: global new, or the AI pool for CAiPoolEntity classes) and appends its
// receiver to the object's holder, or null when no memory was left; operation 1 deletes the
// entity of the holder's component 0, when there is one. Any other operation does nothing.
// The answer is always true.
template <typename Entity>
bool StateMachineEntity_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    Entity* entity = new (std::nothrow) Entity(object);
    holder->Append(entity != nullptr ? entity->ComponentPart() : nullptr);
  } else if (operation == kFactoryRelease) {
    CEventReceiver* component = holder->Get(0);
    if (component != nullptr) delete Entity::FromComponent(component);
  }
  return true;
}
