#pragma once

// The two codecs of Rez archive entries. Each decoder keeps its state per entry, so that an
// entry can arrive in chunks of any size (a token split across two chunks carries over) and
// two threads can decode at once. Output never passes the unpacked size; decoding stops once
// it has been produced.

#include <cstddef>
#include <cstdint>
#include <memory>

class RezDecodeState {
 public:
  virtual ~RezDecodeState() = default;
  // The first call: where the unpacked bytes go, and how many there are.
  void Begin(uint8_t* destination, uint32_t unpackedSize) {
    out_ = destination;
    size_ = unpackedSize;
    produced_ = 0;
    failed_ = false;
    Reset();
  }
  // Feeds the next packed bytes; false once the data is found damaged.
  virtual bool Feed(const uint8_t* in, std::size_t count) = 0;
  // The final call: true when exactly the unpacked size was produced from sound data.
  bool Finish() const { return !failed_ && produced_ == size_; }
  uint32_t produced() const { return produced_; }

 protected:
  virtual void Reset() = 0;
  uint8_t* out_ = nullptr;
  uint32_t size_ = 0;
  uint32_t produced_ = 0;
  bool failed_ = false;
};

// Codec 1: a flag byte before each group of eight items, least significant bit first; 1 a
// literal, 0 a 16-bit little-endian token: bits 0-11 the distance back as 4096 minus the value,
// bits 12-15 the length minus 3. Copies run byte by byte, so they may overlap their output.
class RezDecodeLz : public RezDecodeState {
 public:
  bool Feed(const uint8_t* in, std::size_t count) override;

 private:
  void Reset() override;
  uint32_t flags_ = 0;
  int bitsLeft_ = 0;
  bool haveLow_ = false;
  uint8_t low_ = 0;
};

// Codec 2: a control byte c below 0x80 is followed by c + 1 literals; c of 0x80 or more by
// one byte repeated 257 - c times.
class RezDecodeRle : public RezDecodeState {
 public:
  bool Feed(const uint8_t* in, std::size_t count) override;

 private:
  void Reset() override;
  enum class Mode { kControl, kLiteral, kRepeat } mode_ = Mode::kControl;
  uint32_t left_ = 0;
};

// Makes the per-entry state of one codec.
using RezDecoderFactory = std::unique_ptr<RezDecodeState> (*)();
std::unique_ptr<RezDecodeState> MakeRezDecodeLz();
std::unique_ptr<RezDecodeState> MakeRezDecodeRle();

// The most unpacked bytes a codec can make of packed bytes (stored: the same count).
uint64_t RezCodecReach(uint32_t codec, uint64_t packedSize);
