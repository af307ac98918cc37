#include "online/core/lobby_string_hash.h"

uint32_t LobbyStringHash(const char* text) {
  uint32_t hash = 0;
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // The character is sign-extended; the right shift brings copies of the top bit in.
    const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    const uint32_t fill = (hash & 0x80000000u) != 0 ? 0xFFFFFFE0u : 0u;
    const uint32_t shifted = (hash >> 27) | fill;
    hash = c ^ shifted ^ (hash << 5);
  }
  return hash;
}
