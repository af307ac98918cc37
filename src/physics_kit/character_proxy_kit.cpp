#include "physics_kit/character_proxy_kit.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

#include "physics_kit/kit_bullet_access.h"

namespace PhysicsKit {

void SlidingShapeProxyListener::ProcessContactPlanes(SlidingShapeProxy*, float,
                                                  std::vector<ContactPlane>&) {}
void SlidingShapeProxyListener::ContactAdded(SlidingShapeProxy*, const ContactPlane&) {}
void SlidingShapeProxyListener::ContactRemoved(SlidingShapeProxy*, const Collidable*) {}
void SlidingShapeProxyListener::CharacterInteraction(SlidingShapeProxy*, const ContactPlane&) {}
void SlidingShapeProxyListener::ObjectInteractionCallback(SlidingShapeProxy*, ObjectInteraction&) {}

namespace {

btVector3 ProxyBt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
Vec3 ProxyVec(const btVector3& v) { return Vec3{v.x(), v.y(), v.z()}; }

// Sweeps after a hit re-solve and sweep again; a crease or corner needs few.
constexpr int kProxySweepRounds = 4;
// The step over which CheckSupport asks whether a plane is within reach.
constexpr float kProxySupportStep = 1.0f / 60.0f;
// A direction against a plane closer to tangent than this is not opposed by it.
constexpr float kProxyOpposeEpsilon = 1e-4f;

struct ProxyConstraint {
  btVector3 n;
  btScalar bound;  // n . v >= bound
};

bool ProxySatisfies(const std::vector<ProxyConstraint>& constraints, const btVector3& v) {
  for (const ProxyConstraint& c : constraints) {
    const btScalar slack = 1e-5f * std::max<btScalar>(1.0f, std::fabs(c.bound));
    if (c.n.dot(v) < c.bound - slack) return false;
  }
  return true;
}

// The point nearest `w` on the planes n . v = bound of the chosen constraints, when they meet
// in one line or point and each of them pushes (a plane that would pull the answer towards
// itself is not one that holds it): only then is an allowed point the nearest one.
bool ProxyProject(const ProxyConstraint* const* chosen, int count, const btVector3& w,
                  btVector3* out) {
  constexpr btScalar kPull = -1e-6f;
  if (count == 1) {
    const ProxyConstraint& a = *chosen[0];
    const btScalar push = a.bound - a.n.dot(w);
    if (push < kPull) return false;
    *out = w + a.n * push;
    return true;
  }
  if (count == 2) {
    const ProxyConstraint& a = *chosen[0];
    const ProxyConstraint& b = *chosen[1];
    const btScalar c = a.n.dot(b.n);
    const btScalar det = 1.0f - c * c;
    if (det < 1e-6f) return false;
    const btScalar ra = a.bound - a.n.dot(w);
    const btScalar rb = b.bound - b.n.dot(w);
    const btScalar x = (ra - c * rb) / det;
    const btScalar y = (rb - c * ra) / det;
    if (x < kPull || y < kPull) return false;
    *out = w + a.n * x + b.n * y;
    return true;
  }
  const btVector3& n0 = chosen[0]->n;
  const btVector3& n1 = chosen[1]->n;
  const btVector3& n2 = chosen[2]->n;
  const btScalar det = n0.dot(n1.cross(n2));
  if (std::fabs(det) < 1e-6f) return false;
  const btVector3 point = (n1.cross(n2) * chosen[0]->bound + n2.cross(n0) * chosen[1]->bound +
                           n0.cross(n1) * chosen[2]->bound) /
                          det;
  // point - w = sum of each plane's push along its normal.
  const btVector3 shift = point - w;
  if (n1.cross(n2).dot(shift) / det < kPull || n2.cross(n0).dot(shift) / det < kPull ||
      n0.cross(n1).dot(shift) / det < kPull) {
    return false;
  }
  *out = point;
  return true;
}

// Nearest allowed velocity: the projection onto the smallest set of planes (one plane, a
// crease, a corner) that holds it and leaves it allowed by the rest; when no set does, cyclic
// projection onto the planes.
btVector3 ProxySolve(const std::vector<ProxyConstraint>& constraints, const btVector3& w) {
  if (ProxySatisfies(constraints, w)) return w;
  const int n = static_cast<int>(constraints.size());
  bool found = false;
  btVector3 best(0, 0, 0);
  btScalar bestDistance = 0;
  const ProxyConstraint* chosen[3];
  auto consider = [&](int count) {
    btVector3 candidate;
    if (!ProxyProject(chosen, count, w, &candidate)) return;
    if (!ProxySatisfies(constraints, candidate)) return;
    const btScalar distance = (candidate - w).length2();
    if (!found || distance < bestDistance) {
      found = true;
      best = candidate;
      bestDistance = distance;
    }
  };
  for (int i = 0; i < n; ++i) {
    chosen[0] = &constraints[i];
    consider(1);
  }
  if (found) return best;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      chosen[0] = &constraints[i];
      chosen[1] = &constraints[j];
      consider(2);
    }
  }
  if (found) return best;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      for (int k = j + 1; k < n; ++k) {
        chosen[0] = &constraints[i];
        chosen[1] = &constraints[j];
        chosen[2] = &constraints[k];
        consider(3);
      }
    }
  }
  if (found) return best;
  btVector3 v = w;
  for (int round = 0; round < 32; ++round) {
    for (const ProxyConstraint& c : constraints) {
      const btScalar gap = c.bound - c.n.dot(v);
      if (gap > 0) v += c.n * gap;
    }
  }
  return v;
}

