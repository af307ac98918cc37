#include "engine/name_hash.h"

#include <array>

namespace {

using Crc32Table = std::array<uint32_t, 256>;

constexpr Crc32Table MakeReflectedTable(uint32_t polynomial) {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ polynomial : r >> 1;
    table[i] = r;
  }
  return table;
}

constexpr Crc32Table MakeMsbFirstTable(uint32_t polynomial) {
  Crc32Table table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ polynomial : r << 1;
    table[i] = r;
  }
  return table;
}

constexpr Crc32Table kCrc32Table = MakeReflectedTable(0xEDB88320u);
constexpr Crc32Table kCrc32MsbTable = MakeMsbFirstTable(0x04C11DB7u);

inline uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFF];
}

inline uint8_t FoldLowerCase(uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - ('a' - 'A')) : byte;
}

template <typename Fold>
uint32_t Crc32Text(const char* text, uint32_t previous, Fold fold) {
  if (text == nullptr || *text == '\0') return previous;
  uint32_t crc = ~previous;
  for (const char* p = text; *p != '\0'; ++p) crc = Crc32Step(crc, fold(static_cast<uint8_t>(*p)));
  return ~crc;
}

uint32_t Crc32Bytes(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t crc = ~previous;
  for (std::size_t i = 0; i < length; ++i) crc = Crc32Step(crc, bytes[i]);
  return ~crc;
}

}  // namespace

uint32_t Crc32String(const char* text) {
  return Crc32Text(text, 0, [](uint8_t b) { return b; });
}

uint32_t Crc32StringUpper(const char* text) { return Crc32Text(text, 0, FoldLowerCase); }

uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t previous) {
  return Crc32Bytes(buffer, length, previous);
}

uint32_t CRC32_msb(const void* buffer, std::size_t length) {
  if (buffer == nullptr || length < 4) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t crc = ~((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                   (uint32_t{bytes[2]} << 8) | bytes[3]);
  for (std::size_t i = 4; i < length; ++i) crc = ((crc << 8) | bytes[i]) ^ kCrc32MsbTable[crc >> 24];
  return ~crc;
}

namespace RQ {

uint32_t HashName(const char* text, uint32_t previous, int caseSensitive) {
  if (caseSensitive != 0) return Crc32Text(text, previous, [](uint8_t b) { return b; });
  return Crc32Text(text, previous, [](uint8_t b) { return static_cast<uint8_t>(b & 0xDF); });
}

uint32_t Crc32Buffer(const void* buffer, std::ptrdiff_t length, uint32_t previous) {
  if (length < 1) return previous;
  return Crc32Bytes(buffer, static_cast<std::size_t>(length), previous);
}

}  // namespace RQ
