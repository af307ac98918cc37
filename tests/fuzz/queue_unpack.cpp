// Fuzz target for the queue loader's codec: any input unpacks to at most the room given, or to
// nothing; what unpacks packs again and comes back the same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/queue_codec.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "queue codec check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto length = static_cast<uint32_t>(size);
  const uint32_t announced = QueueUnpack_GetSize(data, length);
  const uint32_t room = announced < (1u << 22) ? announced + 16 : 64;
  std::vector<uint8_t> out(room);
  const uint32_t unpacked = QueueUnpack(data, length, out.data(), room);
  Check(unpacked <= room, "more than the room");
  if (unpacked == 0) return 0;
  Check(unpacked == announced, "a total other than the header's");
  const uint32_t measured = QueueCompress(out.data(), unpacked, nullptr, 0);
  std::vector<uint8_t> packed(measured);
  Check(QueueCompress(out.data(), unpacked, packed.data(), measured) == measured, "packs as measured");
  std::vector<uint8_t> again(unpacked);
  Check(QueueUnpack(packed.data(), measured, again.data(), unpacked) == unpacked, "repacked stream unpacks");
  out.resize(unpacked);
  Check(again == out, "round trip");
  return 0;
}
