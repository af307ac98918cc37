/*
 * Pins the matrix and quaternion conventions: points are row vectors, translation sits in elements
 * 12 to 14, and a quaternion and its negation mean the same rotation. Random rigid transforms from
 * fixed seeds check properties such as an inverse undoing its matrix, and hand-made matrices reach
 * the special branches. RandomRigid builds on RandomUnitQuaternion, and ExpectMatrixNear does the
 * element-wise comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/math/matrix4.h"
#include "engine/math/quaternion.h"

namespace {

using RQ::Matrix4;
using RQ::Quaternion;
using RQ::Vector3;

Matrix4 Identity() {
  Matrix4 m;
  m.Identity();
  return m;
}

// A tolerance of 0 demands equal values, which the tests use where two routes should do the same
// arithmetic.
void ExpectMatrixNear(const Matrix4& a, const Matrix4& b, float tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

// Four independent normal values have no preferred direction, so after normalising the rotations
// are spread evenly.
Quaternion RandomUnitQuaternion(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  Quaternion q(normal(rng), normal(rng), normal(rng), normal(rng));
  q.Normalize();
  return q;
}

// The rotation is written first because ToMatrix sets the whole matrix; a translation applied
// earlier would be lost.
Matrix4 RandomRigid(std::mt19937& rng) {
  Matrix4 m;
  RandomUnitQuaternion(rng).ToMatrix(m);
  std::uniform_real_distribution<float> offset(-100.0f, 100.0f);
  m.Translate(Vector3(offset(rng), offset(rng), offset(rng)));
  return m;
}

TEST(MathMatrix, RowVectorsAndTranslationInTheFourthRow) {
  Matrix4 m;
  m.SetRotationZ(RQ::kHalfPi);
  m.Translate(Vector3(10.0f, 20.0f, 30.0f));
  EXPECT_EQ(m.m[12], 10.0f);
  EXPECT_EQ(m.m[14], 30.0f);
  Vector3 out;
  // The first axis turns onto the second: p' = x * row0 + ... + row3.
  Matrix4::TransformPoint(Vector3(1.0f, 0.0f, 0.0f), m, out);
  EXPECT_NEAR(out.x, 10.0f, 1e-5f);
  EXPECT_NEAR(out.y, 21.0f, 1e-5f);
  EXPECT_NEAR(out.z, 30.0f, 1e-5f);
  RQ::Vector4 out4;
  // With w = 0 the fourth row drops out, so a direction turns but does not move; TransformPoint4
  // supplies w = 1.
  Matrix4::TransformVector4(RQ::Vector4(1.0f, 0.0f, 0.0f, 0.0f), m, out4);
  EXPECT_NEAR(out4.x, 0.0f, 1e-6f);
  EXPECT_NEAR(out4.y, 1.0f, 1e-6f);
  EXPECT_EQ(out4.w, 0.0f);
  Matrix4::TransformPoint4(Vector3(0.0f, 0.0f, 0.0f), m, out4);
  EXPECT_EQ(out4.w, 1.0f);
}

TEST(MathMatrix, ProductMayWriteOverEitherInput) {
  std::mt19937 rng(7);
  const Matrix4 a = RandomRigid(rng);
  const Matrix4 b = RandomRigid(rng);
  Matrix4 expected;
  Matrix4::Product(a, b, expected);
  // Passing the output as an input catches a product that writes elements before it has finished
  // reading them.
  Matrix4 intoA = a;
  Matrix4::Product(intoA, b, intoA);
  ExpectMatrixNear(intoA, expected, 0.0f);
  Matrix4 intoB = b;
  Matrix4::Product(a, intoB, intoB);
  ExpectMatrixNear(intoB, expected, 0.0f);
}

TEST(MathMatrix, RigidInverseTimesTheMatrixIsTheIdentity) {
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    const Matrix4 m = RandomRigid(rng);
    Matrix4 inverse;
    // The output comes first here, as in Inverse, whereas Product takes it last.
    Matrix4::InvertRigid(inverse, m);
    Matrix4 product;
    Matrix4::Product(inverse, m, product);
    ExpectMatrixNear(product, Identity(), 1e-4f);
    Matrix4 inPlace = m;
    inPlace.InvertRigidInPlace();
    ExpectMatrixNear(inPlace, inverse, 0.0f);
    Matrix4 general;
    // A rigid matrix has two ways to its inverse, so the general one can be checked against the
    // shortcut, with some tolerance for rounding.
    ASSERT_TRUE(Matrix4::Inverse(general, m));
    ExpectMatrixNear(general, inverse, 1e-4f);
  }
}

TEST(MathMatrix, InverseOfASingularMatrixLeavesTheOutputUntouched) {
  Matrix4 singular = Identity();
  singular.m[4] = singular.m[5] = singular.m[6] = 0.0f;  // a zero row
  Matrix4 out;
  // Fills the output with a value that the failed inversion must leave in place.
  for (float& v : out.m) v = 42.0f;
  EXPECT_FALSE(Matrix4::Inverse(out, singular));
  for (float v : out.m) EXPECT_EQ(v, 42.0f);

  Matrix4 scaled = Identity();
  scaled.m[0] = 2.0f;
  scaled.m[5] = 4.0f;
  scaled.m[10] = 0.5f;
  scaled.m[12] = 6.0f;
  // Each scale is inverted and the translation is divided by its axis: -6 / 2 = -3.
  ASSERT_TRUE(Matrix4::Inverse(out, scaled));
  EXPECT_FLOAT_EQ(out.m[0], 0.5f);
  EXPECT_FLOAT_EQ(out.m[5], 0.25f);
  EXPECT_FLOAT_EQ(out.m[10], 2.0f);
  EXPECT_FLOAT_EQ(out.m[12], -3.0f);
  EXPECT_EQ(out.m[15], 1.0f);
}

TEST(MathMatrix, ReorthogonalizeGivesOrthonormalRowsAndKeepsAZeroRow) {
  Matrix4 m = Identity();
  // The rows are neither unit length nor perpendicular. Row 0 is only scaled, so its ratio 0.1 / 2
  // = 0.05 survives, and the other rows are bent to fit it.
  const float rows[3][3] = {{2.0f, 0.1f, 0.0f}, {0.3f, 3.0f, 0.2f}, {0.1f, -0.2f, 0.5f}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[4 * r + c] = rows[r][c];
  }
  m.Reorthogonalize();
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(m.Row(r).Length(), 1.0f, 1e-6f);
    for (int s = r + 1; s < 3; ++s) EXPECT_NEAR(RQ::Dot(m.Row(r), m.Row(s)), 0.0f, 1e-6f);
  }
  EXPECT_NEAR(m.m[1] / m.m[0], 0.05f, 1e-6f);  // row 0 keeps its direction

  // A zero row cannot be given unit length; it must stay zero rather than turn into NaN.
  Matrix4 flat = Identity();
  flat.m[8] = flat.m[9] = 0.0f;
  flat.m[10] = 0.0f;
  flat.Reorthogonalize();
  EXPECT_EQ(flat.Row(2).LengthSq(), 0.0f);
}

TEST(MathMatrix, EulerAnglesByTheCaseOfM2) {
  float a, b, c;
  Identity().ToEuler(a, b, c);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(c, 0.0f);

  Matrix4 m = Identity();
  // At or beyond 1 in m2 the first angle is fixed at a quarter turn and the third at 0, leaving b
  // to come from m4 and m5; both being 1 gives 45 degrees. At -1.5 the signs of a and b flip.
  m.m[2] = 1.0f;
  m.m[4] = 1.0f;
  m.m[5] = 1.0f;
  m.ToEuler(a, b, c);
  EXPECT_EQ(a, RQ::kHalfPi);
  EXPECT_NEAR(b, RQ::kPi / 4.0f, 1e-6f);
  EXPECT_EQ(c, 0.0f);
  m.m[2] = -1.5f;
  m.ToEuler(a, b, c);
  EXPECT_EQ(a, -RQ::kHalfPi);
  EXPECT_NEAR(b, -RQ::kPi / 4.0f, 1e-6f);
  EXPECT_EQ(m.GetHeading(), 0.0f);

  Matrix4 turned;
  turned.SetRotationZ(0.5f);
  EXPECT_NEAR(turned.GetHeading(), 0.5f, 1e-6f);
  EXPECT_NEAR(turned.GetPitch(), 0.0f, 1e-6f);
  EXPECT_NEAR(turned.GetRoll(), 0.0f, 1e-6f);
}

TEST(MathMatrix, PitchOfADriftedMatrixIsClampedNotNaN) {
  Matrix4 drifted = Identity();
  // An arcsine outside -1 to 1 would be NaN. The sign is reversed: a negative m6 gives a positive
  // pitch.
  drifted.m[6] = -1.5f;  // |m6| beyond 1 while m2 stays inside (-1, 1)
  EXPECT_EQ(drifted.GetPitch(), RQ::kHalfPi);
  drifted.m[6] = 1.0001f;
  EXPECT_EQ(drifted.GetPitch(), -RQ::kHalfPi);
}

TEST(MathMatrix, PerspectiveAndOrtho) {
  Matrix4 p;
  // Arguments are width, height, near and far. The matrix is scaled by 1 / near, here 2, which the
  // division by w cancels: at z = 0.5 depth is (1.01 - 2.01) / 1 = -1, and at z = 100.5 it is
  // (203.01 - 2.01) / 201 = 1.
  p.SetPerspective(2.0f, 4.0f, 0.5f, 100.5f);
  EXPECT_FLOAT_EQ(p.m[0], 1.0f);
  EXPECT_FLOAT_EQ(p.m[5], 0.5f);
  EXPECT_FLOAT_EQ(p.m[10], 101.0f / 50.0f);
  EXPECT_FLOAT_EQ(p.m[11], 2.0f);
  EXPECT_FLOAT_EQ(p.m[14], -2.01f);
  EXPECT_EQ(p.m[15], 0.0f);
  Matrix4 o;
  // The scales are 1 / 2 and 1 / 4, and the depth terms are 2 / (5 - 1) = 0.5 and (5 + 1) / (5 -
  // 1) = 1.5.
  o.SetOrtho(2.0f, 4.0f, 1.0f, 5.0f);
  EXPECT_FLOAT_EQ(o.m[0], 0.5f);
  EXPECT_FLOAT_EQ(o.m[5], 0.25f);
  EXPECT_FLOAT_EQ(o.m[10], 0.5f);
  EXPECT_FLOAT_EQ(o.m[14], 1.5f);
  EXPECT_EQ(o.m[15], 0.0f);
}

TEST(MathQuaternion, IdentityBothWays) {
  Matrix4 m;
  Quaternion().ToMatrix(m);
  ExpectMatrixNear(m, Identity(), 0.0f);
  // Starts away from the identity so that a component FromMatrix fails to write is noticed.
  Quaternion q(0.3f, 0.3f, 0.3f, 0.3f);
  q.FromMatrix(Identity());
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(MathQuaternion, FromMatrixOfToMatrixReturnsTheQuaternionUpToSign) {
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    Quaternion q = RandomUnitQuaternion(rng);
    // The trace of the rotation part is 4w^2 - 1, so shrinking w makes it negative. That breaks
    // the unit length, hence the second Normalize.
    if (i % 5 == 0) q = Quaternion(q.x, q.y, q.z, 0.01f * q.w);  // trace below 0: other branch
    q.Normalize();
    Matrix4 m;
    q.ToMatrix(m);
    Quaternion back;
    back.FromMatrix(m);
    // The conversion may return either sign, so the result is flipped to the side of q before
    // comparing.
    const float sign = RQ::Dot(back, q) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(back.x * sign, q.x, 1e-5f);
    EXPECT_NEAR(back.y * sign, q.y, 1e-5f);
    EXPECT_NEAR(back.z * sign, q.z, 1e-5f);
    EXPECT_NEAR(back.w * sign, q.w, 1e-5f);
  }
}

TEST(MathQuaternion, FromEulerPinsItsAxes) {
  // Sine and cosine of 45 degrees, the half angle of a quarter turn.
  const float h = std::sqrt(0.5f);
  const struct {
    float a, b, c;
    Quaternion expected;
  } cases[] = {
      {RQ::kHalfPi, 0.0f, 0.0f, Quaternion(0.0f, 0.0f, h, h)},
      {0.0f, RQ::kHalfPi, 0.0f, Quaternion(h, 0.0f, 0.0f, h)},
      {0.0f, 0.0f, RQ::kHalfPi, Quaternion(0.0f, h, 0.0f, h)},
      {RQ::kHalfPi, RQ::kHalfPi, 0.0f, Quaternion(0.5f, 0.5f, 0.5f, 0.5f)},
      {RQ::kHalfPi, 0.0f, RQ::kHalfPi, Quaternion(-0.5f, 0.5f, 0.5f, 0.5f)},
  };
  for (const auto& c : cases) {
    Quaternion q;
    q.FromEuler(c.a, c.b, c.c);
    EXPECT_NEAR(q.x, c.expected.x, 1e-6f) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(q.y, c.expected.y, 1e-6f) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(q.z, c.expected.z, 1e-6f) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(q.w, c.expected.w, 1e-6f) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(MathQuaternion, SlerpEndsAndShorterArc) {
  const Quaternion q1(0.0f, 0.0f, std::sin(0.5f), std::cos(0.5f));
  const Quaternion q2(0.0f, std::sin(0.2f), 0.0f, std::cos(0.2f));
  Quaternion out;
  // The weight belongs to the first input: t = 0 returns q2 and t = 1 returns q1.
  Quaternion::Slerp(out, q1, q2, 0.0f);
  EXPECT_NEAR(out.y, q2.y, 1e-6f);
  EXPECT_NEAR(out.w, q2.w, 1e-6f);
  Quaternion::Slerp(out, q1, q2, 1.0f);
  EXPECT_NEAR(out.z, q1.z, 1e-6f);
  EXPECT_NEAR(out.w, q1.w, 1e-6f);
  // The negated q1 is the same rotation: the blend takes the short way to it.
  Quaternion::Slerp(out, Quaternion(-q1.x, -q1.y, -q1.z, -q1.w), q2, 1.0f);
  EXPECT_NEAR(out.z, q1.z, 1e-6f);
  EXPECT_NEAR(out.w, q1.w, 1e-6f);
  // Nearly equal inputs blend linearly.
  const Quaternion near(0.0f, 0.0f, std::sin(0.51f), std::cos(0.51f));
  // The inputs are 0.01 apart in half angle, where the sine that a spherical blend divides by is
  // close to 0. The first input again gets the weight, 0.25.
  Quaternion::Slerp(out, near, q1, 0.25f);
  EXPECT_FLOAT_EQ(out.z, q1.z * 0.75f + near.z * 0.25f);
}

}  // namespace