std::vector<ProxyConstraint> ProxyConstraints(const std::vector<ContactPlane>& planes,
                                              float seconds, float recoverySpeed) {
  std::vector<ProxyConstraint> constraints;
  constraints.reserve(planes.size());
  for (const ContactPlane& plane : planes) {
    const btVector3 n = ProxyBt(plane.normal);
    // A plane without a usable normal holds nothing (and keeps the planes' indexes).
    if (!(n.length2() > 0.5f) || !std::isfinite(plane.distance)) {
      constraints.push_back(ProxyConstraint{btVector3(0, 0, 0), -1e30f});
      continue;
    }
    btScalar relative;
    if (plane.distance >= 0.0f) {
      relative = -plane.distance / seconds;
    } else {
      relative = std::min(recoverySpeed, -plane.distance / seconds);
    }
    constraints.push_back(ProxyConstraint{n, n.dot(ProxyBt(plane.velocity)) + relative});
  }
  return constraints;
}

ContactMotion ProxyMotionOf(const btCollisionObject* object) {
  if (object->getInternalType() == btCollisionObject::CO_GHOST_OBJECT) {
    return ContactMotion::kPhantom;
  }
  if (object->isKinematicObject()) return ContactMotion::kKeyframed;
  if (object->isStaticObject()) return ContactMotion::kFixed;
  return ContactMotion::kDynamic;
}

Vec3 ProxySurfaceVelocity(const btCollisionObject* object, const btVector3& point) {
  const btRigidBody* body = btRigidBody::upcast(object);
  if (body == nullptr) return Vec3{};
  return ProxyVec(body->getVelocityInLocalPoint(point - body->getCenterOfMassPosition()));
}

