/*
 * Packs and unpacks a stream of codes that carry literals, a copy from output already produced, or
 * both. QueueCompress finds matches through hash chains over the last 16384 bytes and writes
 * through Sink, which can also measure without a buffer. QueueUnpack decodes in one pass and
 * checks each code against the input, the output so far and the capacity before it copies. PutCopy
 * and the decoder share one bit layout, so a change to one needs the same change in the other.
 */
#include "platform/queue_codec.h"

#include <algorithm>
#include <vector>

#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kWindow = 16384;
constexpr uint32_t kHashSize = 7331;
// The longest copy of the 4-byte code: its 10-bit length field reaches 1023, and 5 is added.
constexpr uint32_t kMaxMatch = 1028;
constexpr uint32_t kMaxChainSteps = 256;
// Run codes go from 0xE0 to 0xFB in steps of 4 bytes. A run of 116 would need 0xFC, which is an
// end code.
constexpr uint32_t kMaxLiteralRun = 112;

bool KnownHeader(uint8_t first, int* width) {
  static const uint8_t three[] = {0x10, 0x18, 0x1A, 0x1E, 0x30, 0x32, 0x34, 0x46};
  static const uint8_t four[] = {0x90, 0x98, 0x9A, 0x9E, 0xB0, 0xB2, 0xB4, 0xC6};
  // Bit 0 only tells that an extra field precedes the size, so it is masked off.
  // QueueUnpack_GetSize takes all these kinds, while QueueUnpack decodes just 0x10 and 0x90.
  const uint8_t kind = first & 0xFE;
  if (std::find(std::begin(three), std::end(three), kind) != std::end(three)) *width = 3;
  else if (std::find(std::begin(four), std::end(four), kind) != std::end(four)) *width = 4;
  else return false;
  return true;
}

// Output that only counts when there is no buffer, and notes when the capacity is passed.
class Sink {
 public:
  Sink(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}
  void Put(uint8_t byte) {
    if (out_ != nullptr) {
      if (size_ >= capacity_) {
        // From here on size() gives 0, which QueueCompress returns as its "does not fit" result.
        full_ = true;
        return;
      }
      out_[size_] = byte;
    }
    ++size_;
  }
  void Put(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Put(bytes[i]);
  }
  uint32_t size() const { return full_ ? 0 : size_; }

 private:
  uint8_t* out_;
  uint32_t capacity_;
  uint32_t size_ = 0;
  bool full_ = false;
};

// Needs three readable bytes. Equal hashes only suggest a match; QueueCompress compares the bytes
// themselves.
uint32_t Hash(const uint8_t* at) {
  const uint32_t value = (static_cast<uint32_t>(at[1] ^ 0xAA) << 8) ^
                         ((~static_cast<uint32_t>(at[2]) & 0xFF) | static_cast<uint32_t>(at[0]) << 16);
  return value % kHashSize;
}

// The literal runs of 4 to 112 bytes; what is left (0-3) rides on the next code.
void FlushLiterals(Sink* sink, const uint8_t* data, uint32_t* from, uint32_t to) {
  // With 118 bytes pending, runs of 112 and 4 go out and 2 bytes stay for the next code.
  while (to - *from > 3) {
    const uint32_t run = std::min(kMaxLiteralRun, (to - *from) & ~3u);
    sink->Put(static_cast<uint8_t>(0xE0 + run / 4 - 1));
    sink->Put(data + *from, run);
    *from += run;
  }
}

// Whether a copy of this length and distance has a code.
bool Codable(uint32_t length, uint32_t distance) {
  // Length 3 has only the 2-byte code with its 10-bit distance, and length 4 has the 3-byte code
  // with 14 bits besides. PutCopy does not check this: a shorter length in its last branch would
  // wrap at length - 5.
  if (length >= 5) return true;  // the 4-byte code reaches every distance in the window
  if (length == 4) return distance <= 16384;
  return length == 3 && distance <= 1024;
}

void PutCopy(Sink* sink, uint32_t literals, uint32_t length, uint32_t distance) {
  const uint32_t back = distance - 1;
  // The shortest code that fits is taken. With 1 literal, length 5 and distance 300, back is 299
  // (0x12B) and the bytes are 0x29 and 0x2B.
  if (length <= 10 && distance <= 1024) {
    sink->Put(static_cast<uint8_t>(((back >> 3) & 0x60) | ((length - 3) << 2) | literals));
    sink->Put(static_cast<uint8_t>(back));
  } else if (length <= 67 && distance <= 16384) {
    sink->Put(static_cast<uint8_t>(0x80 | (length - 4)));
    sink->Put(static_cast<uint8_t>(literals << 6 | back >> 8));
    sink->Put(static_cast<uint8_t>(back));
  } else {
    sink->Put(static_cast<uint8_t>(0xC0 | ((back >> 16) & 1) << 4 | ((length - 5) >> 8) << 2 | literals));
    sink->Put(static_cast<uint8_t>(back >> 8));
    sink->Put(static_cast<uint8_t>(back));
    sink->Put(static_cast<uint8_t>(length - 5));
  }
}

}  // namespace

uint32_t QueueUnpack_GetSize(const uint8_t* packed, uint32_t length) {
  int width = 0;
  if (packed == nullptr || length < 2 || packed[1] != 0xFB || !KnownHeader(packed[0], &width)) return 0;
  const uint32_t at = 2 + ((packed[0] & 1) ? width : 0);
  if (length < at + width) return 0;
  const uint32_t size = static_cast<uint32_t>(ReadBigEndianOfWidth(packed + at, width));
  // The densest code gives 1028 bytes for 4, which is 257 to 1.
  if (size / 257 > length) return 0;
  return size;
}

