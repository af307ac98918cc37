/*
 * Moves a soldier between states by matching events against constant row tables, with callbacks
 * that queue actions or post a further event. The first update leads from Inactive to Idle; a
 * target leads on to FixedFire, and damage in either of those two leads to Wounded. Wounded
 * returns to FixedFire once the action stack is empty, or goes to Dead when health runs out. The
 * callbacks reach the AI through the machine's owner pointer and return early without one, so a
 * machine can exist before its AI is set. Class registration happens during static initialisation.
 */
#include "ai/soldier_state_machine.h"

#include "ai/ai_actions.h"
#include "ai/ai_aimer.h"
#include "ai/ai_state_actions.h"
#include "ai/fire_steps.h"
#include "ai/soldier_ai.h"
#include "ai/tactics.h"
#include "object/data/object_registries.h"
#include "object/entity/message.h"

namespace {

namespace Ev = SoldierMachineEvent;

ObjectFactory gSoldierMachineFactory;
bool gSoldierMachineRegistered = false;
// Must stay below the factory and the flag: objects in one source file are initialised in the
// order they are defined, and this call uses both.
[[maybe_unused]] const bool gSoldierMachineRegisteredAtStart = SoldierStateMachine_RegisterClass();

// The AI of the machine a callback got; null for a machine made by its level class, whose
// callbacks then do nothing.
CSoldierAI* AIOf(void* owner) {
  CSoldierStateMachine* machine = CSoldierStateMachine::FromOwner(owner);
  return machine != nullptr ? machine->GetSoldierAI() : nullptr;
}

float HealthOf(const CSoldierAI& ai) { return ai.GetDamageRecord()->health; }

// A dead soldier (or one with no health left, whose death its hit reaction has still to
// declare) queues nothing more of its own.
bool IsDown(const CSoldierAI& ai) { return ai.IsDead() || HealthOf(ai) <= 0.0f; }

}  // namespace

struct SoldierMachineCallbacks {
  using M = const CMessage&;
  using T = const StateTransition&;

  static void IdleEnter(void* owner, M, T) {
    CSoldierAI* ai = AIOf(owner);
    if (ai == nullptr || IsDown(*ai)) return;
    QueueIdleState(ai);
  }

  static void IdleUpdate(void* owner, M, T) {
    CSoldierAI* ai = AIOf(owner);
    if (ai == nullptr || IsDown(*ai)) return;
    CAIActionStack* stack = ai->GetActionStack();
    if (AI_CurrentTarget(ai) != nullptr) {
      // Drops the idle actions still queued. FixedFireUpdate acts only on an empty stack, so
      // leftovers would delay the first fire step.
      stack->Clear();
      CSoldierStateMachine::FromOwner(owner)->Post(Ev::kGoFixedFire);
    } else if (stack->Count() <= 0) {
      QueueIdleState(ai);
    }
  }

  static void FixedFireUpdate(void* owner, M, T) {
    CSoldierAI* ai = AIOf(owner);
    if (ai == nullptr || IsDown(*ai)) return;
    // One fire step is queued at a time, and the next waits until its actions are done. Without a
    // target nothing is queued and the state stays as it is; only kReturnToIdle leads back to
    // Idle.
    if (ai->GetActionStack()->IsEmpty() && AI_CurrentTarget(ai) != nullptr) {
      FixedFireStep(*CSoldierStateMachine::FromOwner(owner));
    }
  }

  // Has no IsDown check, unlike the idle and firing callbacks, because a lethal hit must still run
  // its reaction. Health is read after the reaction, and at 0 or below the machine is sent on to
  // Dead.
  static void WoundedEnter(void* owner, M, T) {
    CSoldierAI* ai = AIOf(owner);
    if (ai == nullptr) return;
    if (CTactic* reaction = Tactic_FindByCrc(TacticHash::kHitReaction)) reaction->Run(ai);
    if (HealthOf(*ai) <= 0.0f) CSoldierStateMachine::FromOwner(owner)->Post(Ev::kDied);
  }

