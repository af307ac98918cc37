/*
 * Scatters pellets about a fire direction: a perpendicular axis is picked, the direction is tilted
 * about it, and the result is rolled about the original direction.
 */
#include "weapons/pellet_spread.h"

#include <cmath>

#include "engine/random.h"

namespace {
constexpr float kPelletTwoPi = 6.2831855f;
}  // namespace

RQ::Vector3 PelletPerpendicular(const RQ::Vector3& d) {
  // Crossing with the axis d leans on less keeps the result from vanishing: d = (0, 1, 0) fails
  // this test and gives (0, 0, 1).
  if (std::fabs(d.y) <= std::fabs(d.x)) return RQ::Cross(RQ::Vector3(0.0f, 1.0f, 0.0f), d);
  return RQ::Cross(RQ::Vector3(1.0f, 0.0f, 0.0f), d);
}

RQ::Vector3 TurnAboutAxis(const RQ::Vector3& v, const RQ::Vector3& axis, float angle) {
  RQ::Vector3 k = axis;
  if (k.NormalizeGetLength() == 0.0f) return v;
  // Rodrigues: v cos a + (k x v) sin a + k (k . v)(1 - cos a).
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const RQ::Vector3 kv = RQ::Cross(k, v);
  const float kdv = RQ::Dot(k, v);
  return v * c + kv * s + k * (kdv * (1.0f - c));
}

RQ::Vector3 PelletDirection(const RQ::Vector3& d, float spread) {
  const float tilt = RandomRangeFloat(-spread, spread);
  const float roll = RandomRangeFloat(0.0f, kPelletTwoPi);
  RQ::Vector3 out = TurnAboutAxis(d, PelletPerpendicular(d), tilt);
  out = TurnAboutAxis(out, d, roll);
  out.Normalize();
  return out;
}
