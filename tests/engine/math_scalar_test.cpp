/*
 * Pins the numeric conventions of the vector and angle helpers: what degenerate input yields,
 * which way rotations turn and where wrapped angles land. Several vector tests change one object
 * through successive calls, so a later expectation builds on the state the earlier call left. The
 * angle tests instead pass separate values from tables or sweeps to free functions. Tolerances are
 * used where pi or trigonometry brings rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/math/scalar.h"
#include "engine/math/vector.h"

namespace {

using RQ::kPi;

TEST(MathVector, NormalizingAZeroVectorLeavesItAlone) {
  RQ::Vector3 zero;
  EXPECT_EQ(zero.NormalizeGetLength(), 0.0f);
  EXPECT_EQ(zero.x, 0.0f);
  EXPECT_EQ(zero.y, 0.0f);
  EXPECT_EQ(zero.z, 0.0f);
  // A zero vector has no direction to scale, so asking for length 5 must leave it zero rather than
  // produce NaN from a division by zero.
  zero.SetLength(5.0f);
  EXPECT_EQ(zero.LengthSq(), 0.0f);
  RQ::Vector2 zero2;
  zero2.Normalize();
  EXPECT_EQ(zero2.LengthSq(), 0.0f);
  RQ::Vector4 zero4;
  zero4.Normalize();
  EXPECT_EQ(zero4.LengthSq(), 0.0f);
}

TEST(MathVector, LengthsAndNormalize) {
  RQ::Vector3 v(3.0f, 0.0f, 4.0f);
  EXPECT_EQ(v.Length(), 5.0f);
  EXPECT_EQ(v.NormalizeGetLength(), 5.0f);
  EXPECT_FLOAT_EQ(v.x, 0.6f);
  EXPECT_FLOAT_EQ(v.z, 0.8f);
  // v is already the unit vector (0.6, 0, 0.8) here, so length 10 gives 6 and 8.
  v.SetLength(10.0f);
  EXPECT_FLOAT_EQ(v.x, 6.0f);
  EXPECT_FLOAT_EQ(v.z, 8.0f);
  RQ::Vector4 q(1.0f, 1.0f, 1.0f, 1.0f);
  q.Normalize();
  EXPECT_FLOAT_EQ(q.w, 0.5f);
  EXPECT_EQ(RQ::Vector2(6.0f, 8.0f).Length(), 10.0f);
}

TEST(MathVector, CrossDotAndBlend) {
  const RQ::Vector3 x(1, 0, 0), y(0, 1, 0);
  const RQ::Vector3 z = RQ::Cross(x, y);
  EXPECT_EQ(z.z, 1.0f);
  EXPECT_EQ(RQ::Cross(y, x).z, -1.0f);
  // 1*4 + 2*(-5) + 3*6 = 12.
  EXPECT_EQ(RQ::Dot(RQ::Vector3(1, 2, 3), RQ::Vector3(4, -5, 6)), 12.0f);
  // (a - b) t + b: t = 0 gives b, t = 1 gives a.
  const RQ::Vector3 a(10, 20, 30), b(0, 2, 4);
  EXPECT_EQ(RQ::Blend(a, b, 0.0f).y, 2.0f);
  EXPECT_EQ(RQ::Blend(a, b, 1.0f).y, 20.0f);
  // (30 - 4) * 0.5 + 4 = 17.
  EXPECT_EQ(RQ::Blend(a, b, 0.5f).z, 17.0f);
}

TEST(MathVector, RotationsFollowTheirFormulas) {
  RQ::Vector2 v(1.0f, 0.0f);
  v.Rotate(RQ::kHalfPi);
  EXPECT_NEAR(v.x, 0.0f, 1e-6f);
  EXPECT_NEAR(v.y, 1.0f, 1e-6f);
  RQ::Vector3 w(0.0f, 1.0f, 0.0f);
  w.RotateX(RQ::kHalfPi);  // y toward z
  EXPECT_NEAR(w.y, 0.0f, 1e-6f);
  EXPECT_NEAR(w.z, 1.0f, 1e-6f);
  RQ::Vector3 u(1.0f, 0.0f, 0.0f);
  u.RotateY(RQ::kHalfPi);  // x toward -z
  EXPECT_NEAR(u.x, 0.0f, 1e-6f);
  EXPECT_NEAR(u.z, -1.0f, 1e-6f);
  RQ::Vector3 p(1, 2, 3), q(4, 5, 6);
  RQ::Vector3::Swap(p, q);
  EXPECT_EQ(p.x, 4.0f);
  EXPECT_EQ(q.z, 3.0f);
}

// The expected values equal -atan2(a, b), except that a = b = 0 answers +pi/2 instead of zero.
TEST(MathAngles, Heading) {
  const struct {
    float a, b, expected;
  } cases[] = {
      {1.0f, 0.0f, -RQ::kHalfPi},
      {-1.0f, 0.0f, RQ::kHalfPi},
      {0.0f, 0.0f, RQ::kHalfPi},
      {0.0f, 1.0f, 0.0f},
      {1.0f, -1.0f, -3.0f * kPi / 4.0f},
      {-1.0f, -1.0f, 3.0f * kPi / 4.0f},
      {0.0f, -2.0f, -kPi},
      {1.0f, 1.0f, -kPi / 4.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(RQ::Heading(c.a, c.b), c.expected, 1e-6f) << c.a << "," << c.b;
}

TEST(MathAngles, WrapEdgeCases) {
  EXPECT_NEAR(RQ::WrapAngle(3.0f * kPi / 2.0f), -kPi / 2.0f, 1e-6f);
  EXPECT_NEAR(RQ::WrapAngle2Pi(-kPi / 2.0f), 3.0f * kPi / 2.0f, 1e-6f);
  // -7pi/2 plus two full turns is pi/2. The tolerance is looser here because float rounding grows
  // with the size of the angle.
  EXPECT_NEAR(RQ::WrapAngle(-7.0f * kPi / 2.0f), kPi / 2.0f, 1e-5f);
  EXPECT_NEAR(RQ::WrapAngle2Pi(9.0f * kPi), kPi, 1e-5f);
  EXPECT_EQ(RQ::WrapAngle2Pi(0.0f), 0.0f);
  // The upper end is excluded: a full turn comes back as 0, not as 2pi.
  EXPECT_EQ(RQ::WrapAngle2Pi(RQ::kTwoPi), 0.0f);
}

TEST(MathAngles, InfiniteAndHugeAnglesReturnAtOnce) {
  const float inf = std::numeric_limits<float>::infinity();
  for (float a :
       {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e30f, -3e9f, RQ::kWrapLimit}) {
    // Input that cannot be wrapped meaningfully, NaN included, answers 0. kWrapLimit itself
    // already counts as too large.
    EXPECT_EQ(RQ::WrapAngle(a), 0.0f) << a;
    EXPECT_EQ(RQ::WrapAngle2Pi(a), 0.0f) << a;
  }
}

TEST(MathAngles, WrappingLandsInRange) {
  // The step is not a multiple of 2pi, so the samples fall at many different positions within a
  // turn.
  for (float a = -1e5f; a < 1e5f; a += 77.7f) {
    const float w = RQ::WrapAngle(a);
    EXPECT_GE(w, -kPi) << a;
    EXPECT_LE(w, kPi) << a;
    const float w2 = RQ::WrapAngle2Pi(a);
    EXPECT_GE(w2, 0.0f) << a;
    EXPECT_LT(w2, RQ::kTwoPi) << a;
  }
  const float nearLimit = RQ::WrapAngle(RQ::kWrapLimit - 2.0f);
  EXPECT_GE(nearLimit, -kPi);
  EXPECT_LE(nearLimit, kPi);
}

TEST(MathTime, TicksAndSeconds) {
  // One second is 59.94 ticks, so 299.7 ticks are 5 seconds.
  EXPECT_FLOAT_EQ(RQ::TicksFromSeconds(1.0f), 59.94f);
  EXPECT_FLOAT_EQ(RQ::SecondsFromTicks(299.7f), 5.0f);
  EXPECT_FLOAT_EQ(RQ::SecondsFromTicks(RQ::TicksFromSeconds(123.0f)), 123.0f);
}

}  // namespace
