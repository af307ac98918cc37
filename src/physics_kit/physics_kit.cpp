#include "physics_kit/physics_kit.h"

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace PhysicsKit {

// The kit's side of a record.
struct Access {
  static void SetObject(Collidable* record, void* object) { record->object_ = object; }
  static const btCollisionObject* Object(const Collidable* record) {
    return static_cast<const btCollisionObject*>(record->object_);
  }
};

namespace {

btVector3 ToBt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
Vec3 FromBt(const btVector3& v) { return Vec3{v.x(), v.y(), v.z()}; }

bool PassEverything(uint32_t, uint32_t) { return true; }

RayFilter gRayFilter = PassEverything;
PairFilter gPairFilter = nullptr;

// How far past a segment's end a ray looks, in metres.
constexpr float kCastReach = 1e-4f;
StepObserver gStepObserver = nullptr;

// A body with what it owns: the kit's object, its shape (and a compound's children, a mesh's
// arrays) and our record.
struct Body {
  std::unique_ptr<Collidable> record;
  std::unique_ptr<btCollisionShape> shape;
  std::vector<std::unique_ptr<btCollisionShape>> children;
  std::unique_ptr<btTriangleIndexVertexArray> meshArrays;
  std::vector<btScalar> vertices;
  std::vector<int> indices;
  std::unique_ptr<btDefaultMotionState> motion;
  std::unique_ptr<btRigidBody> body;
};

struct World {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  std::vector<std::unique_ptr<Body>> bodies;
};

std::unique_ptr<World> gWorld;

void OnInternalTick(btDynamicsWorld*, btScalar seconds) {
  if (gStepObserver != nullptr) gStepObserver(seconds);
}

// Every hit, with its shape key; the cast goes on past each one.
class AllHitsCallback final : public btCollisionWorld::RayResultCallback {
 public:
  // `scale` turns the kit's fraction of the cast into one of the caller's segment; hits past
  // its end are dropped.
  AllHitsCallback(uint32_t filterWord, float scale, AllHitsRayCollector& hits)
      : filterWord_(filterWord), scale_(scale), hits_(hits) {}

  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const auto* record = object != nullptr ? static_cast<const Collidable*>(object->getUserPointer())
                                           : nullptr;
    return record != nullptr && gRayFilter(filterWord_, record->filterWord);
  }

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override {
    const btCollisionObject* object = result.m_collisionObject;
    const float fraction = result.m_hitFraction * scale_;
    if (fraction > 1.0f) return m_closestHitFraction;
    const btVector3 normal = normalInWorldSpace
                                 ? result.m_hitNormalLocal
                                 : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    AllHitsRayCollector::Hit hit;
    hit.fraction = fraction;
    hit.normal = FromBt(normal);
    hit.collidable = static_cast<const Collidable*>(object->getUserPointer());
    hit.shapeKey = result.m_localShapeInfo != nullptr
                       ? static_cast<uint32_t>(result.m_localShapeInfo->m_triangleIndex)
                       : kNoShapeKey;
    hits_.Add(hit);
    if (m_collisionObject == nullptr || result.m_hitFraction < closest_) {
      closest_ = result.m_hitFraction;
      m_collisionObject = object;
    }
    // The cull limit stays at the segment's end, so farther hits are still reported.
    return m_closestHitFraction;
  }

 private:
  uint32_t filterWord_;
  float scale_;
  AllHitsRayCollector& hits_;
  btScalar closest_ = 1.0f;
};

Body* FindBody(const Collidable* record) {
  if (!gWorld || record == nullptr) return nullptr;
  for (auto& body : gWorld->bodies) {
    if (body->record.get() == record) return body.get();
  }
  return nullptr;
}

// Adds the body on its shape to the world; fixed bodies for mass 0.
Collidable* Finish(std::unique_ptr<Body> body, const btTransform& place, float mass,
                   uint32_t filterWord) {
  btVector3 inertia(0, 0, 0);
  if (mass > 0.0f) body->shape->calculateLocalInertia(mass, inertia);
  body->motion = std::make_unique<btDefaultMotionState>(place);
  btRigidBody::btRigidBodyConstructionInfo info(mass, body->motion.get(), body->shape.get(),
                                                inertia);
  body->body = std::make_unique<btRigidBody>(info);
  body->record = std::make_unique<Collidable>();
  body->record->filterWord = filterWord;
  body->body->setUserPointer(body->record.get());
  gWorld->world.addRigidBody(body->body.get());
  Collidable* record = body->record.get();
  Access::SetObject(record, body->body.get());
  gWorld->bodies.push_back(std::move(body));
  return record;
}

}  // namespace


