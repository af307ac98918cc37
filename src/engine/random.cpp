#include "engine/random.h"

#include <cmath>

namespace {

constexpr uint32_t kNextModulus = 0x7FFFFFFFu;
constexpr float kUnitScale = 4.656613e-10f;

uint32_t gState = kRandomInitialState;
bool gSeeded = false;

uint32_t Draw(uint32_t* state) {
  const uint32_t old = *state;
  *state = RandomStep(old);
  return old;
}

}  // namespace

uint32_t RandomStep(uint32_t state) {
  const uint32_t t = state ^ 0x1D872B41u;
  const uint32_t u = t ^ (t >> 5);
  return u ^ (u << 27) ^ t;
}

void RandomSeed(uint32_t seed) {
  gState = RandomStep(seed);
  gSeeded = true;
}

bool RandomIsSeeded() { return gSeeded; }
uint32_t RandomGetState() { return gState; }
void RandomSetState(uint32_t state) { gState = state; }

uint32_t RandomNext() { return Draw(&gState) % kNextModulus; }

int32_t RandomRange(int32_t lo, int32_t hi) {
  if (hi <= lo) return lo;
  // The span and the sum are taken modulo 2^32, so that the widest ranges do not overflow.
  const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
  return static_cast<int32_t>(static_cast<uint32_t>(lo) + Draw(&gState) % span);
}

float RandomRangeFloat(float lo, float hi) {
  if (lo >= hi) return lo;
  const float r = static_cast<float>(Draw(&gState) % kNextModulus);
  const float value = lo + (hi - lo) * r * kUnitScale;
  // The product rounds up to hi for the largest draws; the range stays open at hi.
  return value < hi ? value : std::nextafter(hi, lo);
}

int32_t RandomPercent() { return static_cast<int32_t>(Draw(&gState) % 100); }

uint32_t RandomNextMod(uint32_t n, uint32_t* state) {
  const uint32_t old = Draw(state);
  return n == 0 ? 0 : old % n;
}

float RandomFloatScaled(float scale, uint32_t* state) {
  const float r = static_cast<float>(Draw(state) % kNextModulus);
  return r * scale * kUnitScale;
}
