#include "engine/name_hash.h"

#include "engine/crc_tables.h"

namespace {

constexpr auto kCrc32Table = MakeRightShiftCrcTable<uint32_t>(0xEDB88320u);
constexpr auto kCrc32MsbTable = MakeMsbFirstCrcTable<uint32_t>(0x04C11DB7u);

inline uint32_t Crc32Step(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFF];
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

uint32_t Crc32String(const char* text) { return Crc32Text(text, 0, KeepByte); }

uint32_t Crc32StringUpper(const char* text) { return Crc32Text(text, 0, FoldLowerCase); }

uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t previous) {
  return Crc32Bytes(buffer, length, previous);
}

uint32_t CRC32_msb(const void* buffer, std::size_t length) {
  if (buffer == nullptr || length < 4) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t crc = ~((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                   (uint32_t{bytes[2]} << 8) | bytes[3]);
  for (std::size_t i = 4; i < length; ++i)
    crc = ((crc << 8) | bytes[i]) ^ kCrc32MsbTable[crc >> 24];
  return ~crc;
}

namespace RQ {

uint32_t HashName(const char* text, uint32_t previous, int caseSensitive) {
  return caseSensitive != 0 ? Crc32Text(text, previous, KeepByte)
                            : Crc32Text(text, previous, MaskCaseBit);
}

uint32_t Crc32Buffer(const void* buffer, std::ptrdiff_t length, uint32_t previous) {
  if (length < 1) return previous;
  return ::Crc32Bytes(buffer, static_cast<std::size_t>(length), previous);
}

}  // namespace RQ
