#pragma once

// The animation layer's own pseudo-random floats, and a small helper its users share. The state
// is seeded from the program's generator on first use and lives for the run. Main thread only.

#include <cstdint>

// In [0, 1), never 1.
float RandomUnitFloat();
// base + RandomUnitFloat() x range.
float RandomFloat(float base, float range);
float AbsFloat(const float* value);

// For tests and replays: the next draw continues from this state (no seeding).
void RandomUnitFloat_SetState(uint32_t state);
uint32_t RandomUnitFloat_GetState();
// The next draw seeds from the program's generator again.
void RandomUnitFloat_Unseed();
