#pragma once

// The game's own small collision library, beside the physics kit: spheres, oriented boxes and
// six-plane view volumes on one interface, tested against each other and against a plane, a
// ray segment and a point. A pair is resolved by double dispatch: a class that does not own
// the pair's test swaps the list's two objects and hands the test to the other shape. Results:
// 0 not tested, 1 separate (touching included), 2 intersecting; findings go into a
// ContactList when the caller wants contacts, which otherwise is never touched.

#include <cstddef>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/collision/contact_list.h"

namespace PhysicsKit {
class Collidable;
}

constexpr int32_t kCollisionNotTested = 0;
constexpr int32_t kCollisionSeparate = 1;
constexpr int32_t kCollisionIntersecting = 2;

// The points x with normal . x = distance; SignedDistance is positive on the normal's side.
struct CollisionPlane {
  RQ::Vector3 normal;
  float distance = 0.0f;

  float SignedDistance(const RQ::Vector3& x) const { return RQ::Dot(normal, x) - distance; }
};

// A segment from `start` to `end`; its length is computed on first use and kept.
class CollisionRay {
 public:
  CollisionRay(const RQ::Vector3& start, const RQ::Vector3& direction)
      : start(start), end(start + direction), direction(direction) {}

  float Length() const;
  float LengthSq() const;

  RQ::Vector3 start;
  RQ::Vector3 end;
  RQ::Vector3 direction;

 private:
  mutable bool measured_ = false;
  mutable float length_ = 0.0f;
  mutable float lengthSq_ = 0.0f;
};

class CollisionSphere;
class CollisionOBB;
class CollisionFrustum;

class CollisionShape {
 public:
  virtual ~CollisionShape() = default;
  // A new default shape of the same class from the GAME pool; null when the pool is full.
  virtual CollisionShape* Create() const = 0;
  // This shape becomes `source` carried by the matrix; nothing when `source` is of another
  // class.
  virtual void Transform(const CollisionShape& source, const RQ::Matrix4& matrix) = 0;
  virtual int32_t TestPlane(const CollisionPlane& plane, ContactList& list,
                            bool wantContacts) const = 0;
  virtual int32_t TestRay(const CollisionRay& ray, ContactList& list, bool wantContacts) const = 0;
  virtual int32_t TestPoint(const RQ::Vector3& point, ContactList& list,
                            bool wantContacts) const = 0;
  virtual int32_t TestSphere(const CollisionSphere& sphere, ContactList& list,
                             bool wantContacts) const = 0;
  virtual int32_t TestBox(const CollisionOBB& box, ContactList& list, bool wantContacts) const = 0;
  virtual int32_t TestFrustum(const CollisionFrustum& frustum, ContactList& list,
                              bool wantContacts) const = 0;
  virtual void GetAabb(RQ::Vector3& min, RQ::Vector3& max) const = 0;
  virtual float GetRadius() const { return -1.0f; }
  virtual void SetRadius(float /*radius*/) {}

  // Shapes live in the GAME pool; a failed allocation gives a null shape, not an exception.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 protected:
  CollisionShape() = default;
  CollisionShape(const CollisionShape&) = default;
  CollisionShape& operator=(const CollisionShape&) = default;
};

// Returns the shape's block to the memory manager without running its destructor (the shapes
// own nothing); nothing for null.
void DeleteCollisionShape(CollisionShape* shape);

class CollisionSphere : public CollisionShape {
 public:
  CollisionSphere() = default;
  CollisionSphere(const RQ::Vector3& centre, float radius) : m_radius(radius), m_centre(centre) {}
  static CollisionSphere* CreateSphere();

  CollisionShape* Create() const override { return CreateSphere(); }
  void Transform(const CollisionShape& source, const RQ::Matrix4& matrix) override;
  int32_t TestPlane(const CollisionPlane& plane, ContactList& list,
                    bool wantContacts) const override;
  int32_t TestRay(const CollisionRay& ray, ContactList& list, bool wantContacts) const override;
  int32_t TestPoint(const RQ::Vector3& point, ContactList& list,
                    bool wantContacts) const override;
  int32_t TestSphere(const CollisionSphere& sphere, ContactList& list,
                     bool wantContacts) const override;
  int32_t TestBox(const CollisionOBB& box, ContactList& list, bool wantContacts) const override;
  int32_t TestFrustum(const CollisionFrustum& frustum, ContactList& list,
                      bool wantContacts) const override;
  void GetAabb(RQ::Vector3& min, RQ::Vector3& max) const override;
  float GetRadius() const override { return m_radius; }
  void SetRadius(float radius) override { m_radius = radius; }

  void SetCentre(const RQ::Vector3& centre) { m_centre = centre; }
  const RQ::Vector3& Centre() const { return m_centre; }

  // Aligned to 16 in the GAME pool.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept { CollisionShape::operator delete(block); }

 private:
  // Zero until the creator sets them (callers always do before a test).
  float m_radius = 0.0f;
  RQ::Vector3 m_centre;
};

class CollisionOBB : public CollisionShape {
 public:
  // A unit box at the origin on the world's axes.
  CollisionOBB() = default;
  CollisionOBB(const CollisionOBB& other) = default;
  CollisionOBB& operator=(const CollisionOBB& other) = default;
  static CollisionOBB* CreateBox();

