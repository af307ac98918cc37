/*
 * Tests a pose by running Bullet's contact test with a temporary object that is never added to the
 * world. Both public functions go through RunContactTest, which builds that probe and a
 * ClearanceCallback. Bullet asks the callback's needsCollision about each candidate, then passes
 * the contact points of accepted ones to addSingleResult, which sets a flag and, when a list was
 * given, records who was hit.
 */
#include "physics_kit/clearance_query.h"

#include <algorithm>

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

  // Replaces Bullet's own group and mask test, so only the kit's pair filter and the caller's skip
  // function decide. The skip function is asked last and therefore gets a record that is not null
  // and has passed the filter.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (other == nullptr || other == probe_ || KitAccess::IsBoxPhantom(other)) return false;
    const Collidable* record = KitAccess::RecordOf(other);
    if (record == nullptr) return false;
    if (!KitAccess::PairAllowed(filterWord_, record->filterWord)) return false;
    return skip_ == nullptr || !skip_(context_, record);
  }

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    // Overlap is a negative distance: -0.0005 is dropped as touching, -0.002 counts. The negated
    // comparison also drops a distance that is not a number.
    if (!(point.getDistance() < -kClearanceSlop)) return 0;
    penetrates = true;
    if (found != nullptr) {
      // The probe can be on either side of the pair, so the other object is found by comparison.
      const btCollisionObject* other = a->getCollisionObject() == probe_
                                           ? b->getCollisionObject()
                                           : a->getCollisionObject();
      const Collidable* record = KitAccess::RecordOf(other);
      // One object can give many contact points; the search keeps its record to one entry.
      if (record != nullptr &&
          std::find(found->begin(), found->end(), record) == found->end()) {
        found->push_back(record);
      }
    }
    return 0;
  }

  bool penetrates = false;
  std::vector<const Collidable*>* found = nullptr;

 private:
  const btCollisionObject* probe_;
  uint32_t filterWord_;
  ClearanceSkip skip_;
  void* context_;
};

bool RunContactTest(const Shape* shape, const Vec3& position, const Quat& rotation,
                    uint32_t filterWord, ClearanceSkip skip, void* context,
                    std::vector<const Collidable*>* found) {
  btCollisionWorld* world = KitAccess::BulletWorld();
  const btConvexShape* convex = nullptr;
  btTransform local;
  if (world == nullptr || shape == nullptr || !KitAccess::ConvexOf(shape, &convex, &local)) {
    return false;
  }
  btQuaternion q(rotation.x, rotation.y, rotation.z, rotation.w);
  // A zero quaternion cannot be normalised, and the negated test catches one that is not a number
  // too; both become no rotation.
  if (!(q.length2() > 0.0f)) q = btQuaternion::getIdentity();
  q.normalize();
  const btTransform place(q, btVector3(position.x, position.y, position.z));
  btCollisionObject probe;
  probe.setCollisionShape(const_cast<btConvexShape*>(convex));
  // The convex's offset within its shape applies first, then the requested placement.
  probe.setWorldTransform(place * local);
  ClearanceCallback callback(&probe, filterWord, skip, context);
  callback.found = found;
  world->contactTest(&probe, callback);
  return callback.penetrates;
}

}  // namespace

bool ShapePenetratesAny(const Shape* shape, const Vec3& position, const Quat& rotation,
                        uint32_t filterWord, ClearanceSkip skip, void* context) {
  return RunContactTest(shape, position, rotation, filterWord, skip, context, nullptr);
}

void CollectPenetrations(const Shape* shape, const Vec3& position, const Quat& rotation,
                         uint32_t filterWord, ClearanceSkip skip, void* context,
                         std::vector<const Collidable*>* out) {
  if (out == nullptr) return;
  // RunContactTest can return before it touches the list, so clearing here keeps old results from
  // passing as new ones.
  out->clear();
  RunContactTest(shape, position, rotation, filterWord, skip, context, out);
}

}  // namespace PhysicsKit
