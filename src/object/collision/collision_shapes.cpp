/*
 * Tests spheres, oriented boxes and frustums against each other and against planes, points and
 * rays, giving a result code and, on request, contacts in a ContactList. The sphere and box tests
 * work from a separation or a hit parameter and pass the outcome to the list. For mixed pairs the
 * sphere defers to the box, and both defer to the frustum, after swapping the list's two objects.
 * The frustum answers planes, points and rays with its bounding sphere, but spheres and boxes with
 * its six planes, and for those it gives a code only.
 */
#include "object/collision/collision_shapes.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "physics_kit/physics_kit.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

// A point is tested against a box as a sphere this small.
constexpr float kShapePointRadius = 0.005f;
// Below these, a ray has no length or runs parallel to a box's slab.
constexpr float kShapeRayMinLengthSq = 0.00001f;
constexpr float kShapeRayDiscriminantEpsilon = 0.00001f;
constexpr float kShapeSlabParallel = 0.000001f;
// The sine of 0.1 degree: a line closer than this to a plane's direction counts as parallel.
constexpr float kShapeLineParallel = 0.001745328f;
// Replaces a zero or NaN width or height, and a negative or NaN near distance.
constexpr float kFrustumFallbackSize = 0.1f;

// Zero counts as +1 here, whereas BoxSign below gives 0 for it.
float ShapeSign(float x) { return x < 0.0f ? -1.0f : 1.0f; }

// Vectors are rows multiplied from the left. The translation in row 3 is left out, because a
// direction has no position.
RQ::Vector3 ShapeRotate(const RQ::Vector3& v, const RQ::Matrix4& m) {
  return RQ::Vector3(v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8],
                     v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
                     v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]);
}

RQ::Vector3 ShapePoint(const RQ::Vector3& p, const RQ::Matrix4& m) {
  RQ::Vector3 out;
  RQ::Matrix4::TransformPoint(p, m, out);
  return out;
}

RQ::Vector3 ShapeNormalized(RQ::Vector3 v) {
  v.Normalize();
  return v;
}

// The plane carried by the matrix: its normal turned, its distance through a carried point.
CollisionPlane ShapeCarryPlane(const CollisionPlane& plane, const RQ::Matrix4& m) {
  CollisionPlane out;
  // The normal is turned like any direction, which holds for rotation and uniform scale but not
  // for an uneven stretch. The result need not have unit length: under a scale of 2, normal (0, 1,
  // 0) with distance 3 becomes (0, 2, 0), the carried point is (0, 6, 0), and the distance is 12.
  out.normal = ShapeRotate(plane.normal, m);
  out.distance = RQ::Dot(out.normal, ShapePoint(plane.normal * plane.distance, m));
  return out;
}

void ShapeNormalizePlane(CollisionPlane& plane) {
  // Normal and distance must shrink by the same factor to describe the same plane: (0, 2, 0) with
  // 12 becomes (0, 1, 0) with 6. A zero normal has no length to divide by.
  const float length = plane.normal.NormalizeGetLength();
  if (length != 0.0f) plane.distance /= length;
}

// Reports the code and, on an intersection, adds the one contact.
int32_t ShapeFinish(ContactList& list, bool wantContacts, int32_t code, const RQ::Vector3& normal,
                    const RQ::Vector3& point, float depth) {
  // A caller that wants only the code leaves the list untouched.
  if (!wantContacts) return code;
  list.Report(code);
  if (code == kCollisionIntersecting) list.AddContact(normal, point, depth);
  return code;
}

int32_t ShapeCodeOf(float separation) {
  // Shapes that just touch, with a separation of exactly 0, count as separate.
  return separation >= 0.0f ? kCollisionSeparate : kCollisionIntersecting;
}

}  // namespace

float CollisionRay::Length() const {
  // Called for its side effect: it fills length_ as well as lengthSq_.
  LengthSq();
  return length_;
}

float CollisionRay::LengthSq() const {
  // Both lengths are measured on first use and kept, so a direction changed while measured_ is set
  // would leave them stale.
  if (!measured_) {
    lengthSq_ = direction.LengthSq();
    length_ = std::sqrt(lengthSq_);
    measured_ = true;
  }
  return lengthSq_;
}

void* CollisionShape::operator new(std::size_t size) noexcept {
  // Because this operator is noexcept, a null block makes the new expression yield null without
  // running the constructor. The Create functions can therefore return null.
  return PoolAlloc(kPoolGame, "", static_cast<int32_t>(size), 0, 0, 0);
}

