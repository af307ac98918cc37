#pragma once

#include <cstddef>

// Fills `bytes` from the operating system's random source. False when the source cannot
// deliver; the buffer's content is then unspecified and must not be used.
bool SecureRandomBytes(void* bytes, size_t count);
