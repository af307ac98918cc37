#pragma once

#include <cstdint>

#include "online/links/comm_module.h"

// TCP comm: packets as frames of a two-byte little-endian length and the payload over one TCP
// connection, an empty frame after 50 ms without a write. A listener takes the first accepted
// connection in place of its listening socket.

constexpr int32_t kCommTcpFailed = 0;
constexpr int32_t kCommTcpIdle = 1;
constexpr int32_t kCommTcpConnecting = 2;
constexpr int32_t kCommTcpListening = 3;
constexpr int32_t kCommTcpConnected = 4;
constexpr int32_t kCommTcpClosed = 5;

CommModule* CommTcpConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);
int32_t CommTcpState(CommModule* module);

// A record driven without a socket, for tests and the fuzz target: Open makes an idle record
// connected (0, or -2 when it is not idle); Feed hands it stream bytes arriving at `tick` and
// answers how many it took (fewer when its receive ring filled or the stream ended it).
int32_t CommTcpStreamOpen(CommModule* module);
int32_t CommTcpStreamFeed(CommModule* module, const uint8_t* bytes, int32_t length,
                          uint32_t tick);