void CollisionShape::operator delete(void* block) noexcept {
  GetMemoryManager().FreeByAddress(block);
}

void DeleteCollisionShape(CollisionShape* shape) {
  // The block is freed without a destructor call, so a shape must not hold anything that its
  // destructor would have to release.
  if (shape != nullptr) GetMemoryManager().FreeByAddress(shape);
}

// ---- sphere ----

void* CollisionSphere::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolGame, "", static_cast<int32_t>(size), 0, 16, 0);
}

CollisionSphere* CollisionSphere::CreateSphere() { return new CollisionSphere(); }

void CollisionSphere::Transform(const CollisionShape& source, const RQ::Matrix4& matrix) {
  const auto* sphere = dynamic_cast<const CollisionSphere*>(&source);
  // A source of another kind leaves this sphere as it was.
  if (sphere == nullptr) return;
  m_centre = ShapePoint(sphere->m_centre, matrix);
  // The scale is read from row 0 alone, so the matrix must scale all axes alike: a row of (0, 2,
  // 0) doubles the radius.
  m_radius = sphere->m_radius * matrix.Row(0).Length();
}

int32_t CollisionSphere::TestPlane(const CollisionPlane& plane, ContactList& list,
                                   bool wantContacts) const {
  // The separation belongs to the sphere's lowest point against the plane: a centre 3 above it
  // with radius 4 gives -1, an overlap.
  const float s = plane.SignedDistance(m_centre) - m_radius;
  return ShapeFinish(list, wantContacts, ShapeCodeOf(s), -plane.normal,
                     m_centre - plane.normal * s, s);
}

int32_t CollisionSphere::TestPoint(const RQ::Vector3& point, ContactList& list,
                                   bool wantContacts) const {
  const RQ::Vector3 d = point - m_centre;
  const RQ::Vector3 n = ShapeNormalized(d);
  // The contact lies on the sphere's surface towards the point, not at the point itself: with
  // radius 2 and a point 1.5 from the centre, the separation is -0.5 and the contact sits 2 out.
  const float s = d.Length() - m_radius;
  return ShapeFinish(list, wantContacts, ShapeCodeOf(s), n, m_centre + n * m_radius, s);
}

int32_t CollisionSphere::TestSphere(const CollisionSphere& sphere, ContactList& list,
                                    bool wantContacts) const {
  const RQ::Vector3 d = sphere.m_centre - m_centre;
  const RQ::Vector3 n = ShapeNormalized(d);
  // The gap between the two surfaces: centres 5 apart with radii 2 and 4 give -1. The contact is
  // on this sphere's surface, on the line to the other centre.
  const float s = d.Length() - (m_radius + sphere.m_radius);
  return ShapeFinish(list, wantContacts, ShapeCodeOf(s), n, m_centre + n * m_radius, s);
}

int32_t CollisionSphere::TestRay(const CollisionRay& ray, ContactList& list,
                                 bool wantContacts) const {
  const RQ::Vector3& o = ray.start;
  const RQ::Vector3& D = ray.direction;
  const RQ::Vector3 oc = o - m_centre;
  const float a = ray.LengthSq();
  // The negated comparison also sends a NaN length down this branch, before anything is divided by
  // a.
  if (!(a > kShapeRayMinLengthSq)) {
    // No length: the segment is its end point, tested as a point.
    if (wantContacts) list.hitTime = 1.0f;
    const float s = oc.Length() - m_radius;
    return ShapeFinish(list, wantContacts, ShapeCodeOf(s), ShapeNormalized(oc), ray.end, s);
  }
  // Putting start + direction * t into the sphere's equation gives a * t * t + b * t + k = 0,
  // where t runs from 0 at the start to 1 at the end. For a unit sphere at the origin and a ray
  // from x = -4 to x = 4, a is 64, b is -64 and k is 15. The discriminant is 256, its root 16, and
  // the line crosses the surface at t1 = 0.375 and t2 = 0.625, which are x = -1 and x = 1.
  const float b = 2.0f * RQ::Dot(D, oc);
  const float k = oc.LengthSq() - m_radius * m_radius;
  const float disc = b * b - 4.0f * a * k;
  if (disc < 0.0f) return ShapeFinish(list, wantContacts, kCollisionSeparate, {}, {}, 0.0f);
  float t;
  if (disc > kShapeRayDiscriminantEpsilon) {
    const float root = std::sqrt(disc);
    const float t1 = (-b - root) / (2.0f * a);
    const float t2 = (-b + root) / (2.0f * a);
    // The line crosses the sphere, but the segment misses it: the crossing starts past the end or
    // finishes before the start.
    if (t1 > 1.0f || t2 < 0.0f) {
      return ShapeFinish(list, wantContacts, kCollisionSeparate, {}, {}, 0.0f);
    }
    t = t1;
    if (t1 < 0.0f) {
      // The start is inside: without skip-depth there is no depth to give, so no contact.
      if (!list.SkipDepth()) {
        if (wantContacts) list.Report(kCollisionIntersecting);
        return kCollisionIntersecting;
      }
      t = 0.0f;
    }
  } else {
    // The two roots are so close that they count as one: a grazing ray hits at its closest
    // approach, midway between them.
    t = -b / (2.0f * a);
    if (t < 0.0f || t > 1.0f) {
      return ShapeFinish(list, wantContacts, kCollisionSeparate, {}, {}, 0.0f);
    }
  }
  if (!wantContacts) return kCollisionIntersecting;
  list.hitTime = t;
  const RQ::Vector3 p = o + D * t;
  const float depth = list.SkipDepth() ? 0.0f : -(ray.end - p).Length();
  return ShapeFinish(list, wantContacts, kCollisionIntersecting, ShapeNormalized(p - m_centre), p,
                     depth);
}

