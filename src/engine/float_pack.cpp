/*
 * Converts floats to and from 16 bits by integer arithmetic on their bit patterns. Packing
 * subtracts the range's lowest exponent and drops the low 12 mantissa bits; unpacking adds the
 * exponent back and refills the low bits from the mantissa.
 */
#include "engine/float_pack.h"

#include <cstring>

#include "engine/float_bits.h"

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kExponentAllOnes = 0x7F800000u;
// The packed form covers 2^4 float exponents above its lowest one.
constexpr uint32_t kRangeSpan = 0x08000000u;

}  // namespace

uint16_t PackFloat16Range(uint32_t lowestExponent, float value) {
  const uint32_t bits = FloatToBits(value);
  const uint32_t magnitude = bits & ~kSignBit;
  if (magnitude > kExponentAllOnes) return 0;  // NaN has no magnitude to keep
  const uint32_t sign = (bits & kSignBit) >> 16;
  const uint32_t offset = (lowestExponent & 0xFF) << 23;
  uint32_t packed;
  if (magnitude >= offset + kRangeSpan) {
    packed = 0x7FFF;
  } else if (magnitude <= offset) {
    packed = 0;
  } else {
    // In the default range 0.5 gives 0x3F000000 - 0x37800000 = 0x07800000, packed as 0x7800.
    packed = (magnitude - offset) >> 12;
  }
  return static_cast<uint16_t>(sign | packed);
}

float UnpackFloat16Range(uint16_t packed, uint32_t lowestExponent) {
  const uint32_t sign = (uint32_t{packed} & 0x8000) << 16;
  const uint32_t low = packed & 0x7FFF;
  if (low == 0) return BitsToFloat(sign);
  const uint32_t offset = (lowestExponent & 0xFF) << 23;
  // Repeating the mantissa lower down brings 0x7FFF, in the default range, to 0x3F7FFFFE, just
  // under 1.0.
  return BitsToFloat(sign | ((low << 12) + offset) | ((packed & 0x7FFu) << 1));
}

uint16_t PackFloat16(float value) { return PackFloat16Range(kFloat16LowestExponent, value); }

float UnpackFloat16(uint16_t packed) { return UnpackFloat16Range(packed, kFloat16LowestExponent); }

float ExpandPackedKeyValue(uint16_t packed, uint32_t exponentBase) {
  const uint32_t sign = (uint32_t{packed} & 0x8000u) << 16;
  // The mask keeps a large base from carrying into the sign bit.
  const uint32_t exponent = (((uint32_t{packed} >> 11) & 0xFu) + exponentBase) & 0xFFu;
  const uint32_t mantissa = uint32_t{packed} & 0x7FFu;
  return BitsToFloat(sign | (exponent << 23) | (mantissa << 12) | (mantissa << 1));
}
