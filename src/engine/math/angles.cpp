/*
 * Turns a pair of components into a heading and folds angles into one turn.
 */
#include "engine/math/scalar.h"

namespace RQ {

float Heading(float a, float b) {
  if (b > 0.0f) return std::atan(-a / b);
  if (b < 0.0f) {
    const float t = std::atan(a / b);
    return a >= 0.0f ? -kPi - t : kPi - t;
  }
  return a > 0.0f ? -kHalfPi : kHalfPi;
}

float WrapAngle(float a) {
  // Negated so that NaN also gives 0 and never reaches the cast.
  if (!(FAbs(a) < kWrapLimit)) return 0.0f;
  const int turns = static_cast<int>(a * kInverseTwoPi);
  float r = a - static_cast<float>(turns) * kTwoPi;
  // The cast truncates toward zero, so one correction is enough: 4 becomes about -2.28.
  if (r > kPi) {
    r -= kTwoPi;
  } else if (r < -kPi) {
    r += kTwoPi;
  }
  return r;
}

float WrapAngle2Pi(float a) {
  if (!(FAbs(a) < kWrapLimit)) return 0.0f;
  while (a < 0.0f) a += kTwoPi;
  while (a >= kTwoPi) a -= kTwoPi;
  return a;
}

}  // namespace RQ