int32_t CollisionSphere::TestBox(const CollisionOBB& box, ContactList& list,
                                 bool wantContacts) const {
  // The box runs the test as the first object, so the list's objects change places before the
  // call. The swap happens even when no contacts are wanted.
  list.SwapObjects();
  return box.TestSphere(*this, list, wantContacts);
}

int32_t CollisionSphere::TestFrustum(const CollisionFrustum& frustum, ContactList& list,
                                     bool wantContacts) const {
  list.SwapObjects();
  return frustum.TestSphere(*this, list, wantContacts);
}

void CollisionSphere::GetAabb(RQ::Vector3& min, RQ::Vector3& max) const {
  const RQ::Vector3 r(m_radius, m_radius, m_radius);
  min = m_centre - r;
  max = m_centre + r;
}

// ---- box ----

CollisionOBB* CollisionOBB::CreateBox() { return new CollisionOBB(); }

float CollisionOBB::HalfExtent(int axis) const {
  return axis == 0 ? m_halfExtents.x : axis == 1 ? m_halfExtents.y : m_halfExtents.z;
}

const RQ::Vector3& CollisionOBB::Axis(int axis) const {
  // An index other than 0 or 1 gives the z axis, as in HalfExtent.
  return axis == 0 ? m_axisX : axis == 1 ? m_axisY : m_axisZ;
}

void CollisionOBB::SetAxes(const RQ::Vector3& x, const RQ::Vector3& y, const RQ::Vector3& z) {
  m_axisX = x;
  m_axisY = y;
  m_axisZ = z;
}

void CollisionOBB::SetFromCorners(const RQ::Vector3& a, const RQ::Vector3& b) {
  m_centre = (a + b) * 0.5f;
  // Half the diagonal is projected on the current axes, so these must be set first. The
  // projections keep their sign: b has to lie on the positive side of a along each axis for the
  // extents to be positive.
  const RQ::Vector3 half = m_centre - a;
  m_halfExtents.Set(RQ::Dot(m_axisX, half), RQ::Dot(m_axisY, half), RQ::Dot(m_axisZ, half));
  m_axisX.Normalize();
  m_axisY.Normalize();
  m_axisZ.Normalize();
}

void CollisionOBB::Transform(const CollisionShape& source, const RQ::Matrix4& matrix) {
  const auto* box = dynamic_cast<const CollisionOBB*>(&source);
  if (box == nullptr) return;
  // The extents are copied and the axes made unit length again, so scale in the matrix does not
  // resize the box.
  m_halfExtents = box->m_halfExtents;
  m_axisX = ShapeNormalized(ShapeRotate(box->m_axisX, matrix));
  m_axisY = ShapeNormalized(ShapeRotate(box->m_axisY, matrix));
  m_axisZ = ShapeNormalized(ShapeRotate(box->m_axisZ, matrix));
  m_centre = ShapePoint(box->m_centre, matrix);
}

