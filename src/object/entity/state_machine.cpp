/*
 * Runs hierarchical state machines over linked state records. An event climbs from the current
 * state through its parents until a transition record accepts it, and that transition then runs
 * the exit, enter and action callbacks with the machine's owner. The dynamic variants keep their
 * state arrays and transition lists in pool memory. Their slots must be allocated before they are
 * filled, and allocating again discards the earlier contents. Dispatch needs no variant of its
 * own, since both kinds of machine follow the same state and parent pointers.
 */
#include "object/entity/state_machine.h"

#include <cstring>
#include <new>

#include "system/memory_manager.h"

namespace {

constexpr uint32_t kTransitionAlignment = 16;
constexpr const char* kStateTag = "StateMachine";

}  // namespace

// ---- table machine ----

CTableStateMachine::CTableStateMachine(const CTableStateMachine& other)
    : CEventReceiver(other),
      m_pCurrentState(other.m_pCurrentState),
      m_pOwner(other.m_pOwner) {}

// Copies just the state and the owner; the receiver base is not assigned, so the target keeps its
// own base data.
CTableStateMachine& CTableStateMachine::operator=(const CTableStateMachine& other) {
  m_pCurrentState = other.m_pCurrentState;
  m_pOwner = other.m_pOwner;
  return *this;
}

CTableStateMachine::~CTableStateMachine() {
  m_pCurrentState = nullptr;
  m_pOwner = nullptr;
}

const char* CTableStateMachine::GetName() const {
  if (m_pCurrentState == nullptr || m_pCurrentState->m_name == nullptr) return "n/a";
  return m_pCurrentState->m_name;
}

// Converts without any check, so the handle must be one that GetStateHandle of a table machine
// gave out.
const StateDef* CTableStateMachine::GetStateByHandle(intptr_t handle) const {
  return reinterpret_cast<const StateDef*>(handle);
}

intptr_t CTableStateMachine::GetStateHandle(const StateDef* state) const {
  return reinterpret_cast<intptr_t>(state);
}

// The current state counts as its own ancestor, so a transition into one of its direct children
// passes. With no current state the answer is false for each argument.
bool CTableStateMachine::IsCurrentOrAncestor(const StateDef* state) const {
  for (const StateDef* s = m_pCurrentState; s != nullptr; s = s->m_pParent) {
    if (s == state) return true;
  }
  return false;
}

// A record is taken when its id matches, it has a target, the target lies at a level that is
// active (top level, or under the current state or one of its ancestors), and its guard, asked
// last, agrees. Inner states before outer ones, earlier records before later ones.
void CTableStateMachine::HandleEvent(const CMessage& message) {
  const uint32_t id = message.GetTypeId();
  for (const StateDef* s = m_pCurrentState; s != nullptr; s = s->m_pParent) {
    // A state without a list still passes the event on to its parent.
    if (s->m_pTransitions == nullptr) continue;
    for (const StateTransition* r = s->m_pTransitions; r->m_eventId != 0; ++r) {
      if (r->m_eventId != id || r->m_pTarget == nullptr) continue;
      const StateDef* parent = r->m_pTarget->m_pParent;
      // This is what lets Transition stop its climb at the target's level: the target's parent is
      // on the active chain, or the target is top level.
      if (parent != nullptr && !IsCurrentOrAncestor(parent)) continue;
      if (r->m_guard != nullptr && !r->m_guard(m_pOwner, message, *r)) continue;
      Transition(*r, message);
      // At most one transition is taken per event, so the outer states do not see an event that an
      // inner one accepted.
      return;
    }
  }
}

// The target must be set and lie at an active level, as HandleEvent checks. For B under A and a
// top-level C, going from B to C runs B's exit, A's exit, C's enter and then the record's action.
void CTableStateMachine::Transition(const StateTransition& record, const CMessage& message) {
  const StateDef* target = record.m_pTarget;
  const StateDef* current = m_pCurrentState;
  // A transition to the current state itself runs the action alone, with no exit and no enter.
  if (target == current) {
    if (record.m_action != nullptr) record.m_action(m_pOwner, message, record);
    return;
  }
  // Entering a direct child leaves nothing, because the parent stays active. A target that is an
  // ancestor is different: going from B to its parent A exits B, exits A and enters A again.
  if (current != nullptr && target->m_pParent != current) {
    // Leave from the inside out up to the target's level, then that state too.
    while (current->m_pParent != target->m_pParent && current->m_pParent != nullptr) {
      if (current->m_onExit != nullptr) current->m_onExit(m_pOwner, message, record);
      current = current->m_pParent;
      // Moved up only after the exit callback, so each exit callback still finds the state being
      // left as the current one.
      m_pCurrentState = current;
    }
    if (current->m_onExit != nullptr) current->m_onExit(m_pOwner, message, record);
  }
  // Set before the enter callback, so that both it and the action see the target as current.
  m_pCurrentState = target;
  if (target->m_onEnter != nullptr) target->m_onEnter(m_pOwner, message, record);
  if (record.m_action != nullptr) record.m_action(m_pOwner, message, record);
}

// ---- dynamic states ----

