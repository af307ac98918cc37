// Wrap-safe sequence order: the message sequences' 18 bits, the packets' 32, and every pair of
// a small width against the difference computed the long way.

#include "platform/sequence_order.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The one value of [-2^(bits-1), 2^(bits-1)) that is congruent to a - b modulo 2^bits.
int64_t CentredDifference(int64_t a, int64_t b, int bits) {
  const int64_t range = int64_t{1} << bits;
  int64_t d = (a - b) % range;
  if (d < 0) d += range;
  return d >= range / 2 ? d - range : d;
}

TEST(SequenceOrder, EveryPairOfFourBitSequencesAndTheirHighBits) {
  for (uint32_t a = 0; a < 16; ++a) {
    for (uint32_t b = 0; b < 16; ++b) {
      const int64_t expected = CentredDifference(a, b, 4);
      // Bits above the sequence's width are not part of it.
      EXPECT_EQ(SequenceDiff<4>(a, b), expected) << a << " - " << b;
      EXPECT_EQ(SequenceDiff<4>(a + 0x30u, b + 0xFFFFFFF0u), expected) << a << " - " << b;
      EXPECT_EQ(SequenceBefore<4>(a, b), expected < 0);
      EXPECT_EQ(SequenceAfter<4>(a, b), expected > 0);
    }
  }
}

TEST(SequenceOrder, WidthsAtTheirWrapAndHalfARangeAway) {
  const struct {
    int bits;
    uint32_t a;
    uint32_t b;
    int64_t diff;
  } cases[] = {
      {18, 2, (1u << 18) - 3, 5},                 // the message sequences wrapped
      {18, (1u << 18) - 3, 2, -5},
      {18, (1u << 17) - 1, 0, (1 << 17) - 1},     // the farthest still ahead
      {18, 1u << 17, 0, -(1 << 17)},              // half the range reads as behind
      {18, 7u | 3u << 18, 7, 0},                  // the same sequence from a full counter
      {31, 0, (1u << 31) - 1, 1},
      {31, 1u << 30, 0, -(int64_t{1} << 30)},
      {32, 5, 0xFFFFFFFBu, 10},
      {32, 0x80000000u, 0, INT32_MIN},
  };
  for (const auto& c : cases) {
    int32_t diff = 0;
    switch (c.bits) {
      case 18: diff = SequenceDiff<18>(c.a, c.b); break;
      case 31: diff = SequenceDiff<31>(c.a, c.b); break;
      default: diff = SequenceDiff(c.a, c.b); break;
    }
    EXPECT_EQ(diff, c.diff) << c.bits << " bits: " << c.a << " - " << c.b;
    EXPECT_EQ(diff, CentredDifference(c.a, c.b, c.bits)) << c.bits << " bits";
  }
  static_assert(SequenceBefore(0xFFFFFFFFu, 0), "the counter's last value is before its wrap");
  static_assert(SequenceAfter<18>(0, (1u << 18) - 1), "sequence 0 follows the 18-bit last");
}

}  // namespace
