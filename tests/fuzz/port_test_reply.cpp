// Fuzz target for what the ping port and the port-test client read from the network: ping
// datagrams are told only at 8 bytes with their leading bytes, port-test replies only at 76
// bytes, with both texts terminated inside their fields and the words read back unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/lobby/port_test_api.h"
#include "online/services/udp_ping_responder.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "port-test or ping check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const int32_t length = static_cast<int32_t>(size);

  const bool ping = p != nullptr && UdpPingIsPing(p, length);
  Check(ping == (size == 8 && p[0] == 0x82 && p[1] == 0x66 && p[2] == 0x09), "pings are whole");

  PortTestPacket packet{};
  const bool read = PortTestDecode(p, length, &packet);
  Check(read == (size == kPortTestPacketSize), "replies are whole");
  if (!read) return 0;
  Check(strnlen(packet.title, sizeof packet.title) < sizeof packet.title, "title terminated");
  Check(strnlen(packet.user, sizeof packet.user) < sizeof packet.user, "user terminated");
  uint8_t again[kPortTestPacketSize];
  PortTestEncode(packet, again);
  Check(std::memcmp(again, p, 12) == 0, "words read back unchanged");
  return 0;
}
