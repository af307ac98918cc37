/*
 * Builds, combines, applies and inverts 4x4 transforms for row vectors. Product and the Transform
 * methods of Matrix4 take each component from RowTimesColumn, while the local turns build a
 * rotation and multiply it in on the left through TurnInPlace. Results are completed in a local or
 * a temporary before they are stored, so an output may be the same object as an input. The
 * inverses ignore the fourth column of their input and write 0, 0, 0, 1 there.
 */
#include "engine/math/matrix4.h"

#include <algorithm>

namespace RQ {

namespace {

constexpr float kSingularRatio = 1e-15f;

// (x, y, z, w) * m, column `c`, summed left to right.
float RowTimesColumn(float x, float y, float z, float w, const Matrix4& b, int c) {
  return x * b.m[c] + y * b.m[4 + c] + z * b.m[8 + c] + w * b.m[12 + c];
}

}  // namespace

void Matrix4::Set(const float values[16]) { std::copy(values, values + 16, m); }

void Matrix4::Identity() {
  std::fill(m, m + 16, 0.0f);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Matrix4::SetRotationZ(float a) {
  Identity();
  const float c = Cos(a);
  const float s = Sin(a);
  // Row 0 is where the first axis lands: a quarter turn sends (1, 0, 0) to (0, 1, 0).
  m[0] = c;
  m[1] = s;
  m[4] = -s;
  m[5] = c;
}

void Matrix4::Translate(const Vector3& v) {
  // Added to row 3 as it stands, so the shift runs along the outer axes and is not turned by the
  // 3x3 part.
  m[12] += v.x;
  m[13] += v.y;
  m[14] += v.z;
}

void Matrix4::Product(const Matrix4& a, const Matrix4& b, Matrix4& out) {
  // Built aside, so that out may be a or b.
  Matrix4 result;
  for (int r = 0; r < 4; ++r) {
    // Row r of the result is row r of a times b. For a row vector this means that a acts first and
    // b second.
    const float* row = &a.m[4 * r];
    for (int c = 0; c < 4; ++c)
      result.m[4 * r + c] = RowTimesColumn(row[0], row[1], row[2], row[3], b, c);
  }
  out = result;
}

void Matrix4::FromAxisAngle(Matrix4& out, const Vector3& axis, float angle) {
  const float s = Sin(angle);
  const float c = Cos(angle);
  const float t = 1.0f - c;
  const float x = axis.x;
  const float y = axis.y;
  const float z = axis.z;
  // Holds for a unit axis only; another length would scale and skew the result. Axis (0, 0, 1)
  // leaves c, s, -s, c in the upper corner and 1 in m10, the same as SetRotationZ.
  const float values[16] = {x * x * t + c,     y * x * t + z * s, z * x * t - y * s, 0.0f,
                            x * y * t - z * s, y * y * t + c,     z * y * t + x * s, 0.0f,
                            x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0.0f,
                            0.0f,              0.0f,              0.0f,              1.0f};
  out.Set(values);
}

void Matrix4::MakeRotationX(float angle, Matrix4& out) {
  const float s = Sin(angle);
  const float c = Cos(angle);
  out.Identity();
  out.m[5] = c;
  out.m[6] = s;
  out.m[9] = -s;
  out.m[10] = c;
}

void Matrix4::MakeRotationY(float angle, Matrix4& out) {
  const float s = Sin(angle);
  const float c = Cos(angle);
  out.Identity();
  out.m[0] = c;
  out.m[2] = -s;
  out.m[8] = s;
  out.m[10] = c;
}

void Matrix4::MakeRotationZ(float angle, Matrix4& out) { out.SetRotationZ(angle); }

namespace {

// m = r * m about m's own position.
void TurnInPlace(Matrix4& m, const Matrix4& r) {
  const float position[3] = {m.m[12], m.m[13], m.m[14]};
  // With r on the left, its rows mix the first three rows of m, which are m's own axes. The
  // position is set aside and put back bit for bit.
  m.m[12] = m.m[13] = m.m[14] = 0.0f;
  Matrix4::Product(r, m, m);
  m.m[12] = position[0];
  m.m[13] = position[1];
  m.m[14] = position[2];
}

}  // namespace

void Matrix4::RotateAboutLocalAxis(Matrix4& m, const Vector3& axis, float angle) {
  Matrix4 r;
  FromAxisAngle(r, axis, angle);
  TurnInPlace(m, r);
}

void Matrix4::RotateLocalX(Matrix4& m, float angle) {
  Matrix4 r;
  // Because of the minus sign, RotateAboutLocalAxis with axis (1, 0, 0) and the same angle undoes
  // this turn.
  MakeRotationX(-angle, r);
  TurnInPlace(m, r);
}

void Matrix4::RotateLocalY(Matrix4& m, float angle) {
  Matrix4 r;
  MakeRotationY(-angle, r);
  TurnInPlace(m, r);
}

void Matrix4::RotateLocalZ(Matrix4& m, float angle) {
  Matrix4 r;
  MakeRotationZ(-angle, r);
  TurnInPlace(m, r);
}

void Matrix4::TransformPoint(const Vector3& p, const Matrix4& m, Vector3& out) {
  // The 1 brings in row 3, the translation. There is no divide by a fourth component, so a
  // projected point needs TransformPoint4 and a divide by the caller.
  const Vector3 result(RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 0),
                       RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 1),
                       RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 2));
  out = result;
}

