#include "online/crypto/crypt_rc4.h"

#include <cstring>
#include <utility>

void Rc4Init(Rc4State* state, const uint8_t* key, int32_t keyLength, int32_t passes) {
  for (uint32_t n = 0; n < 256; ++n) {
    state->s[n] = n;
  }
  state->i = 0;
  state->j = 0;
  if (key == nullptr || keyLength <= 0) {
    return;
  }
  const int32_t rounds = passes > 1 ? passes : 1;
  uint8_t j = 0;
  for (int32_t pass = 0; pass < rounds; ++pass) {
    for (int n = 0; n < 256; ++n) {
      j = static_cast<uint8_t>(j + state->s[n] + key[n % keyLength]);
      std::swap(state->s[n], state->s[j]);
    }
  }
}

// Byte q of a word loaded from memory is the q-th byte in memory only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the keystream word assumes little-endian");

namespace {

// One keystream byte; i and j wrap by their own width.
inline uint8_t NextKeystreamByte(uint32_t* s, uint8_t& i, uint8_t& j) {
  i = static_cast<uint8_t>(i + 1);
  const uint32_t si = s[i];
  j = static_cast<uint8_t>(j + si);
  const uint32_t sj = s[j];
  s[i] = sj;
  s[j] = si;
  return static_cast<uint8_t>(s[static_cast<uint8_t>(si + sj)]);
}

}  // namespace

void Rc4Apply(Rc4State* state, uint8_t* bytes, int32_t count) {
  uint32_t* s = state->s;
  uint8_t i = state->i;
  uint8_t j = state->j;
  int32_t n = 0;
  // Eight keystream bytes gathered into one word and XORed in one go keep the loads and
  // stores of the data off the permutation's dependency chain.
  for (; n + 8 <= count; n += 8) {
    uint64_t keystream = 0;
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
      keystream |= static_cast<uint64_t>(NextKeystreamByte(s, i, j)) << (8 * q);
    }
    uint64_t word;
    std::memcpy(&word, bytes + n, sizeof word);
    word ^= keystream;
    std::memcpy(bytes + n, &word, sizeof word);
  }
  for (; n < count; ++n) bytes[n] ^= NextKeystreamByte(s, i, j);
  state->i = i;
  state->j = j;
}

void Rc4Skip(Rc4State* state, int32_t count) {
  uint8_t i = state->i;
  uint8_t j = state->j;
  for (int32_t n = 0; n < count; ++n) NextKeystreamByte(state->s, i, j);
  state->i = i;
  state->j = j;
}
