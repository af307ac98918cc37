#pragma once

// Trees of state objects: each state is an object of its own class, the states of one machine
// form a tree, and while a state is active it holds handler records for the events it reacts
// to. The root is the subscribed receiver; an event goes to the innermost active state that
// has a handler for it. Main thread only.

#include <cstdint>
#include <map>

#include "object/entity/event_receiver.h"

class EventStateObject;

// A handler record, usually a constant of the program.
class StateEventHandler {
 public:
  // The state is the one in whose map the handler was found.
  virtual void Invoke(const CMessage& message, EventStateObject& state) const = 0;
  virtual uint32_t GetEventId() const = 0;

 protected:
  ~StateEventHandler() = default;
};

class EventStateObject : public CEventReceiver {
 public:
  EventStateObject() = default;
  EventStateObject(const EventStateObject&) = delete;
  EventStateObject& operator=(const EventStateObject&) = delete;
  // Leaves its parent's child map (a parent whose active child it was becomes the leaf), lets
  // its children go (they become parentless), and unsubscribes. Runs no exit.
  ~EventStateObject() override;

  // From the active leaf up: the first state with a handler for the id gets the message.
  void HandleEvent(const CMessage& message) override;
  const char* GetName() const override;
  // A derived state makes and attaches its child states here.
  virtual void RegisterStates();
  virtual void OnEnter();
  virtual void OnExit();
  // The id under which the state stands in its parent's child map.
  virtual uint32_t GetStateId() const = 0;
  // Enters the state's handlers with AddHandler.
  virtual void RegisterHandlers() = 0;

  // Makes this the started root: subscribed, its states registered, itself the active leaf,
  // its handlers registered, then entered.
  void StartAsRoot(void* owner);
  // Enters the state in the parent's child map (subscribes it instead for a null parent), then
  // registers its states. Does not activate it.
  void AttachToParent(EventStateObject* parent);
  // Replaces an earlier handler of the same event id.
  void AddHandler(const StateEventHandler* handler);
  // Moves the active path to the child with that id of the leaf or of the nearest ancestor that
  // has one; an id that none has is ignored before any state is left.
  void ChangeState(uint32_t stateId);

  // The active leaf of this state's tree, or null.
  EventStateObject* FindActiveLeaf();
  EventStateObject* Parent() const { return m_pParent; }
  EventStateObject* Active() const { return m_pActive; }
  void* Owner() const { return m_pOwner; }
  bool HasHandler(uint32_t eventId) const { return m_handlers.count(eventId) != 0; }
  std::size_t ChildCount() const { return m_children.size(); }

 private:
  EventStateObject* Root();
  void Enter();
  EventStateObject* Child(uint32_t stateId) const;

  EventStateObject* m_pParent = nullptr;
  // Null when inactive, itself when the active leaf, else its active child.
  EventStateObject* m_pActive = nullptr;
  void* m_pOwner = nullptr;
  std::map<uint32_t, EventStateObject*> m_children;
  std::map<uint32_t, const StateEventHandler*> m_handlers;
};