// Every point within reach of the proxy's shape, as a plane facing the character.
class ProxyGatherCallback final : public btCollisionWorld::ContactResultCallback {
 public:
  ProxyGatherCallback(const btCollisionObject* ghost, const btCollisionObject* other,
                      float keepDistance, std::vector<ContactPlane>* planes)
      : ghost_(ghost), other_(other), keepDistance_(keepDistance), planes_(planes) {}

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int,
                           int indexA, const btCollisionObjectWrapper* b, int partB,
                           int indexB) override {
    const bool ghostFirst = a->getCollisionObject() == ghost_;
    // A point on an edge between two triangles of one smooth surface takes the surface's
    // normal: the edge's own would tilt the character off level ground. A mesh is always the
    // second object here (the gather asks with the phantom first), as the adjustment expects;
    // it leaves anything but a triangle of a mesh as it is.
    if (ghostFirst) btAdjustInternalEdgeContacts(point, b, a, partB, indexB);
    const btVector3 normal = ghostFirst ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
    const btVector3 at = ghostFirst ? point.m_positionWorldOnB : point.m_positionWorldOnA;
    ContactPlane plane;
    plane.normal = ProxyVec(normal);
    plane.distance = point.getDistance() - keepDistance_;
    plane.velocity = ProxySurfaceVelocity(other_, at);
    plane.motion = ProxyMotionOf(other_);
    plane.collidable = KitAccess::RecordOf(other_);
    plane.shapeKey = KitAccess::ShapeKeyOf(other_, ghostFirst ? indexB : indexA);
    plane.point = ProxyVec(at);
    planes_->push_back(plane);
    return 0;
  }

 private:
  const btCollisionObject* ghost_;
  const btCollisionObject* other_;
  float keepDistance_;
  std::vector<ContactPlane>* planes_;
};

// The nearest thing the swept shape meets head on; what it only grazes or leaves is no hit.
class ProxySweepCallback final : public btCollisionWorld::ClosestConvexResultCallback {
 public:
  ProxySweepCallback(const btCollisionObject* ghost, uint32_t filterWord,
                     const btVector3& from, const btVector3& to)
      : ClosestConvexResultCallback(from, to), ghost_(ghost), filterWord_(filterWord),
        direction_((to - from).normalized()) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (object == nullptr || object == ghost_ || KitAccess::IsBoxPhantom(object)) return false;
    const Collidable* record = KitAccess::RecordOf(object);
    return record != nullptr && KitAccess::PairAllowed(filterWord_, record->filterWord);
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                           bool normalInWorldSpace) override {
    const btVector3 normal =
        normalInWorldSpace
            ? result.m_hitNormalLocal
            : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                  result.m_hitNormalLocal;
    if (normal.dot(direction_) > -1e-3f) return m_closestHitFraction;
    shapeKey = result.m_localShapeInfo != nullptr
                   ? KitAccess::ShapeKeyOf(result.m_hitCollisionObject,
                                           result.m_localShapeInfo->m_triangleIndex)
                   : kNoShapeKey;
    return ClosestConvexResultCallback::addSingleResult(result, true);
  }

  uint32_t shapeKey = kNoShapeKey;

 private:
  const btCollisionObject* ghost_;
  uint32_t filterWord_;
  btVector3 direction_;
};

// Beyond the steepest slope the proxy may climb, the ground is a wall to its movement (but
// still ground to the support query).
void ProxyWallsOfSteepSlopes(std::vector<ContactPlane>& planes, const btVector3& up,
                             float maxSlope) {
  if (!(maxSlope < 1.5707963f)) return;
  const float slopeCos = std::cos(maxSlope);
  for (ContactPlane& plane : planes) {
    const btVector3 n = ProxyBt(plane.normal);
    const btScalar d = n.dot(up);
    if (d > 0 && d < slopeCos) {
      const btVector3 flat = n - up * d;
      if (flat.length2() > 1e-12f) {
        plane.normal = ProxyVec(flat.normalized());
        plane.distance /= flat.length();
      }
    }
  }
}

}  // namespace

SlidingShapeProxy* SlidingShapeProxy::Create(const SlidingShapeProxyInfo& info) {
  btCollisionObject* ghost = KitAccess::BulletObject(info.shapePhantom);
  if (KitAccess::BulletWorld() == nullptr || ghost == nullptr ||
      btGhostObject::upcast(ghost) == nullptr || KitAccess::IsBoxPhantom(ghost)) {
    return nullptr;
  }
  const btConvexShape* convex = nullptr;
  btTransform local;
  if (!KitAccess::ConvexOf(BodyShape(info.shapePhantom), &convex, &local)) return nullptr;
  return new SlidingShapeProxy(info);
}

