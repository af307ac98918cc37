#pragma once

#include <cstdint>

// The library's text hash: h = c ^ (h >> 27, arithmetic) ^ (h << 5) over the characters taken
// as signed bytes, in 32 bits, starting from 0. Names connections and lobby identifiers.
uint32_t LobbyStringHash(const char* text);