int32_t CollisionOBB::TestPlane(const CollisionPlane& plane, ContactList& list,
                                bool wantContacts) const {
  float deepest = FLT_MAX;
  RQ::Vector3 deepestCorner;
  // The three bits of corner choose the end of each axis: corner 5, binary 101, takes +x, -y and
  // +z. The corner with the lowest signed distance decides the result, and the contact is that
  // corner moved onto the plane.
  for (int corner = 0; corner < 8; ++corner) {
    const RQ::Vector3 p = m_centre + m_axisX * ((corner & 1) ? m_halfExtents.x : -m_halfExtents.x) +
                          m_axisY * ((corner & 2) ? m_halfExtents.y : -m_halfExtents.y) +
                          m_axisZ * ((corner & 4) ? m_halfExtents.z : -m_halfExtents.z);
    const float s = plane.SignedDistance(p);
    if (s < deepest) {
      deepest = s;
      deepestCorner = p;
    }
  }
  return ShapeFinish(list, wantContacts, ShapeCodeOf(deepest), -plane.normal,
                     deepestCorner - plane.normal * deepest, deepest);
}

int32_t CollisionOBB::TestSphere(const CollisionSphere& sphere, ContactList& list,
                                 bool wantContacts) const {
  const RQ::Vector3 d = sphere.Centre() - m_centre;
  float outsideSq = 0.0f;
  float largest = -FLT_MAX;
  bool outside = false;
  RQ::Vector3 normal;
  RQ::Vector3 point = m_centre;
  // Works in the box's own frame, where e is how far the centre lies past the face on one axis.
  // Clamping each coordinate to the box builds the nearest point. With half extents of 1 and a
  // sphere centre at (3, 0.5, 0), e is 2, -0.5 and -1, the point is (1, 0.5, 0) and the distance
  // to the centre is 2.
  for (int i = 0; i < 3; ++i) {
    const RQ::Vector3& axis = Axis(i);
    const float h = HalfExtent(i);
    const float l = RQ::Dot(axis, d);
    const float e = std::fabs(l) - h;
    if (e > largest) largest = e;
    if (e > 0.0f) {
      outside = true;
      outsideSq += e * e;
      normal += axis * (ShapeSign(l) * e);
      point += axis * (ShapeSign(l) * h);
    } else {
      point += axis * l;
    }
  }
  // For a centre inside the box, the largest e is the negative distance to the nearest face, so
  // the separation grows more negative towards the middle.
  const float dist = (outside ? std::sqrt(outsideSq) : largest) - sphere.GetRadius();
  return ShapeFinish(list, wantContacts, ShapeCodeOf(dist), ShapeNormalized(normal), point, dist);
}

int32_t CollisionOBB::TestPoint(const RQ::Vector3& point, ContactList& list,
                                bool wantContacts) const {
  // The small radius lets a point just outside a face, by less than 0.005, still count as a hit.
  return TestSphere(CollisionSphere(point, kShapePointRadius), list, wantContacts);
}

int32_t CollisionOBB::TestRay(const CollisionRay& ray, ContactList& list,
                              bool wantContacts) const {
  const RQ::Vector3 oc = ray.start - m_centre;
  // Each pair of faces limits the ray to an interval of t; the latest entry and the earliest exit
  // bound the part inside the box. With half extents of 1 and a ray from x = -3 to x = 1 along the
  // x axis, that interval is 0.5 to 1, so the hit is at x = -1 and the normal is -x.
  float tIn = -FLT_MAX;
  float tOut = FLT_MAX;
  // A ray parallel to every slab sets neither face: its normal stays zero.
  RQ::Vector3 inNormal;
  RQ::Vector3 outNormal;
  for (int i = 0; i < 3; ++i) {
    const RQ::Vector3& axis = Axis(i);
    const float h = HalfExtent(i);
    const float e = RQ::Dot(axis, ray.direction);
    const float f = RQ::Dot(axis, oc);
    // A parallel ray stays on one side of both faces: it misses if it starts outside the slab, and
    // otherwise this axis sets no limit. Skipping it also avoids dividing by a value near zero.
    if (std::fabs(e) <= kShapeSlabParallel) {
      if (std::fabs(f) > h) return ShapeFinish(list, wantContacts, kCollisionSeparate, {}, {}, 0);
      continue;
    }
    const float t1 = (-h - f) / e;
    const float t2 = (h - f) / e;
    // Along +e the ray enters through the -axis face and leaves through the +axis one.
    const float entering = e > 0.0f ? t1 : t2;
    const float leaving = e > 0.0f ? t2 : t1;
    if (entering > tIn) {
      tIn = entering;
      inNormal = axis * (e > 0.0f ? -1.0f : 1.0f);
    }
    if (leaving < tOut) {
      tOut = leaving;
      outNormal = axis * (e > 0.0f ? 1.0f : -1.0f);
    }
    // The intervals no longer overlap, or the box lies wholly behind the start, so the remaining
    // axes cannot turn this into a hit.
    if (tIn > tOut || tOut < 0.0f) {
      return ShapeFinish(list, wantContacts, kCollisionSeparate, {}, {}, 0);
    }
  }
  if (tIn > 1.0f) return ShapeFinish(list, wantContacts, kCollisionSeparate, {}, {}, 0);
  float t = tIn;
  RQ::Vector3 normal = inNormal;
  // The start is inside the box, so the hit is at the start and the normal comes from the face the
  // ray would leave through.
  if (tIn < 0.0f) {
    t = 0.0f;
    normal = outNormal;
  }
  if (!wantContacts) return kCollisionIntersecting;
  list.hitTime = t;
  const float depth = list.SkipDepth() ? 0.0f : (ray.direction * (1.0f - t)).Length();
  return ShapeFinish(list, wantContacts, kCollisionIntersecting, normal,
                     ray.start + ray.direction * t, depth);
}

