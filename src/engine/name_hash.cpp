/*
 * Computes CRC-32 values of text and buffers. Text goes a byte at a time through a fold function
 * chosen by the caller; buffers go through look-up tables in blocks of 16, or through carry-less
 * multiplication for the bulk of longer input when the processor supports it. Both buffer routes
 * advance the same uninverted register, so folding can hand its tail to the tables. The register
 * is inverted once on entry and once on exit, which lets a finished value be passed as previous to
 * continue over more data. CRC32_msb stands apart, with its own bit order and table.
 */
#include "engine/name_hash.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define AGFX_CRC32_FOLDING 1
#endif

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
      // Advances the entry of the table before by one zero byte, which is what one more byte
      // following in the block amounts to.
      tables[k][i] = (previous >> 8) ^ kCrc32Table[previous & 0xFF];
    }
  }
  return tables;
}
constexpr SliceTables kSliceTables = MakeSliceTables();


// The word's lowest byte comes first in memory and has the most bytes after it, so it takes the
// highest table. `table` must be from 3 to 15.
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
  // Null and empty text leave the running value as it was. The length is unknown until the
  // terminator, so this path does not work in blocks.
  if (text == nullptr || *text == '\0') return previous;
  uint32_t crc = ~previous;
  for (const char* p = text; *p != '\0'; ++p) crc = Crc32Step(crc, fold(static_cast<uint8_t>(*p)));
  return ~crc;
}

// The register (not inverted) over the bytes, by the tables.
uint32_t Crc32TableRegister(const uint8_t* bytes, std::size_t length, uint32_t crc) {
  for (; length >= kSlices; length -= kSlices, bytes += kSlices) {
    // The register overlaps only the first four bytes of a block, so it is added to the first word
    // alone. A length of 37 takes two blocks here and five single steps below.
    crc = SliceWord(ReadLittleEndian32(bytes) ^ crc, 15) ^ SliceWord(ReadLittleEndian32(bytes + 4), 11) ^
          SliceWord(ReadLittleEndian32(bytes + 8), 7) ^ SliceWord(ReadLittleEndian32(bytes + 12), 3);
  }
  for (; length > 0; --length) crc = Crc32Step(crc, *bytes++);
  return crc;
}

#if defined(AGFX_CRC32_FOLDING)
// Below this the tables are as fast: the folding's set-up and reduction cost about 64 bytes.
constexpr std::size_t kFoldingMinimum = 64;

// One lane's 128 bits carried forward by the constants' distance, and the next 16 bytes added.
__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i lane, __m128i constants,
                                                            __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// Carry-less multiply folding in the bit-reflected domain: four 128-bit lanes folded 64 bytes
// at a time by x^(512+-32) mod P, then into one lane, then 16 bytes at a time, then a Barrett
// reduction to 32 bits. `length` is at least 64 and a multiple of 16.
__attribute__((target("sse2,pclmul"))) uint32_t Crc32FoldRegister(const uint8_t* bytes,
                                                                   std::size_t length,
                                                                   uint32_t crc) {
  alignas(16) static const uint64_t kFold64[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t kFold16[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t kFold64To32[2] = {0x0163cd6124, 0};
  alignas(16) static const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};
  const auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  // The incoming register is added to the first four message bytes, as in the table version.
  __m128i x1 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(bytes + 16);
  __m128i x3 = load(bytes + 32);
  __m128i x4 = load(bytes + 48);
  bytes += 64;
  length -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  for (; length >= 64; length -= 64, bytes += 64) {
    x1 = Fold(x1, k, load(bytes));
    x2 = Fold(x2, k, load(bytes + 16));
    x3 = Fold(x3, k, load(bytes + 32));
    x4 = Fold(x4, k, load(bytes + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  // The lanes are 16 bytes apart, so they must be merged in message order, each fold moving x1 on
  // by one lane.
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; length >= 16; length -= 16, bytes += 16) x1 = Fold(x1, k, load(bytes));

  // 128 bits to 64, then to 32 plus the remainder's 32.
  const __m128i lowWords = _mm_setr_epi32(~0, 0, ~0, 0);
  // k must still hold kFold16 here: 0x10 multiplies the low half of x1 by the upper constant, and
  // the product is added to the high half.
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64To32));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, lowWords), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  // The first product, with the upper constant, estimates the quotient; the second multiplies it
  // by the polynomial in the lower one. Adding that leaves the remainder in bits 32 to 63, hence
  // the final shift by 4 bytes.
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, lowWords), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, lowWords), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