void Matrix4::TransformPoint4(const Vector3& p, const Matrix4& m, Vector4& out) {
  out =
      Vector4(RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 0), RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 1),
              RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 2), RowTimesColumn(p.x, p.y, p.z, 1.0f, m, 3));
}

void Matrix4::TransformVector4(const Vector4& v, const Matrix4& m, Vector4& out) {
  const Vector4 result(
      RowTimesColumn(v.x, v.y, v.z, v.w, m, 0), RowTimesColumn(v.x, v.y, v.z, v.w, m, 1),
      RowTimesColumn(v.x, v.y, v.z, v.w, m, 2), RowTimesColumn(v.x, v.y, v.z, v.w, m, 3));
  out = result;
}

void Matrix4::TransformVector4To3(const Vector4& v, const Matrix4& m, Vector3& out) {
  out = Vector3(RowTimesColumn(v.x, v.y, v.z, v.w, m, 0), RowTimesColumn(v.x, v.y, v.z, v.w, m, 1),
                RowTimesColumn(v.x, v.y, v.z, v.w, m, 2));
}

void Matrix4::InvertRigid(Matrix4& out, const Matrix4& m) {
  Matrix4 result;
  // The transpose undoes a rotation only when the rows are of unit length and at right angles; a
  // scaled matrix needs Inverse.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) result.m[4 * r + c] = m.m[4 * c + r];
  }
  const Vector3 t(m.m[12], m.m[13], m.m[14]);
  // Row j of m is column j of the transposed part, so this is -t times the inverse rotation. For a
  // quarter turn about Z with t = (1, 0, 0) it gives (0, 1, 0), the point that m sends to the
  // origin.
  for (int j = 0; j < 3; ++j) result.m[12 + j] = -Dot(t, m.Row(j));
  result.m[3] = result.m[7] = result.m[11] = 0.0f;
  result.m[15] = 1.0f;
  out = result;
}

void Matrix4::InvertRigidInPlace() { InvertRigid(*this, *this); }

bool Matrix4::Inverse(Matrix4& out, const Matrix4& m) {
  const float* a = m.m;
  // The determinant's six products, gathered by sign, tell a singular matrix from rounding.
  const float products[6] = {a[0] * a[5] * a[10], a[1] * a[6] * a[8],   a[2] * a[4] * a[9],
                             -a[2] * a[5] * a[8], -a[1] * a[4] * a[10], -a[0] * a[6] * a[9]};
  float positive = 0.0f;
  float negative = 0.0f;
  for (float p : products) (p >= 0.0f ? positive : negative) += p;
  const float det = positive + negative;
  // positive - negative is the summed size of the products, so the ratio does not depend on the
  // matrix's scale: sums 8 and -2 give 6 / 10. The test for 0 comes first because an all-zero
  // matrix would make the ratio 0 / 0, which compares false.
  if (det == 0.0f || FAbs(det / (positive - negative)) < kSingularRatio) return false;

  Matrix4 result;
  float* r = result.m;
  // Each entry is the cofactor of the mirrored entry of a, divided by det; the minus signs
  // alternate as on a chessboard.
  r[0] = (a[5] * a[10] - a[6] * a[9]) / det;
  r[1] = -(a[1] * a[10] - a[2] * a[9]) / det;
  r[2] = (a[1] * a[6] - a[2] * a[5]) / det;
  r[4] = -(a[4] * a[10] - a[6] * a[8]) / det;
  r[5] = (a[0] * a[10] - a[2] * a[8]) / det;
  r[6] = -(a[0] * a[6] - a[2] * a[4]) / det;
  r[8] = (a[4] * a[9] - a[5] * a[8]) / det;
  r[9] = -(a[0] * a[9] - a[1] * a[8]) / det;
  r[10] = (a[0] * a[5] - a[1] * a[4]) / det;
  // Reads the finished 3x3 part, so it must follow the lines above.
  for (int j = 0; j < 3; ++j) r[12 + j] = -(a[12] * r[j] + a[13] * r[4 + j] + a[14] * r[8 + j]);
  r[3] = r[7] = r[11] = 0.0f;
  r[15] = 1.0f;
  out = result;
  return true;
}

