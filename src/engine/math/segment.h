#pragma once

#include "engine/math/vector.h"

namespace RQ {

// From (x0, y0) to (x1, y1).
struct Segment2 {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;

  void Set(const Vector2& a, const Vector2& b) {
    x0 = a.x;
    y0 = a.y;
    x1 = b.x;
    y1 = b.y;
  }
  Vector2 Start() const { return Vector2(x0, y0); }
  Vector2 Direction() const { return Vector2(x1 - x0, y1 - y0); }
  bool IsDegenerate() const { return x1 - x0 == 0.0f && y1 - y0 == 0.0f; }

  // True when the segments cross with both parameters in [margin, 1 - margin]; `out`, when
  // given, receives the crossing.
  bool Intersect(const Segment2& other, float margin, Vector2* out) const;
  // Squared distance from p to the segment; `out`, when given, receives the closest point.
  double DistanceSq(const Vector2& p, Vector2* out) const;
};

// From origin to origin + direction. The lengths are cached on first use; whoever changes the
// direction clears the flags.
struct Segment3 {
  Vector3 origin;
  Vector3 direction;
  float cachedLength = 0.0f;
  float cachedLengthSq = 0.0f;
  bool lengthValid = false;
  bool lengthSqValid = false;

  Segment3() = default;
  Segment3(const Vector3& origin_, const Vector3& direction_)
      : origin(origin_), direction(direction_) {}

  float LengthSq();
  float Length();
  bool IsDegenerate() { return LengthSq() < 1e-12f; }
  // The closest point of the line to p, at the unclamped parameter t; a degenerate segment
  // answers its origin and t = 0.5.
  void ClosestPoint(const Vector3& p, Vector3& out, float& t);
  // Exchanges origin and direction, then negates the direction (the caches are cleared).
  void Reverse();

  // Closest points of the two lines: parameters, squared distance; true when parallel.
  static bool LineLineClosest(const Segment3& s1, const Segment3& s2, float& t1, float& t2,
                              float& distanceSq);
  // The same with both parameters within [0, 1]; true when parallel.
  static bool SegmentSegmentClosest(const Segment3& s1, const Segment3& s2, float& t1, float& t2,
                                    float& distanceSq);
};

}  // namespace RQ
