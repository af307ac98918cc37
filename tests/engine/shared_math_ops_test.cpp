// The small vector, quaternion, matrix and clamping operations that the other subsystems share:
// their edge cases as one table, and random cases written for the NumPy oracle
// (tests/oracles/test_engine_shared_ops_oracle.py).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/math/quaternion.h"
#include "engine/math/scalar.h"
#include "engine/math/vector.h"
#include "support/oracle_vector_file.h"

namespace shared_math_ops_test {
namespace {

using RQ::Matrix4;
using RQ::Vector3;

// The offset occupies elements 12 to 14, the layout the transform functions are tested against. A
// zero offset gives the plain identity.
Matrix4 Translation(float x, float y, float z) {
  Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

// Components are ordered x, y, z, w with the scalar last, and q1 is the left factor; swapping the
// factors changes the sign of i j.
std::vector<float> Quat(const float q1[4], const float q2[4]) {
  float out[4];
  Quat_Multiply(out, q1[0], q1[1], q1[2], q1[3], q2[0], q2[1], q2[2], q2[3]);
  return {out[0], out[1], out[2], out[3]};
}

std::vector<float> Point(const Matrix4& m, const Vector3& p) {
  Vector3 out;
  Mat4_TransformPoint(m, out, p);
  return {out.x, out.y, out.z};
}

// Same matrix and input form as Point, but elements 12 to 14 must not contribute: a direction has
// no position.
std::vector<float> Direction(const Matrix4& m, const Vector3& v) {
  Vector3 out;
  Mat4_TransformVector(m, out, v);
  return {out.x, out.y, out.z};
}

// Each case computes its values; tolerance 0 asks for the exact floats.
struct SharedOpCase {
  const char* what;
  // The lambdas capture the test's locals by reference, so a case must not outlive the test that
  // builds it.
  std::function<std::vector<float>()> compute;
  std::vector<float> expected;
  float tolerance;
};

TEST(SharedMathOps, EdgeCases) {
  const float i[4] = {1, 0, 0, 0}, j[4] = {0, 1, 0, 0}, one[4] = {0, 0, 0, 1};
  const float q[4] = {0.1f, -0.7f, 0.3f, 0.6f};
  const Matrix4 identity = Translation(0, 0, 0);
  const Matrix4 moved = Translation(4, -2, 0.5f);
  const Vector3 p(1.5f, -3, 2);
  // Turns a yes or no answer into 1 or 0, so that predicates fit the same table as the float
  // results.
  const auto flag = [](bool b) { return std::vector<float>{b ? 1.0f : 0.0f}; };
  // Exact rows use values that floats hold without rounding, such as 1.5 + 4 = 5.5. The clamp rows
  // with lo above hi fix the order of its comparisons: lo is tested first. With lo 2 and hi 1, the
  // value 1.5 is below lo and gives 2, while 2 is not below lo but is above hi and gives 1.
  // Testing hi first would turn 1.5 into 1.
  const SharedOpCase cases[] = {
      {"near zero: squared length 7.5e-7", [&] { return flag(Vec3_IsNearZero({0.0005f, 0.0005f, 0.0005f})); }, {1}, 0},
      {"not near zero: squared length 1e-6", [&] { return flag(Vec3_IsNearZero({0.001f, 0, 0})); }, {0}, 0},
      {"i j = k", [&] { return Quat(i, j); }, {0, 0, 1, 0}, 0},
      {"j i = -k", [&] { return Quat(j, i); }, {0, 0, -1, 0}, 0},
      {"1 q = q", [&] { return Quat(one, q); }, {q[0], q[1], q[2], q[3]}, 0},
      {"q 1 = q", [&] { return Quat(q, one); }, {q[0], q[1], q[2], q[3]}, 0},
      {"point through the identity", [&] { return Point(identity, p); }, {p.x, p.y, p.z}, 0},
      {"point through a translation", [&] { return Point(moved, p); }, {5.5f, -5, 2.5f}, 0},
      {"vector ignores the translation", [&] { return Direction(moved, p); }, {p.x, p.y, p.z}, 0},
      {"a quarter turn about x takes y to z",
       [&] {
         // A float cannot hold half of pi exactly, so the cosine comes out near 4e-8 in size
         // instead of 0; that is why the quarter turns have a tolerance.
         Matrix4 r;
         Mat4_MakeRotationX(r, RQ::kHalfPi);
         return Direction(r, {0, 1, 0});
       },
       {0, 0, 1}, 1e-6f},
      {"a quarter turn about y takes z to x",
       [&] {
         Matrix4 r;
         Mat4_MakeRotationY(r, RQ::kHalfPi);
         return Direction(r, {0, 0, 1});
       },
       {1, 0, 0}, 1e-6f},
      {"clamp inside", [&] { return std::vector<float>{ClampFloat(0.5f, 0, 1)}; }, {0.5f}, 0},
      {"clamp below", [&] { return std::vector<float>{ClampFloat(-2, 0, 1)}; }, {0}, 0},
      {"clamp above", [&] { return std::vector<float>{ClampFloat(3, 0, 1)}; }, {1}, 0},
      {"lo above hi, below lo: lo", [&] { return std::vector<float>{ClampFloat(0, 2, 1)}; }, {2}, 0},
      {"lo above hi, between them: lo", [&] { return std::vector<float>{ClampFloat(1.5f, 2, 1)}; }, {2}, 0},
      {"lo above hi, at lo: hi", [&] { return std::vector<float>{ClampFloat(2, 2, 1)}; }, {1}, 0},
      {"lo above hi, above lo: hi", [&] { return std::vector<float>{ClampFloat(5, 2, 1)}; }, {1}, 0},
      {"distance squared", [&] { return std::vector<float>{Vec3_DistanceSquared({1, 2, 3}, {4, 6, 3})}; }, {25}, 0},
      {"distance", [&] { return std::vector<float>{Vec3_Distance({1, 2, 3}, {4, 6, 3})}; }, {5}, 0},
  };
  for (const SharedOpCase& c : cases) {
    const std::vector<float> got = c.compute();
    // Stops the test on a size mismatch, since the loop below indexes both vectors by the length
    // of the first.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t k = 0; k < got.size(); ++k) {
      if (c.tolerance == 0.0f) {
        // Float equality takes -0 and 0 as equal, so the sign of a zero component is not checked.
        EXPECT_EQ(got[k], c.expected[k]) << c.what << " [" << k << "]";
      } else {
        EXPECT_NEAR(got[k], c.expected[k], c.tolerance) << c.what << " [" << k << "]";
      }
    }
  }
}

TEST(SharedMathOps, AssignAndCopyFillsBothAndAnswersTheCopy) {
  // The two start with different values, so a vector left unwritten is told apart from one that
  // was filled.
  Vector3 self(9, 9, 9), out(7, 7, 7);
  const Vector3 source(1, -2, 3);
  Vector3& answered = Vec3_AssignAndCopy(self, out, source);
  // Compares addresses, because both vectors hold equal values by now and only the address shows
  // which one was returned.
  EXPECT_EQ(&answered, &out);
  for (const Vector3* v : {&self, &out}) {
    EXPECT_EQ(v->x, 1.0f);
    EXPECT_EQ(v->y, -2.0f);
    EXPECT_EQ(v->z, 3.0f);
  }
  // The source may be the vector itself.
  Vec3_AssignAndCopy(self, self, self);
  EXPECT_EQ(self.y, -2.0f);
}

// The output may be read from the array of either factor.
TEST(SharedMathOps, QuaternionProductInPlace) {
  float q[4] = {1, 0, 0, 0};
  const float j[4] = {0, 1, 0, 0};
  // The factors are read from the array that receives the result. This works only if all eight
  // components are taken before the first output is stored; otherwise the new x would enter the
  // later terms. The expected result is i j = k.
  Quat_Multiply(q, q[0], q[1], q[2], q[3], j[0], j[1], j[2], j[3]);
  EXPECT_EQ(std::vector<float>(q, q + 4), (std::vector<float>{0, 0, 1, 0}));
}

TEST(OracleVectors, SharedOperations) {
  VectorFile out("shared_ops.txt");
  OPEN_OR_SKIP(out);
  // The fixed seed repeats the engine's sequence, but the standard leaves the distributions'
  // algorithm to the library, so another library may write other cases. Each row carries its
  // inputs beside its results, so the file stays consistent either way.
  std::mt19937 rng(160);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  // Small enough to fall on both sides of the near-zero limit: three components of 0.0005 pass,
  // while the largest squared length here is 3 * 0.002^2 = 1.2e-5.
  std::uniform_real_distribution<float> small(-0.002f, 0.002f);
  // Goes a little past a full turn, about 6.28, in both directions.
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
  for (int n = 0; n < 300; ++n) {
    const Vector3 a(value(rng), value(rng), value(rng)), b(value(rng), value(rng), value(rng));
    out.Word("distance").Floats({a.x, a.y, a.z, b.x, b.y, b.z, Vec3_DistanceSquared(a, b),
                                 Vec3_Distance(a, b)}).End();
    const Vector3 z(small(rng), small(rng), small(rng));
    out.Word("nearzero").Floats({z.x, z.y, z.z}).Int(Vec3_IsNearZero(z) ? 1 : 0).End();
    const float q1[4] = {value(rng), value(rng), value(rng), value(rng)};
    const float q2[4] = {value(rng), value(rng), value(rng), value(rng)};
    const std::vector<float> product = Quat(q1, q2);
    out.Word("quat").Floats(q1, 4).Floats(q2, 4).Floats(product.data(), 4).End();
    Matrix4 m;
    // All sixteen elements are random, so the matrices are in general neither rotations nor
    // affine, and the oracle must treat the last column just as the transform functions do.
    for (float& e : m.m) e = value(rng);
    const std::vector<float> point = Point(m, a), direction = Direction(m, a);
    out.Word("transform").Floats(m.m, 16).Floats({a.x, a.y, a.z}).Floats(point.data(), 3)
        .Floats(direction.data(), 3).End();
    const float turn = angle(rng);
    Matrix4 rx, ry;
    Mat4_MakeRotationX(rx, turn);
    Mat4_MakeRotationY(ry, turn);
    out.Word("rotation").Floats({turn}).Floats(rx.m, 16).Floats(ry.m, 16).End();
    // The bounds are drawn independently and not sorted, so many rows have lo above hi, and the
    // oracle must compare with lo first as well.
    float lo = value(rng), hi = value(rng);
    if (n % 3 == 0) std::swap(lo, hi);
    const float v = value(rng);
    out.Word("clamp").Floats({v, lo, hi, ClampFloat(v, lo, hi)}).End();
  }
}

}  // namespace
}  // namespace shared_math_ops_test
