#include "platform/host_utilities.h"

#include <gtest/gtest.h>

namespace {

TEST(TextToFloat, ConvertsLikeTheRuntime) {
  EXPECT_EQ(Text_ToFloat(nullptr), 0.0f);
  EXPECT_EQ(Text_ToFloat(""), 0.0f);
  EXPECT_EQ(Text_ToFloat("abc"), 0.0f);
  EXPECT_EQ(Text_ToFloat("1.5"), 1.5f);
  EXPECT_EQ(Text_ToFloat("  -2.5e2xyz"), -250.0f);
  EXPECT_EQ(Text_ToFloat("0.1"), 0.1f);
  // 1 + 2^-24 + 2^-60 becomes the double 1 + 2^-24, a tie that rounds to 1 as a float; a
  // direct float conversion would give 1 + 2^-23 (Python: struct.pack('f', float(text))).
  EXPECT_EQ(Text_ToFloat("1.00000005960464477625798673798840354720596224069595336914062"), 1.0f);
}

}  // namespace
