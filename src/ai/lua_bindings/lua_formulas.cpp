/*
 * Pure functions that turn angles, speeds, ids and flag words into the numbers scripts work with;
 * no state is shared, so a result depends on the arguments alone. BackwardBlend is ForwardBlend
 * after a half turn, and the blends and the peek limit rest on Clamp. The id lookups give a
 * default code for an unlisted value instead of failing.
 */
#include "ai/lua_bindings/lua_formulas.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/math/scalar.h"

namespace LuaFormulas {

namespace {

constexpr float kQuarterTurn = 1.5707964f;
constexpr float kInversePi = 0.31830987f;

// NaN fails both comparisons and comes back unchanged.
float Clamp(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so word must be lower case. "LEF" against "left" fails at the end, where
// word still has a letter.
bool SameWordAnyCase(const char* text, size_t length, const char* word) {
  size_t i = 0;
  for (; i < length; ++i) {
    if (word[i] == '\0' || Lower(text[i]) != word[i]) return false;
  }
  return word[i] == '\0';
}

}  // namespace

// A quarter of pi gives (0.785 + 1.571) / pi = 0.75.
float ForwardBlend(float angle) { return (Clamp(angle, -kQuarterTurn, kQuarterTurn) + kQuarterTurn) * kInversePi; }

float BackwardBlend(float angle) {
  float turned = angle + RQ::kPi;
  // One subtraction is enough, as an angle within -pi .. pi gives at most 2 pi. For 3/4 pi the
  // turned angle is -pi/4, a blend of 0.25.
  if (turned > RQ::kPi) turned -= RQ::kTwoPi;
  return ForwardBlend(turned);
}

float StrafingBlend(float angle) { return Clamp(angle * RQ::kInverseTwoPi + 0.5f, 0.0f, 1.0f); }

// A lean of 0.8 limits the peek to 0.7.
float PeekWithinLean(float peek, float lean) {
  float limit = 1.0f;
  if (lean < -0.5f) {
    limit = lean + 1.5f;
  } else if (lean > 0.5f) {
    limit = 1.5f - lean;
  }
  return Clamp(peek, -limit, limit);
}

float HorizontalSpeed(float vx, float vy) { return std::sqrt(vx * vx + vy * vy) * RQ::kTicksPerSecond; }

float HealthFraction(float health, float maxHealth) { return maxHealth > 0.0f ? health / maxHealth : 0.0f; }

int32_t StateChoiceOf(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kHighest = static_cast<double>(std::numeric_limits<int32_t>::max());
  constexpr double kLowest = static_cast<double>(std::numeric_limits<int32_t>::min());
  // Checked before the cast, which is undefined in C++ for values out of range.
  if (value >= kHighest) return std::numeric_limits<int32_t>::max();
  if (value <= kLowest) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t WeaponTypeCode(uint32_t typeId) {
  if (typeId == 0x8F243751u || typeId == 0x985ED31Cu) return 2;
  return typeId == 0x51CE3554u ? 1 : 0;
}

int32_t HeldWeaponTypeCode(uint32_t typeId) {
  return (typeId == 0x902BB5DEu || typeId == 0x8F243751u || typeId == 0x985ED31Cu) ? 2 : 1;
}

int32_t BulletTypeCode(uint32_t word) {
  switch (word) {
    case 2: case 6: case 18: case 19: case 20: return 1;
    case 3: case 24: return 2;
    default: return 0;
  }
}

int32_t HealthStateCode(uint32_t state) { return state == 0 ? 1 : (state == 1 ? 2 : 3); }

int32_t AirDropRigCode(uint32_t kind) {
  if (kind == 0xA1C898CEu) return 1;
  return kind == 0xA2A77435u ? 2 : 0;
}

bool RigHasFullVisibility(uint32_t flags, const char* side, size_t length) {
  const uint32_t masked = flags & 0xFFF00u;
  uint32_t both = 0;
  if (side != nullptr && SameWordAnyCase(side, length, "left")) {
    both = 0x200u | 0x400u;
  } else if (side != nullptr && SameWordAnyCase(side, length, "right")) {
    both = 0x8000u | 0x10000u;
  } else {
    return false;
  }
  return (masked & both) == both;
}

}  // namespace LuaFormulas
