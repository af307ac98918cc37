#pragma once

// Small vector, quaternion and matrix helpers shared by the animation library and its tasks.
// Quaternions are (x, y, z, w); matrices are 16 floats, row by row, used with row vectors.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/math/quaternion.h"

namespace Kesta {
namespace Character {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2& operator+=(Vec2& a, Vec2 b) { return a = a + b; }
inline Vec2& operator-=(Vec2& a, Vec2 b) { return a = a - b; }
inline float Length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
// Scales v to unit length and answers its former length; a zero vector stays as it is.
inline float Normalize(Vec2& v) {
  const float length = Length(v);
  if (length > 0.0f) {
    v.x /= length;
    v.y /= length;
  }
  return length;
}
inline Vec2 Lerp(Vec2 a, Vec2 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
inline float Cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
inline float Distance(Vec2 a, Vec2 b) { return Length(b - a); }

inline float Dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
// (v - a) / (b - a); 0 when a equals b.
inline float InverseLerp(float a, float b, float v) { return b != a ? (v - a) / (b - a) : 0.0f; }

inline void QuatIdentity(float* q) {
  q[0] = q[1] = q[2] = 0.0f;
  q[3] = 1.0f;
}
// The conjugate divided by the squared length; the identity for a zero quaternion.
inline void QuatInverse(float* out, const float* q) {
  const float length2 = Dot4(q, q);
  if (!(length2 > 0.0f)) {
    QuatIdentity(out);
    return;
  }
  out[0] = -q[0] / length2;
  out[1] = -q[1] / length2;
  out[2] = -q[2] / length2;
  out[3] = q[3] / length2;
}
// The Hamilton product p q: on column vectors (QuatRotate) q turns first, then p; on row
// vectors (QuatRotateInverse) p first. out may be p or q.
inline void QuatProduct(float* out, const float* p, const float* q) {
  Quat_Multiply(out, p[0], p[1], p[2], p[3], q[0], q[1], q[2], q[3]);
}
// v turned by q: M(q) v, the column-vector rotation; out3 may be v.
inline void QuatRotate(float* out3, const float* q, const float* v) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float r[3] = {
      (1 - 2 * (y * y + z * z)) * v[0] + 2 * (x * y - z * w) * v[1] + 2 * (x * z + y * w) * v[2],
      2 * (x * y + z * w) * v[0] + (1 - 2 * (x * x + z * z)) * v[1] + 2 * (y * z - x * w) * v[2],
      2 * (x * z - y * w) * v[0] + 2 * (y * z + x * w) * v[1] + (1 - 2 * (x * x + y * y)) * v[2],
  };
  std::memcpy(out3, r, sizeof r);
}
// v turned by q's inverse for a unit q: M(q) transposed, which is the engine's matrix of q
// (RQ::Quaternion::ToMatrix) on a row vector; out3 may be v.
inline void QuatRotateInverse(float* out3, const float* q, const float* v) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float r[3] = {
      (1 - 2 * (y * y + z * z)) * v[0] + 2 * (x * y + z * w) * v[1] + 2 * (x * z - y * w) * v[2],
      2 * (x * y - z * w) * v[0] + (1 - 2 * (x * x + z * z)) * v[1] + 2 * (y * z + x * w) * v[2],
      2 * (x * z + y * w) * v[0] + 2 * (y * z - x * w) * v[1] + (1 - 2 * (x * x + y * y)) * v[2],
  };
  std::memcpy(out3, r, sizeof r);
}
// The axis scaled by sin(angle / 2) / |axis|, w = cos(angle / 2); the identity for a zero axis.
inline void QuatFromAxisAngle(float* out, const float* axis, float angle) {
  const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0.0f)) {
    QuatIdentity(out);
    return;
  }
  const float s = std::sin(angle * 0.5f) / length;
  out[0] = axis[0] * s;
  out[1] = axis[1] * s;
  out[2] = axis[2] * s;
  out[3] = std::cos(angle * 0.5f);
}

// out = a x b; out may be a or b.
inline void MatrixProduct(float* out, const float* a, const float* b) {
  float product[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      product[4 * r + c] =
          a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] + a[4 * r + 3] * b[12 + c];
    }
  }
  std::memcpy(out, product, sizeof product);
}

// Whether joint's bit is set in an array of 32-bit words.
inline bool JointBit(const uint32_t* words, uint32_t joint) { return (words[joint >> 5] >> (joint & 31)) & 1u; }

}  // namespace Character
}  // namespace Kesta
