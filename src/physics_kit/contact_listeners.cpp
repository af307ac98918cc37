/*
 * Keeps a table of listeners per body, turns Bullet's contact manifolds into events for them after
 * a step, and casts rays at a single body. DispatchContactListeners first gathers all events into
 * a work list, marking each point so that it is reported once, and then ContactTell delivers them
 * to either side of each pair. Delivery works on copied listener lists and rechecks the table
 * before each call, so a callback may add or remove listeners. ForgetContactListeners must run
 * when a body goes, because the table is keyed by the record's address.
 */
#include "physics_kit/contact_listeners.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "physics_kit/kit_internal.h"

namespace PhysicsKit {

namespace {

// A manifold point that the listeners have been told of carries this mark in its user data,
// which Bullet clears for every new point and keeps while a point persists.
char gContactSeenMark;

// Built on first use, so it does not depend on the order in which static objects of different
// files are constructed. An entry exists only while it has at least one listener.
std::unordered_map<const Collidable*, std::vector<ContactListener*>>& ContactListenerTable() {
  static std::unordered_map<const Collidable*, std::vector<ContactListener*>> table;
  return table;
}

const Collidable* ContactRecordOf(const btCollisionObject* object) {
  return object != nullptr ? static_cast<const Collidable*>(object->getUserPointer()) : nullptr;
}

// A transform shape is one part: its child index is no key.
uint32_t ContactKeyOf(const Collidable* record, int index) {
  if (index < 0 || record == nullptr) return kNoShapeKey;
  const Shape* shape = BodyShape(record);
  if (shape != nullptr && GetShapeKind(shape) == ShapeKind::kTransform) return kNoShapeKey;
  return static_cast<uint32_t>(index);
}

Vec3 ContactVec(const btVector3& v) { return Vec3{v.x(), v.y(), v.z()}; }

// The listeners of the record now; a callback may have removed some.
std::vector<ContactListener*> ContactListenersOf(const Collidable* record) {
  // Returned by value, so the caller's loop survives a callback that changes or erases the entry.
  const auto& table = ContactListenerTable();
  const auto found = table.find(record);
  return found != table.end() ? found->second : std::vector<ContactListener*>{};
}

// Asked before each callback, since an earlier one may have removed this listener and its owner
// may have destroyed it.
bool ContactStillListening(const Collidable* record, ContactListener* listener) {
  const auto& table = ContactListenerTable();
  const auto found = table.find(record);
  return found != table.end() &&
         std::find(found->second.begin(), found->second.end(), listener) != found->second.end();
}

// The process event counts all points of the manifold, while the list holds only the new ones: a
// pair with four contacts, one of them new, has a pointCount of 4 and one entry in points.
struct ContactPairWork {
  ContactProcessEvent process;
  std::vector<ContactPointEvent> points;
};

void ContactTell(const Collidable* record, const ContactPairWork& pair) {
  // An object without a kit record can touch a body that has one; that side has nobody to tell.
  if (record == nullptr) return;
  // One listener gets all the new points of the pair before the next listener gets its first.
  for (ContactListener* listener : ContactListenersOf(record)) {
    for (const ContactPointEvent& point : pair.points) {
      if (ContactStillListening(record, listener)) listener->OnContactPoint(point);
    }
  }
  // The list is fetched again, so a listener added during the point callbacks already gets this
  // pair's process event.
  for (ContactListener* listener : ContactListenersOf(record)) {
    if (ContactStillListening(record, listener)) listener->OnContactProcess(pair.process);
  }
}

// The nearest hit with the sub-part it struck.
class SingleShapeRayCallback final : public btCollisionWorld::ClosestRayResultCallback {
 public:
  SingleShapeRayCallback(const btVector3& from, const btVector3& to, const Collidable* target)
      : ClosestRayResultCallback(from, to), target_(target) {}

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override {
    // The base class stores the hit it is given without comparing. Dropping farther ones here
    // keeps the key and the fraction from the same hit: after one at 0.3, a hit at 0.6 changes
    // neither.
    if (result.m_hitFraction > m_closestHitFraction) return m_closestHitFraction;
    // Shapes without sub-parts may come with no shape info; -1 then turns into kNoShapeKey.
    const int index = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex
                                                         : -1;
    key = ContactKeyOf(target_, index);
    return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
  }

  uint32_t key = kNoShapeKey;

 private:
  const Collidable* target_;
};

}  // namespace

void AddContactListener(const Collidable* body, ContactListener* listener) {
  if (body == nullptr || listener == nullptr) return;
  std::vector<ContactListener*>& listeners = ContactListenerTable()[body];
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
    listeners.push_back(listener);
  }
}

