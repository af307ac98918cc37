#pragma once

// Wire layout. Bit k of a stream is bit (k mod 8) of byte (k div 8), and a field of n bits goes
// least significant bit first, so fields start anywhere in a byte and nothing is padded
// between them. The fields, as the writers below put them:
//   bits, n 0-32     the value's low n bits; a bool is one bit, a word 32
//   ranged int       value - min in the bit length of max - min (none when max = min)
//   compact int      1, then value + 127 in 8 bits (-127..128); or 0, 1, value + 1023 in 11
//                    bits (-1023..1024); or 0, 0, the value in 32 bits
//   quantised float  (value - min) / (max - min) x (2^n - 1), rounded, in n bits (1-31); with
//                    n = 32 the float's own 32 bits. A vector is x, y, z in turn
//   direction        yaw in [0, 2pi], then pitch in [-pi/2, pi/2], n/2 bits each
//   string           its length in 8 bits (at most 255), then its bytes; a wide string 16 bits
//                    a character
//   net id           the owner in 6 bits (255 as 63), then the serial's low 9 bits
//   block            sixteen 32-bit words
// A stream loaded from a frame is the CRC-32 of its data (32 bits, little-endian), then the
// data, at most 480 bytes; the last byte's bits past the highest written are 0.

#include <cstddef>
#include <cstdint>

#include "engine/math/vector.h"

// The buffer in which every game packet and message is built and parsed, bit by bit. Bit k of
// the stream is bit (k mod 8) of byte (k div 8); a value of n bits goes least significant bit
// first. One cursor serves writes and reads. A fixed-size value: it never allocates.
//
// Writes that do not fit set the overflow flag and write nothing; the packers take back what
// they began with Truncate. Reads never leave the data: past its end (the loaded length, else
// the capacity) a read gives 0 or false, consumes nothing and sets the read-error flag, which
// the message handlers test before acting on what they read. A ranged value above its maximum
// and a bit count outside 0-32 set it too.
class BitStream {
 public:
  static constexpr int kMaxBytes = 480;
  static constexpr int kMaxBits = kMaxBytes * 8;
  // 16 bytes beyond the largest capacity: the word copier may touch up to three bytes past the
  // last byte that holds data.
  static constexpr int kBufferBytes = 496;
  static constexpr int kBlockWords = 16;
  // A net id on the wire: owner in 6 bits (63 stands for 255), serial in 9 bits.
  static constexpr int kNetIdOwnerBits = 6;
  static constexpr int kNetIdSerialBits = 9;
  // The message sender's record size, which gives 480 bytes.
  static constexpr int kSenderRecordSize = 500;

  // byteCapacity = min(recordSize - 4, 480), at least 0.
  explicit BitStream(int recordSize = kSenderRecordSize);

  // Capacity min(capacity, 480) bytes (at least 0), nothing written, position 0, flags clear.
  void Reset(int capacity = kMaxBytes);
  // Moves the cursor (clamped to 0 and the capacity); the length stays.
  void SetPosition(int bit);
  // Forgets everything from `bit` on; clears overflow.
  void Truncate(int bit);
  // Bytes up to and including the highest bit written (0 when nothing was).
  int GetByteLength() const { return (highestBit_ + 8) / 8; }
  // `bytes` holds the little-endian CRC-32 of the data, then the data; `length` counts both.
  // Refuses (false, stream unchanged) data longer than the capacity or a checksum mismatch;
  // otherwise the data start the stream, position 0, and reads end at its last bit.
  bool LoadPacket(const uint8_t* bytes, int length);

  int GetPosition() const { return position_; }
  int GetByteCapacity() const { return byteCapacity_; }
  int GetBitCapacity() const { return bitCapacity_; }
  int GetHighestBit() const { return highestBit_; }
  bool HasOverflowed() const { return overflow_ != 0; }
  bool HasReadError() const { return readError_; }
  void ClearReadError() { readError_ = false; }
  // A reader that cannot make sense of what it read marks the stream as a cut one.
  void SetReadError() { readError_ = true; }
  const uint8_t* GetData() const { return data_; }
  // Bits left for reading before the data end.
  int GetBitsLeft() const;

