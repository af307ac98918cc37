/*
 * Finds crossings, closest points and distances for 2D and 3D segments. The 3D pair queries reduce
 * both segments to the dot products in ClosestTerms, solve for the two parameters and measure the
 * squared distance from the same terms. Segment3 also caches its length, and Length builds on the
 * value cached by LengthSq.
 */
#include "engine/math/segment.h"

#include <algorithm>

namespace RQ {

namespace {

// The same bound as in Segment3::IsDegenerate; keep the two equal so that both agree on which
// segments have no usable direction.
constexpr float kDegenerateLengthSq = 1e-12f;
constexpr float kLinesParallel = 0.0001f;
constexpr float kSegmentsParallel = 1e-5f;

// The quantities of the closest-point problem of two lines o1 + t1 d1 and o2 + t2 d2.
struct ClosestTerms {
  // With w = o1 - o2, the squared distance is a t1² + 2b t1 t2 + c t2² + 2e t1 + 2f t2 + ww. The
  // minus signs in b and f come from subtracting the second line's point.
  float a, b, c, e, f, ww;

  ClosestTerms(const Segment3& s1, const Segment3& s2) {
    const Vector3 w = s1.origin - s2.origin;
    a = Dot(s1.direction, s1.direction);
    c = Dot(s2.direction, s2.direction);
    b = -Dot(s1.direction, s2.direction);
    e = Dot(s1.direction, w);
    f = -Dot(s2.direction, w);
    ww = Dot(w, w);
  }
  // Equals the squared length of the cross product of the directions, so it shrinks with the
  // segments' lengths as well as with the angle between them. It is never negative except by
  // rounding.
  float Determinant() const { return a * c - b * b; }
  float DistanceSq(float t1, float t2) const {
    return FAbs((t1 * a + t2 * b + 2.0f * e) * t1 + (t1 * b + t2 * c + 2.0f * f) * t2 + ww);
  }
  // The best t2 for a fixed t1 (and the other way round), held within [0, 1].
  float BestT2(float t1) const {
    // A segment without length has c = 0, where every t2 gives the same point, so 0 serves.
    return c > 0.0f ? std::clamp(-(b * t1 + f) / c, 0.0f, 1.0f) : 0.0f;
  }
  float BestT1(float t2) const {
    return a > 0.0f ? std::clamp(-(b * t2 + e) / a, 0.0f, 1.0f) : 0.0f;
  }
};

}  // namespace

bool Segment2::Intersect(const Segment2& other, float margin, Vector2* out) const {
  const Vector2 d1 = Direction();
  const Vector2 d2 = other.Direction();
  const float den = d1.x * d2.y - d1.y * d2.x;
  // Parallel segments are refused here, including collinear ones that overlap, and so are segments
  // without length.
  if (den == 0.0f) return false;
  // For (0,0)-(4,0) and (1,-1)-(1,1), den = 8, t = 2 / 8 = 0.25 and u = -4 / -8 = 0.5, so they
  // cross at (1, 0).
  const float t = ((other.x0 - x0) * d2.y + (y0 - other.y0) * d2.x) / den;
  if (t < margin || t > 1.0f - margin) return false;
  const float u = ((x0 - other.x0) * d1.y + (other.y0 - y0) * d1.x) / (d2.x * d1.y - d2.y * d1.x);
  if (u < margin || u > 1.0f - margin) return false;
  if (out != nullptr) *out = Start() + d1 * t;
  return true;
}

double Segment2::DistanceSq(const Vector2& p, Vector2* out) const {
  const Vector2 start = Start();
  const Vector2 d = Direction();
  const float q = Dot(p - start, d);
  const float dd = Dot(d, d);
  Vector2 closest;
  // Tested first so that a segment without length, where q and dd are both 0, ends here and never
  // reaches the division q / dd.
  if (q >= dd) {
    closest = Vector2(x1, y1);
  } else if (q < 0.0f) {
    closest = start;
  } else {
    closest = start + d * (q / dd);
  }
  if (out != nullptr) *out = closest;
  const double dx = static_cast<double>(p.x) - closest.x;
  const double dy = static_cast<double>(p.y) - closest.y;
  return dx * dx + dy * dy;
}

float Segment3::LengthSq() {
  if (!lengthSqValid) {
    cachedLengthSq = direction.LengthSq();
    lengthSqValid = true;
  }
  return cachedLengthSq;
}

// Computed from the cached square, so code that changes the direction must clear both flags:
// clearing lengthValid alone would bring back the old length.
float Segment3::Length() {
  if (!lengthValid) {
    cachedLength = static_cast<float>(std::sqrt(static_cast<double>(LengthSq())));
    lengthValid = true;
  }
  return cachedLength;
}

void Segment3::ClosestPoint(const Vector3& p, Vector3& out, float& t) {
  const float lengthSq = LengthSq();
  if (lengthSq < kDegenerateLengthSq) {
    out = origin;
    t = 0.5f;
    return;
  }
  t = Dot(p - origin, direction) / lengthSq;
  out = origin + direction * t;
}

void Segment3::Reverse() {
  Vector3::Swap(origin, direction);
  direction.Negate();
  lengthValid = false;
  lengthSqValid = false;
}

bool Segment3::LineLineClosest(const Segment3& s1, const Segment3& s2, float& t1, float& t2,
                               float& distanceSq) {
  const ClosestTerms k(s1, s2);
  const float den = FAbs(k.Determinant());
  if (den < kLinesParallel) {
    // A first segment without length has only its origin to offer.
    t1 = k.a > 0.0f ? -k.e / k.a : 0.0f;
    t2 = 0.0f;
    // Substituting t1 = -e / a and t2 = 0 into the squared distance leaves t1 e + ww.
    distanceSq = FAbs(t1 * k.e + k.ww);
    return true;
  }
  t1 = (k.f * k.b - k.e * k.c) / den;
  t2 = (k.e * k.b - k.f * k.a) / den;
  distanceSq = k.DistanceSq(t1, t2);
  return false;
}

bool Segment3::SegmentSegmentClosest(const Segment3& s1, const Segment3& s2, float& t1, float& t2,
                                     float& distanceSq) {
  const ClosestTerms k(s1, s2);
  const float den = FAbs(k.Determinant());
  const bool parallel = den < kSegmentsParallel;
  if (!parallel) {
    const float s = (k.f * k.b - k.e * k.c) / den;
    const float t = (k.e * k.b - k.f * k.a) / den;
    if (s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f) {
      t1 = s;
      t2 = t;
      distanceSq = k.DistanceSq(s, t);
      return false;
    }
  }
  // Outside the square (or for parallel lines) the least distance lies on one of its edges.
  const float candidates[4][2] = {{0.0f, k.BestT2(0.0f)},
                                  {1.0f, k.BestT2(1.0f)},
                                  {k.BestT1(0.0f), 0.0f},
                                  {k.BestT1(1.0f), 1.0f}};
  // Marks that no candidate has been taken yet; real distances are not negative. On a tie the
  // earlier candidate stays.
  distanceSq = -1.0f;
  for (const auto& candidate : candidates) {
    // For (0,0,0) + t1 (1,0,0) and (2,1,0) + t2 (0,1,0) the lines meet at t1 = 2, t2 = -1, outside
    // the square. The edges give 5, 2, 2 and 5, so the answer is t1 = 1, t2 = 0 with squared
    // distance 2.
    const float d = k.DistanceSq(candidate[0], candidate[1]);
    if (distanceSq < 0.0f || d < distanceSq) {
      t1 = candidate[0];
      t2 = candidate[1];
      distanceSq = d;
    }
  }
  return parallel;
}

}  // namespace RQ
