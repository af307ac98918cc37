#pragma once

// The hashes of the context-sensitive action types that the trigger nodes hand to a player.

#include <cstdint>

constexpr int32_t kCsaTypeCount = 16;

// The hash of an action type; 0 for a type outside 0-15 (a trigger's data field passes
// whatever it holds).
uint32_t CsaTypeHash(int32_t type);
