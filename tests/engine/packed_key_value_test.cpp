// The 16-bit values of recorded track keys: the documented vectors, and every word and every
// sound exponent base against the network form, which differs only in its zero.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/float_bits.h"
#include "engine/float_pack.h"

namespace {

TEST(PackedKeyValues, DocumentedVectors) {
  const struct {
    uint16_t packed;
    uint32_t base;
    float value;
  } cases[] = {
      {0x3C00, 127, 192.03125f},   {0xBC00, 127, -192.03125f},
      {0x0000, 111, 0x1p-16f},     {0x8000, 111, -0x1p-16f},
      {0x7FFF, 111, 0.99999988f},  {0x7FFF, kPackedKeyMaxExponentBase, 0x1.fffffcp127f},
      {0x0001, 127, 1.0f + 0x1p-11f + 0x1p-22f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandPackedKeyValue(c.packed, c.base), c.value) << std::hex << c.packed;
  }
}

TEST(PackedKeyValues, AgreeWithTheNetworkFormExceptAtZeroAndStayFinite) {
  for (uint32_t base = 0; base <= kPackedKeyMaxExponentBase; base += 1) {
    for (uint32_t word = 0; word <= 0xFFFF; ++word) {
      const uint16_t packed = static_cast<uint16_t>(word);
      const float key = ExpandPackedKeyValue(packed, base);
      ASSERT_TRUE(std::isfinite(key)) << base << " " << word;
      if ((word & 0x7FFF) == 0) {
        // A packed zero is the smallest magnitude of the base, with its sign.
        ASSERT_EQ(FloatToBits(key), ((word & 0x8000u) << 16) | (base << 23)) << base;
      } else {
        ASSERT_EQ(FloatToBits(key), FloatToBits(UnpackFloat16Range(packed, base)))
            << base << " " << word;
      }
    }
  }
}

}  // namespace
