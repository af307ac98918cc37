// Fuzz target for reliable UDP comm's receive side: datagrams as a peer might send them, to a
// connected record through the socketless wire. Whatever arrives, the owner reads only packets
// that fit its slots, never more than the ring holds, and every answer is one kind byte or a
// packet within a slot.
//
// Input: datagrams, each preceded by a one-byte length (cut at the input's end); a length's top
// bit lets 300 ms pass before that datagram, to run the resend and keep-alive timers, and bit 6
// makes it come from another port (a stranger).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "online/links/comm_srp.h"
#include "online/core/sdk_core.h"
#include "driver/online_fuzz_support.h"

namespace {

constexpr int32_t kMaxPacket = 64;
constexpr int32_t kSlot = (kMaxPacket + 14) & ~3;

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "srp receive check failed: %s\n", what);
    abort();
  }
}

int32_t Sent(void*, const uint8_t* datagram, int32_t length, const sockaddr_in&) {
  Check(length >= 1 && length <= kSlot - 10, "an answer within a slot");
  const uint8_t kind = datagram[0];
  Check(length == 1 ? (kind >= 0x10 && kind <= 0x14) || kind >= 0xC0 : kind >= 0x40 && kind < 0xC0,
        "a kind byte of ours");
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnlineLibrary();
  CommModule* m = CommSrpConstruct(kMaxPacket, 8, 8);
  Check(m != nullptr, "a record");
  CommSrpWire wire{&Sent, nullptr, 0x7F000001, 3658};
  Check(CommSrpWireListen(m, "0.0.0.0:3658", &wire) == 0, "listening");
  uint32_t tick = GetSdkTick();
  const uint8_t request[] = {kCommSrpRequest};
  CommSrpWireDatagram(m, request, 1, FuzzPeer(), tick);
  Check(m->status(m) == kCommStatusOnline, "connected");
  sockaddr_in stranger = FuzzPeer();
  stranger.sin_port = htons(4000);

  size_t at = 0;
  while (at < size) {
    const uint8_t head = data[at++];
    if ((head & 0x80) != 0) tick += 300;
    const size_t length = std::min<size_t>(head & 0x3F, size - at);
    CommSrpWireDatagram(m, data + at, static_cast<int32_t>(length),
                        (head & 0x40) != 0 ? stranger : FuzzPeer(), tick);
    at += length;
    uint8_t buffer[kSlot];
    int32_t taken = 0;
    int32_t n;
    while ((n = m->recv(m, buffer, sizeof buffer, nullptr)) >= 0) {
      Check(n <= kSlot - 9, "a packet that fits its slot");
      Check(++taken <= 8, "no more packets than slots");
    }
    m->send(m, "answer", 6, 0);
    m->send(m, "u", 1, kCommSendUnreliable);
  }
  m->destroy(m);
  return 0;
}
