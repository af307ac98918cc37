/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "online/crypto/crypt_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

bool SecureRandomBytes(void* bytes, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t got = getrandom(out, count, 0);
    if (got < 0) {
      // A signal interrupted the call; nothing was delivered, so retry.
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    out += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}