void Collidable::SetProperty(uint32_t key, uintptr_t value, int32_t count) {
  for (Property& entry : properties_) {
    if (entry.key == key) {
      entry.value = value;
      entry.count = count;
      return;
    }
  }
  properties_.push_back(Property{key, value, count});
}

void Collidable::RemoveProperty(uint32_t key) {
  properties_.erase(std::remove_if(properties_.begin(), properties_.end(),
                                   [key](const Property& entry) { return entry.key == key; }),
                    properties_.end());
}

const Property* Collidable::FindProperty(uint32_t key) const {
  for (const Property& entry : properties_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

void* Collidable::Owner() const {
  const Property* entry = FindProperty(kPropertyOwner);
  return entry != nullptr ? reinterpret_cast<void*>(entry->value) : nullptr;
}

const SurfaceRecord* Collidable::SurfaceFor(uint32_t shapeKey) const {
  const Property* map = FindProperty(kPropertySurfaceMap);
  if (map == nullptr || map->value == 0 || shapeKey == kNoShapeKey || map->count <= 0 ||
      shapeKey >= static_cast<uint32_t>(map->count)) {
    return nullptr;
  }
  return reinterpret_cast<const SurfaceRecord*>(map->value) + shapeKey;
}

Vec3 Collidable::Position() const {
  const btCollisionObject* object = Access::Object(this);
  return object != nullptr ? FromBt(object->getWorldTransform().getOrigin()) : Vec3{};
}

Quat Collidable::Rotation() const {
  const btCollisionObject* object = Access::Object(this);
  if (object == nullptr) return Quat{};
  const btQuaternion q = object->getWorldTransform().getRotation();
  return Quat{q.x(), q.y(), q.z(), q.w()};
}

void AllHitsRayCollector::Clear() {
  heap_.clear();
  heap_.shrink_to_fit();
  count_ = 0;
}

void AllHitsRayCollector::Add(const Hit& hit) {
  if (heap_.empty() && count_ < kInlineHits) {
    inline_[count_++] = hit;
    return;
  }
  if (heap_.empty()) {
    heap_.reserve(kInlineHits * 2);
    heap_.assign(inline_, inline_ + count_);
  }
  heap_.push_back(hit);
  ++count_;
}

void AllHitsRayCollector::SortByFraction() {
  Hit* data = Data();
  std::stable_sort(data, data + count_,
                   [](const Hit& a, const Hit& b) { return a.fraction < b.fraction; });
}

void SetRayFilter(RayFilter filter) { gRayFilter = filter != nullptr ? filter : PassEverything; }
void SetPairFilter(PairFilter filter) { gPairFilter = filter; }
void SetStepObserver(StepObserver observer) { gStepObserver = observer; }

void CreatePhysicsWorld() {
  if (gWorld) return;
  gWorld = std::make_unique<World>();
  gWorld->world.setGravity(btVector3(0.0f, 0.0f, kGravityZ));
  gWorld->solver.reset();
  gWorld->world.getSolverInfo().m_numIterations = 4;
  gWorld->world.setInternalTickCallback(OnInternalTick);
}

void ReleasePhysicsWorld() {
  if (!gWorld) return;
  for (auto& body : gWorld->bodies) gWorld->world.removeRigidBody(body->body.get());
  gWorld->bodies.clear();
  gWorld.reset();
}

bool HasPhysicsWorld() { return gWorld != nullptr; }

void StepPhysicsWorld(float seconds) {
  if (!gWorld || !(seconds > 0.0f)) return;
  // No fixed step of the kit's own: the one internal step is exactly `seconds`.
  gWorld->world.stepSimulation(seconds, 0);
}

Collidable* AddBox(const Vec3& halfExtents, const Vec3& position, const Quat& rotation,
                   float mass, uint32_t filterWord) {
  if (!gWorld) return nullptr;
  auto body = std::make_unique<Body>();
  body->shape = std::make_unique<btBoxShape>(ToBt(halfExtents));
  btTransform place(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w),
                    ToBt(position));
  return Finish(std::move(body), place, mass, filterWord);
}

Collidable* AddPlane(const Vec3& normal, float constant, uint32_t filterWord) {
  if (!gWorld) return nullptr;
  auto body = std::make_unique<Body>();
  body->shape = std::make_unique<btStaticPlaneShape>(ToBt(normal), constant);
  btTransform place;
  place.setIdentity();
  return Finish(std::move(body), place, 0.0f, filterWord);
}

Collidable* AddTriangleMesh(const std::vector<Vec3>& vertices,
                            const std::vector<int32_t>& indices, uint32_t filterWord) {
  if (!gWorld || vertices.empty() || indices.size() < 3 || indices.size() % 3 != 0) {
    return nullptr;
  }
  for (int32_t index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= vertices.size()) return nullptr;
  }
  auto body = std::make_unique<Body>();
  for (const Vec3& v : vertices) {
    body->vertices.insert(body->vertices.end(), {v.x, v.y, v.z});
  }
  body->indices.assign(indices.begin(), indices.end());
  body->meshArrays = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(indices.size() / 3), body->indices.data(), 3 * sizeof(int),
      static_cast<int>(vertices.size()), body->vertices.data(), 3 * sizeof(btScalar));
  body->shape = std::make_unique<btBvhTriangleMeshShape>(body->meshArrays.get(), true);
  btTransform place;
  place.setIdentity();
  return Finish(std::move(body), place, 0.0f, filterWord);
}

