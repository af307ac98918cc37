// Fuzz target for the tunnel's packet decoder, both modes, and the packet validator: a
// packet that decodes lists at most 8 sub-packets whose data lie inside it and end exactly
// at its end; a refused encrypted packet leaves the receive key state and position as they
// were; at position 0 the validator counts what the decoder took.
//
// Input: one byte (bit 0 plain mode, bits 1 to 7 the encrypt flags of ports 0 to 6), then
// the packet.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/crypto/crypt_rc4.h"
#include "online/links/proto_tunnel.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "tunnel packet check failed: %s\n", what);
    abort();
  }
}

constexpr const char* kKey = "fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 2000) return 0;
  const bool encrypted = (data[0] & 1) == 0;
  uint8_t flags[kProtoTunnelPorts] = {};
  for (int i = 0; i < 7; ++i) flags[i] = static_cast<uint8_t>((data[0] >> (i + 1)) & 1);
  std::vector<uint8_t> packet(data + 1, data + size);
  const auto length = static_cast<int32_t>(packet.size());
  const std::vector<uint8_t> original = packet;

  Rc4State key;
  Rc4Init(&key, reinterpret_cast<const uint8_t*>(kKey), 4, 1);
  const Rc4State before = key;
  uint16_t position = 0;
  TunnelDecoded decoded{};
  const int32_t result = ProtoTunnelDecode(packet.empty() ? nullptr : packet.data(), length, encrypted, flags,
                                           &key, &position, &decoded);
  if (result != 0) {
    Check(decoded.count == 0, "a refused packet lists nothing");
    Check(position == 0 && std::memcmp(&key, &before, sizeof key) == 0, "a refused packet keeps the key state");
    Check(packet == original, "a refused packet is left as it came");
  } else {
    Check(decoded.count >= 1 && decoded.count <= kProtoTunnelPorts, "count");
    int32_t at = 2 + 2 * decoded.count;
    for (int i = 0; i < decoded.count; ++i) {
      Check(decoded.subs[i].offset == at, "sub-packets follow each other");
      at += decoded.subs[i].length;
    }
    Check(at == length, "sub-packets end at the packet's end");
  }
  if (encrypted && result == 0 && original[0] == 0 && original[1] == 0) {
    // At position 0 a fresh state is the decoder's: the validator counts the same headers.
    std::vector<uint8_t> copy = original;
    Check(ProtoTunnelValidatePacket(copy.data(), length, kKey) == decoded.count, "validator count");
  }
  return 0;
}
