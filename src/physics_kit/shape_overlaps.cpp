/*
 * Finds the bodies that a convex shape would touch at a position, without adding the shape to the
 * world. A temporary Bullet object carries the shape through contactTest; the callback first
 * rejects candidates by the kit's filter words, then turns contact points into a list with one
 * entry per body.
 */
#include "physics_kit/shape_overlaps.h"

#include <algorithm>

#include "physics_kit/kit_bullet_access.h"

namespace PhysicsKit {
namespace {

class ShapeOverlapCallback final : public btCollisionWorld::ContactResultCallback {
 public:
  ShapeOverlapCallback(const btCollisionObject* probe, uint32_t filterWord,
                  std::vector<Overlap>* overlaps)
      : probe_(probe), filterWord_(filterWord), overlaps_(overlaps) {}

  // Runs before the costly contact test and replaces Bullet's own group and mask check with the
  // kit's pair rule.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (other == nullptr || other == probe_ || KitAccess::IsBoxPhantom(other)) return false;
    const Collidable* record = KitAccess::RecordOf(other);
    return record != nullptr && KitAccess::PairAllowed(filterWord_, record->filterWord);
  }

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int,
                           int indexA, const btCollisionObjectWrapper* b, int,
                           int indexB) override {
    // Points kept for their nearness alone are no touch.
    if (point.getDistance() > 0.0f) return 0;
    // Bullet may hand over the probe on either side, and the shape key must come from the other
    // object's index.
    const bool probeFirst = a->getCollisionObject() == probe_;
    const btCollisionObject* other =
        probeFirst ? b->getCollisionObject() : a->getCollisionObject();
    const Collidable* record = KitAccess::RecordOf(other);
    if (record == nullptr) return 0;
    // One body can report several points; only the first is kept, so its point decides the shape
    // key.
    const bool seen = std::any_of(overlaps_->begin(), overlaps_->end(),
                                  [record](const Overlap& o) { return o.collidable == record; });
    if (!seen) {
      overlaps_->push_back(Overlap{record, KitAccess::ShapeKeyOf(other, probeFirst ? indexB
                                                                                   : indexA)});
    }
    return 0;
  }

 private:
  const btCollisionObject* probe_;
  uint32_t filterWord_;
  std::vector<Overlap>* overlaps_;
};

}  // namespace

void CollectShapeOverlaps(const Shape* shape, const Vec3& position, uint32_t filterWord,
                          std::vector<Overlap>* overlaps) {
  // Cleared before the early return, so a failed query leaves an empty list. `overlaps` must not
  // be null.
  overlaps->clear();
  btCollisionWorld* world = KitAccess::BulletWorld();
  const btConvexShape* convex = nullptr;
  btTransform local;
  if (world == nullptr || shape == nullptr || !KitAccess::ConvexOf(shape, &convex, &local)) {
    return;
  }
  const btTransform place(btQuaternion::getIdentity(),
                          btVector3(position.x, position.y, position.z));
  btCollisionObject probe;
  probe.setCollisionShape(const_cast<btConvexShape*>(convex));
  // The convex part's own offset applies first: local (0, 0, 1) at position (10, 0, 0) ends at
  // (10, 0, 1).
  probe.setWorldTransform(place * local);
  ShapeOverlapCallback callback(&probe, filterWord, overlaps);
  world->contactTest(&probe, callback);
}

}  // namespace PhysicsKit
