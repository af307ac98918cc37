#include "engine/name_hash.h"

#include <array>

#include "engine/crc_tables.h"
#include "platform/byte_fields.h"

namespace {

constexpr auto kCrc32Table = MakeRightShiftCrcTable<uint32_t>(0xEDB88320u);

// Slicing by 16: table k advances a byte that still has k bytes after it in the block, so
// 16 bytes take 16 independent look-ups instead of a chain of 16 dependent ones.
constexpr int kSlices = 16;
using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;
constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  tables[0] = kCrc32Table;
  for (int k = 1; k < kSlices; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ kCrc32Table[previous & 0xFF];
    }
  }
  return tables;
}
constexpr SliceTables kSliceTables = MakeSliceTables();


inline uint32_t SliceWord(uint32_t word, int table) {
  return kSliceTables[table][word & 0xFF] ^ kSliceTables[table - 1][(word >> 8) & 0xFF] ^
         kSliceTables[table - 2][(word >> 16) & 0xFF] ^ kSliceTables[table - 3][word >> 24];
}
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
  for (; length >= kSlices; length -= kSlices, bytes += kSlices) {
    crc = SliceWord(ReadLittleEndian32(bytes) ^ crc, 15) ^ SliceWord(ReadLittleEndian32(bytes + 4), 11) ^
          SliceWord(ReadLittleEndian32(bytes + 8), 7) ^ SliceWord(ReadLittleEndian32(bytes + 12), 3);
  }
  for (; length > 0; --length) crc = Crc32Step(crc, *bytes++);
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
  uint32_t crc = ~ReadBigEndian32(bytes);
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
