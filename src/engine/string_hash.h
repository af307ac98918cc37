#pragma once

#include <cstdint>

// A one-at-a-time style hash of a NUL-terminated text (bytes taken as signed characters); 0 for
// a null or empty text. It keys the serializable type registry, so its values are fixed.
uint32_t HashString(const char* text);
