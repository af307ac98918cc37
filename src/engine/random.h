#pragma once

#include <cstdint>

// The program's one random generator (an xorshift variant). Every draw takes the old state for
// its result and then advances the state one step. Main thread only.

constexpr uint32_t kRandomInitialState = 0x12345678u;

// One generator step.
uint32_t RandomStep(uint32_t state);

// state := one step applied to the seed; marks the generator seeded.
void RandomSeed(uint32_t seed);
bool RandomIsSeeded();
// For saving and restoring the sequence (and for tests).
uint32_t RandomGetState();
void RandomSetState(uint32_t state);

// Old state modulo 0x7FFFFFFF.
uint32_t RandomNext();
// lo when hi <= lo, without advancing; else lo + (old state modulo (hi - lo)).
int32_t RandomRange(int32_t lo, int32_t hi);
// lo when lo >= hi, without advancing; else lo + (hi - lo) x (old state modulo 0x7FFFFFFF)
// x 4.656613e-10, below hi: where float rounding reaches hi, the float just below it.
float RandomRangeFloat(float lo, float hi);
// Old state modulo 100.
int32_t RandomPercent();

// On the caller's own state word. RandomNextMod answers 0 for n = 0.
uint32_t RandomNextMod(uint32_t n, uint32_t* state);
float RandomFloatScaled(float scale, uint32_t* state);