namespace {

// Edge axes shorter than this are parallel edges, which rounding could call separate.
constexpr float kBoxEdgeAxisMin = 0.000001f;
// Edges this close to parallel have no single closest approach.
constexpr float kBoxEdgeParallel = 0.00001f;

// +1 or -1 by the sign of x; 0 for zero and denormals.
float BoxSign(float x) {
  if (std::fpclassify(x) == FP_ZERO || std::fpclassify(x) == FP_SUBNORMAL) return 0.0f;
  return x < 0.0f ? -1.0f : 1.0f;
}

bool BoxIsFinite(const CollisionOBB& box) {
  const auto finite = [](const RQ::Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  };
  return finite(box.Centre()) && finite(box.HalfExtents()) && finite(box.Axis(0)) &&
         finite(box.Axis(1)) && finite(box.Axis(2));
}

}  // namespace

int32_t CollisionOBB::TestBox(const CollisionOBB& box, ContactList& list, bool wantContacts) const {
  const CollisionOBB& a = *this;
  const CollisionOBB& b = box;
  // NaN fails the comparisons that would part the boxes, so such boxes are ruled out as separate
  // before the axes are tried.
  if (!BoxIsFinite(a) || !BoxIsFinite(b)) {
    if (wantContacts) list.Report(kCollisionSeparate);
    return kCollisionSeparate;
  }
  // Separating-axis test: two boxes are apart exactly when their projections are apart on one of
  // 15 axes, namely three face normals of each box and nine cross products of their edges. The
  // rest of the method expects unit axes.
  const RQ::Vector3 p = b.Centre() - a.Centre();
  const RQ::Vector3 aa[3] = {a.Axis(0), a.Axis(1), a.Axis(2)};
  const RQ::Vector3 ba[3] = {b.Axis(0), b.Axis(1), b.Axis(2)};
  const float ha[3] = {a.HalfExtent(0), a.HalfExtent(1), a.HalfExtent(2)};
  const float hb[3] = {b.HalfExtent(0), b.HalfExtent(1), b.HalfExtent(2)};
  float pp[3];
  float R[3][3];
  float Q[3][3];
  for (int i = 0; i < 3; ++i) {
    pp[i] = RQ::Dot(aa[i], p);
    for (int j = 0; j < 3; ++j) {
      // R holds B's axes in A's frame, so later projections need only products of its entries. Q
      // holds the absolute values, which add up the reach of a box along an axis.
      R[i][j] = RQ::Dot(aa[i], ba[j]);
      Q[i][j] = std::fabs(R[i][j]);
    }
  }

  // The least penetration is kept: the axis along which the boxes would part soonest.
  float best = -FLT_MAX;
  float sign = 0.0f;
  int code = 0;
  bool separate = false;
  // v is the centre offset along the axis, r the summed reach of both boxes and k the code of the
  // axis. With v = 1.5 and r = 2, d is -0.5; a later axis giving -0.2 replaces it, being the
  // shallower overlap. An equal depth does not, so a face tried earlier wins a tie with an edge
  // pair.
  const auto axis = [&](float v, float r, int k) {
    const float d = std::fabs(v) - r;
    if (d >= 0.0f) {
      separate = true;
      return;
    }
    if (d > best) {
      best = d;
      sign = BoxSign(v);
      code = k;
    }
  };
  // Codes 1 to 3 are A's face normals, 4 to 6 are B's, and 7 to 15 are the edge pairs. The code
  // later tells which contact to build.
  for (int i = 0; i < 3 && !separate; ++i) {
    axis(pp[i], ha[i] + hb[0] * Q[i][0] + hb[1] * Q[i][1] + hb[2] * Q[i][2], 1 + i);
  }
  for (int j = 0; j < 3 && !separate; ++j) {
    axis(RQ::Dot(ba[j], p), hb[j] + ha[0] * Q[0][j] + ha[1] * Q[1][j] + ha[2] * Q[2][j], 4 + j);
  }
  for (int i = 0; i < 3 && !separate; ++i) {
    const int i1 = (i + 1) % 3;
    const int i2 = (i + 2) % 3;
    for (int j = 0; j < 3 && !separate; ++j) {
      const int j1 = (j + 1) % 3;
      const int j2 = (j + 2) % 3;
      // The centre offset dotted with the cross product of A's edge i and B's edge j, written out
      // in A's frame, where A's edge has a single component.
      const float v = pp[i2] * R[i1][j] - pp[i1] * R[i2][j];
      // With no offset along this axis there is no sign to turn the normal towards B.
      if (v == 0.0f) continue;
      const float length = std::sqrt(RQ::Cross(aa[i], ba[j]).LengthSq());
      if (!(length >= kBoxEdgeAxisMin)) continue;
      const float r = ha[i1] * Q[i2][j] + ha[i2] * Q[i1][j] + hb[j1] * Q[i][j2] + hb[j2] * Q[i][j1];
      // The cross product of two unit edges is shorter than 1 unless they are perpendicular.
      // Dividing by its length makes the depth comparable with the face depths.
      axis(v / length, r / length, 7 + 3 * i + j);
    }
  }

  // code stays 0 when no axis gave a usable depth, as when finite but huge values overflow to
  // infinity and their difference is NaN.
  const int32_t result = separate || code == 0 ? kCollisionSeparate : kCollisionIntersecting;
  if (!wantContacts) return result;
  list.Report(result);
  if (result != kCollisionIntersecting) return result;

  RQ::Vector3 normal;
  RQ::Vector3 point;
  if (code <= 6) {
    // A face: its sign counts +1 where the centres lie level on it.
    const float s = sign == 0.0f ? 1.0f : sign;
    if (code <= 3) {
      const int i = code - 1;
      normal = aa[i] * s;
      point = b.Centre();
      // From B's centre, go to the corner deepest in A, against the normal. An axis of B exactly
      // parallel to the face has sign 0 and adds nothing, so for aligned boxes the point is the
      // middle of B's near face.
      for (int j = 0; j < 3; ++j) point += ba[j] * (-BoxSign(R[i][j]) * s * hb[j]);
    } else {
      const int j = code - 4;
      normal = ba[j] * s;
      point = a.Centre();
      // The mirror case: the normal belongs to B but still points from A to B, so A's deepest
      // corner lies along it and the signs are positive.
      for (int i = 0; i < 3; ++i) point += aa[i] * (BoxSign(R[i][j]) * s * ha[i]);
    }
  } else {
    // Undoes 7 + 3 * i + j: code 12 gives i = 1 and j = 2.
    const int i = (code - 7) / 3;
    const int j = (code - 7) % 3;
    normal = ShapeNormalized(RQ::Cross(aa[i], ba[j])) * sign;
    // A's edge furthest along the normal and B's furthest against it.
    RQ::Vector3 pa = a.Centre();
    for (int k = 0; k < 3; ++k) {
      // The edge's own axis is skipped, so pa is the middle of the edge; pb is found the same way.
      if (k != i) pa += aa[k] * (BoxSign(RQ::Dot(normal, aa[k])) * ha[k]);
    }
    RQ::Vector3 pb = b.Centre();
    for (int k = 0; k < 3; ++k) {
      if (k != j) pb += ba[k] * (-BoxSign(RQ::Dot(normal, ba[k])) * hb[k]);
    }
    const RQ::Vector3 between = pb - pa;
    // Solves for the closest approach of the two edge lines, and alpha is the distance from pa
    // along A's edge. For perpendicular edges R[i][j] is 0 and alpha is simply q1. The contact is
    // taken on A's edge.
    const float q1 = RQ::Dot(aa[i], between);
    const float q2 = -RQ::Dot(ba[j], between);
    const float denominator = 1.0f - R[i][j] * R[i][j];
    const float alpha =
        std::fabs(denominator) > kBoxEdgeParallel ? (q1 + R[i][j] * q2) / denominator : 0.0f;
    point = pa + aa[i] * alpha;
  }
  list.AddContact(normal, point, best);
  return result;
}

