/*
 * Casts a ray down to find the ground under a point and writes the result as a translation matrix,
 * and turns a matrix about an axis by multiplying a rotation in front of it.
 */
#include "server/match/match_helpers.h"

#include <cmath>

#include "physics/collision_queries.h"

bool SnapToGround(const RQ::Vector3& position, RQ::Matrix4& out) {
  const float from[3] = {position.x, position.y, position.z + kGroundRayAbove};
  const float to[3] = {position.x, position.y, position.z - kGroundRayBelow};
  float f = 1.0f;
  const bool hit = CastRayFraction(from, to, &f, kGroundRayFilter);

  RQ::Vector3 point(from[0], from[1], from[2]);
  if (hit) {
    // The hit lies the fraction f along the 20.2-unit ray: f = 0.5 is 10.1 below the start, so 9.9
    // below the position.
    point.Set(from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f,
              from[2] + (to[2] - from[2]) * f);
  }
  out.Identity();
  out.m[12] = point.x;
  out.m[13] = point.y;
  out.m[14] = point.z;
  return hit;
}

void RotateAboutAxis(RQ::Matrix4& matrix, const RQ::Vector3& axis, float angle) {
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  const float t = 1.0f - c;
  const float x = axis.x;
  const float y = axis.y;
  const float z = axis.z;
  // Rows act on row vectors: p' = p R turns p by the angle about the axis, right-handed.
  RQ::Matrix4 r;
  r.Identity();
  // With the axis (0, 0, 1) and 90 degrees, m[1] becomes 1 and m[4] becomes -1, so x turns onto y.
  r.m[0] = t * x * x + c;
  r.m[1] = t * x * y + s * z;
  r.m[2] = t * x * z - s * y;
  r.m[4] = t * x * y - s * z;
  r.m[5] = t * y * y + c;
  r.m[6] = t * y * z + s * x;
  r.m[8] = t * x * z + s * y;
  r.m[9] = t * y * z - s * x;
  r.m[10] = t * z * z + c;
  RQ::Matrix4::Product(r, matrix, matrix);
}