  // --- writing -------------------------------------------------------------------------------
  // n bits of `source` from its bit 0 on, in the stream's bit order.
  void WriteBitsFrom(const void* source, int n);
  // The low n bits (0-32) of the value; the narrow forms widen first.
  void WriteBits(uint32_t value, int n);
  void WriteBits(int32_t value, int n) { WriteBits(static_cast<uint32_t>(value), n); }
  void WriteBits(uint16_t value, int n) { WriteBits(static_cast<uint32_t>(value), n); }
  void WriteBits(int16_t value, int n) { WriteBits(static_cast<int32_t>(value), n); }
  void WriteBits(uint8_t value, int n) { WriteBits(static_cast<uint32_t>(value), n); }
  void WriteBits(int8_t value, int n) { WriteBits(static_cast<int32_t>(value), n); }
  // One bit; returns the argument.
  bool WriteBool(bool bit);
  void WriteU32(uint32_t value);
  // value - min in as many bits as max - min has (none when max = min).
  void WriteRangedInt(int32_t value, int32_t min, int32_t max);
  // 9 bits for -127..128, 13 bits for -1023..1024, else 34 bits.
  void WriteCompactInt(int32_t value);
  // bits 1-31: (value - min) / (max - min) scaled to 2^bits - 1, rounded, in double; NaN is
  // taken as min and values outside [min, max] are clamped. bits 32: the raw float.
  void WriteQuantizedFloat(float value, int bits, float min, float max);
  // x, y, z as raw floats.
  void WriteVector(const RQ::Vector3& v);
  void WriteQuantizedVector(const RQ::Vector3& v, int bits, float min, float max);
  // Per axis: x, y and z each in its own bit count and range (positions in the level bounds).
  void WriteQuantizedVector(const RQ::Vector3& v, const int bits[3], const RQ::Vector3& min,
                            const RQ::Vector3& max);
  // A unit vector as yaw (RQ::Heading of x and z, in [0, 2pi]) and pitch (its rise above the
  // x-z plane, in [-pi/2, pi/2]), quantised in bits / 2 bits each; ReadDirection answers the
  // unit vector those angles name, the one that was written (within the quantum).
  void WriteDirection(const RQ::Vector3& dir, int bits);
  // 8-bit length, then the bytes; a text over 255 bytes sends its first 255. Null: empty.
  void WriteString(const char* text);
  // 8-bit length in characters, then 16 bits each; at most 255 characters. Null: empty.
  void WriteWideString(const char16_t* text);
  // Sixteen 32-bit words, each tested against the capacity on its own.
  void WriteBlock(const uint32_t words[kBlockWords]);
  // (owner << 24) | serial: owner in 6 bits (255 as 63), the serial's low 9 bits.
  void WriteNetId(uint32_t id);

  // --- reading -------------------------------------------------------------------------------
  // The reads that return bool answer false when the stream's data ended (or the value was out
  // of range); their output is then 0, false, the range minimum or an empty text.
  // n bits as an unsigned value; 0 and nothing consumed when n < 1.
  uint32_t ReadBits(int n);
  bool ReadBits(uint32_t& out, int n);
  bool ReadBits(uint16_t& out, int n);
  bool ReadBits(uint8_t& out, int n);
  // n bits sign-extended (none when n is the full width).
  bool ReadSignedBits(int32_t& out, int n);
  bool ReadSignedBits(int16_t& out, int n);
  bool ReadSignedBits(int8_t& out, int n);
  bool ReadBool();
  bool ReadBool(bool& out);
  uint32_t ReadU32();
  // min + the bits; a value above max is refused (out = min, false, read error).
  bool ReadRangedInt(int32_t& out, int32_t min, int32_t max);
  bool ReadCompactInt(int32_t& out);
  bool ReadQuantizedFloat(float& out, int bits, float min, float max);
  bool ReadVector(RQ::Vector3& out);
  bool ReadQuantizedVector(RQ::Vector3& out, int bits, float min, float max);
  bool ReadQuantizedVector(RQ::Vector3& out, const int bits[3], const RQ::Vector3& min,
                           const RQ::Vector3& max);
  bool ReadDirection(RQ::Vector3& out, int bits);
  // Copies at most size - 1 bytes, always terminates (size > 0) and moves past the whole text,
  // a longer one being cut. False when the data ended (buffer empty, nothing consumed).
  bool ReadString(char* buffer, int size);
  bool ReadWideString(char16_t* buffer, int size);
  bool ReadBlock(uint32_t words[kBlockWords]);
  bool ReadNetId(uint32_t& out);

 private:
  bool CanWrite(int n);
  void Wrote(int n);
  bool CanRead(int n);
  void PutBits(uint32_t value, int n);
  uint32_t GetBits(int n);

  uint8_t data_[kBufferBytes];
  int32_t byteCapacity_ = kMaxBytes;
  int32_t bitCapacity_ = kMaxBits;
  int32_t highestBit_ = -1;
  uint8_t overflow_ = 0;
  int32_t position_ = 0;
  // Reads end here: the loaded data's bits, else the capacity.
  int32_t dataEndBit_ = kMaxBits;
  bool readError_ = false;
};

// Copies `count` bits between buffers addressed as 32-bit little-endian words, in runs bounded
// by the space left in the current source and destination word; destination bits outside the
// run keep their values.
void CopyBits(const uint8_t* source, int sourceBit, uint8_t* destination, int destinationBit,
              int count);

// What a receiver decodes for `value` written with these arguments (bits 32: unchanged).
void QuantizeFloat(float& value, int bits, float min, float max);
void QuantizeVector(RQ::Vector3& v, int bits, float min, float max);
