/*
 * Keeps one map from message ids to handlers and uses it in two ways: a dispatch looks up a single
 * id and returns what that handler made, while a broadcast walks the whole map and calls one stage
 * method on each handler. Constructing a registration record enters its handler. The map pointer
 * is the shared state, and nothing here locks it.
 */
#include "object/spawning/global_messages.h"

#include <map>

namespace {

using HandlerMap = std::map<uint32_t, CGlobalMessageHandler*>;

// Constant-initialised, so that registrations from any static constructor find it.
HandlerMap* gHandlers = nullptr;

template <typename Call>
void Broadcast(Call call) {
  if (gHandlers == nullptr) return;
  for (const auto& entry : *gHandlers) {
    // An id may be registered with null and is skipped; a handler under two ids is called twice.
    if (entry.second != nullptr) call(*entry.second);
  }
}

}  // namespace

GlobalMessageRegistration::GlobalMessageRegistration(uint32_t id, CGlobalMessageHandler* handler) {
  RegisterGlobalMessageHandler(this, id, handler);
}

void RegisterGlobalMessageHandler(GlobalMessageRegistration* record, uint32_t id,
                                  CGlobalMessageHandler* handler) {
  if (record != nullptr) record->handler_ = handler;
  if (gHandlers == nullptr) gHandlers = new HandlerMap;
  (*gHandlers)[id] = handler;
}

CGlobalMessageHandler* FindGlobalMessageHandler(uint32_t id) {
  if (gHandlers == nullptr) return nullptr;
  const auto found = gHandlers->find(id);
  return found != gHandlers->end() ? found->second : nullptr;
}

CGameObject* DispatchGlobalMessage(uint32_t id, uintptr_t parameter) {
  CGlobalMessageHandler* handler = FindGlobalMessageHandler(id);
  return handler != nullptr ? handler->HandleGlobalMessage(parameter) : nullptr;
}

void BroadcastLevelObjectsStage() {
  Broadcast([](CGlobalMessageHandler& h) { h.OnLevelObjectsStage(); });
}

void BroadcastSessionEnd() {
  Broadcast([](CGlobalMessageHandler& h) { h.OnSessionEnd(); });
}

void BroadcastLevelChange() {
  Broadcast([](CGlobalMessageHandler& h) { h.OnLevelChange(); });
}
