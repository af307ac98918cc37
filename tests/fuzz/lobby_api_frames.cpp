// Fuzz target for the lobby API's frame handling: a received byte stream fed to its transport
// as if the lobby server or the redirector had sent it, in any of the API's states.
//
// Input: one byte choosing the state (low 3 bits: 'rdir', 'conn', 'skey', 'idle', 'auth',
// 'acct', 'init', 'offl') and whether a request is queued first (bit 3); then the stream.
// Promises: nothing crashes or reads outside a frame; the state stays one of the eight; the
// queue count matches the entries in use.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_api.h"
#include "online/lobby/lobby_transport.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_core.h"
#include "online/sockets/socket_layer.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "lobby api check failed: %s\n", what);
    abort();
  }
}

bool Start() {
  MemoryManager_Startup();
  static OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  if (SocketCreate(2) != 0) return false;
  // The socket layer's threads are joined before the program's statics go.
  atexit([] { SocketDestroy(0); });
  return true;
}

const uint32_t kStates[8] = {FourCC("rdir"), FourCC("conn"), FourCC("skey"), FourCC("idle"),
                             FourCC("auth"), FourCC("acct"), FourCC("init"), FourCC("offl")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  if (!started || size < 1) return 0;
  LobbyApi* api = LobbyApiCreate("VERS=fuzz", nullptr, nullptr, 0);
  if (api == nullptr) return 0;
  // A lobby address that nothing listens on, so that a 'conn' attempt stays local.
  LobbyApiConnect(api, "127.0.0.1", 9, nullptr, nullptr, 0);
  api->state = kStates[data[0] & 7];
  api->idleDeadline = GetSdkTick() + 600000;
  api->sessionKeyKnown = 1;
  if ((data[0] & 8) != 0 && api->state != FourCC("init") && api->state != FourCC("offl")) {
    LobbyApiRequest(api, FourCC("snap"), "CHAN=5\n", nullptr, nullptr);
    LobbyApiRequest(api, FourCC("pers"), "PERS=x\n", nullptr, nullptr);
  }
  const uint8_t* at = data + 1;
  int32_t left = static_cast<int32_t>(size - 1);
  for (int round = 0; left > 0 && round < 64; ++round) {
    if (api->state == FourCC("init") || api->state == FourCC("offl")) break;
    const int32_t taken = LobbyTransportFeed(api->transport, at, left);
    if (taken <= 0) break;
    at += taken;
    left -= taken;
    LobbyApiUpdate(api);
    bool known = false;
    for (uint32_t state : kStates) known |= api->state == state;
    Check(known, "state is one of the eight");
    int32_t used = 0;
    for (const LobbyApiRequestEntry& entry : api->requests) used += entry.ident != 0;
    Check(used == api->requestCount, "queue count");
  }
  LobbyApiDestroy(api);
  return 0;
}
