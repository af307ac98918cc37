#pragma once

// The kit's vectors beside the engine's: the copies between PhysicsKit::Vec3 and RQ::Vector3,
// and the small sums that the kit's callers do on Vec3 itself. These stay in float from end to
// end, as the kit does; RQ::Vector3's Dot and Length sum in double and may differ from them in
// the last bit, so a computation keeps to one side.

#include <cmath>

#include "engine/math/vector.h"
#include "physics_kit/physics_kit.h"

namespace PhysicsKit {

inline Vec3 ToKit(const RQ::Vector3& v) { return Vec3{v.x, v.y, v.z}; }
inline RQ::Vector3 FromKit(const Vec3& v) { return RQ::Vector3(v.x, v.y, v.z); }

inline Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Unit length, or zero for a zero (or not finite) length.
inline Vec3 Normalised(const Vec3& v) {
  const float length = Length(v);
  if (!(length > 0.0f) || !std::isfinite(length)) return Vec3{};
  return Scale(v, 1.0f / length);
}

// The unit vector against `gravity`; straight up (+z) for a zero or not finite gravity. It
// divides by the length where Normalised multiplies by its inverse, and each keeps the rounding
// its callers have always had.
inline Vec3 UpAgainst(const Vec3& gravity) {
  const float length = Length(gravity);
  if (!(length > 0.0f) || !std::isfinite(length)) return Vec3{0.0f, 0.0f, 1.0f};
  return Vec3{-gravity.x / length, -gravity.y / length, -gravity.z / length};
}

// Up in the running world: against its gravity.
inline Vec3 WorldUp() { return UpAgainst(GetWorldInfo().gravity); }

}  // namespace PhysicsKit