void RemoveContactListener(const Collidable* body, ContactListener* listener) {
  auto& table = ContactListenerTable();
  const auto found = table.find(body);
  if (found == table.end()) return;
  auto& listeners = found->second;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
  // Dropping the empty entry lets DispatchContactListeners return early once nobody listens.
  if (listeners.empty()) table.erase(found);
}

size_t ContactListenerCount(const Collidable* body) {
  const auto& table = ContactListenerTable();
  const auto found = table.find(body);
  return found != table.end() ? found->second.size() : 0;
}

void ForgetContactListeners(const Collidable* record) { ContactListenerTable().erase(record); }

void DispatchContactListeners() {
  btCollisionWorld* world = KitCollisionWorld();
  // No point is marked on this way out, so a listener added later is told of contacts that already
  // exist as if they were new.
  if (world == nullptr || ContactListenerTable().empty()) return;
  const auto& table = ContactListenerTable();
  // Gathered first: a listener's answer must not change the manifolds under the walk.
  std::vector<ContactPairWork> work;
  btDispatcher* dispatcher = world->getDispatcher();
  const int manifolds = dispatcher->getNumManifolds();
  for (int m = 0; m < manifolds; ++m) {
    btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
    const int count = manifold->getNumContacts();
    // Bullet can keep a manifold for a pair that is near but not touching; such a pair gets no
    // process event.
    if (count == 0) continue;
    const Collidable* a = ContactRecordOf(manifold->getBody0());
    const Collidable* b = ContactRecordOf(manifold->getBody1());
    // Also leaves the points unmarked. Once either body has a listener the points are marked for
    // both, so a listener that joins afterwards hears only of later points, though it gets the
    // process event after each step.
    if (table.count(a) == 0 && table.count(b) == 0) continue;
    ContactPairWork pair;
    // The order is Bullet's, so the listening body may be in either place; a listener has to
    // compare the records.
    pair.process.collidables[0] = a;
    pair.process.collidables[1] = b;
    pair.process.pointCount = count;
    for (int i = 0; i < count; ++i) {
      btManifoldPoint& point = manifold->getContactPoint(i);
      if (point.m_userPersistentData == &gContactSeenMark) continue;
      point.m_userPersistentData = &gContactSeenMark;
      ContactPointEvent event;
      event.collidables[0] = a;
      event.collidables[1] = b;
      event.shapeKeys[0] = ContactKeyOf(a, point.m_index0);
      event.shapeKeys[1] = ContactKeyOf(b, point.m_index1);
      event.position = ContactVec(point.getPositionWorldOnB());
      event.normal = ContactVec(point.m_normalWorldOnB);
      event.distance = point.getDistance();
      pair.points.push_back(event);
    }
    // Queued even when no point is new, because the process event is due for as long as the pair
    // touches.
    work.push_back(std::move(pair));
  }
  for (const ContactPairWork& pair : work) {
    ContactTell(pair.process.collidables[0], pair);
    // A listener registered on both bodies is told twice, once for each; only a pair whose two
    // sides share one record is told once.
    if (pair.process.collidables[1] != pair.process.collidables[0]) {
      ContactTell(pair.process.collidables[1], pair);
    }
  }
}

bool CastRayAgainst(const Collidable* target, const Vec3& from, const Vec3& to,
                    AllHitsRayCollector::Hit* hit) {
  btCollisionObject* object = KitObjectOf(target);
  if (object == nullptr) return false;
  const btVector3 a(from.x, from.y, from.z);
  const btVector3 b(to.x, to.y, to.z);
  // Too short a segment gives no usable direction for the ray.
  if ((b - a).length() < 1e-6f) return false;
  btTransform start = btTransform::getIdentity();
  btTransform end = btTransform::getIdentity();
  start.setOrigin(a);
  end.setOrigin(b);
  SingleShapeRayCallback callback(a, b, target);
  // Goes straight to the object's shape at its current transform, without the world's broadphase.
  btCollisionWorld::rayTestSingle(start, end, object, object->getCollisionShape(),
                                  object->getWorldTransform(), callback);
  if (!callback.hasHit()) return false;
  if (hit != nullptr) {
    // The fraction runs from 0 at the start to 1 at the end: a ray from height 2 down to 0 that
    // meets a surface at 0.5 gives 0.75.
    hit->fraction = callback.m_closestHitFraction;
    hit->normal = ContactVec(callback.m_hitNormalWorld.normalized());
    hit->collidable = target;
    hit->shapeKey = callback.key;
  }
  return true;
}

}  // namespace PhysicsKit
