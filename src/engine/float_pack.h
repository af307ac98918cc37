#pragma once

#include <cstdint>

// A 16-bit float form for the network: sign in bit 15, then 4 exponent and 11 mantissa bits
// (truncated) of a magnitude below 1.0. The range forms start at float exponent field
// `lowestExponent` (0..255) instead of 0x6F (2^-16).

constexpr uint32_t kFloat16LowestExponent = 0x6F;

// Magnitudes of 1.0 (or the range's top) and above saturate to 0x7FFF, those of 2^-16 (or the
// range's bottom) and below become 0. A NaN packs to 0.
uint16_t PackFloat16(float value);
float UnpackFloat16(uint16_t packed);

uint16_t PackFloat16Range(uint32_t lowestExponent, float value);
float UnpackFloat16Range(uint16_t packed, uint32_t lowestExponent);
