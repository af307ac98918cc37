#include "engine/checksums.h"

#include <array>
#include <cstring>

namespace {

using Crc16Table = std::array<uint16_t, 256>;

constexpr Crc16Table MakeRightShiftTable(uint16_t polynomial) {
  Crc16Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ polynomial : r >> 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}

constexpr Crc16Table MakeMsbFirstTable(uint16_t polynomial) {
  Crc16Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 8;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ polynomial : r << 1;
    table[i] = static_cast<uint16_t>(r);
  }
  return table;
}

constexpr Crc16Table kArcTable = MakeRightShiftTable(0xA001);
constexpr Crc16Table kRight1021Table = MakeRightShiftTable(0x1021);
constexpr Crc16Table kCcittTable = MakeMsbFirstTable(0x1021);

inline uint8_t FoldLowerCase(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - ('a' - 'A')) : byte;
}
inline uint8_t Unchanged(uint8_t byte) { return byte; }

uint32_t RightShiftCrc(const Crc16Table& table, const uint8_t* bytes, std::size_t length,
                       uint32_t crc, uint8_t (*fold)(uint8_t)) {
  crc &= 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc & 0xFF) ^ fold(bytes[i])];
  return crc;
}

uint32_t CcittCrc(const uint8_t* bytes, std::size_t length, uint32_t crc,
                  uint8_t (*fold)(uint8_t)) {
  crc &= 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = ((crc << 8) ^ kCcittTable[((crc >> 8) ^ fold(bytes[i])) & 0xFF]) & 0xFFFF;
  }
  return crc;
}

uint32_t Adler32(const uint8_t* bytes, std::size_t length, uint32_t previous,
                 uint8_t (*fold)(uint8_t)) {
  constexpr uint32_t kModulus = 65521;
  // The largest run whose sums cannot overflow 32 bits before they are reduced.
  constexpr std::size_t kRun = 5552;
  uint32_t a = previous & 0xFFFF;
  uint32_t b = previous >> 16;
  while (length > 0) {
    std::size_t run = length < kRun ? length : kRun;
    length -= run;
    for (; run > 0; --run) {
      a += fold(*bytes++);
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  return (b << 16) | a;
}

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

uint32_t CRC16_update(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  return RightShiftCrc(kArcTable, static_cast<const uint8_t*>(buffer), length, previous, Unchanged);
}

uint32_t Crc16ArcString(const char* text) {
  if (IsEmpty(text)) return 0;
  return RightShiftCrc(kArcTable, Bytes(text), std::strlen(text), 0, Unchanged);
}

uint32_t Crc16ArcStringUpper(const char* text) {
  if (IsEmpty(text)) return 0;
  return RightShiftCrc(kArcTable, Bytes(text), std::strlen(text), 0, FoldLowerCase);
}

uint32_t Crc16CcittString(const char* text) {
  if (IsEmpty(text)) return 0xFFFF;
  return CcittCrc(Bytes(text), std::strlen(text), 0xFFFF, Unchanged);
}

uint32_t Crc16CcittStringUpper(const char* text) {
  if (IsEmpty(text)) return 0xFFFF;
  return CcittCrc(Bytes(text), std::strlen(text), 0xFFFF, FoldLowerCase);
}

uint32_t Crc16CcittBuffer(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  return CcittCrc(static_cast<const uint8_t*>(buffer), length, previous, Unchanged);
}

uint32_t Crc16Right1021String(const char* text) {
  if (IsEmpty(text)) return 0;
  return RightShiftCrc(kRight1021Table, Bytes(text), std::strlen(text), 0, Unchanged);
}

uint32_t Crc16Right1021StringUpper(const char* text) {
  if (IsEmpty(text)) return 0;
  return RightShiftCrc(kRight1021Table, Bytes(text), std::strlen(text), 0, FoldLowerCase);
}

uint32_t Crc16Right1021Buffer(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  return RightShiftCrc(kRight1021Table, static_cast<const uint8_t*>(buffer), length, previous,
                       Unchanged);
}

uint32_t Adler32String(const char* text) {
  if (IsEmpty(text)) return 1;
  return Adler32(Bytes(text), std::strlen(text), 1, Unchanged);
}

uint32_t Adler32StringUpper(const char* text) {
  if (IsEmpty(text)) return 1;
  return Adler32(Bytes(text), std::strlen(text), 1, FoldLowerCase);
}

uint32_t Adler32Buffer(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  return Adler32(static_cast<const uint8_t*>(buffer), length, previous, Unchanged);
}
