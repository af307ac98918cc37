#pragma once

#include <cstdint>

// Rounding of sizes, offsets and addresses to a power-of-two alignment. In 64 bits, so that a
// 32-bit size read from a file cannot wrap to a small one on the way up.

constexpr bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// `value` rounded up to a multiple of `alignment`, a power of two.
constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}
