#include "engine/string_hash.h"

namespace {

// Arithmetic right shift of the hash read as a signed 32-bit value.
uint32_t SignedShiftRight(uint32_t h, int bits) {
  return static_cast<uint32_t>(static_cast<int32_t>(h) >> bits);
}

}  // namespace

uint32_t HashString(const char* text) {
  if (text == nullptr) return 0;
  uint32_t h = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    h = (h + c) * 1025u;
    h ^= SignedShiftRight(h, 6);
  }
  h *= 9u;
  h ^= SignedShiftRight(h, 11);
  h *= 32769u;
  return h;
}
