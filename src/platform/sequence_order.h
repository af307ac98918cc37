#pragma once

// The order of counters that wrap: packet and message sequences, ticks. A counter of `Bits`
// bits (a sequence may travel as its low bits only, as the message sequences' 18) is compared
// modulo 2^Bits through the signed difference, so that the wrap changes no answer while the
// two values compared lie less than half the range apart. Every such comparison goes through
// here (tick_time.h asks it for the ticks).

#include <cstdint>

// a - b as a signed difference modulo 2^Bits: from -2^(Bits-1) to 2^(Bits-1) - 1. Bits above
// the low `Bits` of either value do not count.
template <int Bits = 32>
constexpr int32_t SequenceDiff(uint32_t a, uint32_t b) {
  static_assert(Bits >= 2 && Bits <= 32, "a sequence of 2 to 32 bits");
  if constexpr (Bits == 32) {
    return static_cast<int32_t>(a - b);
  } else {
    const uint32_t d = (a - b) & ((1u << Bits) - 1);
    return d >= (1u << (Bits - 1))
               ? static_cast<int32_t>(static_cast<int64_t>(d) - (int64_t{1} << Bits))
               : static_cast<int32_t>(d);
  }
}

// a comes before b.
template <int Bits = 32>
constexpr bool SequenceBefore(uint32_t a, uint32_t b) {
  return SequenceDiff<Bits>(a, b) < 0;
}

// a comes after b.
template <int Bits = 32>
constexpr bool SequenceAfter(uint32_t a, uint32_t b) {
  return SequenceDiff<Bits>(a, b) > 0;
}
