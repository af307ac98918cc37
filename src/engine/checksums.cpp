/*
 * Computes table-driven 16-bit CRCs and Adler-32 over strings and buffers. A public function picks
 * a kernel, a byte fold and a start value, then goes through OverText or OverBuffer, which deal
 * with null input before the kernel runs. The kernels keep no state between calls, so a long
 * buffer is checksummed in pieces by passing the last result back as `previous`. The tables are
 * built at compile time and are only read.
 */
#include "engine/checksums.h"

#include <cstring>

#include "engine/crc_tables.h"

namespace {

constexpr auto kArcTable = MakeRightShiftCrcTable<uint16_t>(0xA001);
constexpr auto kRight1021Table = MakeRightShiftCrcTable<uint16_t>(0x1021);
constexpr auto kCcittTable = MakeMsbFirstCrcTable<uint16_t>(0x1021);

using Fold = uint8_t (*)(uint8_t);
// One checksum over bytes, continued from `start`, each byte folded first.
using Kernel = uint32_t (*)(const uint8_t* bytes, std::size_t length, uint32_t start, Fold fold);

// The table is a template argument, so both right-shift CRCs share this loop and still fit the
// plain Kernel signature.
template <const std::array<uint16_t, 256>& kTable>
uint32_t RightShiftCrc(const uint8_t* bytes, std::size_t length, uint32_t crc, Fold fold) {
  // Without the mask, bits above 15 in a caller's start value would be shifted down into the
  // result.
  crc &= 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(crc & 0xFF) ^ fold(bytes[i])];
  return crc;
}

uint32_t CcittCrc(const uint8_t* bytes, std::size_t length, uint32_t crc, Fold fold) {
  crc &= 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    // The register's top byte, xored with the input, picks the entry: from 0xFFFF, byte 0x41 uses
    // entry 0xBE. The shift pushes that top byte past bit 15, and the outer mask removes it.
    crc = ((crc << 8) ^ kCcittTable[((crc >> 8) ^ fold(bytes[i])) & 0xFF]) & 0xFFFF;
  }
  return crc;
}

uint32_t Adler32(const uint8_t* bytes, std::size_t length, uint32_t previous, Fold fold) {
  constexpr uint32_t kModulus = 65521;
  // The largest run whose sums cannot overflow 32 bits before they are reduced.
  constexpr std::size_t kRun = 5552;
  // The low half is the running byte sum and the high half the sum of those sums. From 1, the
  // single byte 0x61 gives a = 98 and b = 98, so 0x00620062.
  uint32_t a = previous & 0xFFFF;
  uint32_t b = previous >> 16;
  while (length > 0) {
    std::size_t run = length < kRun ? length : kRun;
    length -= run;
    for (; run > 0; --run) {
      a += fold(*bytes++);
      b += a;
    }
    // Reducing once per run instead of once per byte saves divisions, and the next run starts with
    // both sums below the modulus.
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

constexpr Kernel kArc = RightShiftCrc<kArcTable>;
constexpr Kernel kRight1021 = RightShiftCrc<kRight1021Table>;

// A string form starts at the checksum's own start value, which is also its value for a null
// or empty text.
uint32_t OverText(Kernel kernel, const char* text, uint32_t start, Fold fold) {
  if (text == nullptr) return start;
  return kernel(reinterpret_cast<const uint8_t*>(text), std::strlen(text), start, fold);
}

uint32_t OverBuffer(Kernel kernel, const void* buffer, std::size_t length, uint32_t previous) {
  // Returning early keeps all 32 bits of `previous`; the CRC kernels would cut it to 16 even for
  // length 0.
  if (buffer == nullptr || length == 0) return previous;
  return kernel(static_cast<const uint8_t*>(buffer), length, previous, KeepByte);
}

}  // namespace

uint32_t CRC16_update(const void* buffer, std::size_t length, uint32_t previous) {
  return OverBuffer(kArc, buffer, length, previous);
}
uint32_t Crc16ArcString(const char* text) { return OverText(kArc, text, 0, KeepByte); }
uint32_t Crc16ArcStringUpper(const char* text) { return OverText(kArc, text, 0, FoldLowerCase); }

uint32_t Crc16CcittString(const char* text) { return OverText(CcittCrc, text, 0xFFFF, KeepByte); }
uint32_t Crc16CcittStringUpper(const char* text) {
  return OverText(CcittCrc, text, 0xFFFF, FoldLowerCase);
}
uint32_t Crc16CcittBuffer(const void* buffer, std::size_t length, uint32_t previous) {
  return OverBuffer(CcittCrc, buffer, length, previous);
}

uint32_t Crc16Right1021String(const char* text) { return OverText(kRight1021, text, 0, KeepByte); }
uint32_t Crc16Right1021StringUpper(const char* text) {
  return OverText(kRight1021, text, 0, FoldLowerCase);
}
uint32_t Crc16Right1021Buffer(const void* buffer, std::size_t length, uint32_t previous) {
  return OverBuffer(kRight1021, buffer, length, previous);
}

uint32_t Adler32String(const char* text) { return OverText(Adler32, text, 1, KeepByte); }
uint32_t Adler32StringUpper(const char* text) { return OverText(Adler32, text, 1, FoldLowerCase); }
uint32_t Adler32Buffer(const void* buffer, std::size_t length, uint32_t previous) {
  return OverBuffer(Adler32, buffer, length, previous);
}
