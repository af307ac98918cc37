// Fuzz target for the advert packet reader: only 384-byte packets that begin with "gTB"
// are read, and every text comes out terminated within its field.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/services/proto_advt.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "advert packet check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) return 0;
  const std::vector<uint8_t> packet(data, data + size);
  AdvtPacketView view;
  const bool read = ProtoAdvtParse(packet.empty() ? nullptr : packet.data(), static_cast<int32_t>(size), &view);
  Check(read == (size == 384 && std::memcmp(packet.data(), "gTB", 3) == 0), "only whole packets are read");
  if (!read) return 0;
  Check(strnlen(view.kind, sizeof view.kind) < sizeof view.kind, "kind terminated");
  Check(strnlen(view.name, sizeof view.name) < sizeof view.name, "name terminated");
  Check(strnlen(view.description, sizeof view.description) < sizeof view.description, "description terminated");
  Check(strnlen(view.endpoints, sizeof view.endpoints) < sizeof view.endpoints, "endpoints terminated");
  Check(std::strncmp(view.name, reinterpret_cast<const char*>(&packet[40]), std::strlen(view.name)) == 0,
        "the name is the field's");
  return 0;
}
