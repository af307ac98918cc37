// Fuzz target for serial comm's frame search: line bytes as a peer or a noisy cable might
// deliver them, fed in pieces into a 2048-byte buffer as the I/O thread does. Every frame
// reported lies inside what was fed and checks out (complement, end, checksum); the buffer
// never stalls full; a frame re-encoded from what was reported is the bytes it came from.
//
// Input: line bytes; the first byte sets the piece size (1 to 256).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/links/comm_serial.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "serial frame check failed: %s\n", what);
    abort();
  }
}

struct Buffer {
  uint8_t bytes[2048];
  int32_t fill = 0;
};

void OnFrame(void* context, uint32_t sequence, uint32_t ack, const uint8_t* payload,
             int32_t length) {
  auto* buffer = static_cast<Buffer*>(context);
  Check(length >= 0 && length <= 255, "a payload of at most 255 bytes");
  Check(payload >= buffer->bytes + 12 && payload + length + 4 <= buffer->bytes + buffer->fill,
        "a frame inside the buffer");
  uint8_t again[255 + 16];
  Check(CommSerialEncodeFrame(sequence, ack, payload, length, again) == length + 16, "encodable");
  Check(std::memcmp(again, payload - 12, static_cast<size_t>(length) + 16) == 0,
        "the frame's own bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t{data[0]} + 1;
  Buffer buffer;
  size_t at = 1;
  while (at < size) {
    const size_t room = sizeof buffer.bytes - static_cast<size_t>(buffer.fill);
    Check(room > 0, "room for new bytes");
    const size_t take = std::min({piece, size - at, room});
    std::memcpy(buffer.bytes + buffer.fill, data + at, take);
    buffer.fill += static_cast<int32_t>(take);
    at += take;
    uint32_t bad = 0;
    const int32_t used = CommSerialScanFrames(buffer.bytes, buffer.fill, &OnFrame, &buffer, &bad);
    Check(used >= 0 && used <= buffer.fill, "consumed within the buffer");
    std::memmove(buffer.bytes, buffer.bytes + used, static_cast<size_t>(buffer.fill - used));
    buffer.fill -= used;
    Check(buffer.fill < static_cast<int32_t>(sizeof buffer.bytes), "a full buffer moves on");
  }
  return 0;
}
