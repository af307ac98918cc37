#pragma once

// Per-body contact-point listeners and the ray against one body's shape. Bullet reports
// contacts in its manifolds without delay; after each step the kit walks them and tells the
// listeners of either body of each new point, then once per touching pair that the step has
// processed. Main thread only.

#include <cstdint>

#include "physics_kit/physics_kit.h"

namespace PhysicsKit {

// One contact point between two collision objects, as the listener of either body sees it.
struct ContactPointEvent {
  const Collidable* collidables[2] = {nullptr, nullptr};
  // The touched sub-part of each (a mesh triangle, a list child), kNoShapeKey for none.
  uint32_t shapeKeys[2] = {kNoShapeKey, kNoShapeKey};
  Vec3 position;  // world space, on the second object
  Vec3 normal;    // world space, from the second object towards the first
  float distance = 0.0f;  // negative when the two overlap
};

// A touching pair after the step processed it.
struct ContactProcessEvent {
  const Collidable* collidables[2] = {nullptr, nullptr};
  int32_t pointCount = 0;
};

class ContactListener {
 public:
  virtual ~ContactListener() = default;
  // Each new contact point of the body with another object.
  virtual void OnContactPoint(const ContactPointEvent& event) = 0;
  // Once per touching pair after each step.
  virtual void OnContactProcess(const ContactProcessEvent& /*event*/) {}
};

// A body may have several listeners, told in the order they were added; adding one twice adds
// it once. The listener is not owned. A removed body loses its listeners. Listeners must not
// remove bodies from inside a callback.
void AddContactListener(const Collidable* body, ContactListener* listener);
void RemoveContactListener(const Collidable* body, ContactListener* listener);
size_t ContactListenerCount(const Collidable* body);

// The segment against the one object's shape where it is now, whether or not any filter would
// take it: the nearest hit (fraction of the segment, world normal, sub-part key). False and
// `hit` unchanged on a miss, for a record the world does not hold, or a segment under 1e-6 m.
bool CastRayAgainst(const Collidable* target, const Vec3& from, const Vec3& to,
                    AllHitsRayCollector::Hit* hit);

}  // namespace PhysicsKit
