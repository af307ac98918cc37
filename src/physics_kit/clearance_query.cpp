#include "physics_kit/clearance_query.h"

#include "physics_kit/kit_bullet_access.h"

namespace PhysicsKit {
namespace {

// Contacts closer than this count as touching, not penetrating: a shape resting on a floor
// fits.
constexpr btScalar kClearanceSlop = 0.001f;

class ClearanceCallback final : public btCollisionWorld::ContactResultCallback {
 public:
  ClearanceCallback(const btCollisionObject* probe, uint32_t filterWord, ClearanceSkip skip,
                    void* context)
      : probe_(probe), filterWord_(filterWord), skip_(skip), context_(context) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (other == nullptr || other == probe_ || KitAccess::IsBoxPhantom(other)) return false;
    const Collidable* record = KitAccess::RecordOf(other);
    if (record == nullptr) return false;
    if (!KitAccess::PairAllowed(filterWord_, record->filterWord)) return false;
    return skip_ == nullptr || !skip_(context_, record);
  }

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    if (point.getDistance() < -kClearanceSlop) penetrates = true;
    return 0;
  }

  bool penetrates = false;

 private:
  const btCollisionObject* probe_;
  uint32_t filterWord_;
  ClearanceSkip skip_;
  void* context_;
};

}  // namespace

bool ShapePenetratesAny(const Shape* shape, const Vec3& position, const Quat& rotation,
                        uint32_t filterWord, ClearanceSkip skip, void* context) {
  btCollisionWorld* world = KitAccess::BulletWorld();
  const btConvexShape* convex = nullptr;
  btTransform local;
  if (world == nullptr || shape == nullptr || !KitAccess::ConvexOf(shape, &convex, &local)) {
    return false;
  }
  btQuaternion q(rotation.x, rotation.y, rotation.z, rotation.w);
  if (!(q.length2() > 0.0f)) q = btQuaternion::getIdentity();
  q.normalize();
  const btTransform place(q, btVector3(position.x, position.y, position.z));
  btCollisionObject probe;
  probe.setCollisionShape(const_cast<btConvexShape*>(convex));
  probe.setWorldTransform(place * local);
  ClearanceCallback callback(&probe, filterWord, skip, context);
  world->contactTest(&probe, callback);
  return callback.penetrates;
}

}  // namespace PhysicsKit