// Must be true before Crc32FoldRegister is called, since its instructions fault on a processor
// without them. The answer is found once and kept.
bool ProcessorFolds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return folds;
}
#endif

uint32_t Crc32Bytes(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t crc = ~previous;
#if defined(AGFX_CRC32_FOLDING)
  if (length >= kFoldingMinimum && ProcessorFolds()) {
    // Rounds down to a multiple of 16, as the folding requires: of 100 bytes, 96 are folded and 4
    // go to the tables.
    const std::size_t folded = length & ~std::size_t{15};
    crc = Crc32FoldRegister(bytes, folded, crc);
    bytes += folded;
    length -= folded;
  }
#endif
  return ~Crc32TableRegister(bytes, length, crc);
}

}  // namespace

uint32_t Crc32String(const char* text) { return Crc32Text(text, 0, KeepByte); }

uint32_t Crc32StringUpper(const char* text) { return Crc32Text(text, 0, FoldLowerCase); }

uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t previous) {
  return Crc32Bytes(buffer, length, previous);
}

uint32_t Crc32UpdateByTables(const void* buffer, std::size_t length, uint32_t previous) {
  if (buffer == nullptr || length == 0) return previous;
  return ~Crc32TableRegister(static_cast<const uint8_t*>(buffer), length, ~previous);
}

// Answers false, with `out` untouched, when folding is unavailable. Input under 64 bytes still
// answers true, though the tables do all its work.
bool Crc32UpdateByFolding(const void* buffer, std::size_t length, uint32_t previous,
                          uint32_t* out) {
#if defined(AGFX_CRC32_FOLDING)
  if (!ProcessorFolds()) return false;
  if (buffer == nullptr || length == 0) {
    *out = previous;
    return true;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t crc = ~previous;
  if (length >= kFoldingMinimum) {
    const std::size_t folded = length & ~std::size_t{15};
    crc = Crc32FoldRegister(bytes, folded, crc);
    bytes += folded;
    length -= folded;
  }
  *out = ~Crc32TableRegister(bytes, length, crc);
  return true;
#else
  (void)buffer;
  (void)length;
  (void)previous;
  (void)out;
  return false;
#endif
}

uint32_t CRC32_msb(const void* buffer, std::size_t length) {
  if (buffer == nullptr || length < 4) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // The first four bytes seed the register. Each later byte enters at the low end while the byte
  // leaving at the top picks the table entry. Exactly four bytes come back as their big-endian
  // value, since the two inversions cancel.
  uint32_t crc = ~ReadBigEndian32(bytes);
  for (std::size_t i = 4; i < length; ++i)
    crc = ((crc << 8) | bytes[i]) ^ kCrc32MsbTable[crc >> 24];
  return ~crc;
}

namespace RQ {

// Hashing a name in pieces, each call given the result of the last, equals hashing the joined
// text. Caseless names use MaskCaseBit here but FoldLowerCase in Crc32StringUpper, so compare only
// hashes made by the same route.
uint32_t HashName(const char* text, uint32_t previous, int caseSensitive) {
  return caseSensitive != 0 ? Crc32Text(text, previous, KeepByte)
                            : Crc32Text(text, previous, MaskCaseBit);
}

uint32_t Crc32Buffer(const void* buffer, std::ptrdiff_t length, uint32_t previous) {
  // Stops negative lengths before the cast, which would turn -1 into the largest size_t.
  if (length < 1) return previous;
  return ::Crc32Bytes(buffer, static_cast<std::size_t>(length), previous);
}

}  // namespace RQ