SlidingShapeProxy::SlidingShapeProxy(const SlidingShapeProxyInfo& info)
    : info_(info), position_(info.position), velocity_(info.velocity), world_(WorldSerial()) {
  const btVector3 up = ProxyBt(info_.up);
  info_.up = up.length2() > 0 ? ProxyVec(up.normalized()) : Vec3{0, 0, 1};
  info_.userPlanes = std::max(info_.userPlanes, 0);
  PlacePhantom();
}

SlidingShapeProxy::~SlidingShapeProxy() = default;

void* SlidingShapeProxy::Ghost() const {
  if (world_ != WorldSerial() || !HasPhysicsWorld()) return nullptr;
  return KitAccess::BulletObject(info_.shapePhantom);
}

void SlidingShapeProxy::SetPosition(const Vec3& position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
    return;
  }
  position_ = position;
  PlacePhantom();
}

void SlidingShapeProxy::SetVelocity(const Vec3& velocity) {
  if (std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z)) {
    velocity_ = velocity;
  }
}

void SlidingShapeProxy::AddListener(SlidingShapeProxyListener* listener) {
  if (listener == nullptr) return;
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void SlidingShapeProxy::RemoveListener(SlidingShapeProxyListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener),
                   listeners_.end());
}

// The phantom at the proxy's place, its broad-phase box grown by the reach of the gather so
// that the pair cache holds everything the gather may find.
void SlidingShapeProxy::PlacePhantom() {
  auto* ghost = static_cast<btCollisionObject*>(Ghost());
  if (ghost == nullptr) return;
  btCollisionWorld* world = KitAccess::BulletWorld();
  btTransform place = ghost->getWorldTransform();
  place.setOrigin(ProxyBt(position_));
  ghost->setWorldTransform(place);
  btVector3 min, max;
  ghost->getCollisionShape()->getAabb(place, min, max);
  const btScalar reach = info_.keepDistance + info_.keepContactTolerance;
  const btVector3 grow(reach, reach, reach);
  world->getBroadphase()->setAabb(ghost->getBroadphaseHandle(), min - grow, max + grow,
                                  world->getDispatcher());
}

void SlidingShapeProxy::Gather(float seconds) {
  planes_.clear();
  gathered_ = 0;
  auto* ghostObject = static_cast<btCollisionObject*>(Ghost());
  if (ghostObject == nullptr) return;
  btGhostObject* ghost = btGhostObject::upcast(ghostObject);
  PlacePhantom();
  btCollisionWorld* world = KitAccess::BulletWorld();
  const float reach = info_.keepDistance + info_.keepContactTolerance;
  for (int i = 0; i < ghost->getNumOverlappingObjects(); ++i) {
    btCollisionObject* other = ghost->getOverlappingObject(i);
    if (other == nullptr || KitAccess::IsBoxPhantom(other) ||
        KitAccess::RecordOf(other) == nullptr) {
      continue;
    }
    const size_t first = planes_.size();
    ProxyGatherCallback callback(ghost, other, info_.keepDistance, &planes_);
    callback.m_closestDistanceThreshold = reach;
    world->contactPairTest(ghost, other, callback);
    // Points of one body with nearly one normal are one plane: the nearest, which holds the
    // character the most (the triangles of a mesh floor are one plane, not one each).
    const float merge = std::cos(1.0f / std::max(info_.contactAngleSensitivity, 1e-3f));
    for (size_t a = first; a < planes_.size(); ++a) {
      for (size_t b = a + 1; b < planes_.size();) {
        const btVector3 na = ProxyBt(planes_[a].normal);
        if (na.dot(ProxyBt(planes_[b].normal)) > merge) {
          if (planes_[b].distance < planes_[a].distance) planes_[a] = planes_[b];
          planes_.erase(planes_.begin() + static_cast<std::ptrdiff_t>(b));
        } else {
          ++b;
        }
      }
    }
  }
  std::vector<const Collidable*> now;
  for (const ContactPlane& plane : planes_) {
    if (std::find(now.begin(), now.end(), plane.collidable) == now.end()) {
      now.push_back(plane.collidable);
      if (std::find(touching_.begin(), touching_.end(), plane.collidable) == touching_.end()) {
        for (SlidingShapeProxyListener* l : listeners_) l->ContactAdded(this, plane);
      }
      if (plane.motion == ContactMotion::kPhantom) {
        for (SlidingShapeProxyListener* l : listeners_) l->CharacterInteraction(this, plane);
      }
    }
  }
  for (const Collidable* gone : touching_) {
    if (std::find(now.begin(), now.end(), gone) == now.end()) {
      for (SlidingShapeProxyListener* l : listeners_) l->ContactRemoved(this, gone);
    }
  }
  touching_.swap(now);

  gathered_ = planes_.size();
  const size_t room = planes_.size() + static_cast<size_t>(info_.userPlanes);
  planes_.reserve(room);
  for (SlidingShapeProxyListener* l : listeners_) l->ProcessContactPlanes(this, seconds, planes_);
  if (planes_.size() > room) planes_.resize(room);
}

