#pragma once

#include <cstdint>

// RC4 stream cipher on a caller-owned state. The permutation is held in words: byte entries
// cost the keystream loop partial-register merges on x86-64.
struct Rc4State {
  uint32_t s[256];
  uint8_t i;
  uint8_t j;
};

// Identity permutation, then the key schedule run max(1, passes) times when a key is given.
// j carries over between passes; one pass is standard RC4.
void Rc4Init(Rc4State* state, const uint8_t* key, int32_t keyLength, int32_t passes);

// XORs the next `count` keystream bytes into `bytes`; a count below 1 changes nothing.
void Rc4Apply(Rc4State* state, uint8_t* bytes, int32_t count);

// Advances the keystream by `count` bytes without output.
void Rc4Skip(Rc4State* state, int32_t count);
