#pragma once

#include <cstddef>
#include <cstdint>

// Names travel through the program as 32-bit hashes; stored data depends on these exact values.
// All functions are pure and may be called from any thread.

// Standard CRC-32 (zlib, ISO HDLC) of a NUL-terminated text; 0 for null or empty.
uint32_t Crc32String(const char* text);
// As Crc32String after folding a-z to A-Z (other bytes unchanged).
uint32_t Crc32StringUpper(const char* text);
// The standard CRC-32 continued from `previous`; `previous` for a null buffer or length 0.
uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t previous);
// Crc32Update's two ways, so that each can be checked: the tables alone, which every processor
// runs; and carry-less multiply folding for 64 bytes and more (false, nothing written, on a
// processor without it). Crc32Update takes the second where the processor has it.
uint32_t Crc32UpdateByTables(const void* buffer, std::size_t length, uint32_t previous);
bool Crc32UpdateByFolding(const void* buffer, std::size_t length, uint32_t previous,
                          uint32_t* out);

// CRC-32 with the 0x04C11DB7 polynomial taken most significant bit first, message bytes entering
// at the bottom of the register (no zero bytes appended); 0 below 4 bytes. The disk cache's
// database checksum.
uint32_t CRC32_msb(const void* buffer, std::size_t length);

namespace RQ {

// CRC-32 of a text continued from `previous`. With `caseSensitive` 0 every byte is ANDed with
// 0xDF first, which also changes digits and punctuation, so these keys differ from
// Crc32StringUpper. `previous` for a null or empty text.
uint32_t HashName(const char* text, uint32_t previous, int caseSensitive);
// As Crc32Update; `previous` for a null buffer or a length below 1.
uint32_t Crc32Buffer(const void* buffer, std::ptrdiff_t length, uint32_t previous);

// The key of a name: HashName(text, 0, 1), equal to Crc32String of the text.
struct NameKey {
  explicit NameKey(const char* text) : value(HashName(text, 0, 1)) {}
  static NameKey FromString(const char* text) { return NameKey(text); }
  bool operator==(const NameKey& other) const { return value == other.value; }
  bool operator!=(const NameKey& other) const { return value != other.value; }
  uint32_t value;
};

// The engine's names for the same hashes; 0 for null or empty input.
inline uint32_t Crc32String(const char* text) { return HashName(text, 0, 1); }
inline uint32_t Crc32StringNoCase(const char* text) { return HashName(text, 0, 0); }
inline uint32_t Crc32Bytes(const void* bytes, std::ptrdiff_t length) {
  return Crc32Buffer(bytes, length, 0);
}
// The engine's debug output, silent in this program.
inline void DebugPrint(const char*, ...) {}

}  // namespace RQ
