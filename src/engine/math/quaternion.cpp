/*
 * Converts quaternions to and from rotation matrices, builds them from three angles and
 * interpolates between two of them. ToMatrix and FromMatrix share one sign convention, so a change
 * to either needs the matching change in the other.
 */
#include "engine/math/quaternion.h"

namespace RQ {

namespace {

// Compared with 1 - dot: unit quaternions less than about 1.8 degrees apart as 4-vectors blend
// linearly.
constexpr float kLinearBlendLimit = 0.0005f;

}  // namespace

void Quaternion::ToMatrix(Matrix4& out) const {
  float* m = out.m;
  m[0] = 1.0f - 2.0f * (y * y + z * z);
  m[1] = 2.0f * (x * y - z * w);
  m[2] = 2.0f * (x * z + y * w);
  m[4] = 2.0f * (x * y + z * w);
  m[5] = 1.0f - 2.0f * (x * x + z * z);
  m[6] = 2.0f * (y * z - x * w);
  m[8] = 2.0f * (x * z - y * w);
  m[9] = 2.0f * (y * z + x * w);
  m[10] = 1.0f - 2.0f * (x * x + y * y);
  m[3] = m[7] = m[11] = m[12] = m[13] = m[14] = 0.0f;
  m[15] = 1.0f;
}

void Quaternion::FromMatrix(const Matrix4& matrix) {
  const float* m = matrix.m;
  const float trace = m[0] + m[5] + m[10];
  if (trace > 0.0f) {
    // The diagonal of a rotation sums to 4w² - 1, so s is 2w, and half is 1 / (4w), which turns a
    // difference such as m[9] - m[6] = 4xw into x.
    const float s = std::sqrt(trace + 1.0f);
    const float half = 0.5f / s;
    w = s / 2.0f;
    x = (m[9] - m[6]) * half;
    y = (m[2] - m[8]) * half;
    z = (m[4] - m[1]) * half;
  } else {
    static constexpr int kNext[3] = {1, 2, 0};
    // Starts from the largest diagonal entry so that the divisor s stays well away from 0. A half
    // turn about z has the diagonal -1, -1, 1: i becomes 2, s = 2 and the result is (0, 0, 1, 0).
    int i = 0;
    if (m[5] > m[0]) i = 1;
    if (m[10] > m[5 * i]) i = 2;
    const int j = kNext[i];
    const int k = kNext[j];
    auto at = [m](int r, int c) { return m[4 * r + c]; };
    const float s = std::sqrt(at(i, i) - at(j, j) - at(k, k) + 1.0f);
    const float half = 0.5f / s;
    float q[3];
    q[i] = s / 2.0f;
    q[j] = (at(i, j) + at(j, i)) * half;
    q[k] = (at(i, k) + at(k, i)) * half;
    x = q[0];
    y = q[1];
    z = q[2];
    w = (at(k, j) - at(j, k)) * half;
  }
  Normalize();
}

// Equals the Hamilton product of the turns a about z, c about y and b about x, in that order.
void Quaternion::FromEuler(float a, float b, float c) {
  const float sa = Sin(a / 2.0f), ca = Cos(a / 2.0f);
  const float sb = Sin(b / 2.0f), cb = Cos(b / 2.0f);
  const float sc = Sin(c / 2.0f), cc = Cos(c / 2.0f);
  x = sb * ca * cc - sa * cb * sc;
  y = ca * cb * sc + sa * sb * cc;
  z = sa * cb * cc - sb * ca * sc;
  w = sa * sb * sc + ca * cb * cc;
}

void Quaternion::Normalize() {
  Vector4 v(x, y, z, w);
  v.Normalize();
  x = v.x;
  y = v.y;
  z = v.z;
  w = v.w;
}

void Quaternion::Slerp(Quaternion& out, const Quaternion& q1, const Quaternion& q2, float t) {
  Quaternion from = q1;
  float d = Dot(q1, q2);
  if (d < 0.0f) {
    from = Quaternion(-q1.x, -q1.y, -q1.z, -q1.w);
    d = -d;
  }
  float w1;
  float w2;
  // This branch avoids dividing by a sine near 0, and it also catches a dot product rounded above
  // 1, for which acos would give NaN.
  if (1.0f - d <= kLinearBlendLimit) {
    w2 = 1.0f - t;
    w1 = t;
  } else {
    const float theta = std::acos(d);
    const float sinTheta = std::sin(theta);
    w2 = std::sin((1.0f - t) * theta) / sinTheta;
    w1 = std::sin(t * theta) / sinTheta;
  }
  out = Quaternion(q2.x * w2 + from.x * w1, q2.y * w2 + from.y * w1, q2.z * w2 + from.z * w1,
                   q2.w * w2 + from.w * w1);
}

}  // namespace RQ