int32_t CollisionOBB::TestFrustum(const CollisionFrustum& frustum, ContactList& list,
                                  bool wantContacts) const {
  list.SwapObjects();
  return frustum.TestBox(*this, list, wantContacts);
}

void CollisionOBB::GetAabb(RQ::Vector3& min, RQ::Vector3& max) const {
  // The box's reach along one world axis sums what each box axis contributes, whatever its
  // direction. Half extents of (2, 1, 1) turned 45 degrees about z reach about 1.41 + 0.71 = 2.12
  // along x.
  const auto reach = [this](float RQ::Vector3::*component) {
    return std::fabs(m_axisX.*component) * m_halfExtents.x +
           std::fabs(m_axisY.*component) * m_halfExtents.y +
           std::fabs(m_axisZ.*component) * m_halfExtents.z;
  };
  const RQ::Vector3 e(reach(&RQ::Vector3::x), reach(&RQ::Vector3::y), reach(&RQ::Vector3::z));
  min = m_centre - e;
  max = m_centre + e;
}

// ---- frustum ----

CollisionFrustum::CollisionFrustum() { SetDimensions(1.0f, 1.0f, 0.1f, 100.0f); }

CollisionFrustum* CollisionFrustum::CreateFrustum() { return new CollisionFrustum(); }

