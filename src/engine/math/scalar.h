#pragma once

#include <cmath>
#include <cstdint>

// Float wrappers and constants of the engine's math. Angles are radians.
namespace RQ {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kInverseTwoPi = 0.15915494f;

// Game time runs in ticks of 1/59.94 s.
constexpr float kTicksPerSecond = 59.94f;
constexpr float kSecondsPerTick = 0.016683351f;

inline float Sin(float a) { return std::sin(a); }
inline float Cos(float a) { return std::cos(a); }
inline float Tan(float a) { return std::tan(a); }
inline float Sqrt(float v) { return std::sqrt(v); }
// Arc cosine gives pi at -1 and 0 at 1.
inline float ACos(float v) { return std::acos(v); }
inline float ASin(float v) { return std::asin(v); }
inline float FAbs(float v) { return std::fabs(v); }
inline void SinCos(float a, float& sine, float& cosine) {
  sine = std::sin(a);
  cosine = std::cos(a);
}

// The products are taken in double precision.
inline float TicksFromSeconds(float seconds) {
  return static_cast<float>(static_cast<double>(seconds) * static_cast<double>(kTicksPerSecond));
}
inline float SecondsFromTicks(float ticks) {
  return static_cast<float>(static_cast<double>(ticks) * static_cast<double>(kSecondsPerTick));
}

// atan2(-a, b), except that (0, 0) gives pi/2: the heading of a direction whose first two
// components are a and b.
float Heading(float a, float b);

// Angles at or beyond this size (and infinities and NaN) have lost their fraction of a turn;
// the wrapping functions answer 0 for them at once.
constexpr float kWrapLimit = 16777216.0f;

// The world code's float-to-integer conversion: x - 0.499999 (x + 0.499999 below 0), in single
// precision, rounded to nearest with ties to even. That truncates toward zero, except that a
// value within about 1e-6 of the next integer away from zero gives that integer. NaN and
// values outside the 32-bit range give INT32_MIN.
int32_t FloatToInt(float x);

// Into [-pi, pi].
float WrapAngle(float a);
// Into [0, 2pi), a turn at a time; each step rounds, so large angles drift.
float WrapAngle2Pi(float a);

}  // namespace RQ

// Moves `current` rate x dt of the way to `target`; the target itself once that share reaches 1
// or when the rate is not positive.
inline float BlendToward(float target, float rate, float current, float dt) {
  if (rate * dt >= 1.0f || rate <= 0.0f) return target;
  return current + (target - current) * rate * dt;
}

// lo when lo > value, else hi when value > hi, else value: lo is tested first, so with lo above
// hi a value below lo gives lo and any other value gives hi.
inline float ClampFloat(float value, float lo, float hi) {
  if (lo > value) return lo;
  if (value > hi) return hi;
  return value;
}
