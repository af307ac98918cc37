/*
 * Packs and unpacks fields of any width up to 32 bits, and runs of them, in a fixed buffer behind
 * one cursor. Writers ask CanWrite for room, place bits with PutBits or CopyBits, and Wrote moves
 * the cursor and the highest bit; readers pair CanRead with GetBits. PutBits and GetBits check
 * nothing themselves, so the room test has to come first. Failures stay in the overflow and
 * read-error flags, which lets a caller handle a series of fields and test once. Each reader must
 * mirror its writer's widths and order, since the stream carries no field markers.
 */
#include "net/wire/bit_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/float_bits.h"
#include "engine/math/scalar.h"
#include "engine/name_hash.h"
#include "platform/byte_fields.h"

namespace {

// Loads the `bytes` (1-4) bytes at p as the low bytes of a little-endian word: only the bytes
// that hold bits of the run are touched, so outside buffers need no padding. The short words
// are spelled here: the fixed-width fields have no partial ones.
inline uint32_t LoadWord(const uint8_t* p, int bytes) {
  if (bytes == 4) return ReadLittleEndian32(p);
  uint32_t word = 0;
  for (int i = 0; i < bytes; ++i) word |= static_cast<uint32_t>(p[i]) << (8 * i);
  return word;
}

inline void StoreWord(uint8_t* p, int bytes, uint32_t word) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own.
inline uint32_t LowMask(int n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// Significant bits of a value: 0 for 0.
inline int SignificantBits(uint32_t v) {
  // 10 is binary 1010 and gives 4.
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Both WriteDirection and ReadDirection scale by these, so a changed digit changes the meaning of
// the angles on the wire. The half and quarter are exact fractions of the turn.
constexpr float kDirTurn = 6.28308f;
constexpr float kDirHalfTurn = 3.14154f;
constexpr float kDirQuarterTurn = 1.57077f;

// Six bits hold 0 to 63, so 255 travels as the top code and owners 0 to 62 travel as themselves.
constexpr int kOwnerNobody = 255;
constexpr uint32_t kOwnerNobodyOnWire = 63;

// Zero is refused because its scale would be 0, and DequantizeInt divides by the scale.
bool ValidQuantBits(int bits) { return bits >= 1 && bits <= 32; }

// The quantised integer of a value; bits 1-31. NaN and values outside the range are brought
// into it first: the conversion of an out-of-range double is undefined.
uint32_t QuantizeToInt(float value, int bits, float min, float max) {
  // In double, because a float's 24 bits of precision cannot tell the steps of a wide field apart.
  const double scale = static_cast<double>((uint64_t{1} << bits) - 1);
  const double range = static_cast<double>(max) - static_cast<double>(min);
  double t = 0.0;
  // An empty or inverted range leaves t at 0, which decodes to min.
  if (range > 0.0) {
    t = (static_cast<double>(value) - static_cast<double>(min)) / range;
    if (!(t >= 0.0)) t = 0.0;  // NaN too
    if (t > 1.0) t = 1.0;
  }
  // t is not negative here, so adding 0.5 and cutting off rounds to nearest. 0.5 in the range 0 to
  // 1 with 8 bits gives 127.5 + 0.5 = 128, which decodes to about 0.502.
  const int64_t q = static_cast<int64_t>(t * scale + 0.5);
  return static_cast<uint32_t>(q) & LowMask(bits);
}

float DequantizeInt(uint32_t q, int bits, float min, float max) {
  const double scale = static_cast<double>((uint64_t{1} << bits) - 1);
  const double range = static_cast<double>(max) - static_cast<double>(min);
  return static_cast<float>(static_cast<double>(q) / scale * range + static_cast<double>(min));
}

}  // namespace

void CopyBits(const uint8_t* source, int sourceBit, uint8_t* destination, int destinationBit,
              int count) {
  while (count > 0) {
    const uint8_t* src = source + (sourceBit >> 3);
    uint8_t* dst = destination + (destinationBit >> 3);
    const int s = sourceBit & 7;
    const int d = destinationBit & 7;
    // Limits the run so that neither side needs more than 4 bytes from its starting byte. With s =
    // 3, d = 6 and 100 bits to go, the run is min(29, 26) = 26, and the next round starts on a
    // whole destination byte.
    const int run = std::min(count, std::min(32 - s, 32 - d));
    const int srcBytes = (s + run + 7) >> 3;
    const int dstBytes = (d + run + 7) >> 3;
    const uint32_t bits = (LoadWord(src, srcBytes) >> s) & LowMask(run);
    // The destination bytes at either end of the run may hold neighbouring fields, so their other
    // bits are loaded and stored back.
    const uint32_t keep = ~(LowMask(run) << d);
    const uint32_t word = (LoadWord(dst, dstBytes) & keep) | (bits << d);
    StoreWord(dst, dstBytes, word);
    sourceBit += run;
    destinationBit += run;
    count -= run;
  }
}

void QuantizeFloat(float& value, int bits, float min, float max) {
  // At 32 bits the wire carries the raw float, so there is no rounding to imitate; a width out of
  // range also leaves the value alone.
  if (!ValidQuantBits(bits) || bits == 32) return;
  value = DequantizeInt(QuantizeToInt(value, bits, min, max), bits, min, max);
}

void QuantizeVector(RQ::Vector3& v, int bits, float min, float max) {
  QuantizeFloat(v.x, bits, min, max);
  QuantizeFloat(v.y, bits, min, max);
  QuantizeFloat(v.z, bits, min, max);
}

// The default 500 becomes 496, which Reset cuts to 480; a record size of 4 or less ends with
// capacity 0.
BitStream::BitStream(int recordSize) { Reset(recordSize - 4); }

void BitStream::Reset(int capacity) {
  // The padding of a packet's last byte must not carry bits of an earlier packet, which may
  // have gone to another peer.
  std::memset(data_, 0, sizeof data_);
  byteCapacity_ = std::max(0, std::min(capacity, kMaxBytes));
  bitCapacity_ = byteCapacity_ * 8;
  highestBit_ = -1;
  position_ = 0;
  overflow_ = 0;
  // Until a packet is loaded, reads are bounded by the capacity and not by what was written, so a
  // stream just built can be read back after SetPosition(0).
  dataEndBit_ = bitCapacity_;
  readError_ = false;
}

// Moving back lets a caller overwrite an earlier field: PutBits keeps the bits around it, and
// Wrote never lowers the highest bit.
void BitStream::SetPosition(int bit) { position_ = std::max(0, std::min(bit, bitCapacity_)); }

void BitStream::Truncate(int bit) {
  bit = std::max(0, bit);
  // Clear what is taken back, so that it cannot go out as padding.
  for (int k = bit; k <= highestBit_; ++k) data_[k >> 3] &= static_cast<uint8_t>(~(1u << (k & 7)));
  // Taking the minimum means that a position past the end cannot lengthen the stream. With highest
  // bit 19, Truncate(12) clears bits 12 to 19, leaves 11 as the highest, and the length becomes 2
  // bytes.
  highestBit_ = std::min(highestBit_, bit - 1);
  position_ = std::min(position_, bit);
  overflow_ = 0;
}

bool BitStream::LoadPacket(const uint8_t* bytes, int length) {
  // The checksum takes the first 4 bytes, so a length of exactly 4 passes here as a packet without
  // data.
  if (bytes == nullptr || length < 4) return false;
  const int dataLength = length - 4;
  if (dataLength > byteCapacity_) return false;
  const uint32_t stored = LoadWord(bytes, 4);
  // Computed over the caller's bytes before data_ is touched, which is what keeps the old contents
  // on a refusal.
  if (RQ::Crc32Buffer(bytes + 4, dataLength, 0) != stored) return false;
  std::memcpy(data_, bytes + 4, static_cast<size_t>(dataLength));
  std::memset(data_ + dataLength, 0, sizeof data_ - static_cast<size_t>(dataLength));
  highestBit_ = dataLength * 8 - 1;
  position_ = 0;
  overflow_ = 0;
  // The length is known in whole bytes only, so padding bits after the last field still count as
  // readable.
  dataEndBit_ = dataLength * 8;
  readError_ = false;
  return true;
}

// SetPosition clamps to the capacity, not to the loaded data, so the difference can be negative.
int BitStream::GetBitsLeft() const { return std::max(0, dataEndBit_ - position_); }

// --- writing ---------------------------------------------------------------------------------

bool BitStream::CanWrite(int n) {
  // A refused field leaves the cursor in place, so a shorter one after it may still go in. The
  // flag therefore has to outlast later successes; Reset, Truncate and LoadPacket clear it.
  if (n < 0 || position_ + n > bitCapacity_) {
    overflow_ = 1;
    return false;
  }
  return true;
}

void BitStream::Wrote(int n) {
  if (n <= 0) return;
  position_ += n;
  // The cursor may have been moved back to rewrite a field, in which case the length must not
  // shrink.
  highestBit_ = std::max(highestBit_, position_ - 1);
}

// Fields of at most 32 bits inside the stream's own buffer go through one 64-bit word at the
// byte of the cursor: at most 7 + 32 bits, and the buffer's 16 spare bytes keep the word inside
// it. The buffer is little-endian byte order, as is the host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word path assumes little-endian");
// The last byte a field can start in is 479, so its 8-byte word ends at byte 486.
static_assert(BitStream::kBufferBytes >= BitStream::kMaxBytes + 8, "the word path needs spare bytes");

// Needs a successful CanWrite for n bits first. Bits of the value above n are masked off, so
// negative numbers can be passed as they are. At position 13 with n = 5, the word starts at byte
// 1, the shift is 5 and the mask is 0x3E0.
void BitStream::PutBits(uint32_t value, int n) {
  uint64_t word;
  uint8_t* at = data_ + (position_ >> 3);
  std::memcpy(&word, at, sizeof word);
  const int shift = position_ & 7;
  const uint64_t mask = static_cast<uint64_t>(LowMask(n)) << shift;
  word = (word & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
  std::memcpy(at, &word, sizeof word);
  Wrote(n);
}

void BitStream::WriteBitsFrom(const void* source, int n) {
  if (n == 0) return;
  // A null source raises the same flag as a lack of room, so one overflow test finds both.
  if (source == nullptr || !CanWrite(n)) {
    overflow_ = 1;
    return;
  }
  CopyBits(static_cast<const uint8_t*>(source), 0, data_, position_, n);
  Wrote(n);
}

void BitStream::WriteBits(uint32_t value, int n) {
  if (n < 0 || n > 32) {
    overflow_ = 1;
    return;
  }
  if (n == 0 || !CanWrite(n)) return;
  PutBits(value, n);
}

// The argument comes back even when the bit did not fit, so the result says nothing about
// overflow.
bool BitStream::WriteBool(bool bit) {
  if (CanWrite(1)) PutBits(bit ? 1u : 0u, 1);
  return bit;
}

void BitStream::WriteU32(uint32_t value) { WriteBits(value, 32); }

void BitStream::WriteRangedInt(int32_t value, int32_t min, int32_t max) {
  // The unsigned subtraction keeps spans wider than int32_t can hold correct. For -5 to 5 the span
  // is 10, so 4 bits, and 3 is sent as 8. The value must already lie in the range, because only
  // its low n bits go out.
  const int n = SignificantBits(static_cast<uint32_t>(max) - static_cast<uint32_t>(min));
  WriteBits(static_cast<uint32_t>(value) - static_cast<uint32_t>(min), n);
}

void BitStream::WriteCompactInt(int32_t value) {
  // Each offset maps the lowest value to 0 and the highest to all ones: -127 to 128 fills 0 to
  // 255, and -1023 to 1024 fills 0 to 2047. 300 goes out as 1323 in the 13-bit form.
  if (value >= -127 && value <= 128) {
    if (!CanWrite(9)) return;
    PutBits(1, 1);
    PutBits(static_cast<uint32_t>(value + 127), 8);
  } else if (value >= -1023 && value <= 1024) {
    if (!CanWrite(13)) return;
    PutBits(0x2, 2);  // 0, then 1
    PutBits(static_cast<uint32_t>(value + 1023), 11);
  } else {
    if (!CanWrite(34)) return;
    PutBits(0, 2);
    PutBits(static_cast<uint32_t>(value), 32);
  }
}

void BitStream::WriteQuantizedFloat(float value, int bits, float min, float max) {
  // Unlike WriteBits, a width of 0 is an error here.
  if (!ValidQuantBits(bits)) {
    overflow_ = 1;
    return;
  }
  if (!CanWrite(bits)) return;
  PutBits(bits == 32 ? FloatToBits(value) : QuantizeToInt(value, bits, min, max), bits);
}

void BitStream::WriteVector(const RQ::Vector3& v) {
  // Room for all three floats is tested at once, so a vector is never left half written.
  if (!CanWrite(96)) return;
  PutBits(FloatToBits(v.x), 32);
  PutBits(FloatToBits(v.y), 32);
  PutBits(FloatToBits(v.z), 32);
}

void BitStream::WriteQuantizedVector(const RQ::Vector3& v, int bits, float min, float max) {
  const int each[3] = {bits, bits, bits};
  WriteQuantizedVector(v, each, RQ::Vector3(min, min, min), RQ::Vector3(max, max, max));
}

void BitStream::WriteQuantizedVector(const RQ::Vector3& v, const int bits[3],
                                     const RQ::Vector3& min, const RQ::Vector3& max) {
  if (!ValidQuantBits(bits[0]) || !ValidQuantBits(bits[1]) || !ValidQuantBits(bits[2])) {
    overflow_ = 1;
    return;
  }
  // The calls below test their own widths again, but only this sum makes the three axes go in
  // together or not at all.
  if (!CanWrite(bits[0] + bits[1] + bits[2])) return;
  WriteQuantizedFloat(v.x, bits[0], min.x, max.x);
  WriteQuantizedFloat(v.y, bits[1], min.y, max.y);
  WriteQuantizedFloat(v.z, bits[2], min.z, max.z);
}

void BitStream::WriteDirection(const RQ::Vector3& dir, int bits) {
  // An odd count loses a bit: 15 gives two angles of 7 bits. ReadDirection divides the same way
  // and has to stay in step.
  const int half = bits / 2;
  if (!ValidQuantBits(half)) {
    overflow_ = 1;
    return;
  }
  if (!CanWrite(2 * half)) return;
  float yaw = RQ::Heading(dir.x, dir.z);
  // Heading negates its first argument, so the minus in front turns the result back into a rise
  // that is positive for upward directions.
  float pitch = -RQ::Heading(dir.y, RQ::Sqrt(dir.x * dir.x + dir.z * dir.z));
  // A NaN component would keep the wrapping loops below going for ever.
  if (std::isnan(yaw)) yaw = 0.0f;
  if (std::isnan(pitch)) pitch = 0.0f;
  while (yaw < 0.0f) yaw += kDirTurn;
  while (yaw > kDirTurn) yaw -= kDirTurn;
  while (pitch < 0.0f) pitch += kDirTurn;
  while (pitch > kDirTurn) pitch -= kDirTurn;
  // The loops brought pitch into 0 to one turn, so downward angles now sit near the top. A pitch
  // of -0.5 became 5.78308 and returns to -0.5 here.
  if (pitch > kDirHalfTurn) pitch -= kDirTurn;
  // The constant is slightly below a true quarter turn, so a vector straight up or down needs the
  // clamp.
  pitch = std::max(-kDirQuarterTurn, std::min(pitch, kDirQuarterTurn));
  WriteQuantizedFloat(yaw, half, 0.0f, kDirTurn);
  WriteQuantizedFloat(pitch, half, -kDirQuarterTurn, kDirQuarterTurn);
}

void BitStream::WriteString(const char* text) {
  const size_t length = text == nullptr ? 0 : std::min<size_t>(std::strlen(text), 255);
  const int n = static_cast<int>(length);
  // Length and text are tested together, so a length never goes out without its characters.
  if (!CanWrite(8 + 8 * n)) return;
  PutBits(static_cast<uint32_t>(n), 8);
  if (n > 0) {
    CopyBits(reinterpret_cast<const uint8_t*>(text), 0, data_, position_, 8 * n);
    Wrote(8 * n);
  }
}

void BitStream::WriteWideString(const char16_t* text) {
  int n = 0;
  if (text != nullptr) {
    while (n < 255 && text[n] != 0) ++n;
  }
  // The count stops at 255 units or the terminator, so the length fits its 8 bits.
  if (!CanWrite(8 + 16 * n)) return;
  PutBits(static_cast<uint32_t>(n), 8);
  for (int i = 0; i < n; ++i) PutBits(text[i], 16);
}

void BitStream::WriteBlock(const uint32_t words[kBlockWords]) {
  // If room runs out midway, the words that fitted stay in the stream, and the overflow flag tells
  // the caller to take them back with Truncate.
  for (int i = 0; i < kBlockWords; ++i) WriteBits(words[i], 32);
}

void BitStream::WriteNetId(uint32_t id) {
  if (!CanWrite(kNetIdOwnerBits + kNetIdSerialBits)) return;
  // 0xFF000123 goes out as owner 63 and serial 0x123. Serial bits above the ninth are dropped, so
  // only serials below 512 survive the round trip.
  const uint32_t owner = id >> 24;
  PutBits(owner == kOwnerNobody ? kOwnerNobodyOnWire : owner, kNetIdOwnerBits);
  PutBits(id & 0xFFFFFFu, kNetIdSerialBits);
}

// --- reading ---------------------------------------------------------------------------------

bool BitStream::CanRead(int n) {
  // The cursor stays put on failure, and the flag remains until ClearReadError, Reset or
  // LoadPacket.
  if (n < 0 || position_ + n > dataEndBit_) {
    readError_ = true;
    return false;
  }
  return true;
}

// Needs a successful CanRead for n bits first. Seven bits of offset plus 32 of value exceed a
// 32-bit word, hence the 64-bit load.
uint32_t BitStream::GetBits(int n) {
  uint64_t word;
  std::memcpy(&word, data_ + (position_ >> 3), sizeof word);
  const uint32_t v = static_cast<uint32_t>(word >> (position_ & 7)) & LowMask(n);
  position_ += n;
  return v;
}

uint32_t BitStream::ReadBits(int n) {
  // A width below 1 is not an error, which lets a ranged int with equal bounds read as zero bits.
  if (n < 1) return 0;
  if (n > 32) {
    readError_ = true;
    return 0;
  }
  if (!CanRead(n)) return 0;
  return GetBits(n);
}

bool BitStream::ReadBits(uint32_t& out, int n) {
  // The old flag is set aside so that the result speaks for this read alone, then merged back so
  // that an earlier failure is not lost.
  const bool error = readError_;
  readError_ = false;
  out = ReadBits(n);
  const bool ok = !readError_;
  readError_ = readError_ || error;
  return ok;
}

bool BitStream::ReadBits(uint16_t& out, int n) {
  uint32_t v = 0;
  // A width too large for the output is refused before anything is consumed; the comma expression
  // sets the flag and yields false.
  const bool ok = n <= 16 ? ReadBits(v, n) : (readError_ = true, false);
  out = static_cast<uint16_t>(v);
  return ok;
}

bool BitStream::ReadBits(uint8_t& out, int n) {
  uint32_t v = 0;
  const bool ok = n <= 8 ? ReadBits(v, n) : (readError_ = true, false);
  out = static_cast<uint8_t>(v);
  return ok;
}

bool BitStream::ReadSignedBits(int32_t& out, int n) {
  uint32_t v = 0;
  out = 0;
  if (n > 32) {
    readError_ = true;
    return false;
  }
  if (!ReadBits(v, n)) return false;
  // Copies the sign bit into the bits above the field: 1101 in 4 bits becomes 0xFFFFFFFD, which is
  // -3. At 32 bits there is nothing above to fill.
  if (n >= 1 && n < 32 && (v & (1u << (n - 1))) != 0) v |= ~LowMask(n);
  out = static_cast<int32_t>(v);
  return true;
}

bool BitStream::ReadSignedBits(int16_t& out, int n) {
  int32_t v = 0;
  const bool ok = n <= 16 ? ReadSignedBits(v, n) : (readError_ = true, false);
  out = static_cast<int16_t>(v);
  return ok;
}

bool BitStream::ReadSignedBits(int8_t& out, int n) {
  int32_t v = 0;
  const bool ok = n <= 8 ? ReadSignedBits(v, n) : (readError_ = true, false);
  out = static_cast<int8_t>(v);
  return ok;
}

bool BitStream::ReadBool() {
  if (!CanRead(1)) return false;
  return GetBits(1) != 0;
}

bool BitStream::ReadBool(bool& out) {
  if (!CanRead(1)) {
    out = false;
    return false;
  }
  out = GetBits(1) != 0;
  return true;
}

uint32_t BitStream::ReadU32() { return ReadBits(32); }

bool BitStream::ReadRangedInt(int32_t& out, int32_t min, int32_t max) {
  out = min;
  const uint32_t span = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
  uint32_t v = 0;
  if (!ReadBits(v, SignificantBits(span))) return false;
  // The width can hold more than the range does: a span of 10 takes 4 bits, so 11 to 15 are
  // refused here. Those bits stay consumed.
  if (v > span) {
    readError_ = true;
    return false;
  }
  out = static_cast<int32_t>(static_cast<uint32_t>(min) + v);
  return true;
}

bool BitStream::ReadCompactInt(int32_t& out) {
  out = 0;
  // The prefix bits are consumed before the width is known, so a cut value has to return the
  // cursor to this point.
  const int start = position_;
  if (!CanRead(1)) return false;
  if (GetBits(1) != 0) {
    if (!CanRead(8)) {
      position_ = start;
      return false;
    }
    out = static_cast<int32_t>(GetBits(8)) - 127;
    return true;
  }
  if (!CanRead(1)) {
    position_ = start;
    return false;
  }
  const int n = GetBits(1) != 0 ? 11 : 32;
  if (!CanRead(n)) {
    position_ = start;
    return false;
  }
  const uint32_t v = GetBits(n);
  out = n == 11 ? static_cast<int32_t>(v) - 1023 : static_cast<int32_t>(v);
  return true;
}

bool BitStream::ReadQuantizedFloat(float& out, int bits, float min, float max) {
  out = 0.0f;
  if (!ValidQuantBits(bits)) {
    readError_ = true;
    return false;
  }
  if (!CanRead(bits)) return false;
  const uint32_t q = GetBits(bits);
  out = bits == 32 ? BitsToFloat(q) : DequantizeInt(q, bits, min, max);
  return true;
}

bool BitStream::ReadVector(RQ::Vector3& out) {
  out = RQ::Vector3();
  if (!CanRead(96)) return false;
  out.x = BitsToFloat(GetBits(32));
  out.y = BitsToFloat(GetBits(32));
  out.z = BitsToFloat(GetBits(32));
  return true;
}

bool BitStream::ReadQuantizedVector(RQ::Vector3& out, int bits, float min, float max) {
  const int each[3] = {bits, bits, bits};
  return ReadQuantizedVector(out, each, RQ::Vector3(min, min, min), RQ::Vector3(max, max, max));
}

bool BitStream::ReadQuantizedVector(RQ::Vector3& out, const int bits[3], const RQ::Vector3& min,
                                    const RQ::Vector3& max) {
  out = RQ::Vector3();
  if (!ValidQuantBits(bits[0]) || !ValidQuantBits(bits[1]) || !ValidQuantBits(bits[2])) {
    readError_ = true;
    return false;
  }
  // This test covers all three axes, so the results of the reads below need no check.
  if (!CanRead(bits[0] + bits[1] + bits[2])) return false;
  ReadQuantizedFloat(out.x, bits[0], min.x, max.x);
  ReadQuantizedFloat(out.y, bits[1], min.y, max.y);
  ReadQuantizedFloat(out.z, bits[2], min.z, max.z);
  return true;
}

bool BitStream::ReadDirection(RQ::Vector3& out, int bits) {
  out = RQ::Vector3();
  const int half = bits / 2;
  if (!ValidQuantBits(half)) {
    readError_ = true;
    return false;
  }
  if (!CanRead(2 * half)) return false;
  float yaw = 0.0f;
  float pitch = 0.0f;
  ReadQuantizedFloat(yaw, half, 0.0f, kDirTurn);
  ReadQuantizedFloat(pitch, half, -kDirQuarterTurn, kDirQuarterTurn);
  // What the stored angles mean: yaw is RQ::Heading (x, z) = atan2(-x, z), the turn from +z
  // towards -x, and pitch is atan2(y, |(x, z)|), the rise above the x-z plane. The vector they
  // name is (-sin yaw cos pitch, sin pitch, cos yaw cos pitch), the direction the writer was
  // given; other signs would answer a mirror of it, on this side and on every peer's.
  const float cosPitch = RQ::Cos(pitch);
  out.x = -RQ::Sin(yaw) * cosPitch;
  out.y = RQ::Sin(pitch);
  out.z = RQ::Cos(yaw) * cosPitch;
  return true;
}

bool BitStream::ReadString(char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (!CanRead(8)) return false;
  const int n = static_cast<int>(GetBits(8));
  if (!CanRead(8 * n)) {
    // Gives back the length byte, so that the failed read consumes nothing.
    position_ -= 8;
    return false;
  }
  const int copied = (buffer == nullptr || size < 1) ? 0 : std::min(n, size - 1);
  if (copied > 0) CopyBits(data_, position_, reinterpret_cast<uint8_t*>(buffer), 0, 8 * copied);
  if (buffer != nullptr && size > 0) buffer[copied] = 0;
  // CopyBits does not move the cursor, and the step is the sent length, not the copied one. Ten
  // bytes read into a buffer of 8 store 7 and a terminator but move on 80 bits, to the next field.
  position_ += 8 * n;
  return true;
}

bool BitStream::ReadWideString(char16_t* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  if (!CanRead(8)) return false;
  const int n = static_cast<int>(GetBits(8));
  if (!CanRead(16 * n)) {
    position_ -= 8;
    return false;
  }
  const int copied = (buffer == nullptr || size < 1) ? 0 : std::min(n, size - 1);
  // Every unit is read, even those that do not fit the buffer, because GetBits is what moves the
  // cursor past the text.
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<char16_t>(GetBits(16));
    if (i < copied) buffer[i] = c;
  }
  if (buffer != nullptr && size > 0) buffer[copied] = 0;
  return true;
}

bool BitStream::ReadBlock(uint32_t words[kBlockWords]) {
  // All 512 bits are tested first, so a cut block comes back as zeros and not partly filled.
  if (!CanRead(32 * kBlockWords)) {
    std::fill(words, words + kBlockWords, 0u);
    return false;
  }
  for (int i = 0; i < kBlockWords; ++i) words[i] = GetBits(32);
  return true;
}

bool BitStream::ReadNetId(uint32_t& out) {
  out = 0;
  if (!CanRead(kNetIdOwnerBits + kNetIdSerialBits)) return false;
  // Owner first, as WriteNetId put it; the serial then fills the low 9 bits, and bits 9 to 23 of
  // the id are 0.
  uint32_t owner = GetBits(kNetIdOwnerBits);
  if (owner == kOwnerNobodyOnWire) owner = kOwnerNobody;
  out = (owner << 24) | GetBits(kNetIdSerialBits);
  return true;
}
