#pragma once

// A registry from message type ids to handlers that create objects on request: a spawner told
// to make a smart object passes the message here, and the handler registered for its id makes
// it. The handlers also hear of three moments of a session, to set up and clear their pools.
// Registration happens during static construction; everything else on the main thread.

#include <cstdint>

class CGameObject;

class CGlobalMessageHandler {
 public:
  virtual ~CGlobalMessageHandler() = default;
  // Creates what the message asks for; the new object, or null.
  virtual CGameObject* HandleGlobalMessage(uintptr_t parameter) = 0;
  // The objects stage of level loading (pools are made).
  virtual void OnLevelObjectsStage() {}
  // The end of the session (pools are destroyed).
  virtual void OnSessionEnd() {}
  // A level change (pools are reset).
  virtual void OnLevelChange() {}
};

// A static record whose construction registers its handler.
class GlobalMessageRegistration {
 public:
  GlobalMessageRegistration(uint32_t id, CGlobalMessageHandler* handler);
  CGlobalMessageHandler* Handler() const { return handler_; }

 private:
  friend void RegisterGlobalMessageHandler(GlobalMessageRegistration*, uint32_t,
                                           CGlobalMessageHandler*);
  CGlobalMessageHandler* handler_ = nullptr;
};

// Enters the handler under the id, replacing one registered there before. The map is made on
// the first registration and lives as long as the process.
void RegisterGlobalMessageHandler(GlobalMessageRegistration* record, uint32_t id,
                                  CGlobalMessageHandler* handler);
// The handler registered under exactly this id handles the message; null without one.
CGameObject* DispatchGlobalMessage(uint32_t id, uintptr_t parameter);
// Each tells every registered handler, in ascending id order; nothing without a map.
void BroadcastLevelObjectsStage();
void BroadcastSessionEnd();
void BroadcastLevelChange();

// The handler under the id, or null.
CGlobalMessageHandler* FindGlobalMessageHandler(uint32_t id);
