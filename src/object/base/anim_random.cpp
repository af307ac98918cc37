#include "object/base/anim_random.h"

#include <cmath>

#include "engine/float_bits.h"
#include "engine/random.h"

namespace {

uint32_t gAnimRandomState = 0;
bool gAnimRandomSeeded = false;

}  // namespace

float RandomUnitFloat() {
  if (!gAnimRandomSeeded) {
    gAnimRandomState = RandomNext();
    gAnimRandomSeeded = true;
  }
  // Unsigned arithmetic wraps modulo 2^32; only the low 23 bits reach the float, so the bits
  // above them never change the sequence.
  const uint32_t next = 12345u - gAnimRandomState * 3781011u;
  gAnimRandomState = next;
  return BitsToFloat((next & 0x7FFFFFu) | 0x3F800000u) - 1.0f;
}

float RandomFloat(float base, float range) { return base + RandomUnitFloat() * range; }

float AbsFloat(const float* value) { return std::fabs(*value); }

void RandomUnitFloat_SetState(uint32_t state) {
  gAnimRandomState = state;
  gAnimRandomSeeded = true;
}

uint32_t RandomUnitFloat_GetState() { return gAnimRandomState; }

void RandomUnitFloat_Unseed() { gAnimRandomSeeded = false; }
