/*
 * Unpacks two compressed formats, a sliding-window one and a run-length one, from input that
 * arrives in pieces. Each Feed call goes byte by byte and keeps its place in member state, so a
 * piece may end anywhere, even inside a token. Output stops at size_, and input left after that is
 * ignored. RezCodecReach bounds how far a packed size can expand.
 */
#include "loading/rez_decode.h"

namespace {

constexpr uint32_t kWindow = 4096;
constexpr uint32_t kDistanceMask = 0xFFF;
constexpr uint32_t kMinimumMatch = 3;
constexpr uint8_t kRepeatControl = 0x80;
constexpr uint32_t kRepeatBase = 257;
// 17 packed bytes (a flag byte and eight tokens) give at most 8 x 18 unpacked bytes.
constexpr uint64_t kLzReach = 9;
// Two packed bytes give at most 129 unpacked bytes.
constexpr uint64_t kRleReach = 65;

}  // namespace

void RezDecodeLz::Reset() {
  flags_ = 0;
  bitsLeft_ = 0;
  haveLow_ = false;
  low_ = 0;
}

bool RezDecodeLz::Feed(const uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count && !failed_ && produced_ < size_; ++i) {
    const uint8_t byte = in[i];
    // A flag byte covers the next eight items, lowest bit first: 1 is a literal byte, 0 a two-byte
    // token.
    if (bitsLeft_ == 0) {
      flags_ = byte;
      bitsLeft_ = 8;
      continue;
    }
    if (flags_ & 1) {
      out_[produced_++] = byte;
    } else if (!haveLow_) {
      low_ = byte;
      haveLow_ = true;
      continue;  // the item ends with the token's second byte
    } else {
      haveLow_ = false;
      const uint32_t token = low_ | uint32_t{byte} << 8;
      // Token 0x2FFF gives distance 4096 - 4095 = 1 and length 2 + 3 = 5: the last byte repeated
      // five times.
      const uint32_t distance = kWindow - (token & kDistanceMask);
      uint32_t length = (token >> 12) + kMinimumMatch;
      if (distance > produced_) {
        failed_ = true;
        break;
      }
      // Copied one byte at a time because the source may overlap bytes written by this same loop.
      for (; length > 0 && produced_ < size_; --length, ++produced_) out_[produced_] = out_[produced_ - distance];
    }
    flags_ >>= 1;
    --bitsLeft_;
  }
  return !failed_;
}

void RezDecodeRle::Reset() {
  mode_ = Mode::kControl;
  left_ = 0;
}

bool RezDecodeRle::Feed(const uint8_t* in, std::size_t count) {
  for (std::size_t i = 0; i < count && produced_ < size_; ++i) {
    const uint8_t byte = in[i];
    switch (mode_) {
      case Mode::kControl:
        if (byte < kRepeatControl) {
          left_ = uint32_t{byte} + 1;
          mode_ = Mode::kLiteral;
        } else {
          // 0x80 repeats the next byte 129 times, 0xFF twice.
          left_ = kRepeatBase - byte;
          mode_ = Mode::kRepeat;
        }
        break;
      case Mode::kLiteral:
        out_[produced_++] = byte;
        if (--left_ == 0) mode_ = Mode::kControl;
        break;
      case Mode::kRepeat:
        for (; left_ > 0 && produced_ < size_; --left_) out_[produced_++] = byte;
        mode_ = Mode::kControl;
        break;
    }
  }
  return !failed_;
}

std::unique_ptr<RezDecodeState> MakeRezDecodeLz() { return std::make_unique<RezDecodeLz>(); }
std::unique_ptr<RezDecodeState> MakeRezDecodeRle() { return std::make_unique<RezDecodeRle>(); }

uint64_t RezCodecReach(uint32_t codec, uint64_t packedSize) {
  switch (codec) {
    case 0: return packedSize;
    case 1: return packedSize * kLzReach;
    case 2: return packedSize * kRleReach;
    // An unknown codec gets the largest value, so this bound rules nothing out for it.
    default: return UINT64_MAX;
  }
}
