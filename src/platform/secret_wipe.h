#pragma once

#include <cstddef>
#include <cstring>

// Clears memory that held a secret (a password, a key, a session's key stream) in a way the
// compiler may not drop as a dead store.
inline void WipeSecret(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}
