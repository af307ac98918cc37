// Fuzz target for the game packet link's receive side: link datagrams as a peer might send
// them, carried as unreliable packets to a connected UDP comm record through the socketless
// wire. Whatever arrives, the owner reads only whole records whose heads add up, with no
// trailer bit and no keep-alive or disconnect among them, and the round trip stays in range.
//
// Input: link datagrams, each preceded by a two-byte big-endian length (cut at the input's
// end); a length's top bit lets 600 ms pass before that datagram, to run keep-alives.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/time_source.h"
#include "online/links/comm_udp.h"
#include "online/core/lobby_string_hash.h"
#include "online/links/net_game_link.h"
#include "online/core/sdk_core.h"
#include "driver/online_fuzz_support.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "net game link check failed: %s\n", what);
    abort();
  }
}

ManualTimeSource& Clock() {
  static ManualTimeSource* clock = new ManualTimeSource(int64_t{5'000'000} * 1'000'000);
  return *clock;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void CheckRecords(const uint8_t* data, int32_t bytes) {
  int32_t at = 0;
  while (at < bytes) {
    Check(bytes - at >= kNetGamePacketHead, "a whole head");
    uint32_t size;
    uint16_t length;
    std::memcpy(&size, data + at, 4);
    std::memcpy(&length, data + at + 4, 2);
    const uint8_t kind = data[at + 6];
    Check(size == NetGameQueuedRecordSize(length), "the record size of its length");
    Check(static_cast<int64_t>(size) <= bytes - at, "a record within what was returned");
    Check((kind & kNetGameKindTrailer) == 0, "no trailer bit delivered");
    Check(kind != kNetGameKindKeepAlive && kind != kNetGameKindDisconnect, "no control kind delivered");
    Check(data[at + 7] == 0, "reserved byte 0");
    at += static_cast<int32_t>(size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnlineLibrary();
  static const bool clockSet = (SetTimeSource(&Clock()), true);
  (void)clockSet;
  CommModule* m = CommUdpConstruct(600, 16, 16);
  Check(m != nullptr, "a record");
  CommUdpWire wire{&FuzzWireSent, nullptr, 0x7F000001, 3658};
  Check(CommUdpWireListen(m, "0.0.0.0:3658#fuzz", &wire) == 0, "listening");
  uint8_t request[8] = {0, 0, 0, 1};
  Put32(request + 4, LobbyStringHash("fuzz"));
  CommUdpWireDatagram(&wire, request, sizeof request, FuzzPeer(), GetSdkTick());
  Check(m->status(m) == kCommStatusOnline, "connected");
  NetGameLink* link = NetGameLinkCreate(m, true, 0);
  Check(link != nullptr, "a link");

  uint32_t number = kCommUdpFirstUnreliable;
  size_t at = 0;
  while (at + 2 <= size) {
    const uint32_t head = uint32_t{data[at]} << 8 | data[at + 1];
    at += 2;
    if ((head & 0x8000) != 0) Clock().Advance(int64_t{600} * 1'000'000);
    const size_t length = std::min<size_t>({head & 0x7FFF, size - at, size_t{kCommUdpPayloadMax}});
    uint8_t datagram[kCommUdpDatagramMax];
    Put32(datagram, number);
    Put32(datagram + 4, kCommUdpFirstReliable - 1);
    number = number == 255 ? kCommUdpFirstUnreliable : number + 1;
    if (length > 0) std::memcpy(datagram + 8, data + at, length);
    at += length;
    Clock().Advance(int64_t{5} * 1'000'000);
    CommUdpWireDatagram(&wire, datagram, static_cast<int32_t>(length + 8), FuzzPeer(), GetSdkTick());

    uint8_t buffer[700];
    const int32_t first = NetGameLinkRecv(link, buffer, 1, sizeof buffer);
    Check(first >= 0 && first <= static_cast<int32_t>(sizeof buffer), "a first record that fits");
    CheckRecords(buffer, first);
    const int32_t rest = NetGameLinkRecv(link, buffer, sizeof buffer, sizeof buffer);
    CheckRecords(buffer, rest);
    const NetGameLinkStats stats = NetGameLinkStatus(link);
    Check(stats.pingIndex < kNetGamePingSlots, "a ping slot in range");
    for (const NetGamePingSlot& slot : stats.pingHistory) {
      Check(slot.minimum <= slot.maximum && slot.maximum <= 2500 + 200, "ping figures in range");
    }
    uint8_t record[NetGameSendRecordSize(4)] = {};
    const uint16_t four = 4;
    std::memcpy(record + 4, &four, 2);
    record[6] = kNetGameKindUnreliable;
    const int32_t sent = NetGameLinkSend(link, reinterpret_cast<NetGamePacket*>(record), 1);
    // A disconnect from the peer leaves nothing to send on.
    const bool online = m->status(m) == kCommStatusOnline;
    Check(sent == (online ? static_cast<int32_t>(NetGameSendRecordSize(4)) : 0), "an answer sent");
  }
  NetGameLinkDestroy(link);  // and the record it owns
  return 0;
}
