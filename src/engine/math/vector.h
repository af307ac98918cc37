#pragma once

#include "engine/math/scalar.h"

namespace RQ {

struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;

  Vector2() = default;
  Vector2(float x_, float y_) : x(x_), y(y_) {}

  void Set(float x_, float y_) {
    x = x_;
    y = y_;
  }
  void Zero() { x = y = 0.0f; }
  Vector2& operator+=(const Vector2& b) {
    x += b.x;
    y += b.y;
    return *this;
  }
  Vector2& operator-=(const Vector2& b) {
    x -= b.x;
    y -= b.y;
    return *this;
  }
  Vector2& operator*=(float s) {
    x *= s;
    y *= s;
    return *this;
  }
  void Negate() {
    x = -x;
    y = -y;
  }

  float LengthSq() const { return x * x + y * y; }
  float Length() const { return static_cast<float>(std::sqrt(static_cast<double>(LengthSq()))); }
  // A zero vector is left as it is.
  void Normalize();
  // x' = x cos a - y sin a, y' = x sin a + y cos a.
  void Rotate(float a);
};

inline Vector2 operator+(Vector2 a, const Vector2& b) { return a += b; }
inline Vector2 operator-(Vector2 a, const Vector2& b) { return a -= b; }
inline Vector2 operator*(Vector2 a, float s) { return a *= s; }
inline Vector2 operator-(Vector2 a) {
  a.Negate();
  return a;
}
inline float Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
// (a - b) t + b: t = 0 gives b.
inline Vector2 Blend(const Vector2& a, const Vector2& b, float t) {
  return Vector2((a.x - b.x) * t + b.x, (a.y - b.y) * t + b.y);
}

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  Vector3() = default;
  Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  void Set(float x_, float y_, float z_) {
    x = x_;
    y = y_;
    z = z_;
  }
  void Zero() { x = y = z = 0.0f; }
  // Marks a position as unset: far beyond any level.
  void SetFar() { x = y = z = 1.0e7f; }
  Vector3& operator+=(const Vector3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Vector3& operator-=(const Vector3& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  Vector3& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  void Negate() {
    x = -x;
    y = -y;
    z = -z;
  }

  // Summed in double precision.
  double LengthSqDouble() const {
    return static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z;
  }
  float LengthSq() const { return static_cast<float>(LengthSqDouble()); }
  float Length() const { return static_cast<float>(std::sqrt(LengthSqDouble())); }

  // A zero vector is left as it is.
  void Normalize() { NormalizeGetLength(); }
  // As Normalize, answering the length it had (0 for a zero vector).
  float NormalizeGetLength();
  void SetLength(float length);
  // y' = y cos a - z sin a, z' = y sin a + z cos a.
  void RotateX(float a);
  // z' = z cos a - x sin a, x' = z sin a + x cos a.
  void RotateY(float a);
  static void Swap(Vector3& a, Vector3& b) {
    const Vector3 t = a;
    a = b;
    b = t;
  }
};

inline Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
inline Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
inline Vector3 operator*(Vector3 a, float s) { return a *= s; }
inline Vector3 operator-(Vector3 a) {
  a.Negate();
  return a;
}
// Summed in double precision, answered as float.
inline float Dot(const Vector3& a, const Vector3& b) {
  return static_cast<float>(static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
                            static_cast<double>(a.z) * b.z);
}
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
  return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// (a - b) t + b: t = 0 gives b.
inline Vector3 Blend(const Vector3& a, const Vector3& b, float t) {
  return Vector3((a.x - b.x) * t + b.x, (a.y - b.y) * t + b.y, (a.z - b.z) * t + b.z);
}

struct Vector4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  Vector4() = default;
  Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  float LengthSq() const { return x * x + y * y + z * z + w * w; }
  float Length() const { return static_cast<float>(std::sqrt(static_cast<double>(LengthSq()))); }
  // Multiplies the components by 1 / sqrt of their squared sum; a zero vector is left as it is.
  void Normalize();
};

inline float Dot(const Vector4& a, const Vector4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

}  // namespace RQ

// The small vector operations that the AI, the characters, weapons, animation, collision and
// level logic share, in single precision.
// Copies source into self, then self into out; answers out.
inline RQ::Vector3& Vec3_AssignAndCopy(RQ::Vector3& self, RQ::Vector3& out, const RQ::Vector3& source) {
  self = source;
  out = self;
  return out;
}
inline float Vec3_DistanceSquared(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}
inline float Vec3_Distance(const RQ::Vector3& a, const RQ::Vector3& b) {
  return std::sqrt(Vec3_DistanceSquared(a, b));
}
// The squared length is below 1e-6.
inline bool Vec3_IsNearZero(const RQ::Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z < 0.000001f; }
