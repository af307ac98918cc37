#pragma once

// Set-up shared by the online library's fuzz targets: the memory manager and the server's
// hooks once per process, and the far end of a socketless UDP comm wire.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "online/links/comm_udp.h"
#include "online/core/online_hooks.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

inline void StartOnlineLibrary() {
  static const bool started = [] {
    MemoryManager_Startup();
    static OnlineHookTable table;
    InstallOnlineHooks(&table);
    InstallOnlineHookTable(&table);
    return true;
  }();
  (void)started;
}

// The peer every fuzzed datagram comes from.
inline sockaddr_in FuzzPeer() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3659);
  a.sin_addr.s_addr = htonl(0x7F000001);
  return a;
}

// The wire's send: whatever the record answers must stay within the datagram bound.
inline int32_t FuzzWireSent(void*, const uint8_t*, int32_t length, const sockaddr_in&) {
  if (length < 8 || length > kCommUdpDatagramMax) {
    std::fprintf(stderr, "comm wire check failed: an answer within the datagram bound\n");
    std::abort();
  }
  return length;
}