Vec3 SlidingShapeProxy::Solve(const std::vector<ContactPlane>& planes, const Vec3& wanted,
                           float seconds, float recoverySpeed) {
  if (!(seconds > 0.0f)) return wanted;
  return ProxyVec(ProxySolve(ProxyConstraints(planes, seconds, recoverySpeed), ProxyBt(wanted)));
}

void SlidingShapeProxy::Integrate(float seconds, const Vec3& gravity) {
  if (!(seconds > 0.0f) || !std::isfinite(seconds) || !std::isfinite(gravity.x) ||
      !std::isfinite(gravity.y) || !std::isfinite(gravity.z)) {
    return;
  }
  auto* ghost = static_cast<btCollisionObject*>(Ghost());
  if (ghost == nullptr) return;
  Gather(seconds);

  const btVector3 wanted = ProxyBt(velocity_);
  const btVector3 up = ProxyBt(info_.up);
  std::vector<ContactPlane> planes = planes_;
  ProxyWallsOfSteepSlopes(planes, up, info_.maxSlope);
  btVector3 solved = ProxyBt(Solve(planes, velocity_, seconds, info_.penetrationRecoverySpeed));
  const btScalar speed = solved.length();
  if (speed > info_.maxCharacterSpeedForSolver) {
    solved *= info_.maxCharacterSpeedForSolver / speed;
  }

  // The push into each dynamic body: what the solver took off the velocity against it, as an
  // impulse on the pair's reduced mass; the character's weight on one underneath, by the share
  // its slope carries.
  // Only surfaces that were found: a listener's planes are no bodies to push.
  for (size_t i = 0; i < std::min(gathered_, planes_.size()); ++i) {
    const ContactPlane& plane = planes_[i];
    if (plane.motion != ContactMotion::kDynamic || plane.collidable == nullptr) continue;
    btRigidBody* body = btRigidBody::upcast(KitAccess::BulletObject(plane.collidable));
    if (body == nullptr || body->getInvMass() <= 0) continue;
    const btVector3 n = ProxyBt(plane.normal);
    const btScalar closing = n.dot(wanted - ProxyBt(plane.velocity));
    btVector3 impulse(0, 0, 0);
    if (closing < 0 && plane.distance <= 0.0f - closing * seconds) {
      const btScalar bodyMass = 1.0f / body->getInvMass();
      const btScalar reduced =
          info_.characterMass * bodyMass / (info_.characterMass + bodyMass);
      impulse = n * (closing * reduced);
    }
    // The share of the weight that the surface's slope carries.
    const btScalar bearing = n.dot(up);
    if (bearing > 0) impulse += ProxyBt(gravity) * (info_.characterMass * seconds * bearing);
    ObjectInteraction push{plane.collidable, plane.point, plane.normal, ProxyVec(impulse)};
    for (SlidingShapeProxyListener* l : listeners_) l->ObjectInteractionCallback(this, push);
    const btVector3 applied = ProxyBt(push.impulse);
    if (applied.length2() > 0) {
      body->activate(true);
      body->applyImpulse(applied, ProxyBt(push.point) - body->getCenterOfMassPosition());
    }
  }

  // Sweep: a hit short of the end stops the shape the keep distance before it; the plane of
  // the hit joins the rest and what is left of the step is solved again.
  btCollisionWorld* world = KitAccess::BulletWorld();
  const btConvexShape* convex = nullptr;
  btTransform local;
  KitAccess::ConvexOf(BodyShape(info_.shapePhantom), &convex, &local);
  const btQuaternion turn = ghost->getWorldTransform().getRotation();
  btVector3 position = ProxyBt(position_);
  btScalar remaining = seconds;
  btVector3 velocity = solved;
  for (int round = 0; round < kProxySweepRounds && remaining > 0; ++round) {
    const btVector3 move = velocity * remaining;
    const btScalar length = move.length();
    if (length < 1e-7f) break;
    const btTransform from = btTransform(turn, position) * local;
    const btTransform to = btTransform(turn, position + move) * local;
    ProxySweepCallback callback(ghost, info_.shapePhantom->filterWord, from.getOrigin(),
                                to.getOrigin());
    world->convexSweepTest(convex, from, to, callback, 0.0f);
    if (!callback.hasHit()) {
      position += move;
      break;
    }
    const btScalar travel =
        std::max<btScalar>(0.0f, callback.m_closestHitFraction * length - info_.keepDistance);
    position += move * (travel / length);
    remaining -= remaining * (travel / length);
    ContactPlane plane;
    plane.normal = ProxyVec(callback.m_hitNormalWorld.normalized());
    plane.distance = 0.0f;
    plane.velocity = ProxySurfaceVelocity(callback.m_hitCollisionObject, callback.m_hitPointWorld);
    plane.motion = ProxyMotionOf(callback.m_hitCollisionObject);
    plane.collidable = KitAccess::RecordOf(callback.m_hitCollisionObject);
    plane.shapeKey = callback.shapeKey;
    plane.point = ProxyVec(callback.m_hitPointWorld);
    planes.push_back(plane);
    ProxyWallsOfSteepSlopes(planes, up, info_.maxSlope);
    velocity = ProxyBt(Solve(planes, velocity_, remaining, info_.penetrationRecoverySpeed));
  }
  position_ = ProxyVec(position);
  velocity_ = ProxyVec(velocity);
  PlacePhantom();
}

