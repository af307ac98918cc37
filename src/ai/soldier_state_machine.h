#pragma once

// What a computer-controlled soldier does between its tactics' decisions: a table-driven
// entity of five states (Inactive, Idle, FixedFire, Wounded, Dead) that each soldier AI owns.
// The level's update event starts it and drives each state's update, damage delivered to the
// soldier wounds it, and its own callbacks post it on to FixedFire or Dead, handled at once
// inside the callback that posts them. Every callback only queues actions on the AI's stack.
// From the AI pool. Main thread only.

#include <cstdint>

#include "object/entity/state_machine_entity.h"

class CSoldierAI;

namespace SoldierMachineEvent {
// Level data sends these to the soldier's groups.
constexpr uint32_t kUpdate = 0xae418b01u;
constexpr uint32_t kReturnToIdle = 0xa68b51eau;
// The damage message's type id.
constexpr uint32_t kDamage = 0xd0d20092u;
// Posted by the machine to itself.
constexpr uint32_t kGoFixedFire = 0x7df3c7d8u;
constexpr uint32_t kDied = 0x3e1e238du;
}  // namespace SoldierMachineEvent

// The level class whose factory makes a machine of its own (with no AI).
constexpr uint32_t kSoldierStateMachineClassHash = 0xcdf866c1u;

class CSoldierStateMachine final : public CStateMachineEntity, public CAiPoolEntity {
 public:
  static const StateDef kInactive;
  static const StateDef kIdle;
  static const StateDef kFixedFire;
  static const StateDef kWounded;
  static const StateDef kDead;

  // In Inactive, subscribed under the object's groups; no AI until its creator sets one.
  explicit CSoldierStateMachine(ScriptObject* object);
  ~CSoldierStateMachine() override;

  void SetSoldierAI(CSoldierAI* ai) { m_soldierAI = ai; }
  CSoldierAI* GetSoldierAI() const { return m_soldierAI; }

  // The event posted to the machine's own receiver, handled now.
  void Post(uint32_t eventId);
  const StateDef* State() const { return GetMachine().GetCurrentState(); }

  static CSoldierStateMachine* FromOwner(void* owner) {
    return static_cast<CSoldierStateMachine*>(CStateMachineEntity::FromOwner(owner));
  }

 private:
  CSoldierAI* m_soldierAI = nullptr;
};

// The class factory (the pattern of every table-driven entity, from the AI pool).
bool SoldierStateMachine_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                                 uintptr_t reserved);
// Registers the class once; true once it is (a call keeps the registration in the link).
bool SoldierStateMachine_RegisterClass();