void CollisionFrustum::SetDimensions(float width, float height, float nearDistance,
                                     float farDistance) {
  // The near distance is settled before the far one, which is compared with it; a far distance
  // below near becomes near + 1.
  if (width == 0.0f || std::isnan(width)) width = kFrustumFallbackSize;
  if (height == 0.0f || std::isnan(height)) height = kFrustumFallbackSize;
  if (nearDistance < 0.0f || std::isnan(nearDistance)) nearDistance = kFrustumFallbackSize;
  if (farDistance < nearDistance || std::isnan(farDistance)) farDistance = nearDistance + 1.0f;
  m_width = width;
  m_height = height;
  m_near = nearDistance;
  m_far = farDistance;

  // The local frustum has its apex at the origin and looks along +y, with normals pointing
  // outwards. Width and height are full sizes at distance 1, so the sides stand at x = -width / 2
  // * y and x = width / 2 * y: width 2 gives -10 and 10 at y = 10. The four side planes pass
  // through the apex, hence their distance of 0.
  m_planes[0] = {RQ::Vector3(0.0f, -1.0f, 0.0f), -nearDistance};
  m_planes[1] = {RQ::Vector3(0.0f, 1.0f, 0.0f), farDistance};
  m_planes[2] = {ShapeNormalized(RQ::Vector3(-1.0f, -width / 2.0f, 0.0f)), 0.0f};
  m_planes[3] = {ShapeNormalized(RQ::Vector3(1.0f, -width / 2.0f, 0.0f)), 0.0f};
  m_planes[4] = {ShapeNormalized(RQ::Vector3(0.0f, -height / 2.0f, 1.0f)), 0.0f};
  m_planes[5] = {ShapeNormalized(RQ::Vector3(0.0f, -height / 2.0f, -1.0f)), 0.0f};

  m_apex = RQ::Vector3();
  m_axisPoint = RQ::Vector3(0.0f, 1.0f, 0.0f);
  m_localHalfway = RQ::Vector3(0.0f, (nearDistance + farDistance) / 2.0f, 0.0f);
  m_boundCentre = m_localHalfway;
  // The far corner: where the edge shared by two adjacent sides leaves through the far plane.
  const RQ::Vector3 edge = RQ::Cross(m_planes[2].normal, m_planes[4].normal);
  const CollisionPlane& farPlane = m_planes[1];
  const float along = RQ::Dot(farPlane.normal, edge);
  if (std::fabs(along) > edge.Length() * kShapeLineParallel) {
    const RQ::Vector3 corner = edge * (farPlane.distance / along);
    // By symmetry the four far corners are equally far from the halfway point, and the near ones
    // are closer, so this radius encloses the frustum. With the constructor's values the corner is
    // (-50, 100, 50), the halfway point is at y = 50.05 and the radius is about 86.6.
    m_boundRadius = (corner - m_localHalfway).Length();
  }
}

