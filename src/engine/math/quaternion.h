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
