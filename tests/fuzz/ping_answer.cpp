// Fuzz target for the ping module's answer reader: packets as a raw ICMP socket (with their
// IPv4 header) or the system's ping socket (ICMP part only) deliver them. Whatever is taken
// is an echo reply or an error quoting an echo request, and its data lie inside the packet.
//
// Input: one byte (bit 0: the packet carries its IPv4 header), then the packet.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "online/services/proto_ping.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "ping answer check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const bool withHeader = (data[0] & 1) != 0;
  // A copy of exactly the packet's size, so that AddressSanitizer sees a read past it.
  const std::vector<uint8_t> packet(data + 1, data + size);
  const auto length = static_cast<int32_t>(packet.size());
  PingAnswer answer{};
  if (!ProtoPingParseAnswer(packet.empty() ? nullptr : packet.data(), length, withHeader, 0x7F000001, &answer)) {
    return 0;
  }
  Check(answer.type == 0 || answer.type == 3 || answer.type == 11, "answer type");
  if (answer.type == 0) {
    Check(answer.dataLength >= 0 && answer.dataLength <= length - 8, "data length");
    if (answer.dataLength > 0) {
      Check(answer.data >= packet.data() && answer.data + answer.dataLength == packet.data() + length, "data bounds");
    }
  } else {
    Check(answer.dataLength == 0 && answer.data == nullptr, "errors carry no data");
    Check(length >= (withHeader ? 56 : 36), "an error quotes a header and 8 bytes");
  }
  return 0;
}