  static void WoundedUpdate(void* owner, M, T) {
    CSoldierAI* ai = AIOf(owner);
    if (ai == nullptr) return;
    // Damage in Wounded is not heard: a lethal second hit is found here, and a dead soldier
    // does not go back to firing.
    if (HealthOf(*ai) <= 0.0f) {
      CSoldierStateMachine::FromOwner(owner)->Post(Ev::kDied);
    } else if (ai->GetActionStack()->IsEmpty()) {
      CSoldierStateMachine::FromOwner(owner)->Post(Ev::kGoFixedFire);
    }
  }
};

namespace soldier_machine_table {

using C = SoldierMachineCallbacks;
using SM = CSoldierStateMachine;

// Each table ends with a row whose event is 0. Rows and states refer to each other by address
// only, so it does not matter that the states are defined further down. Inactive has no damage
// row, so a hit before the first update does not wound.
const StateTransition kInactiveRows[] = {
    {Ev::kUpdate, nullptr, &SM::kIdle, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kIdleRows[] = {
    {Ev::kUpdate, nullptr, &SM::kIdle, C::IdleUpdate, 0},
    {Ev::kGoFixedFire, nullptr, &SM::kFixedFire, nullptr, 0},
    {Ev::kDamage, nullptr, &SM::kWounded, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kFixedFireRows[] = {
    {Ev::kUpdate, nullptr, &SM::kFixedFire, C::FixedFireUpdate, 0},
    {Ev::kReturnToIdle, nullptr, &SM::kIdle, nullptr, 0},
    {Ev::kDamage, nullptr, &SM::kWounded, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no damage row here, so a second hit does not restart the reaction; WoundedUpdate reads
// the health instead.
const StateTransition kWoundedRows[] = {
    {Ev::kUpdate, nullptr, &SM::kWounded, C::WoundedUpdate, 0},
    {Ev::kGoFixedFire, nullptr, &SM::kFixedFire, nullptr, 0},
    {Ev::kDied, nullptr, &SM::kDead, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

}  // namespace soldier_machine_table

const StateDef CSoldierStateMachine::kInactive = {
    "Inactive", nullptr, soldier_machine_table::kInactiveRows, nullptr, nullptr, 0};
const StateDef CSoldierStateMachine::kIdle = {
    "Idle", nullptr, soldier_machine_table::kIdleRows, SoldierMachineCallbacks::IdleEnter, nullptr, 0};
const StateDef CSoldierStateMachine::kFixedFire = {
    "FixedFire", nullptr, soldier_machine_table::kFixedFireRows, nullptr, nullptr, 0};
const StateDef CSoldierStateMachine::kWounded = {"Wounded", nullptr,
                                                 soldier_machine_table::kWoundedRows,
                                                 SoldierMachineCallbacks::WoundedEnter, nullptr, 0};
// Has no rows, so no event leads out of it.
const StateDef CSoldierStateMachine::kDead = {"Dead", nullptr, nullptr, nullptr, nullptr, 0};

// Attaching comes before any AI is set, so until SetSoldierAI is called the callbacks find none
// and queue nothing.
CSoldierStateMachine::CSoldierStateMachine(ScriptObject* object) { Attach(object, &kInactive); }

CSoldierStateMachine::~CSoldierStateMachine() = default;

// The event is handled before this returns, so a callback that posts may find the machine in
// another state afterwards.
void CSoldierStateMachine::Post(uint32_t eventId) { GetReceiver().HandleEvent(CSimpleMessage(eventId)); }

bool SoldierStateMachine_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                                 uintptr_t reserved) {
  return StateMachineEntity_Factory<CSoldierStateMachine>(object, classHash, operation, reserved);
}

// The flag makes repeated calls harmless, whether from the static initialiser or from elsewhere.
// The result comes from the factory record itself, so it is true only if that record holds this
// class's function.
bool SoldierStateMachine_RegisterClass() {
  if (!gSoldierMachineRegistered) {
    ObjectFactory_Register(&gSoldierMachineFactory, kSoldierStateMachineClassHash,
                           SoldierStateMachine_Factory, 1);
    gSoldierMachineRegistered = true;
  }
  return gSoldierMachineFactory.create == SoldierStateMachine_Factory;
}
