// Rounding to a power-of-two alignment; sizes read from 32-bit fields must not wrap.

#include "platform/align.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Align, RoundsUpToTheAlignmentWithoutWrappingA32BitSize) {
  const struct {
    uint64_t value;
    uint64_t alignment;
    uint64_t aligned;
  } cases[] = {
      {0, 4, 0}, {1, 4, 4}, {4, 4, 4}, {5, 16, 16}, {2047, 2048, 2048}, {7, 1, 7},
      // A stored 32-bit size near the top rounds past 32 bits instead of to 0.
      {0xFFFFFFFEu, 4, 0x100000000ull}, {0xFFFFF801u, 2048, 0x100000000ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlignUp(c.value, c.alignment), c.aligned) << c.value << " to " << c.alignment;
  }
  EXPECT_TRUE(IsPowerOfTwo(1));
  EXPECT_TRUE(IsPowerOfTwo(uint64_t{1} << 63));
  EXPECT_FALSE(IsPowerOfTwo(0));
  EXPECT_FALSE(IsPowerOfTwo(12));
}

}  // namespace
