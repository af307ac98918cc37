#pragma once

#include "engine/math/matrix4.h"
#include "engine/math/segment.h"

namespace RQ {

// The points p with normal . p = d.
struct Plane {
  Vector3 normal;
  float d = 0.0f;

  // Normalises the normal (a zero normal is kept), then divides d by the squared length of the
  // normal as it now stands; d is kept when that is 0.
  void Normalize();
  // Moves the plane by an affine matrix.
  void Transform(const Matrix4& m);
  // Where the ray from the origin along `direction` meets the plane; false when the direction
  // runs (nearly) parallel to it.
  bool IntersectDirection(const Vector3& direction, Vector3& out) const;
  // The segment's parameter where it meets the plane (true when within [0, 1]); a segment
  // parallel to the plane answers t = 1 when its origin lies in the plane, else t = -1 and false.
  // `out`, when given, receives origin + direction * t.
  bool IntersectSegment(const Segment3& segment, float& t, Vector3* out) const;
};

}  // namespace RQ
