/*
 * Compares two byte ranges by accumulating their XOR differences; zero length counts as equal.
 */
#include "online/crypto/crypt_compare.h"

#include <cstdint>

bool CryptEqual(const void* a, const void* b, size_t length) {
  // volatile keeps the compiler from skipping reads.
  const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t n = 0; n < length; ++n) {
    difference = static_cast<uint8_t>(difference | (x[n] ^ y[n]));
  }
  return difference == 0;
}
