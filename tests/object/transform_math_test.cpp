/*
 * Checks matrix products, rotation builders and the float-to-int conversion against results
 * reached a second way or given as literals. The matrix tests build one matrix through the
 * function under test and another by a separate path, then compare the two, with a tolerance where
 * rounding may differ. Position sits in elements 12 to 14 and points are row vectors on the left,
 * so a local rotation is the left factor of a product.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/math/matrix4.h"
#include "engine/math/scalar.h"
#include "object/object_probes.h"

namespace {

using probes::Near;
using probes::Pose;
using probes::Same;

// Fills all 16 elements with varied sine values between -3 and 3, so an input element overwritten
// too early would change the product.
RQ::Matrix4 Sample(float seed) {
  RQ::Matrix4 m;
  for (int i = 0; i < 16; ++i) m.m[i] = std::sin(seed + 0.37f * static_cast<float>(i)) * 3.0f;
  return m;
}

TEST(TransformMath, MultiplyGivesTheSameProductWhenOutIsAnInput) {
  const RQ::Matrix4 a = Sample(0.1f);
  const RQ::Matrix4 b = Sample(2.3f);
  RQ::Matrix4 separate;
  RQ::Matrix4::Product(a, b, separate);
  RQ::Matrix4 outIsA = a;
  RQ::Matrix4::Product(outIsA, b, outIsA);
  RQ::Matrix4 outIsB = b;
  RQ::Matrix4::Product(a, outIsB, outIsB);
  RQ::Matrix4 square;
  RQ::Matrix4::Product(a, a, square);
  RQ::Matrix4 outIsBoth = a;
  RQ::Matrix4::Product(outIsBoth, outIsBoth, outIsBoth);
  EXPECT_TRUE(Same(outIsA, separate));
  EXPECT_TRUE(Same(outIsB, separate));
  EXPECT_TRUE(Same(outIsBoth, square));
}

TEST(TransformMath, AxisAngleAboutEachAxisIsThatAxissRotation) {
  const struct {
    RQ::Vector3 axis;
    void (*make)(float, RQ::Matrix4&);
  } axes[] = {{RQ::Vector3(1.0f, 0.0f, 0.0f), &RQ::Matrix4::MakeRotationX},
              {RQ::Vector3(0.0f, 1.0f, 0.0f), &RQ::Matrix4::MakeRotationY},
              {RQ::Vector3(0.0f, 0.0f, 1.0f), &RQ::Matrix4::MakeRotationZ}};
  for (const auto& a : axes) {
    for (float angle : {0.0f, 0.5f, -1.25f, 3.0f}) {
      RQ::Matrix4 general;
      RQ::Matrix4::FromAxisAngle(general, a.axis, angle);
      RQ::Matrix4 single;
      a.make(angle, single);
      EXPECT_TRUE(Near(general, single, 1e-6f)) << angle;
    }
  }
  // A quarter turn about Z takes the X axis to Y (row vectors on the left).
  RQ::Matrix4 quarter;
  RQ::Matrix4::MakeRotationZ(RQ::kHalfPi, quarter);
  RQ::Vector3 x;
  RQ::Matrix4::TransformPoint(RQ::Vector3(1.0f, 0.0f, 0.0f), quarter, x);
  EXPECT_NEAR(x.x, 0.0f, 1e-6f);
  EXPECT_NEAR(x.y, 1.0f, 1e-6f);
}

TEST(TransformMath, LocalRotationsTurnByTheNegatedAngleAndKeepThePosition) {
  const RQ::Matrix4 start = Pose(RQ::Vector3(0.0f, 0.6f, 0.8f), 0.9f, RQ::Vector3(4.0f, -5.0f, 6.0f));
  const struct {
    void (*rotate)(RQ::Matrix4&, float);
    void (*make)(float, RQ::Matrix4&);
  } forms[] = {{&RQ::Matrix4::RotateLocalX, &RQ::Matrix4::MakeRotationX},
               {&RQ::Matrix4::RotateLocalY, &RQ::Matrix4::MakeRotationY},
               {&RQ::Matrix4::RotateLocalZ, &RQ::Matrix4::MakeRotationZ}};
  const float a = 0.7f;
  for (const auto& form : forms) {
    RQ::Matrix4 turned = start;
    form.rotate(turned, a);
    RQ::Matrix4 r;
    form.make(-a, r);
    RQ::Matrix4 expected = start;
    // The position is taken out and put back by hand, so the expected one does not rest on the
    // product. Product then writes over its second input, a case the first test covers.
    expected.m[12] = expected.m[13] = expected.m[14] = 0.0f;
    RQ::Matrix4::Product(r, expected, expected);
    expected.m[12] = 4.0f;
    expected.m[13] = -5.0f;
    expected.m[14] = 6.0f;
    EXPECT_TRUE(Near(turned, expected, 1e-6f));
    // Turns by 0.7 and -0.7 radians lie 1.4 apart, far beyond the 1e-3 tolerance, so a flipped
    // sign cannot pass.
    RQ::Matrix4 plus;
    form.make(a, plus);
    RQ::Matrix4 positive = start;
    positive.m[12] = positive.m[13] = positive.m[14] = 0.0f;
    RQ::Matrix4::Product(plus, positive, positive);
    EXPECT_FALSE(Near(turned, positive, 1e-3f)) << "the sign differs from MakeRotation (a)";
  }
  RQ::Matrix4 aboutAxis = start;
  // This form turns by the given angle, not its negation: a here matches -a passed to
  // RotateLocalZ.
  RQ::Matrix4::RotateAboutLocalAxis(aboutAxis, RQ::Vector3(0.0f, 0.0f, 1.0f), a);
  RQ::Matrix4 viaZ = start;
  RQ::Matrix4::RotateLocalZ(viaZ, -a);
  EXPECT_TRUE(Near(aboutAxis, viaZ, 1e-6f));
}

// Copies the bits, since a cast would convert the number; the table below needs it to build a NaN.
float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// 2.9999 gives 2 but 0.9999995 gives 1 and -1.9999995 gives -2, so the nudge works away from zero
// on both sides. 2147483520 is the largest float below 2^31 and converts exactly. 2^31 itself,
// -3e9, NaN and infinity give INT32_MIN, which is also the correct result for -2^31, so that value
// alone does not prove an out-of-range input.
TEST(TransformMath, FloatToIntTruncatesExceptJustBelowTheNextInteger) {
  const struct {
    float x;
    int32_t expected;
  } cases[] = {
      {0.0f, 0},          {0.4999995f, 0},   {0.999f, 0},          {0.9999995f, 1},
      {1.0f, 1},          {2.5f, 2},         {2.9999f, 2},         {-0.5f, 0},
      {-1.9999995f, -2},  {-1.5f, -1},       {-2.9999f, -2},       {1e9f, 1000000000},
      {2147483520.0f, 2147483520},           {-2147483648.0f, INT32_MIN},
      {2147483648.0f, INT32_MIN},            {-3e9f, INT32_MIN},   {FromBits(0x7FC00000u), INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(RQ::FloatToInt(c.x), c.expected) << c.x;
}

}  // namespace
