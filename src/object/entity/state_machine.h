#pragma once

// Hierarchical state machines over tables: a StateDef per state, and per state a list of
// transitions keyed by event id (ended by the record with id 0). A table machine runs over
// constant tables of the program; a dynamic machine owns states built from level data and
// hands out array indices as state handles. Main thread only.

#include <cstdint>

#include "object/entity/event_receiver.h"

struct StateDef;
struct StateTransition;

// Every callback gets the machine's owner, the message being handled and the transition
// being taken.
using StateCallback = void (*)(void* owner, const CMessage& message,
                               const StateTransition& transition);
using StateGuard = bool (*)(void* owner, const CMessage& message,
                            const StateTransition& transition);

struct StateDef {
  const char* m_name;
  const StateDef* m_pParent;                // null for a top-level state
  const StateTransition* m_pTransitions;    // null for none
  StateCallback m_onEnter;
  StateCallback m_onExit;
  uintptr_t m_extra;                        // the owner's; never read here
};

struct StateTransition {
  uint32_t m_eventId;        // 0 ends the list
  StateGuard m_guard;        // null: always taken
  const StateDef* m_pTarget; // null: never taken
  StateCallback m_action;    // after the target has been entered
  uintptr_t m_extra;         // the owner's
};

class CTableStateMachine : public CEventReceiver {
 public:
  CTableStateMachine() = default;
  // Current state and owner; the copy's send serial starts at 0.
  CTableStateMachine(const CTableStateMachine& other);
  CTableStateMachine& operator=(const CTableStateMachine& other);
  ~CTableStateMachine() override;

  // Takes the first record, inner states before outer ones, whose id matches, whose target
  // is set and lies at an active level, and whose guard (asked last) agrees.
  void HandleEvent(const CMessage& message) override;
  // The current state's name; "n/a" before a state is set.
  const char* GetName() const override;
  // A table machine's handle is the StateDef pointer itself.
  virtual const StateDef* GetStateByHandle(intptr_t handle) const;
  virtual intptr_t GetStateHandle(const StateDef* state) const;

  void SetOwner(void* owner) { m_pOwner = owner; }
  void* GetOwner() const { return m_pOwner; }
  // Places the machine in a state without any callback (no exit, no enter).
  void SetState(const StateDef* state) { m_pCurrentState = state; }
  const StateDef* GetCurrentState() const { return m_pCurrentState; }

 protected:
  void Transition(const StateTransition& record, const CMessage& message);

 private:
  bool IsCurrentOrAncestor(const StateDef* state) const;

  const StateDef* m_pCurrentState = nullptr;
  void* m_pOwner = nullptr;
};

// A state built at run time: its own copy of its name and its own transition records.
struct DynamicStateDef : StateDef {
  static constexpr int32_t kNameCapacity = 32;

  // Copies at most 31 characters of the name; no transitions.
  DynamicStateDef(const char* name, const StateDef* parent, StateCallback onEnter,
                  StateCallback onExit, uintptr_t extra);
  // Returns the transition records to their pool.
  ~DynamicStateDef();
  DynamicStateDef(const DynamicStateDef&) = delete;
  DynamicStateDef& operator=(const DynamicStateDef&) = delete;

  // count records plus the list end, 16-aligned from the SYSTEM pool, all empty. A negative
  // count is 0; a second call frees the first records. False when the pool cannot give them
  // (the state then has none).
  bool AllocTransitions(int32_t count);
  // Fills record index (0 to count - 1); false for an index outside.
  bool SetTransition(int32_t index, uint32_t eventId, const StateDef* target,
                     StateCallback action, uintptr_t extra);
  bool SetTransition(int32_t index, uint32_t eventId, StateGuard guard, const StateDef* target,
                     StateCallback action, uintptr_t extra);

  int32_t m_transitionCount = 0;
  char m_nameBuffer[kNameCapacity];

 private:
  void FreeTransitions();
};

class CDynamicStateMachine : public CTableStateMachine {
 public:
  CDynamicStateMachine() = default;
  // It owns its states.
  CDynamicStateMachine(const CDynamicStateMachine&) = delete;
  CDynamicStateMachine& operator=(const CDynamicStateMachine&) = delete;
  // Deletes every state it holds.
  ~CDynamicStateMachine() override;

  // A handle is an index into the state array; null outside it.
  const StateDef* GetStateByHandle(intptr_t handle) const override;
  // -1 for a state the machine does not hold.
  intptr_t GetStateHandle(const StateDef* state) const override;

  // An array of count empty slots from the SYSTEM pool. A negative count is 0; a second call
  // deletes the states of the first (and forgets a current state among them). False when the
  // pool cannot give it.
  bool AllocStates(int32_t count);
  // Stores the state (which the machine then owns) in an empty slot. False, and the caller
  // keeps the state, for an index outside the array, an occupied slot, a state already held
  // or null.
  bool SetStateAt(int32_t index, DynamicStateDef* state);
  int32_t StateCount() const { return m_stateCount; }

 private:
  void FreeStates();

  DynamicStateDef** m_ppStates = nullptr;
  int32_t m_stateCount = 0;
};
