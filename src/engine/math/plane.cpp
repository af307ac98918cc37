/*
 * Carries planes through affine matrices and finds where directions and segments meet them. Both
 * intersection queries divide by the dot product of normal and direction, so each handles nearly
 * parallel directions apart before dividing.
 */
#include "engine/math/plane.h"

namespace RQ {

namespace {

// The sine of 0.1 degree, below which a direction counts as parallel to the plane.
constexpr float kParallelLimit = 0.001745328f;

}  // namespace

void Plane::Normalize() {
  normal.Normalize();
  const float lengthSq = normal.LengthSq();
  if (lengthSq != 0.0f) d /= lengthSq;
}

void Plane::Transform(const Matrix4& m) {
  // This point lies on the plane only while the normal has unit length, which callers must ensure.
  const Vector3 point = normal * d;
  Vector3 movedPoint;
  Matrix4::TransformPoint(point, m, movedPoint);
  const Vector3 n = normal;
  normal = Vector3(n.x * m.m[0] + n.y * m.m[4] + n.z * m.m[8],
                   n.x * m.m[1] + n.y * m.m[5] + n.z * m.m[9],
                   n.x * m.m[2] + n.y * m.m[6] + n.z * m.m[10]);
  d = Dot(normal, movedPoint);
}

bool Plane::IntersectDirection(const Vector3& direction, Vector3& out) const {
  const float e = Dot(normal, direction);
  if (FAbs(e) <= kParallelLimit) return false;
  out = direction * (d / e);
  return true;
}

bool Plane::IntersectSegment(const Segment3& segment, float& t, Vector3* out) const {
  const float e = Dot(normal, segment.direction);
  bool hit;
  if (FAbs(e) > segment.direction.Length() * kParallelLimit) {
    // With d = 2, an origin 5 along the normal and a direction of -6 along it, t = (2 - 5) / -6 =
    // 0.5, a hit.
    t = (d - Dot(normal, segment.origin)) / e;
    hit = t >= 0.0f && t <= 1.0f;
  } else if (FAbs(Dot(normal, segment.origin)) > segment.origin.Length() * kParallelLimit) {
    t = -1.0f;
    hit = false;
  } else {
    t = 1.0f;
    hit = true;
  }
  if (out != nullptr) *out = segment.origin + segment.direction * t;
  return hit;
}

}  // namespace RQ
