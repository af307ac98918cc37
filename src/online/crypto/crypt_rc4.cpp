#include "online/crypto/crypt_rc4.h"

#include <utility>

void Rc4Init(Rc4State* state, const uint8_t* key, int32_t keyLength, int32_t passes) {
  for (int n = 0; n < 256; ++n) {
    state->s[n] = static_cast<uint8_t>(n);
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

namespace {

// Runs the output loop on local copies of the indices; `sink` receives each keystream byte.
template <typename Sink>
inline void RunKeystream(Rc4State* state, int32_t count, Sink sink) {
  uint8_t* s = state->s;
  uint8_t i = state->i;
  uint8_t j = state->j;
  for (int32_t n = 0; n < count; ++n) {
    i = static_cast<uint8_t>(i + 1);
    const uint8_t si = s[i];
    j = static_cast<uint8_t>(j + si);
    const uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    sink(n, s[static_cast<uint8_t>(si + sj)]);
  }
  state->i = i;
  state->j = j;
}

}  // namespace

void Rc4Apply(Rc4State* state, uint8_t* bytes, int32_t count) {
  RunKeystream(state, count, [bytes](int32_t n, uint8_t k) { bytes[n] ^= k; });
}

void Rc4Skip(Rc4State* state, int32_t count) {
  RunKeystream(state, count, [](int32_t, uint8_t) {});
}