DynamicStateDef::DynamicStateDef(const char* name, const StateDef* parent,
                                 StateCallback onEnter, StateCallback onExit, uintptr_t extra)
    : StateDef{nullptr, parent, nullptr, onEnter, onExit, extra} {
  std::memset(m_nameBuffer, 0, sizeof m_nameBuffer);
  if (name != nullptr) {
    std::size_t length = 0;
    while (length < kNameCapacity - 1 && name[length] != '\0') ++length;
    // At most 31 characters are copied into the zeroed buffer, so byte 31 stays the terminator. A
    // null name leaves the buffer empty.
    std::memcpy(m_nameBuffer, name, length);
  }
  // The name points into this object, so the state must stay at its address.
  m_name = m_nameBuffer;
}

DynamicStateDef::~DynamicStateDef() { FreeTransitions(); }

void DynamicStateDef::FreeTransitions() {
  if (m_pTransitions != nullptr) {
    PoolFree(kPoolSystem, const_cast<StateTransition*>(m_pTransitions));
  }
  m_pTransitions = nullptr;
  m_transitionCount = 0;
}

// The old list is freed before the new size is checked, so after a failure the state has no list
// at all.
bool DynamicStateDef::AllocTransitions(int32_t count) {
  FreeTransitions();
  if (count < 0) count = 0;
  // One record more than asked for ends the list: a count of 3 takes 4 records, and SetTransition
  // never reaches the last.
  const std::size_t records = static_cast<std::size_t>(count) + 1;
  // The pool takes its size as a signed 32-bit number, so a larger total is refused before the
  // cast.
  if (records > static_cast<std::size_t>(INT32_MAX) / sizeof(StateTransition)) return false;
  void* block = PoolAlloc(kPoolSystem, kStateTag,
                          static_cast<int32_t>(records * sizeof(StateTransition)), 0,
                          kTransitionAlignment);
  if (block == nullptr) return false;
  auto* list = static_cast<StateTransition*>(block);
  for (std::size_t i = 0; i < records; ++i) {
    // Empty records carry id 0, which ends the list. Fill them from index 0 without gaps: with
    // records 0 and 2 of 3 filled, HandleEvent stops at 1.
    new (&list[i]) StateTransition{0, nullptr, nullptr, nullptr, 0};
  }
  m_pTransitions = list;
  m_transitionCount = count;
  return true;
}

bool DynamicStateDef::SetTransition(int32_t index, uint32_t eventId, const StateDef* target,
                                    StateCallback action, uintptr_t extra) {
  return SetTransition(index, eventId, nullptr, target, action, extra);
}

bool DynamicStateDef::SetTransition(int32_t index, uint32_t eventId, StateGuard guard,
                                    const StateDef* target, StateCallback action,
                                    uintptr_t extra) {
  if (m_pTransitions == nullptr || index < 0 || index >= m_transitionCount) return false;
  // The records are this state's own, taken by AllocTransitions.
  auto* records = const_cast<StateTransition*>(m_pTransitions);
  records[index] = StateTransition{eventId, guard, target, action, extra};
  return true;
}

// ---- dynamic machine ----

CDynamicStateMachine::~CDynamicStateMachine() { FreeStates(); }

void CDynamicStateMachine::FreeStates() {
  if (m_ppStates != nullptr) {
    for (int32_t i = 0; i < m_stateCount; ++i) {
      // Forgets the current state before its memory goes, without an exit callback. A current
      // state outside the array is kept.
      if (m_ppStates[i] == GetCurrentState()) SetState(nullptr);
      delete m_ppStates[i];
    }
    PoolFree(kPoolSystem, m_ppStates);
  }
  m_ppStates = nullptr;
  m_stateCount = 0;
}

bool CDynamicStateMachine::AllocStates(int32_t count) {
  FreeStates();
  if (count < 0) count = 0;
  if (static_cast<std::size_t>(count) > static_cast<std::size_t>(INT32_MAX) / sizeof(void*)) {
    return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(DynamicStateDef*);
  // A block even for no states, so that the machine is allocated either way.
  void* block = PoolAlloc(kPoolSystem, kStateTag, static_cast<int32_t>(bytes > 0 ? bytes : 1));
  if (block == nullptr) return false;
  m_ppStates = static_cast<DynamicStateDef**>(block);
  // Null marks a slot as free for SetStateAt and lets FreeStates delete an unfilled slot
  // harmlessly.
  for (int32_t i = 0; i < count; ++i) m_ppStates[i] = nullptr;
  m_stateCount = count;
  return true;
}

bool CDynamicStateMachine::SetStateAt(int32_t index, DynamicStateDef* state) {
  if (state == nullptr || index < 0 || index >= m_stateCount) return false;
  // A state held in two slots would be deleted twice by FreeStates, hence the search. An occupied
  // slot is not replaced, since its state would leak.
  if (m_ppStates[index] != nullptr || GetStateHandle(state) != -1) return false;
  m_ppStates[index] = state;
  return true;
}

// A slot not filled yet gives null as well.
const StateDef* CDynamicStateMachine::GetStateByHandle(intptr_t handle) const {
  if (handle < 0 || handle >= m_stateCount) return nullptr;
  return m_ppStates[handle];
}

intptr_t CDynamicStateMachine::GetStateHandle(const StateDef* state) const {
  if (state == nullptr) return -1;
  for (int32_t i = 0; i < m_stateCount; ++i) {
    if (m_ppStates[i] == state) return i;
  }
  return -1;
}
