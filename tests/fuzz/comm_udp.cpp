// Fuzz target for UDP comm's receive side: datagrams as a peer might send them, to a connected
// record through the socketless wire. Whatever arrives, the owner reads only packets that fit
// its slots, in a ring that never holds more than it has, and answers stay within the datagram
// bound.
//
// Input: datagrams, each preceded by a two-byte big-endian length (cut at the input's end);
// a length's top bit lets 3 s pass before that datagram, to run the timers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/links/comm_udp.h"
#include "online/core/lobby_string_hash.h"
#include "online/core/sdk_core.h"
#include "driver/online_fuzz_support.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "comm udp check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnlineLibrary();
  constexpr int32_t kMaxPacket = 256;
  CommModule* m = CommUdpConstruct(kMaxPacket, 8, 8);
  Check(m != nullptr, "a record");
  CommUdpWire wire{&FuzzWireSent, nullptr, 0x7F000001, 3658};
  Check(CommUdpWireListen(m, "0.0.0.0:3658#fuzz", &wire) == 0, "listening");
  uint8_t request[8] = {0, 0, 0, 1};
  const uint32_t identifier = LobbyStringHash("fuzz");
  for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<uint8_t>(identifier >> (24 - 8 * i));
  uint32_t tick = GetSdkTick();
  CommUdpWireDatagram(&wire, request, sizeof request, FuzzPeer(), tick);
  Check(m->status(m) == kCommStatusOnline, "connected");

  size_t at = 0;
  while (at + 2 <= size) {
    const uint32_t head = uint32_t{data[at]} << 8 | data[at + 1];
    at += 2;
    if ((head & 0x8000) != 0) tick += 3000;
    const size_t length = std::min<size_t>(head & 0x7FFF, size - at);
    CommUdpWireDatagram(&wire, data + at, static_cast<int32_t>(length), FuzzPeer(), tick);
    at += length;
    uint8_t buffer[kMaxPacket + 16];
    int32_t taken = 0;
    int32_t n;
    while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) {
      Check(n <= kMaxPacket, "a packet that fits its slot");
      Check(++taken <= 8, "no more packets than slots");
    }
    m->send(m, "answer", 6, 0);
    m->send(m, "u", 1, kCommSendUnreliable);
  }
  m->destroy(m);
  return 0;
}
