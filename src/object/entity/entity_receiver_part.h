#pragma once

// The event-receiver part that entities embed beside their table state machine. The entity is
// subscribed through this part; what reaches it goes on to the entity's handler (the machine,
// itself a receiver that is never subscribed), the part answers the handler's name (the
// machine's current state), and its instance is the entity's script object, so that the part
// stands under the groups of the entity's placed object. Main thread only.

#include "object/entity/event_receiver.h"

class CEntityReceiverPart : public CEventReceiver {
 public:
  CEntityReceiverPart() = default;
  CEntityReceiverPart(CEventReceiver* handler, ScriptObject* instance);
  // A copy would forward to the other entity's handler.
  CEntityReceiverPart(const CEntityReceiverPart&) = delete;
  CEntityReceiverPart& operator=(const CEntityReceiverPart&) = delete;

  // To the handler; nothing without one.
  void HandleEvent(const CMessage& message) override;
  // The handler's name; "n/a" without one.
  const char* GetName() const override;
  // The entity's script object (null until the entity sets it).
  ScriptObject* GetInstance() const override;

  // The part itself as its handler would hand every message to itself for ever: refused,
  // false, and the handler stays as it was.
  bool SetHandler(CEventReceiver* handler);
  CEventReceiver* GetHandler() const { return m_pHandler; }
  void SetInstance(ScriptObject* instance) { m_pInstance = instance; }

 private:
  CEventReceiver* m_pHandler = nullptr;
  ScriptObject* m_pInstance = nullptr;
};
