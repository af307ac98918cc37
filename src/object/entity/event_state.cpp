/*
 * Runs a tree of states in which m_pActive pointers lead from the root to the active leaf.
 * Messages start at that leaf and climb the parents until a handler record matches. ChangeState
 * leaves states from the leaf up to the ancestor that owns the target, then enters the target.
 * States link to each other by plain pointers, so destruction has to untie both directions.
 */
#include "object/entity/event_state.h"

EventStateObject::~EventStateObject() {
  if (m_pParent != nullptr) {
    auto& siblings = m_pParent->m_children;
    for (auto it = siblings.begin(); it != siblings.end();) {
      // Compares pointers because GetStateId belongs to the derived class, which is already
      // destroyed here.
      it = it->second == this ? siblings.erase(it) : std::next(it);
    }
    if (m_pParent->m_pActive == this) m_pParent->m_pActive = m_pParent;
  }
  for (auto& child : m_children) {
    // A child since attached to another parent keeps that link.
    if (child.second->m_pParent == this) child.second->m_pParent = nullptr;
  }
  m_children.clear();
  m_handlers.clear();
  if (m_pParent == nullptr) UnsubscribeAll(this);
  m_pParent = nullptr;
  m_pActive = nullptr;
}

// Null, unlike the "n/a" of the base class, so callers must be ready for it.
const char* EventStateObject::GetName() const { return nullptr; }
void EventStateObject::RegisterStates() {}
void EventStateObject::OnEnter() {}
void EventStateObject::OnExit() {}

EventStateObject* EventStateObject::Root() {
  EventStateObject* root = this;
  while (root->m_pParent != nullptr) root = root->m_pParent;
  return root;
}

EventStateObject* EventStateObject::Child(uint32_t stateId) const {
  const auto it = m_children.find(stateId);
  return it != m_children.end() ? it->second : nullptr;
}

// Goes to the root at most once: a null met on the way down from there means no leaf, where a
// second restart could loop for ever over an inconsistent tree.
EventStateObject* EventStateObject::FindActiveLeaf() {
  EventStateObject* s = this;
  bool fromRoot = false;
  while (true) {
    if (s->m_pActive == s) return s;
    if (s->m_pActive == nullptr) {
      if (fromRoot || s->m_pParent == nullptr) return nullptr;
      s = Root();
      fromRoot = true;
      continue;
    }
    s = s->m_pActive;
  }
}

void EventStateObject::HandleEvent(const CMessage& message) {
  const uint32_t id = message.GetTypeId();
  for (EventStateObject* s = FindActiveLeaf(); s != nullptr; s = s->m_pParent) {
    const auto it = s->m_handlers.find(id);
    if (it == s->m_handlers.end()) continue;
    // The handler may change state, which empties the map it came from.
    const StateEventHandler* handler = it->second;
    handler->Invoke(message, *s);
    return;
  }
}

void EventStateObject::StartAsRoot(void* owner) {
  m_pOwner = owner;
  m_pParent = nullptr;
  SubscribeEvent(this);
  RegisterStates();
  // Set before OnEnter, so that an OnEnter that calls ChangeState finds this state as the leaf.
  m_pActive = this;
  RegisterHandlers();
  OnEnter();
}

void EventStateObject::AttachToParent(EventStateObject* parent) {
  m_pParent = parent;
  if (parent != nullptr) {
    parent->m_children[GetStateId()] = this;
  } else {
    SubscribeEvent(this);
  }
  RegisterStates();
}

void EventStateObject::AddHandler(const StateEventHandler* handler) {
  if (handler == nullptr) return;
  m_handlers[handler->GetEventId()] = handler;
}

void EventStateObject::Enter() {
  m_pActive = this;
  RegisterHandlers();
  OnEnter();
}

// With root R, active child A and its active child A1, a change to R's child B exits A1, then A,
// and enters B. Asking for A1 itself exits and enters it again, as its parent A owns the id.
void EventStateObject::ChangeState(uint32_t stateId) {
  EventStateObject* leaf = FindActiveLeaf();
  if (leaf == nullptr) {
    EventStateObject* root = Root();
    // Without an active leaf only the root's own children can be reached, and no exit runs.
    EventStateObject* target = root->Child(stateId);
    if (target == nullptr) return;
    root->m_pActive = target;
    target->Enter();
    return;
  }
  if (EventStateObject* child = leaf->Child(stateId)) {
    leaf->m_pActive = child;
    child->Enter();
    return;
  }
  // The nearest ancestor that owns the id stays active; without one nothing is left.
  EventStateObject* owner = leaf->m_pParent;
  while (owner != nullptr && owner->Child(stateId) == nullptr) owner = owner->m_pParent;
  if (owner == nullptr) return;
  for (EventStateObject* s = leaf; s != nullptr && s != owner; s = s->m_pParent) {
    s->OnExit();
    s->m_pActive = nullptr;
    // Inactive states hold no handlers; Enter registers them anew.
    s->m_handlers.clear();
  }
  // Looked up again because the OnExit calls above may have changed the child map.
  EventStateObject* target = owner->Child(stateId);
  if (target == nullptr) return;  // an exit took it away
  owner->m_pActive = target;
  target->Enter();
}
