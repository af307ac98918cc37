#pragma once

#include <cstdint>
#include <cstring>

// Byte reversal for data written on machines of the other byte order.

inline uint16_t ByteSwap16(uint16_t value) { return __builtin_bswap16(value); }
inline uint32_t ByteSwap32(uint32_t value) { return __builtin_bswap32(value); }

inline float ByteSwapFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = ByteSwap32(bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline double ByteSwapDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = __builtin_bswap64(bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint16_t ByteSwap16InPlace(uint16_t* value) { return *value = ByteSwap16(*value); }
inline uint32_t ByteSwap32InPlace(uint32_t* value) { return *value = ByteSwap32(*value); }

// Two 32-bit words: each reversed, then exchanged (the whole 64-bit value reversed).
inline void ByteSwap64InPlace(uint32_t* words) {
  uint32_t first = ByteSwap32(words[0]);
  words[0] = ByteSwap32(words[1]);
  words[1] = first;
}

// The swapped value; memory is left unchanged.
inline uint16_t ByteSwap16Of(const uint16_t* value) { return ByteSwap16(*value); }
inline uint32_t ByteSwap32Of(const uint32_t* value) { return ByteSwap32(*value); }