void Matrix4::Reorthogonalize() {
  Vector3 r0 = Row(0);
  Vector3 r1 = Row(1);
  const Vector3 r2Original = Row(2);
  // Row 0 keeps its direction and the later rows absorb the correction. It must have unit length
  // before the projections below, which do not divide by it. Any scale is lost; row 3 and the
  // fourth column stay as they were.
  r0.Normalize();
  // Takes away the part along row 0: (1, 1, 0) against (1, 0, 0) leaves (0, 1, 0).
  r1 -= r0 * Dot(r1, r0);
  r1.Normalize();
  // Row 2 is projected rather than rebuilt by a cross product, so a mirrored matrix stays
  // mirrored.
  Vector3 r2 = r2Original - r0 * Dot(r2Original, r0) - r1 * Dot(r2Original, r1);
  r2.Normalize();
  const Vector3 rows[3] = {r0, r1, r2};
  for (int r = 0; r < 3; ++r) {
    m[4 * r] = rows[r].x;
    m[4 * r + 1] = rows[r].y;
    m[4 * r + 2] = rows[r].z;
  }
}

void Matrix4::ToEuler(float& a, float& b, float& c) const {
  if (m[2] > -1.0f && m[2] < 1.0f) {
    // A matrix that has drifted from orthonormal can carry |m6| above 1.
    a = std::asin(std::clamp(-m[6], -1.0f, 1.0f));
    b = std::atan2(-m[2], m[10]);
    c = std::atan2(m[1], m[0]);
  } else if (m[2] >= 1.0f) {
    a = kHalfPi;
    b = std::atan2(m[4], m[5]);
    c = 0.0f;
  } else {
    a = -kHalfPi;
    b = -std::atan2(m[4], m[5]);
    c = 0.0f;
  }
}

float Matrix4::GetPitch() const {
  float a, b, c;
  ToEuler(a, b, c);
  return a;
}

float Matrix4::GetRoll() const {
  float a, b, c;
  ToEuler(a, b, c);
  return b;
}

float Matrix4::GetHeading() const {
  // Tests m2 as ToEuler does, so the answer equals its c without the work for a and b.
  return (m[2] > -1.0f && m[2] < 1.0f) ? std::atan2(m[1], m[0]) : 0.0f;
}

void Matrix4::SetPerspective(float sx, float sy, float n, float f) {
  std::fill(m, m + 16, 0.0f);
  m[0] = 1.0f / (sx * n);
  m[5] = 1.0f / (sy * n);
  // Depth runs from -1 at z = n to 1 at z = f after the divide by w = z / n. With n = 1 and f = 3,
  // m10 is 2 and m14 is -3: z = 1 gives -1 / 1 and z = 3 gives 3 / 3. n must not be 0 or equal to
  // f.
  m[10] = (n + f) / ((f - n) * n);
  m[11] = 1.0f / n;
  m[14] = -2.0f * n * f / ((f - n) * n);
}

void Matrix4::SetOrtho(float sx, float sy, float n, float f) {
  std::fill(m, m + 16, 0.0f);
  m[0] = 1.0f / sx;
  m[5] = 1.0f / sy;
  m[10] = 2.0f / (f - n);
  m[14] = (n + f) / (f - n);
}

}  // namespace RQ

void Mat4_TransformVector(const RQ::Matrix4& m, RQ::Vector3& out, const RQ::Vector3& v) {
  const float* e = m.m;
  // Leaving out row 3 matches TransformVector4To3 with w = 0, which suits directions and offsets.
  const RQ::Vector3 result(v.x * e[0] + v.y * e[4] + v.z * e[8], v.x * e[1] + v.y * e[5] + v.z * e[9],
                           v.x * e[2] + v.y * e[6] + v.z * e[10]);
  out = result;
}