void CollisionFrustum::Transform(const CollisionShape& source, const RQ::Matrix4& matrix) {
  const auto* frustum = dynamic_cast<const CollisionFrustum*>(&source);
  if (frustum == nullptr) return;
  for (int k = 0; k < kPlaneCount; ++k) m_planes[k] = ShapeCarryPlane(frustum->m_planes[k], matrix);
}

void CollisionFrustum::TransformInPlace(const RQ::Matrix4& matrix) {
  for (CollisionPlane& plane : m_planes) {
    plane = ShapeCarryPlane(plane, matrix);
    ShapeNormalizePlane(plane);
  }
  // The planes are carried on from their current place, while these three points start again from
  // local values. They agree after one call on a frustum fresh from SetDimensions. The apex is the
  // local origin, so it lands on the translation row.
  m_apex = matrix.Row(3);
  m_axisPoint = ShapePoint(RQ::Vector3(0.0f, 1.0f, 0.0f), matrix);
  m_boundCentre = ShapePoint(m_localHalfway, matrix);
}

int32_t CollisionFrustum::TestPlane(const CollisionPlane& plane, ContactList& list,
                                    bool wantContacts) const {
  // The bounding sphere stands in for the planes here and in the ray and point tests, so a hit may
  // lie outside the frustum itself, and the contact belongs to the sphere.
  return BoundingSphere().TestPlane(plane, list, wantContacts);
}

int32_t CollisionFrustum::TestRay(const CollisionRay& ray, ContactList& list,
                                  bool wantContacts) const {
  return BoundingSphere().TestRay(ray, list, wantContacts);
}

int32_t CollisionFrustum::TestPoint(const RQ::Vector3& point, ContactList& list,
                                    bool wantContacts) const {
  return BoundingSphere().TestPoint(point, list, wantContacts);
}

int32_t CollisionFrustum::TestSphere(const CollisionSphere& sphere, ContactList& /*list*/,
                                     bool /*wantContacts*/) const {
  // Every plane is asked: a sphere that straddles one plane may still lie wholly outside a
  // later one.
  const float r = sphere.GetRadius();
  for (const CollisionPlane& plane : m_planes) {
    // Being wholly outside one plane proves a miss. Passing all six does not prove an overlap:
    // near an edge or corner, a sphere just outside can still be reported as intersecting.
    if (plane.SignedDistance(sphere.Centre()) > r) return kCollisionSeparate;
  }
  return kCollisionIntersecting;
}

int32_t CollisionFrustum::TestBox(const CollisionOBB& box, ContactList& /*list*/,
                                  bool /*wantContacts*/) const {
  for (const CollisionPlane& plane : m_planes) {
    // reach is the box's half width along the plane's normal: with half extents (1, 2, 3) and the
    // normal along the box's y axis it is 2. A centre further out than that puts the whole box
    // outside. A box that just touches the plane still counts as intersecting.
    float reach = 0.0f;
    for (int i = 0; i < 3; ++i) {
      reach += box.HalfExtent(i) * std::fabs(RQ::Dot(plane.normal, box.Axis(i)));
    }
    if (plane.SignedDistance(box.Centre()) > reach) return kCollisionSeparate;
  }
  return kCollisionIntersecting;
}

int32_t CollisionFrustum::TestFrustum(const CollisionFrustum& /*frustum*/, ContactList& /*list*/,
                                      bool /*wantContacts*/) const {
  return kCollisionNotTested;
}

void CollisionFrustum::GetAabb(RQ::Vector3& min, RQ::Vector3& max) const {
  BoundingSphere().GetAabb(min, max);
}

namespace ShapeInfo {

ShapeInfoChannel FindChannel(const PhysicsKit::Collidable* body, uint32_t key) {
  // A null body and a missing key both give a default channel, so a caller cannot tell them apart.
  if (body == nullptr) return {};
  const PhysicsKit::Property* entry = body->FindProperty(key);
  return entry != nullptr ? ShapeInfoChannel{entry->value, entry->count} : ShapeInfoChannel{};
}

}  // namespace ShapeInfo
