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

// The 16-bit keys of recorded tracks: sign in bit 15, exponent e in bits 11-14, mantissa m in
// bits 0-10; the float has exponent field e + exponentBase and mantissa m << 12 | m << 1. Unlike
// UnpackFloat16Range, a packed 0 is 2^(exponentBase - 127), never zero. An exponent base above
// kPackedKeyMaxExponentBase would reach the all-ones field (infinity or NaN); such a base is
// masked to 8 bits here and must be refused by the reader of the block.
constexpr uint32_t kPackedKeyMaxExponentBase = 239;
float ExpandPackedKeyValue(uint16_t packed, uint32_t exponentBase);