SupportState SlidingShapeProxy::CheckSupport(const Vec3& direction, Vec3* normal) {
  if (normal != nullptr) *normal = Vec3{};
  btVector3 dir = ProxyBt(direction);
  if (!(dir.length2() > 0) || Ghost() == nullptr) return kUnsupported;
  dir.normalize();
  // The listeners see the planes as in a step, but no time passes.
  Gather(0.0f);
  // Planes gentle enough to stand on hold the character wholly: they oppose the direction
  // itself. Steeper ones only deflect it.
  const float slopeCos = std::cos(info_.maxSlope);
  std::vector<ContactPlane> planes;
  std::vector<btVector3> original;
  for (const ContactPlane& plane : planes_) {
    const btVector3 n = ProxyBt(plane.normal);
    if (n.dot(dir) > -kProxyOpposeEpsilon) continue;
    ContactPlane held = plane;
    held.velocity = Vec3{};
    if (-n.dot(dir) > slopeCos + kProxyOpposeEpsilon) held.normal = ProxyVec(-dir);
    planes.push_back(held);
    original.push_back(n);
  }
  const std::vector<ProxyConstraint> constraints =
      ProxyConstraints(planes, kProxySupportStep, 0.0f);
  const btVector3 result = ProxySolve(constraints, dir);
  btVector3 sum(0, 0, 0);
  for (size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].n.dot(result) <= constraints[i].bound + 1e-4f) sum += original[i];
  }
  if (sum.length2() < 1e-12f) return kUnsupported;
  if (normal != nullptr) *normal = ProxyVec(sum.normalized());
  if (result.dot(dir) < 1e-3f) return kSupported;
  return (result - dir).length2() > 1e-6f ? kSliding : kUnsupported;
}

}  // namespace PhysicsKit