  CollisionShape* Create() const override { return CreateBox(); }
  void Transform(const CollisionShape& source, const RQ::Matrix4& matrix) override;
  int32_t TestPlane(const CollisionPlane& plane, ContactList& list,
                    bool wantContacts) const override;
  int32_t TestRay(const CollisionRay& ray, ContactList& list, bool wantContacts) const override;
  int32_t TestPoint(const RQ::Vector3& point, ContactList& list,
                    bool wantContacts) const override;
  int32_t TestSphere(const CollisionSphere& sphere, ContactList& list,
                     bool wantContacts) const override;
  int32_t TestBox(const CollisionOBB& box, ContactList& list, bool wantContacts) const override;
  int32_t TestFrustum(const CollisionFrustum& frustum, ContactList& list,
                      bool wantContacts) const override;
  void GetAabb(RQ::Vector3& min, RQ::Vector3& max) const override;

  // Centre between the corners; each half extent is the current axis (as stored) along
  // centre - a; then the axes are normalised (a zero axis stays zero).
  void SetFromCorners(const RQ::Vector3& a, const RQ::Vector3& b);
  void SetCentre(const RQ::Vector3& centre) { m_centre = centre; }
  // Taken as given, not normalised.
  void SetAxes(const RQ::Vector3& x, const RQ::Vector3& y, const RQ::Vector3& z);
  void SetHalfExtents(const RQ::Vector3& halfExtents) { m_halfExtents = halfExtents; }

  const RQ::Vector3& HalfExtents() const { return m_halfExtents; }
  float HalfExtent(int axis) const;
  const RQ::Vector3& Axis(int axis) const;
  const RQ::Vector3& Centre() const { return m_centre; }

 private:
  RQ::Vector3 m_halfExtents{0.5f, 0.5f, 0.5f};
  RQ::Vector3 m_axisX{1.0f, 0.0f, 0.0f};
  RQ::Vector3 m_axisY{0.0f, 1.0f, 0.0f};
  RQ::Vector3 m_axisZ{0.0f, 0.0f, 1.0f};
  RQ::Vector3 m_centre;
};

// A view volume: the view axis is the second axis, planes face outwards, and width and height
// are the volume's full extents one unit along the view axis.
class CollisionFrustum : public CollisionShape {
 public:
  static constexpr int kPlaneCount = 6;

  // Width and height 1, near 0.1, far 100, at the origin looking along the second axis.
  CollisionFrustum();
  static CollisionFrustum* CreateFrustum();

  CollisionShape* Create() const override { return CreateFrustum(); }
  // Only the planes change: each becomes the source's carried by the matrix, not normalised.
  void Transform(const CollisionShape& source, const RQ::Matrix4& matrix) override;
  // The plane, ray and point tests are those of the bounding sphere.
  int32_t TestPlane(const CollisionPlane& plane, ContactList& list,
                    bool wantContacts) const override;
  int32_t TestRay(const CollisionRay& ray, ContactList& list, bool wantContacts) const override;
  int32_t TestPoint(const RQ::Vector3& point, ContactList& list,
                    bool wantContacts) const override;
  // These two never touch the list.
  int32_t TestSphere(const CollisionSphere& sphere, ContactList& list,
                     bool wantContacts) const override;
  int32_t TestBox(const CollisionOBB& box, ContactList& list, bool wantContacts) const override;
  int32_t TestFrustum(const CollisionFrustum& frustum, ContactList& list,
                      bool wantContacts) const override;
  void GetAabb(RQ::Vector3& min, RQ::Vector3& max) const override;

  // A width or height of 0 or NaN becomes 0.1, a negative or NaN near 0.1, a far below near
  // (or NaN) near + 1. Builds the planes and the bounding sphere in the frustum's own space.
  void SetDimensions(float width, float height, float nearDistance, float farDistance);
  // Carries the planes (normalised again) and the points by the matrix.
  void TransformInPlace(const RQ::Matrix4& matrix);

  const CollisionPlane& Plane(int index) const { return m_planes[index]; }
  const RQ::Vector3& Apex() const { return m_apex; }
  const RQ::Vector3& AxisPoint() const { return m_axisPoint; }
  const RQ::Vector3& BoundCentre() const { return m_boundCentre; }
  float BoundRadius() const { return m_boundRadius; }
  float Width() const { return m_width; }
  float Height() const { return m_height; }
  float Near() const { return m_near; }
  float Far() const { return m_far; }

 private:
  CollisionSphere BoundingSphere() const { return CollisionSphere(m_boundCentre, m_boundRadius); }

  RQ::Vector3 m_apex;
  RQ::Vector3 m_axisPoint;
  RQ::Vector3 m_localHalfway;
  RQ::Vector3 m_boundCentre;
  CollisionPlane m_planes[kPlaneCount];
  float m_boundRadius = 0.0f;
  float m_width = 0.0f;
  float m_height = 0.0f;
  float m_near = 0.0f;
  float m_far = 0.0f;
};

// The kit's property look-up: the value and count of the collidable's first property of the
// key, in the order they were set; {0, 0} when it has none.
struct ShapeInfoChannel {
  uintptr_t value = 0;
  int32_t count = 0;
};
namespace ShapeInfo {
ShapeInfoChannel FindChannel(const PhysicsKit::Collidable* body, uint32_t key);
}
