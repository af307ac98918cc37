/*
 * Checks the packing of a float into 16 bits: a sign, four exponent bits and eleven mantissa bits,
 * covering magnitudes from 2^-16 up to 1. The tests pin the saturated and zero results, the exact
 * bits of unpacking, the error of a round trip, and the variants that take the lowest exponent of
 * the window as an argument.
 */
#include "engine/float_pack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Tests compare bits where the sign of zero matters: -0.0f == 0.0f holds, so a float comparison
// would miss a lost sign.
uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(FloatPack, SaturationZeroAndSign) {
  const struct {
    float value;
    uint16_t packed;
  } cases[] = {
      {1.0f, 0x7FFF},
      {-1.0f, 0xFFFF},
      {1000.0f, 0x7FFF},
      {std::numeric_limits<float>::infinity(), 0x7FFF},
      {-std::numeric_limits<float>::infinity(), 0xFFFF},
      {std::ldexp(1.0f, -16), 0x0000},
      {-std::ldexp(1.0f, -16), 0x8000},
      {0.0f, 0x0000},
      {0.5f, 0x7800},
      {-0.5f, 0xF800},
      {0.75f, 0x7C00},
      {std::numeric_limits<float>::quiet_NaN(), 0x0000},
      {-std::numeric_limits<float>::quiet_NaN(), 0x0000},
  };
  for (const auto& c : cases) EXPECT_EQ(PackFloat16(c.value), c.packed) << c.value;
}

TEST(FloatPack, UnpackFillsTheLowMantissaAndKeepsTheSign) {
  EXPECT_EQ(UnpackFloat16(0x7800), 0.5f);
  EXPECT_EQ(BitsOf(UnpackFloat16(0x8000)), 0x80000000u);
  EXPECT_EQ(BitsOf(UnpackFloat16(0x0000)), 0u);
  // 0x7801: mantissa bit 12 from the packed form, bit 1 from the fill.
  EXPECT_EQ(BitsOf(UnpackFloat16(0x7801)), 0x3F001002u);
  EXPECT_EQ(BitsOf(UnpackFloat16(0xFFFF)), 0xBF7FFFFEu);
}

TEST(FloatPack, RoundTripKeepsElevenMantissaBits) {
  // Stays just above 2^-16 and below 1, since magnitudes outside pack to zero or to the largest
  // code.
  for (float v = 1.6e-5f; v < 1.0f; v *= 1.0137f) {
    for (float s : {v, -v}) {
      const float back = UnpackFloat16(PackFloat16(s));
      EXPECT_EQ(std::signbit(back), std::signbit(s));
      EXPECT_LE(std::fabs(back - s), std::fabs(s) * std::ldexp(1.0f, -11)) << s;
    }
  }
}

TEST(FloatPack, RangeFormsMoveTheWindow) {
  EXPECT_EQ(PackFloat16Range(kFloat16LowestExponent, 0.3f), PackFloat16(0.3f));
  EXPECT_EQ(UnpackFloat16Range(0x1234, kFloat16LowestExponent), UnpackFloat16(0x1234));
  // One exponent higher: the window ends at 2.0 and starts at 2^-15.
  EXPECT_EQ(PackFloat16Range(0x70, 2.0f), 0x7FFF);
  // 1.0f has the biased exponent 0x7F; 0x7F - 0x70 = 15, and 15 << 11 = 0x7800.
  EXPECT_EQ(PackFloat16Range(0x70, 1.0f), 0x7800);
  EXPECT_EQ(PackFloat16Range(0x70, std::ldexp(1.0f, -15)), 0);
  EXPECT_EQ(UnpackFloat16Range(0x7800, 0x70), 1.0f);
}

}  // namespace