Collidable* AddCompoundOfBoxes(const std::vector<CompoundBox>& boxes, const Vec3& position,
                               uint32_t filterWord) {
  if (!gWorld || boxes.empty()) return nullptr;
  auto body = std::make_unique<Body>();
  auto compound = std::make_unique<btCompoundShape>();
  for (const CompoundBox& box : boxes) {
    body->children.push_back(std::make_unique<btBoxShape>(ToBt(box.halfExtents)));
    btTransform offset;
    offset.setIdentity();
    offset.setOrigin(ToBt(box.offset));
    compound->addChildShape(offset, body->children.back().get());
  }
  body->shape = std::move(compound);
  btTransform place;
  place.setIdentity();
  place.setOrigin(ToBt(position));
  return Finish(std::move(body), place, 0.0f, filterWord);
}

void RemoveBody(Collidable* collidable) {
  Body* body = FindBody(collidable);
  if (body == nullptr) return;
  gWorld->world.removeRigidBody(body->body.get());
  auto& bodies = gWorld->bodies;
  bodies.erase(std::find_if(bodies.begin(), bodies.end(),
                            [body](const std::unique_ptr<Body>& b) { return b.get() == body; }));
}

size_t BodyCount() { return gWorld ? gWorld->bodies.size() : 0; }

void CastRay(const Vec3& from, const Vec3& to, uint32_t filterWord, AllHitsRayCollector& hits) {
  hits.Clear();
  if (!gWorld) return;
  const btVector3 a = ToBt(from);
  const btVector3 b = ToBt(to);
  // The kit normalises the direction: a (near) zero-length segment has none.
  const float length = (b - a).length();
  if (!(length >= 1e-6f)) return;
  // The kit reports no hit for a segment that ends exactly on a surface, and the next segment
  // would start on it and miss as well: the cast reaches a little past the end.
  const float reach = length + kCastReach;
  AllHitsCallback callback(filterWord, reach / length, hits);
  gWorld->world.rayTest(a, a + (b - a) * (reach / length), callback);
  hits.SortByFraction();
}

}  // namespace PhysicsKit
