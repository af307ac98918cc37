#pragma once

// A communication module that the ConnApi tests drive by hand: it records the address text it
// was opened with and connects only when the test sets its state. The net game utility builds
// it through kFakeConstructors.

#include <string>
#include <vector>

#include "online/links/comm_module.h"
#include "online/links/net_game_util.h"
#include "online/core/sdk_core.h"

namespace fake_comm {

struct FakeModule : CommModule {
  std::string text;
  bool listening = false;
  int32_t state = kCommStatusOffline;
  bool destroyed = false;
};

inline std::vector<FakeModule*> gModules;  // every fake made by the test, freed at its end

inline CommModule* FakeConstruct(int32_t, int32_t, int32_t);
inline void FakeDestroy(CommModule* m) { static_cast<FakeModule*>(m)->destroyed = true; }
inline int32_t FakeResolve(CommModule*, const char*, char*, int32_t) { return -1; }
inline void FakeUnresolve(CommModule*) {}
inline int32_t FakeListen(CommModule* m, const char* text) {
  auto* f = static_cast<FakeModule*>(m);
  f->text = text;
  f->listening = true;
  f->state = kCommStatusConnecting;
  return 0;
}
inline int32_t FakeConnect(CommModule* m, const char* text) {
  FakeListen(m, text);
  static_cast<FakeModule*>(m)->listening = false;
  return 0;
}
inline int32_t FakeUnconnect(CommModule* m) {
  static_cast<FakeModule*>(m)->state = kCommStatusOffline;
  return 0;
}
inline void FakeCallback(CommModule*, CommEventFn) {}
inline int32_t FakeStatus(CommModule* m) { return static_cast<FakeModule*>(m)->state; }
inline uint32_t FakeTick(CommModule*) { return GetSdkTick(); }
inline int32_t FakeSend(CommModule*, const void*, int32_t, uint32_t) { return 1; }
inline int32_t FakeRecv(CommModule*, void*, int32_t, uint32_t*) { return kCommNothingQueued; }

inline CommModule* FakeConstruct(int32_t, int32_t, int32_t) {
  auto* f = new FakeModule;
  f->construct = FakeConstruct;
  f->destroy = FakeDestroy;
  f->resolve = FakeResolve;
  f->unresolve = FakeUnresolve;
  f->listen = FakeListen;
  f->unlisten = FakeUnconnect;
  f->connect = FakeConnect;
  f->unconnect = FakeUnconnect;
  f->callback = FakeCallback;
  f->status = FakeStatus;
  f->tick = FakeTick;
  f->send = FakeSend;
  f->peek = FakeRecv;
  f->recv = FakeRecv;
  gModules.push_back(f);
  return f;
}
inline CommModule* NoModule(int32_t, int32_t, int32_t) { return nullptr; }

inline const NetGameUtilConstructors kFakeConstructors = {FakeConstruct, NoModule, NoModule, NoModule};

// The live fake whose text names that address, or null.
inline FakeModule* ModuleTo(const std::string& address) {
  for (auto it = gModules.rbegin(); it != gModules.rend(); ++it) {
    if (!(*it)->destroyed && (*it)->text.rfind(address + ":", 0) == 0) return *it;
  }
  return nullptr;
}

}  // namespace fake_comm
