#pragma once

#include "engine/math/matrix4.h"

namespace RQ {

// x, y, z and the scalar part w.
struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  Quaternion() = default;
  Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  // The rotation as an affine matrix without translation.
  void ToMatrix(Matrix4& out) const;
  // From the 3x3 part of a rotation matrix; the result is normalised.
  void FromMatrix(const Matrix4& m);
  void FromEuler(float a, float b, float c);
  void Normalize();

  // Along the shorter arc from q2 (t = 0) to q1 (t = 1); nearly equal inputs blend linearly.
  static void Slerp(Quaternion& out, const Quaternion& q1, const Quaternion& q2, float t);
};

inline float Dot(const Quaternion& a, const Quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

}  // namespace RQ

// out = q1 q2, the Hamilton product, with out holding x, y, z, w. The factors come by value, so
// out may be the array either of them was read from.
inline void Quat_Multiply(float* out, float x1, float y1, float z1, float w1, float x2, float y2,
                          float z2, float w2) {
  out[0] = w1 * x2 + w2 * x1 + (y1 * z2 - z1 * y2);
  out[1] = w1 * y2 + w2 * y1 + (z1 * x2 - x1 * z2);
  out[2] = w1 * z2 + w2 * z1 + (x1 * y2 - y1 * x2);
  out[3] = w1 * w2 - (x1 * x2 + y1 * y2 + z1 * z2);
}