uint32_t QueueUnpack(const uint8_t* packed, uint32_t length, uint8_t* out, uint32_t capacity) {
  if (packed == nullptr || length < 2 || packed[1] != 0xFB) return 0;
  const uint8_t kind = packed[0] & 0xFE;
  if (kind != 0x10 && kind != 0x90) return 0;
  const int width = kind == 0x10 ? 3 : 4;
  uint32_t in = 2 + ((packed[0] & 1) ? width : 0);
  if (length < in + width) return 0;
  const uint32_t expected = static_cast<uint32_t>(ReadBigEndianOfWidth(packed + in, width));
  in += width;
  // A null output is refused even when the header gives a size of 0.
  if (expected > capacity || out == nullptr) return 0;
  uint32_t produced = 0;
  while (in < length) {
    const uint8_t b0 = packed[in];
    uint32_t codeLength = 1;
    uint32_t literals = 0;
    uint32_t copy = 0;
    uint32_t distance = 0;
    bool end = false;
    if (b0 < 0x80) {
      codeLength = 2;
    } else if (b0 < 0xC0) {
      codeLength = 3;
    } else if (b0 < 0xE0) {
      codeLength = 4;
    }
    if (length - in < codeLength) return 0;
    const uint8_t* code = packed + in;
    if (b0 < 0x80) {
      literals = b0 & 3;
      copy = ((b0 >> 2) & 7) + 3;
      distance = ((b0 & 0x60u) << 3) + code[1] + 1;
    } else if (b0 < 0xC0) {
      literals = code[1] >> 6;
      copy = (b0 & 0x3Fu) + 4;
      distance = ((code[1] & 0x3Fu) << 8) + code[2] + 1;
    } else if (b0 < 0xE0) {
      literals = b0 & 3;
      copy = ((b0 & 0x0Cu) << 6) + code[3] + 5;
      distance = ((b0 & 0x10u) << 12) + (static_cast<uint32_t>(code[1]) << 8) + code[2] + 1;
    } else if (b0 <= 0xFB) {
      literals = ((b0 & 0x1Fu) + 1) * 4;
    } else {
      literals = b0 & 3;
      end = true;
    }
    in += codeLength;
    // The tests subtract instead of adding, so they cannot overflow: in never passes length and
    // produced never passes capacity.
    if (length - in < literals || capacity - produced < literals) return 0;
    std::copy(packed + in, packed + in + literals, out + produced);
    in += literals;
    produced += literals;
    // The end code decides: input behind it is not looked at, and the total must equal the
    // header's size.
    if (end) return produced == expected ? produced : 0;
    if (copy != 0) {
      if (distance > produced || capacity - produced < copy) return 0;
      // One byte at a time: a copy may overlap what it writes.
      for (uint32_t i = 0; i < copy; ++i, ++produced) out[produced] = out[produced - distance];
    }
  }
  return 0;  // no end code
}

uint32_t QueueCompress(const uint8_t* data, uint32_t size, uint8_t* out, uint32_t capacity) {
  if (data == nullptr && size != 0) return 0;
  Sink sink(out, capacity);
  const bool wide = size > 0xFFFFFF;
  sink.Put(wide ? 0x90 : 0x10);
  sink.Put(0xFB);
  for (int shift = wide ? 24 : 16; shift >= 0; shift -= 8) sink.Put(static_cast<uint8_t>(size >> shift));

  // head holds the latest position for each hash and previous links a position to the one before
  // it with the same hash, so a search goes from near to far.
  std::vector<int32_t> head(kHashSize, -1);
  std::vector<int32_t> previous(size, -1);
  uint32_t literalStart = 0;
  uint32_t position = 0;
  auto insert = [&](uint32_t at) {
    if (size - at < 3) return;
    const uint32_t hash = Hash(data + at);
    previous[at] = head[hash];
    head[hash] = static_cast<int32_t>(at);
  };
  while (position < size) {
    uint32_t bestLength = 0;
    uint32_t bestDistance = 0;
    if (size - position >= 3) {
      const uint32_t limit = std::min(kMaxMatch, size - position);
      uint32_t steps = 0;
      for (int32_t candidate = head[Hash(data + position)];
           candidate >= 0 && position - static_cast<uint32_t>(candidate) <= kWindow && steps < kMaxChainSteps;
           candidate = previous[candidate], ++steps) {
        const uint8_t* a = data + candidate;
        const uint8_t* b = data + position;
        uint32_t length = 0;
        while (length < limit && a[length] == b[length]) ++length;
        const uint32_t distance = position - static_cast<uint32_t>(candidate);
        // Only a longer match replaces the best one. As near candidates come first, the nearest of
        // equally long matches wins, and a short distance may allow a shorter code.
        if (length > bestLength && Codable(length, distance)) {
          bestLength = length;
          bestDistance = distance;
          if (length == limit) break;
        }
      }
    }
    if (bestLength < 3) {
      insert(position);
      // The byte is not written yet: literalStart stays behind, and the pending bytes go out
      // before the next copy or at the end.
      ++position;
      continue;
    }
    FlushLiterals(&sink, data, &literalStart, position);
    // FlushLiterals leaves 0 to 3 bytes, which fit the code's 2-bit count. The decoder writes them
    // before it copies, so a distance counted from position is right.
    const uint32_t riding = position - literalStart;
    PutCopy(&sink, riding, bestLength, bestDistance);
    sink.Put(data + literalStart, riding);
    // Positions inside the copy enter the chains too, so that later matches can start there.
    for (uint32_t i = 0; i < bestLength; ++i) insert(position + i);
    position += bestLength;
    literalStart = position;
  }
  FlushLiterals(&sink, data, &literalStart, size);
  const uint32_t riding = size - literalStart;
  sink.Put(static_cast<uint8_t>(0xFC | riding));
  sink.Put(data + literalStart, riding);
  return sink.size();
}
