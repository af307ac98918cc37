/*
 * Checks the memory copy, clear and fill routines byte by byte, and the choice of routine from the
 * processor flags. The range test surrounds each target with guard bytes, so a store outside the
 * range shows as well as a missing one.
 */
#include "platform/mem_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Differs from 0 and 0x77, the values that clear and fill write, so their stray stores are
// visible.
constexpr uint8_t kGuard = 0xEE;

// Each operation writes exactly [offset, offset + bytes) of a guarded buffer.
TEST(MemOpsTest, OperationsWriteExactlyTheirRangeAtEveryAlignment) {
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 31, 32, 33, 37, 64, 100, 1000};
  std::vector<uint8_t> source(1100);
  // The bytes repeat after 256, so a copy displaced by less than that does not match.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  // Eight offsets cover each position within an 8-byte word. The source starts at 3, so the two
  // sides are aligned differently except at offset 3.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t bytes : sizes) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " bytes " << bytes);
      std::vector<uint8_t> copy(1100 + 16, kGuard);
      std::vector<uint8_t> cleared(1100 + 16, kGuard);
      std::vector<uint8_t> filled(1100 + 16, kGuard);
      MEM_copy(copy.data() + offset, source.data() + 3, bytes);
      MEM_clear(cleared.data() + offset, bytes);
      MEM_fill(filled.data() + offset, 0x77777777u, bytes);
      for (std::size_t i = 0; i < copy.size(); ++i) {
        const bool inside = i >= offset && i < offset + bytes;
        ASSERT_EQ(copy[i], inside ? source[i - offset + 3] : kGuard) << i;
        ASSERT_EQ(cleared[i], inside ? 0 : kGuard) << i;
        ASSERT_EQ(filled[i], inside ? 0x77 : kGuard) << i;
      }
    }
  }
}

TEST(MemOpsTest, FillOfAWordPatternFollowsMemoryOrder) {
  // Bytes 11 22 33 44 in memory. From an address one past a word boundary: one byte, then a
  // 2-byte store, then whole words, then 2 bytes of the value's low end.
  alignas(16) uint8_t buffer[24];
  std::memset(buffer, 0, sizeof buffer);
  // Nine bytes go out as 1 + 2 + 4 + 2. Each store starts again at the value's low end, so the
  // pattern does not run on from one store to the next.
  MEM_fill(buffer + 1, 0x44332211u, 9);
  const uint8_t expected[] = {0, 0x11, 0x11, 0x22, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

  std::memset(buffer, 0, sizeof buffer);
  // From a word boundary seven bytes go out as 4 + 2 + 1, and the last byte is 11 again, not 33.
  MEM_fill(buffer + 4, 0x44332211u, 7);
  const uint8_t aligned[] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x11, 0};
  EXPECT_EQ(std::memcmp(buffer, aligned, sizeof aligned), 0);
}

struct VariantCase {
  int sse, nonTemporal, mmx;
  MemVariant clear, fill, copy;
};

TEST(MemOpsTest, VariantFollowsTheProcessorFlags) {
  using V = MemVariant;
  // With SSE and non-temporal stores both present, clear prefers SSE while fill and copy prefer
  // the non-temporal routine. Without either, MMX is next and plain 4-byte code last.
  const VariantCase cases[] = {
      {1, 1, 1, V::kSseNonTemporal16, V::kNonTemporal8, V::kNonTemporal8},
      {1, 0, 1, V::kSseNonTemporal16, V::kSseNonTemporal16, V::kSseUnaligned16},
      {0, 1, 1, V::kNonTemporal8, V::kNonTemporal8, V::kNonTemporal8},
      {0, 0, 1, V::kMmx8, V::kMmx8, V::kMmx8},
      {0, 0, 0, V::kPlain4, V::kPlain4, V::kPlain4},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "sse " << c.sse << " movnt " << c.nonTemporal << " mmx "
                                    << c.mmx);
    CpuDetection flags{};
    flags.sse = c.sse;
    flags.nonTemporalStores = c.nonTemporal;
    flags.mmx = c.mmx;
    EXPECT_EQ(SelectClearVariant(flags), c.clear);
    EXPECT_EQ(SelectFillVariant(flags), c.fill);
    EXPECT_EQ(SelectCopyVariant(flags), c.copy);
  }
}

}  // namespace
