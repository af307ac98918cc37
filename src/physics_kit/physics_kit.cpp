/*
 * Wraps Bullet behind plain handles: callers hold Collidable and Shape pointers, while one global
 * WorldState owns the Bullet world and a Body for each record. Shapes are reference-counted trees
 * with links back to their parent and owner; a body or phantom holds one reference to its root
 * shape until RemoveBody. Calls that act on a body look it up through FindBody and do nothing, or
 * return an empty value, when it is not found. Global filter functions judge broad-phase pairs,
 * compound child pairs and ray hits by 32-bit words. A step moves keyframed bodies, lets Bullet
 * solve, calls the step observer and then runs the contact listeners.
 */
#include "physics_kit/physics_kit.h"
#include "physics_kit/kit_bullet_access.h"
#include "physics_kit/kit_internal.h"

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btShapeHull.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <LinearMath/btTransformUtil.h>
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <unordered_map>

namespace PhysicsKit {

// The kit's side of a record.
struct Access {
  // The pointer is kept as void* and cast straight back to btCollisionObject*, so it must be
  // passed in as that base type. NewRecord gets it from Body::Object(), which has done the
  // conversion.
  static void SetObject(Collidable* record, void* object) { record->object_ = object; }
  static btCollisionObject* Object(const Collidable* record) {
    return static_cast<btCollisionObject*>(record->object_);
  }
};

// A node of a shape tree with the Bullet shape it owns. Its Bullet shape's user pointer leads back
// here, and from here the parent links lead to the root and its owner; that path is how a part met
// in a collision finds its filter word. A shape has at most one parent and one owner at a time.
class Shape {
 public:
  explicit Shape(ShapeKind k) : kind(k) {}
  ~Shape() {
    // The kit's shape refers to the children's: it goes first.
    bullet.reset();
    // The link goes before the reference: a child that someone else still holds lives on, and with
    // no parent it can be put into another tree.
    for (Shape* child : children) {
      child->parent = nullptr;
      RemoveReference(child);
    }
  }
  // The children are raw pointers with one reference each, so a copy would give up the same
  // references twice.
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  ShapeKind kind;
  // The first reference belongs to whoever made the shape. The count is a plain integer, so
  // references must not be added and dropped on two threads at once.
  int32_t references = 1;
  std::unique_ptr<btCollisionShape> bullet;
  // A list's children, a transform's one child; each holds a reference.
  std::vector<Shape*> children;
  btTransform transform = btTransform::getIdentity();  // a transform shape's
  uintptr_t userData = 0;
  // Filter words by child index, sized once in MakeListShape. childHasWord beside it tells a word
  // set to zero from one that was not set.
  std::vector<uint32_t> childWords;
  std::vector<uint8_t> childHasWord;
  // Bullet's mesh keeps a pointer to these arrays, and for AddTriangleMesh they point on into
  // `vertices` and `indices`. Neither vector may grow or be freed while `bullet` exists.
  std::unique_ptr<btTriangleIndexVertexArray> meshArrays;
  std::vector<btScalar> vertices;
  std::vector<int> indices;
  // A mesh's edges between its triangles, so that contacts on an edge inside a smooth surface
  // can take the surface's normal.
  std::unique_ptr<btTriangleInfoMap> edgeInfo;
  // The list or transform this shape sits in, and its key there (a list's child index).
  Shape* parent = nullptr;
  uint32_t key = kNoShapeKey;
  // The body or phantom whose shape this is (the root of a tree only).
  const Collidable* owner = nullptr;

  // Walks the flags one by one. Shapes other than lists leave the vector empty and so answer
  // false.
  bool HasChildWords() const {
    return std::find(childHasWord.begin(), childHasWord.end(), 1) != childHasWord.end();
  }
};

namespace {

btVector3 ToBt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
Vec3 FromBt(const btVector3& v) { return Vec3{v.x(), v.y(), v.z()}; }
btQuaternion ToBt(const Quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }

// The mesh's kit shape over its arrays, with the angles of its inner edges.
void BuildMeshShape(Shape* mesh) {
  // The tree of bounding boxes is built inside this constructor, so the arrays must be complete
  // before the call. The flag asks for the tree's compressed, quantised form.
  auto* trimesh = new btBvhTriangleMeshShape(mesh->meshArrays.get(), true);
  mesh->bullet.reset(trimesh);
  mesh->bullet->setUserPointer(mesh);
  mesh->edgeInfo = std::make_unique<btTriangleInfoMap>();
  // This also ties the map to the Bullet mesh, which keeps a bare pointer to it; edgeInfo
  // therefore has to outlive `bullet`, as the destructor's order ensures.
  btGenerateInternalEdgeInfo(trimesh, mesh->edgeInfo.get());
}

bool PassEverything(uint32_t, uint32_t) { return true; }

// Callers use this without a null check, because SetRayFilter puts PassEverything in place of
// null. gPairFilter differs: it may be null, and then pairs are not filtered by word.
RayFilter gRayFilter = PassEverything;
PairFilter gPairFilter = nullptr;
StepObserver gStepObserver = nullptr;
// Both hooks are set or cleared together by SetMemoryHooks. The trampolines call them unchecked.
AllocHook gAllocHook = nullptr;
FreeHook gFreeHook = nullptr;

// How far past a segment's end a ray looks, in metres.
constexpr float kCastReach = 1e-4f;
// Kept small: the configuration takes its pools whole when the world is made.
constexpr int kManifoldPoolSize = 64;
// When either pool is full, Bullet's dispatcher falls back on the general allocator. The size is
// thus the amount reserved up front, not a limit on how many manifolds or algorithms can exist.
constexpr int kAlgorithmPoolSize = 64;

// Reads the link set by NewShape or BuildMeshShape. It works for a child's Bullet shape as well as
// for a root's.
Shape* ShapeOf(const btCollisionShape* shape) {
  return shape != nullptr ? static_cast<Shape*>(shape->getUserPointer()) : nullptr;
}

const Collidable* RecordOf(const btCollisionObject* object) {
  return object != nullptr ? static_cast<const Collidable*>(object->getUserPointer()) : nullptr;
}

const Shape* RootOf(const Shape* shape) {
  while (shape->parent != nullptr) shape = shape->parent;
  return shape;
}

// The word the filters use for a part of a body: the nearest enclosing list child's own word,
// else the word of the body the tree belongs to.
uint32_t FilterWordOfShape(const btCollisionShape* bulletShape) {
  // Bullet hands over the innermost shape, since AddFlattened folds wrappers away, so the search
  // has to climb from there.
  const Shape* shape = ShapeOf(bulletShape);
  if (shape == nullptr) return 0;
  // Take a box in a transform shape that is child 2 of a list. The first pass finds the transform
  // as parent and moves on; the second finds the list and looks up word 2. If that word was not
  // set, the loop runs out and the body's word is used.
  for (const Shape* at = shape; at->parent != nullptr; at = at->parent) {
    const Shape* list = at->parent;
    if (list->kind == ShapeKind::kList && at->key < list->childHasWord.size() &&
        list->childHasWord[at->key] != 0) {
      return list->childWords[at->key];
    }
  }
  const Shape* root = RootOf(shape);
  // A tree that no body or phantom owns counts as word 0.
  return root->owner != nullptr ? root->owner->filterWord : 0;
}

bool ObjectHasChildWords(const btCollisionObject* object) {
  // Looks at the root alone, which is enough: a list cannot be the child of another list or of a
  // transform shape.
  const Shape* shape = ShapeOf(object->getCollisionShape());
  return shape != nullptr && shape->HasChildWords();
}

// The key a hit reports: a list's child index or a mesh's triangle, else none.
uint32_t HitKey(const btCollisionObject* object, const btCollisionWorld::LocalShapeInfo* info) {
  if (info == nullptr) return kNoShapeKey;
  const Shape* shape = ShapeOf(object->getCollisionShape());
  // A transform shape is a compound with one child to Bullet, which would report child 0. The
  // caller sees a single shape, so no key is given.
  if (shape != nullptr && shape->kind == ShapeKind::kTransform) return kNoShapeKey;
  return static_cast<uint32_t>(info->m_triangleIndex);
}

bool RayAccepts(uint32_t rayWord, const btCollisionObject* object, uint32_t key) {
  const Collidable* record = RecordOf(object);
  if (record == nullptr) return false;
  uint32_t word = record->filterWord;
  const Shape* shape = ShapeOf(object->getCollisionShape());
  // A child's own word replaces the body's word; the two are not combined. A key outside the list,
  // or a child with no word, leaves the body's word in force.
  if (shape != nullptr && shape->kind == ShapeKind::kList && key < shape->childHasWord.size() &&
      shape->childHasWord[key] != 0) {
    word = shape->childWords[key];
  }
  return gRayFilter(rayWord, word);
}

// Bullet calls this for the parts of a compound once the broad phase has let the whole pair
// through. Here the children's words have their effect.
bool ChildPairAllowed(const btCollisionShape* a, const btCollisionShape* b) {
  return gPairFilter == nullptr || gPairFilter(FilterWordOfShape(a), FilterWordOfShape(b));
}

void* AlignedAllocTrampoline(size_t size, int alignment) {
  return gAllocHook(size, static_cast<size_t>(alignment));
}
// Passes zero where Bullet names no alignment. FreeTrampoline releases blocks from both allocation
// paths, so the hooks must be able to free either kind the same way.
void* AllocTrampoline(size_t size) { return gAllocHook(size, 0); }
void FreeTrampoline(void* block) { gFreeHook(block); }

// The pair test of the broad phase, bodies and phantoms alike.
class PairFilterCallback final : public btOverlapFilterCallback {
 public:
  // Once installed, this answer stands in for Bullet's own test of groups and masks. The groups
  // that bodies and phantoms are added with therefore do not decide which pairs open.
  bool needBroadphaseCollision(btBroadphaseProxy* proxy0,
                               btBroadphaseProxy* proxy1) const override {
    const auto* a = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
    if (a == nullptr || b == nullptr) return false;
    // Fixed bodies never meet each other.
    if (a->isStaticObject() && b->isStaticObject()) return false;
    // Keyframed bodies get this far even against fixed ones: the test above reads the static flag
    // alone, and ApplyMotion marks them kinematic instead.
    if (gPairFilter == nullptr) return true;
    // A list whose children carry words is decided child by child.
    if (ObjectHasChildWords(a) || ObjectHasChildWords(b)) return true;
    const Collidable* ra = RecordOf(a);
    const Collidable* rb = RecordOf(b);
    return ra != nullptr && rb != nullptr && gPairFilter(ra->filterWord, rb->filterWord);
  }
};

// Either function may be null. The answer of `added` decides whether the overlap is recorded, and
// `context` is handed back to both unchanged.
struct PhantomListeners {
  OverlapListener added = nullptr;
  OverlapListener removed = nullptr;
  void* context = nullptr;
};

// A phantom records what its listener accepts.
class PhantomObject final : public btPairCachingGhostObject {
 public:
  // Bullet's ghost pair callback calls this when the broad phase opens a pair. An overlap that the
  // listener turns down stays off the ghost's list, so CollectOverlaps does not see it, and its
  // end is reported only if reportRejectedEnds was on when it was turned down.
  void addOverlappingObjectInternal(btBroadphaseProxy* otherProxy,
                                    btBroadphaseProxy* thisProxy) override {
    const auto* other = static_cast<const btCollisionObject*>(otherProxy->m_clientObject);
    if (listeners.added != nullptr &&
        !listeners.added(listeners.context, RecordOf(this), RecordOf(other))) {
      if (reportRejectedEnds) rejected.push_back(other);
      return;
    }
    btPairCachingGhostObject::addOverlappingObjectInternal(otherProxy, thisProxy);
  }
  void removeOverlappingObjectInternal(btBroadphaseProxy* otherProxy, btDispatcher* dispatcher,
                                       btBroadphaseProxy* thisProxy) override {
    auto* other = static_cast<btCollisionObject*>(otherProxy->m_clientObject);
    // The base call below takes the object off the list, so whether it was recorded has to be
    // found out first.
    const int count = getNumOverlappingObjects();
    bool recorded = false;
    for (int i = 0; i < count && !recorded; ++i) recorded = getOverlappingObject(i) == other;
    btPairCachingGhostObject::removeOverlappingObjectInternal(otherProxy, dispatcher, thisProxy);
    if (!recorded) {
      for (size_t i = 0; i < rejected.size() && !recorded; ++i) {
        if (rejected[i] != other) continue;
        // The last entry fills the gap, which is cheaper than shifting the rest; nothing depends
        // on the order of `rejected`. If the entry is itself the last, it is simply popped.
        rejected[i] = rejected.back();
        rejected.pop_back();
        recorded = true;
      }
    }
    // An end is told only for an overlap that was recorded or noted as rejected. One turned down
    // without being noted ends in silence.
    if (recorded && listeners.removed != nullptr) {
      listeners.removed(listeners.context, RecordOf(this), RecordOf(other));
    }
  }

  PhantomListeners listeners;
  bool reportRejectedEnds = false;
  std::vector<const btCollisionObject*> rejected;  // overlaps `added` turned away, still open
  bool boxOnly = false;  // a box phantom reports bounding-box overlaps
  bool hitFromInside = false;  // a ray that starts within the shape hits it at its start
};

// A body or phantom with what it owns.
struct Body {
  // Allocated on its own so that its address stays fixed: it is the handle callers hold and the
  // key in byRecord.
  std::unique_ptr<Collidable> record;
  Shape* shape = nullptr;  // one reference
  // The rigid body keeps a pointer to this. It is declared first so that it is destroyed after the
  // body.
  std::unique_ptr<btDefaultMotionState> motion;
  std::unique_ptr<btRigidBody> body;
  // Exactly one of `body` and `phantom` is set in a finished Body, and code tells the two kinds
  // apart by testing them.
  std::unique_ptr<PhantomObject> phantom;
  // The mass as asked for, kept apart from Bullet's. A keyframed body has zero mass in Bullet and
  // gets this one back when it is made dynamic again.
  float mass = 0.0f;
  int32_t motionType = kMotionDynamic;
  float maxAngularVelocity = kNoAngularLimit;
  // A keyframed body moves by these: Bullet moves its kinematic bodies only by their place.
  btVector3 keyframedLinear{0, 0, 0};
  btVector3 keyframedAngular{0, 0, 0};

  btCollisionObject* Object() const {
    // One of the two must exist before this is used to link a record. The cast gives both branches
    // a common type.
    return body ? static_cast<btCollisionObject*>(body.get()) : phantom.get();
  }
};

btDefaultCollisionConstructionInfo SmallPools() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = kManifoldPoolSize;
  info.m_defaultMaxCollisionAlgorithmPoolSize = kAlgorithmPoolSize;
  return info;
}

struct WorldState {
  // The order of these members matters. The world takes the addresses of the four before it, so it
  // is built after them and destroyed before them. The members after the world go first of all, so
  // the bodies must have left the world by then, as ReleasePhysicsWorld sees to.
  btDefaultCollisionConfiguration configuration{SmallPools()};
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  PairFilterCallback pairFilter;
  btGhostPairCallback ghostPairs;
  // Owns the bodies in the order they were added. byRecord points at the same objects, so Keep and
  // RemoveBody have to change both together.
  std::vector<std::unique_ptr<Body>> bodies;
  // Every operation finds its body by the record.
  std::unordered_map<const Collidable*, Body*> byRecord;
  float worldSize = 0.0f;
};

std::unique_ptr<WorldState> gWorld;
// Goes up with each world made and is not reset on release, so a value remembered from an earlier
// world does not match the present one.
uint64_t gWorldSerial = 0;

void OnInternalTick(btDynamicsWorld*, btScalar seconds) {
  if (gStepObserver != nullptr) gStepObserver(seconds);
}

// Before each step: keyframed bodies move on by their velocities, and a body's spin is capped.
void BeforeInternalTick(btDynamicsWorld*, btScalar seconds) {
  for (const auto& body : gWorld->bodies) {
    if (!body->body) continue;
    if (body->motionType == kMotionKeyframed) {
      btRigidBody& rigid = *body->body;
      btTransform next;
      // Moves on from the place the body has now, so SetTransform on a keyframed body takes effect
      // and its motion continues from there.
      btTransformUtil::integrateTransform(rigid.getWorldTransform(), body->keyframedLinear,
                                          body->keyframedAngular, seconds, next);
      rigid.setWorldTransform(next);
      rigid.setInterpolationWorldTransform(next);
      // As a step begins, Bullet loads a kinematic body's place from its motion state and works
      // out its velocity from the distance to the interpolation transform. Without this line the
      // body would be put back where it was. With all three transforms equal that velocity comes
      // out as zero, hence the explicit velocities below.
      body->motion->setWorldTransform(next);
      // What the solver sees of it meeting others.
      rigid.setLinearVelocity(body->keyframedLinear);
      rigid.setAngularVelocity(body->keyframedAngular);
      continue;
    }
    // Written as a negation so that zero, a negative limit and not-a-number all mean no cap.
    if (!(body->maxAngularVelocity > 0.0f)) continue;
    const btVector3 spin = body->body->getAngularVelocity();
    const btScalar rate = spin.length();
    if (rate > body->maxAngularVelocity) {
      // Shortens the spin without turning its axis: a spin of (0, 0, 20) under a limit of 5 is
      // scaled by 0.25 to (0, 0, 5).
      body->body->setAngularVelocity(spin * (body->maxAngularVelocity / rate));
    }
  }
}

Body* FindBody(const Collidable* record);

// The filter of both casts; the fraction of the kit's cast is turned into one of the caller's
// segment, and hits past its end are dropped.
class FilteredRayCallback : public btCollisionWorld::RayResultCallback {
 public:
  // `scale` is what CastScale returned: the length of the ray Bullet casts, divided by the length
  // of the caller's segment.
  FilteredRayCallback(uint32_t filterWord, bool useFilter, float scale)
      : filterWord_(filterWord), useFilter_(useFilter), scale_(scale) {}

  // Bullet asks this for an object whose box the ray meets, before the exact test. The base class
  // is not consulted, so collision groups play no part in casts.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    const Collidable* record = RecordOf(object);
    if (record == nullptr) return false;
    // A box phantom has no surface to strike; a shape phantom (a character's hit zones) is
    // found by rays as bodies are, the filter permitting.
    bool fromInside = false;
    if (object->getInternalType() == btCollisionObject::CO_GHOST_OBJECT) {
      const Body* body = FindBody(record);
      if (body == nullptr || !body->phantom || body->phantom->boxOnly) return false;
      fromInside = body->phantom->hitFromInside;
    }
    // A list with child words is let through whatever the body's word says, because a single child
    // may still accept the ray. Take asks again once the child is known.
    const bool taken =
        !useFilter_ || ObjectHasChildWords(object) || gRayFilter(filterWord_, record->filterWord);
    if (taken && fromInside) fromInside_.push_back(object);
    return taken;
  }

  // The phantoms found from inside that the cast passed whose shape holds its start `from`
  // (Bullet reports no hit on a convex shape for a ray that starts within it).
  template <typename Take>
  void ForEachHeldStart(const btVector3& from, Take take) const {
    for (const btCollisionObject* object : fromInside_) {
      const btConvexShape* convex = nullptr;
      btTransform local;
      // ConvexOf turns down lists, so a phantom with a list shape gets no hit at the start of a
      // ray.
      if (!KitAccess::ConvexOf(ShapeOf(object->getCollisionShape()), &convex, &local)) continue;
      btGjkEpaSolver2::sResults results;
      const btTransform place = object->getWorldTransform() * local;
      // The start is treated as a sphere of radius zero. Only a distance below zero, which means
      // inside the shape, counts.
      if (btGjkEpaSolver2::SignedDistance(from, 0.0f, convex, place, results) < 0.0f) {
        take(object);
      }
    }
  }

 protected:
  // False when the hit is not taken.
  bool Take(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace,
            AllHitsRayCollector::Hit* hit) const {
    const btCollisionObject* object = result.m_collisionObject;
    // Bullet's fraction refers to the lengthened ray. For a 10 m segment the scale is 1.00001: a
    // fraction of 0.5 becomes 0.500005, while a hit at 1.0 becomes 1.00001, lies past the caller's
    // end and is dropped.
    const float fraction = result.m_hitFraction * scale_;
    if (fraction > 1.0f) return false;
    const uint32_t key = HitKey(object, result.m_localShapeInfo);
    // needsCollision passed such a list without asking the filter, so the word of the child that
    // was hit is tested here. Other objects have been filtered already.
    if (useFilter_ && ObjectHasChildWords(object) && !RayAccepts(filterWord_, object, key)) {
      return false;
    }
    // Some of Bullet's ray tests give the normal in the object's own space. Only the rotation is
    // applied, since a direction has no position.
    const btVector3 normal = normalInWorldSpace
                                 ? result.m_hitNormalLocal
                                 : object->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    hit->fraction = fraction;
    hit->normal = FromBt(normal);
    hit->collidable = RecordOf(object);
    hit->shapeKey = key;
    return true;
  }

 private:
  uint32_t filterWord_;
  bool useFilter_;
  float scale_;
  // Filled by needsCollision, which Bullet declares const, hence mutable. ForEachHeldStart reads
  // it after the cast, and nothing may be removed from the world in between.
  mutable std::vector<const btCollisionObject*> fromInside_;
};

// A hit at the start of the ray from `from` to `to`, on a shape that holds the start: its
// normal faces back along the ray.
AllHitsRayCollector::Hit StartHit(const btCollisionObject* object, const btVector3& from,
                                  const btVector3& to) {
  AllHitsRayCollector::Hit hit{};
  hit.fraction = 0.0f;
  // Both cast functions stop at a zero scale before coming here, so the segment has a length to
  // divide by. A ray along +z gives the normal (0, 0, -1).
  hit.normal = FromBt(-(to - from).normalized());
  hit.collidable = RecordOf(object);
  hit.shapeKey = kNoShapeKey;
  return hit;
}

// Every hit; the cast goes on past each one.
class AllHitsCallback final : public FilteredRayCallback {
 public:
  AllHitsCallback(uint32_t filterWord, bool useFilter, float scale, AllHitsRayCollector& hits)
      : FilteredRayCallback(filterWord, useFilter, scale), hits_(hits) {}

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override {
    AllHitsRayCollector::Hit hit;
    if (!Take(result, normalInWorldSpace, &hit)) return m_closestHitFraction;
    hits_.Add(hit);
    m_collisionObject = result.m_collisionObject;
    // The cull limit stays at the segment's end, so farther hits are still reported.
    return m_closestHitFraction;
  }

 private:
  AllHitsRayCollector& hits_;
};

// The nearest hit; each one taken shortens the rest of the cast.
class ClosestHitCallback final : public FilteredRayCallback {
 public:
  using FilteredRayCallback::FilteredRayCallback;

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override {
    AllHitsRayCollector::Hit hit;
    // Bullet can still offer a hit no nearer than the one held; it is skipped, so of two equal
    // hits the first stays. The check on m_collisionObject lets a first hit at the very end of the
    // ray through to Take.
    if (result.m_hitFraction >= m_closestHitFraction && m_collisionObject != nullptr) {
      return m_closestHitFraction;
    }
    if (!Take(result, normalInWorldSpace, &hit)) return m_closestHitFraction;
    best = hit;
    m_collisionObject = result.m_collisionObject;
    // This is Bullet's own fraction, not the scaled one in `best`, because Bullet compares it with
    // further hits on the same lengthened ray. A hit that Take refuses does not come here and so
    // cannot hide one behind it.
    m_closestHitFraction = result.m_hitFraction;
    return m_closestHitFraction;
  }

  AllHitsRayCollector::Hit best{};
};

Body* FindBody(const Collidable* record) {
  // The pointer is looked up, not followed, so a removed record is simply not found, as long as no
  // newer record has come to lie at its address.
  if (!gWorld || record == nullptr) return nullptr;
  const auto found = gWorld->byRecord.find(record);
  return found != gWorld->byRecord.end() ? found->second : nullptr;
}

void Keep(std::unique_ptr<Body> body) {
  // The map entry comes first because the next line moves `body` away, leaving nothing to read the
  // pointers from.
  gWorld->byRecord.emplace(body->record.get(), body.get());
  gWorld->bodies.push_back(std::move(body));
}

// Null for phantoms as well as for unknown records, so the setters built on it pass over both.
btRigidBody* RigidOf(const Collidable* record) {
  Body* body = FindBody(record);
  return body != nullptr ? body->body.get() : nullptr;
}

// The caller receives the shape's first reference. The user pointer set here is what ShapeOf
// reads, so each shape must be made here or in BuildMeshShape.
Shape* NewShape(ShapeKind kind, std::unique_ptr<btCollisionShape> bullet) {
  auto* shape = new Shape(kind);
  shape->bullet = std::move(bullet);
  shape->bullet->setUserPointer(shape);
  return shape;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// A rotation that normalises to one.
bool UsableRotation(const btQuaternion& q) {
  // Refuses the zero quaternion, a component that is not a number and a length that overflows.
  // Callers normalise only after this has passed.
  const btScalar length2 = q.length2();
  return length2 > 0.0f && std::isfinite(length2);
}

// A rotation that turns the third axis onto `direction` (a unit vector).
btQuaternion ZOnto(const btVector3& direction) {
  const btVector3 z(0, 0, 1);
  const btScalar d = z.dot(direction);
  if (d > 1.0f - 1e-6f) return btQuaternion::getIdentity();
  // Opposite directions have no single shortest arc, so a half turn about the x axis is chosen.
  if (d < -1.0f + 1e-6f) return btQuaternion(btVector3(1, 0, 0), SIMD_PI);
  return shortestArcQuat(z, direction);
}

// A convex along the third axis, centred and turned onto the segment from a to b (capsules and
// cylinders are the same either way along it).
Shape* AlongSegment(ShapeKind kind, std::unique_ptr<btConvexShape> convex, const btVector3& a,
                    const btVector3& b) {
  const btVector3 middle = (a + b) * 0.5f;
  const btVector3 axis = b - a;
  const btScalar length = axis.length();
  // A segment of almost no length has no direction, and dividing by its length would not give one.
  // It counts as vertical and gets no turn.
  const bool vertical = length <= 1e-6f || std::fabs(axis.z()) >= length * (1.0f - 1e-6f);
  const btQuaternion turn = vertical ? btQuaternion::getIdentity() : ZOnto(axis / length);
  // Ends at z -1 and 1 have their middle at the origin, and the bare convex will do. Ends at z 0
  // and 2 need no turn either, but their middle is at z 1, so they get the wrapper below.
  if (middle.length2() < 1e-12f && turn == btQuaternion::getIdentity()) {
    return NewShape(kind, std::move(convex));
  }
  // The turned segment keeps the shape's kind; the key stays that of a single shape.
  auto* shape = NewShape(kind, std::unique_ptr<btCollisionShape>(new btCompoundShape(false, 1)));
  // The one reference from NewShape passes to the wrapper, so none is added. MakeTransformShape
  // does add one, because there the caller keeps its own.
  auto* inner = NewShape(kind, std::move(convex));
  inner->parent = shape;
  shape->children.push_back(inner);
  shape->transform = btTransform(turn, middle);
  static_cast<btCompoundShape*>(shape->bullet.get())
      ->addChildShape(shape->transform, inner->bullet.get());
  return shape;
}

// Adds the shape to a list's compound as one child, its own wrappers folded into the child's
// transform: a hit's key is then the child's index in the list, not that inside a wrapper.
void AddFlattened(btCompoundShape& compound, const btTransform& place, const Shape* shape) {
  // One child in a shape that is not a list marks a wrapper: a transform shape, or a turned
  // capsule or cylinder. The two can be nested, and then each call multiplies in one transform,
  // outermost first.
  if (shape->children.size() == 1 && shape->kind != ShapeKind::kList) {
    AddFlattened(compound, place * shape->transform, shape->children[0]);
    return;
  }
  compound.addChildShape(place, shape->bullet.get());
}

// Ties record, Bullet object and shape to each other. The body's shape and its rigid body or
// phantom must be in place, and this must run before the object enters the world, where filters
// and listeners read the record.
Collidable* NewRecord(Body& body, uint32_t filterWord) {
  body.record = std::make_unique<Collidable>();
  body.record->filterWord = filterWord;
  body.shape->owner = body.record.get();
  Access::SetObject(body.record.get(), body.Object());
  body.Object()->setUserPointer(body.record.get());
  return body.record.get();
}

// Bullet keeps fixed, keyframed and dynamic bodies in different broad-phase groups: a change
// of kind goes through a new entry.
void Readd(Body& body) {
  // ApplyMotion has to come first: addRigidBody takes the group from the body's flags and works
  // out gravity from its mass. Leaving and entering also closes and reopens pairs, so a phantom
  // around the body sees its overlap end and begin again.
  gWorld->world.removeRigidBody(body.body.get());
  gWorld->world.addRigidBody(body.body.get());
  body.body->activate(true);
}

// Applies the stored mass and motion type to the kit's body.
void ApplyMotion(Body& body) {
  btRigidBody& rigid = *body.body;
  const bool keyframed = body.motionType == kMotionKeyframed;
  // A negative mass counts as zero, and zero makes the body fixed. body.mass itself is left alone,
  // so a keyframed body does not lose the mass it was given.
  const float mass = keyframed ? 0.0f : std::max(body.mass, 0.0f);
  btVector3 inertia(0, 0, 0);
  // Meshes and planes do not get here, because AddBody gives them zero mass and SetMass turns them
  // away; Bullet has no inertia to offer for them. A zero inertia makes the body impossible to
  // turn.
  if (mass > 0.0f) body.shape->bullet->calculateLocalInertia(mass, inertia);
  rigid.setMassProps(mass, inertia);
  // setMassProps changes only the inertia in the body's own axes; this carries it over to world
  // axes, which the solver uses.
  rigid.updateInertiaTensor();
  // Read after setMassProps, which marks a body of zero mass as static. A keyframed body must lose
  // that mark, or the broad phase would take it for fixed and skip its pairs with fixed bodies.
  int flags = rigid.getCollisionFlags() & ~(btCollisionObject::CF_KINEMATIC_OBJECT |
                                           btCollisionObject::CF_STATIC_OBJECT);
  if (keyframed) {
    flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
  } else if (mass == 0.0f) {
    flags |= btCollisionObject::CF_STATIC_OBJECT;
  }
  rigid.setCollisionFlags(flags);
  rigid.setActivationState(keyframed ? DISABLE_DEACTIVATION : ACTIVE_TAG);
}

}  // namespace

// Overwrites an entry with the same key in place, so there is one entry to a key and FindProperty
// has one answer.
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

// The result points into the vector: adding a new key or removing one can make it invalid, so it
// should not be kept.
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
  // The count is checked for being positive before the cast, since a negative one would become a
  // huge unsigned number. With a count of 3, key 2 gives the third record and key 3 gives null.
  if (map == nullptr || map->value == 0 || shapeKey == kNoShapeKey || map->count <= 0 ||
      shapeKey >= static_cast<uint32_t>(map->count)) {
    return nullptr;
  }
  return reinterpret_cast<const SurfaceRecord*>(map->value) + shapeKey;
}

Vec3 Collidable::Position() const {
  // Uses the pointer in the record rather than the map, so the record must still exist. The place
  // is Bullet's current one, not a copy made at the last step.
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
  // An empty heap_ is also the sign that hits go to the inline array, so clearing it switches the
  // collector back. The next line returns the memory of a large cast.
  heap_.clear();
  heap_.shrink_to_fit();
  count_ = 0;
}

void AllHitsRayCollector::Add(const Hit& hit) {
  if (heap_.empty() && count_ < kInlineHits) {
    inline_[count_++] = hit;
    return;
  }
  // Reached with an empty heap only when the inline array has just filled up. Its hits are copied
  // over once so that all of them lie in one block; from then on the heap is not empty and takes
  // each new hit.
  if (heap_.empty()) {
    heap_.reserve(kInlineHits * 2);
    heap_.assign(inline_, inline_ + count_);
  }
  heap_.push_back(hit);
  ++count_;
}

void AllHitsRayCollector::SortByFraction() {
  Hit* data = Data();
  // Stable, so hits at the same fraction stay in the order they were added.
  std::stable_sort(data, data + count_,
                   [](const Hit& a, const Hit& b) { return a.fraction < b.fraction; });
}

void SetRayFilter(RayFilter filter) { gRayFilter = filter != nullptr ? filter : PassEverything; }
void SetPairFilter(PairFilter filter) { gPairFilter = filter; }
void SetStepObserver(StepObserver observer) { gStepObserver = observer; }

bool MemoryHooksInstalled() { return gAllocHook != nullptr && gFreeHook != nullptr; }

void SetMemoryHooks(AllocHook allocate, FreeHook release) {
  // A block must be released by the partner of the function that gave it out, so one hook without
  // the other is refused and Bullet's defaults return. For the same reason the hooks should change
  // only while Bullet holds no memory.
  if (allocate == nullptr || release == nullptr) {
    gAllocHook = nullptr;
    gFreeHook = nullptr;
    btAlignedAllocSetCustom(nullptr, nullptr);
    btAlignedAllocSetCustomAligned(nullptr, nullptr);
    return;
  }
  // The globals are set before Bullet learns of the trampolines, which use them without a check.
  gAllocHook = allocate;
  gFreeHook = release;
  btAlignedAllocSetCustom(AllocTrampoline, FreeTrampoline);
  btAlignedAllocSetCustomAligned(AlignedAllocTrampoline, FreeTrampoline);
}

void CreatePhysicsWorld(const WorldInfo& info) {
  // While a world stands, a second call is ignored along with its settings.
  if (gWorld) return;
  ++gWorldSerial;
  gWorld = std::make_unique<WorldState>();
  btDiscreteDynamicsWorld& world = gWorld->world;
  world.setGravity(ToBt(info.gravity));
  gWorld->solver.reset();
  btContactSolverInfo& solver = world.getSolverInfo();
  solver.m_numIterations = info.solverIterations;
  solver.m_tau = info.solverTau;
  solver.m_damping = info.solverDamping;
  gWorld->worldSize = info.worldSize;
  // This is a Bullet global, not part of the world: it keeps its value after release, and
  // GetWorldInfo reads it back from here.
  gContactBreakingThreshold = info.contactTolerance;
  world.getPairCache()->setOverlapFilterCallback(&gWorld->pairFilter);
  // This callback is what calls the phantoms' add and remove methods. Without it their overlap
  // lists would stay empty and their listeners silent.
  world.getPairCache()->setInternalGhostPairCallback(&gWorld->ghostPairs);
  // These two are globals as well. ChildPairAllowed reads the pair filter at the time of the call,
  // so a filter set later applies to child pairs too.
  gCompoundChildShapePairCallback = ChildPairAllowed;
  gCompoundCompoundChildShapePairCallback = ChildPairAllowed;
  world.setInternalTickCallback(OnInternalTick);
  // The last argument makes this the callback before an internal step; the one above runs after
  // it.
  world.setInternalTickCallback(BeforeInternalTick, nullptr, true);
}

void ReleasePhysicsWorld() {
  if (!gWorld) return;
  while (!gWorld->bodies.empty()) RemoveBody(gWorld->bodies.back()->record.get());
  // By now RemoveBody has been through the whole list with the world still standing, so Bullet
  // holds no object of ours and the shapes have their references back.
  gWorld.reset();
}

bool HasPhysicsWorld() { return gWorld != nullptr; }
// The handle names the one world; what it holds stays in this file.
class World {};
namespace {
World gWorldHandle;
}  // namespace
// The handle is the address of an empty object and is the same for each world. Only WorldSerial
// tells one world from the next.
World* GetPhysicsWorld() { return gWorld ? &gWorldHandle : nullptr; }
uint64_t WorldSerial() { return gWorldSerial; }

WorldInfo GetWorldInfo() {
  WorldInfo info;
  if (!gWorld) return info;
  const btContactSolverInfo& solver = gWorld->world.getSolverInfo();
  info.solverIterations = solver.m_numIterations;
  info.solverTau = solver.m_tau;
  info.solverDamping = solver.m_damping;
  info.gravity = FromBt(gWorld->world.getGravity());
  info.worldSize = gWorld->worldSize;
  info.contactTolerance = gContactBreakingThreshold;
  return info;
}

void StepPhysicsWorld(float seconds) {
  // Zero, negative and not-a-number durations are ignored, and then the listeners are not called
  // either.
  if (!gWorld || !(seconds > 0.0f)) return;
  // No fixed step of the kit's own: the one internal step is exactly `seconds`.
  gWorld->world.stepSimulation(seconds, 0);
  // Runs once Bullet has finished, unlike the step observer, which is called from inside the step.
  DispatchContactListeners();
}

void RefreshFiltering(Collidable* collidable) {
  Body* body = FindBody(collidable);
  if (body == nullptr) return;
  // Word filters are asked when a pair opens, so a changed filterWord does not affect open pairs.
  // Remaking the broad-phase entry has them judged afresh, and phantoms see such overlaps end and
  // begin again.
  gWorld->world.refreshBroadphaseProxy(body->Object());
}

void AddReference(Shape* shape) {
  if (shape != nullptr) ++shape->references;
}

void RemoveReference(Shape* shape) {
  // The last reference deletes the shape, whose destructor gives up its children in turn. Null is
  // accepted, which AddCompoundOfBoxes relies on.
  if (shape != nullptr && --shape->references == 0) delete shape;
}

int32_t ReferenceCount(const Shape* shape) { return shape != nullptr ? shape->references : 0; }

Shape* MakeSphere(float radius) {
  // The negated comparison also refuses not-a-number, which would slip through `radius <= 0`. The
  // other makers use the same form.
  if (!(radius > 0.0f) || !std::isfinite(radius)) return nullptr;
  return NewShape(ShapeKind::kSphere, std::make_unique<btSphereShape>(radius));
}

Shape* MakeCapsule(const Vec3& endA, const Vec3& endB, float radius) {
  if (!(radius > 0.0f) || !std::isfinite(radius) || !Finite(endA) || !Finite(endB)) {
    return nullptr;
  }
  const btVector3 a = ToBt(endA);
  const btVector3 b = ToBt(endB);
  // Bullet's capsule height runs between the centres of the caps, which is just what the two ends
  // are. Ends 2 apart with a radius of 0.5 give a capsule 3 long overall.
  return AlongSegment(ShapeKind::kCapsule,
                      std::make_unique<btCapsuleShapeZ>(radius, (b - a).length()), a, b);
}

Shape* MakeCylinder(const Vec3& endA, const Vec3& endB, float radius, float convexRadius) {
  if (!(radius > 0.0f) || !std::isfinite(radius) || !(convexRadius >= 0.0f) || !Finite(endA) ||
      !Finite(endB)) {
    return nullptr;
  }
  const btVector3 a = ToBt(endA);
  const btVector3 b = ToBt(endB);
  // Bullet's margin lies inside a cylinder's extents, so the extents grow by it below. A radius of
  // 0.5, ends 2 apart and a convexRadius of 0.05 give (0.55, 0.55, 1.05).
  const btScalar half = (b - a).length() * 0.5f;
  auto cylinder =
      std::make_unique<btCylinderShapeZ>(btVector3(radius + convexRadius, radius + convexRadius,
                                                   half + convexRadius));
  // With no radius asked for, Bullet's own margin stays. It too lies inside the extents, so the
  // outer size is still the one given.
  if (convexRadius > 0.0f) cylinder->setMargin(convexRadius);
  return AlongSegment(ShapeKind::kCylinder, std::move(cylinder), a, b);
}

Shape* MakeBox(const Vec3& halfExtents, float convexRadius) {
  if (!Finite(halfExtents) || !(halfExtents.x > 0.0f) || !(halfExtents.y > 0.0f) ||
      !(halfExtents.z > 0.0f) || !(convexRadius >= 0.0f)) {
    return nullptr;
  }
  // Bullet's margin lies inside its extents: grow them by the radius and make it the margin.
  const btVector3 r(convexRadius, convexRadius, convexRadius);
  auto box = std::make_unique<btBoxShape>(ToBt(halfExtents) + r);
  if (convexRadius > 0.0f) box->setMargin(convexRadius);
  return NewShape(ShapeKind::kBox, std::move(box));
}

Shape* MakeConvexVertices(const std::vector<Vec3>& vertices, float convexRadius) {
  if (vertices.size() < 4 || !(convexRadius >= 0.0f)) return nullptr;
  for (const Vec3& v : vertices) {
    if (!Finite(v)) return nullptr;
  }
  // Four points that span a volume: a base point, the farthest from it, the farthest from
  // their line, the farthest from their plane.
  const btVector3 p0 = ToBt(vertices[0]);
  btVector3 p1 = p0;
  for (const Vec3& v : vertices) {
    // If all points coincide, p1 stays at p0, the normal below is zero and the shape is refused.
    if ((ToBt(v) - p0).length2() > (p1 - p0).length2()) p1 = ToBt(v);
  }
  btVector3 p2 = p0;
  btScalar best = 0;
  for (const Vec3& v : vertices) {
    const btScalar area = (p1 - p0).cross(ToBt(v) - p0).length2();
    if (area > best) {
      best = area;
      p2 = ToBt(v);
    }
  }
  const btVector3 normal = (p1 - p0).cross(p2 - p0);
  btScalar height = 0;
  // The normal is not of unit length, so this is the distance from the plane times twice the
  // triangle's area, a measure of volume.
  for (const Vec3& v : vertices) height = std::max(height, std::fabs(normal.dot(ToBt(v) - p0)));
  // The limits grow with the square and cube of the size, so small and large hulls are judged by
  // proportion. Corners (0,0,0), (1,0,0), (0,1,0) and (0,0,1) give a normal of length 1 and a
  // height of 1 and pass; the four corners of a flat square give height 0 and are refused.
  const btScalar scale = std::max<btScalar>((p1 - p0).length(), 1e-6f);
  if (!(normal.length() > 1e-6f * scale * scale) ||
      !(height > 1e-6f * scale * scale * scale)) {
    return nullptr;
  }
  auto hull = std::make_unique<btConvexHullShape>();
  // The flag puts off the bounding box, which is then worked out once for all points instead of at
  // each one.
  for (const Vec3& v : vertices) hull->addPoint(ToBt(v), false);
  hull->recalcLocalAabb();
  // A hull's margin lies outside its points, so they are not moved as a box's extents are. Zero is
  // set too, since Bullet's default margin would swell the hull.
  hull->setMargin(convexRadius);
  return NewShape(ShapeKind::kConvex, std::move(hull));
}

Shape* MakeTransformShape(Shape* child, const Quat& rotation, const Vec3& translation) {
  // The child must be free, with no parent or owner, because it has a single link for each. The
  // checks come before any change, so a refused child is left as it was.
  if (child == nullptr || child->parent != nullptr || child->owner != nullptr ||
      child->kind == ShapeKind::kList || child->kind == ShapeKind::kTransform ||
      child->kind == ShapeKind::kMesh || child->kind == ShapeKind::kPlane) {
    return nullptr;
  }
  btQuaternion q = ToBt(rotation);
  if (!UsableRotation(q) || !Finite(translation)) return nullptr;
  q.normalize();
  auto* shape = NewShape(ShapeKind::kTransform,
                         std::unique_ptr<btCollisionShape>(new btCompoundShape(false, 1)));
  // Kept beside the copy in Bullet's compound because AddFlattened and ConvexOf multiply it in
  // without looking there.
  shape->transform = btTransform(q, ToBt(translation));
  // The caller's own reference remains and still has to be released.
  AddReference(child);
  child->parent = shape;
  shape->children.push_back(child);
  static_cast<btCompoundShape*>(shape->bullet.get())
      ->addChildShape(shape->transform, child->bullet.get());
  return shape;
}

Shape* MakeListShape(const std::vector<Shape*>& children) {
  if (children.empty()) return nullptr;
  // All children are checked before the first one is touched, so a refused list changes nothing.
  for (Shape* child : children) {
    if (child == nullptr || child->parent != nullptr || child->owner != nullptr ||
        child->kind == ShapeKind::kList || child->kind == ShapeKind::kMesh ||
        child->kind == ShapeKind::kPlane) {
      return nullptr;
    }
  }
  // The same shape twice would need two keys and two places in the tree, but it has room for only
  // one.
  for (size_t i = 0; i < children.size(); ++i) {
    for (size_t j = i + 1; j < children.size(); ++j) {
      if (children[i] == children[j]) return nullptr;
    }
  }
  auto* list = NewShape(ShapeKind::kList, std::unique_ptr<btCollisionShape>(new btCompoundShape(
                                              true, static_cast<int>(children.size()))));
  auto* compound = static_cast<btCompoundShape*>(list->bullet.get());
  for (Shape* child : children) {
    AddReference(child);
    child->parent = list;
    child->key = static_cast<uint32_t>(list->children.size());
    list->children.push_back(child);
    // Each child becomes exactly one Bullet child, in the same order, so the index Bullet reports
    // equals the key. The identity is right as a start, since a child's own wrappers hold its
    // place.
    AddFlattened(*compound, btTransform::getIdentity(), child);
  }
  list->childWords.assign(children.size(), 0);
  list->childHasWord.assign(children.size(), 0);
  return list;
}

ShapeKind GetShapeKind(const Shape* shape) { return shape->kind; }
namespace {
// A turned capsule or cylinder keeps its wrapper to itself.
bool ShowsChildren(const Shape* shape) {
  return shape != nullptr &&
         (shape->kind == ShapeKind::kList || shape->kind == ShapeKind::kTransform);
}
}  // namespace
size_t ChildCount(const Shape* shape) { return ShowsChildren(shape) ? shape->children.size() : 0; }
// The child is lent: no reference is added, so a caller who keeps it must add one.
Shape* Child(const Shape* shape, size_t index) {
  return ShowsChildren(shape) && index < shape->children.size() ? shape->children[index]
                                                                 : nullptr;
}
void SetShapeUserData(Shape* shape, uintptr_t value) {
  if (shape == nullptr) return;
  shape->userData = value;
}
uintptr_t GetShapeUserData(const Shape* shape) { return shape != nullptr ? shape->userData : 0; }

void SetChildFilterWord(Shape* list, uint32_t shapeKey, uint32_t filterWord) {
  if (list == nullptr || list->kind != ShapeKind::kList || shapeKey >= list->children.size()) {
    return;
  }
  // The first word set on a list also changes how the broad phase judges the whole body, which
  // happens only when a pair opens. A body already in the world needs RefreshFiltering afterwards.
  list->childWords[shapeKey] = filterWord;
  list->childHasWord[shapeKey] = 1;
}

bool GetChildFilterWord(const Shape* list, uint32_t shapeKey, uint32_t* filterWord) {
  if (list == nullptr || list->kind != ShapeKind::kList || shapeKey >= list->children.size() ||
      list->childHasWord[shapeKey] == 0) {
    return false;
  }
  // A null pointer is allowed and turns the call into a plain question whether the child has a
  // word.
  if (filterWord != nullptr) *filterWord = list->childWords[shapeKey];
  return true;
}

bool GetShapeAabb(const Shape* shape, const Vec3& position, const Quat& rotation, Vec3* min,
                  Vec3* max) {
  btQuaternion q = ToBt(rotation);
  if (shape == nullptr || min == nullptr || max == nullptr || !UsableRotation(q)) return false;
  q.normalize();
  btVector3 lo;
  btVector3 hi;
  shape->bullet->getAabb(btTransform(q, ToBt(position)), lo, hi);
  *min = FromBt(lo);
  *max = FromBt(hi);
  return true;
}

Collidable* AddBody(const BodyInfo& info) {
  Shape* shape = info.shape;
  // The shape must be the root of its tree and free: with two owners, a part could not be traced
  // to one body's filter word.
  if (!gWorld || shape == nullptr || shape->owner != nullptr || shape->parent != nullptr ||
      !Finite(info.position) || !std::isfinite(info.mass)) {
    return nullptr;
  }
  // A mesh or plane can only be fixed.
  const bool fixedOnly = shape->kind == ShapeKind::kMesh || shape->kind == ShapeKind::kPlane;
  btQuaternion rotation = ToBt(info.rotation);
  if (!UsableRotation(rotation)) return nullptr;
  rotation.normalize();
  auto body = std::make_unique<Body>();
  // This reference is the body's own; the caller's is not used up.
  AddReference(shape);
  body->shape = shape;
  body->mass = fixedOnly ? 0.0f : info.mass;
  body->motionType = info.motionType;
  body->maxAngularVelocity = info.maxAngularVelocity;
  body->motion = std::make_unique<btDefaultMotionState>(btTransform(rotation, ToBt(info.position)));
  // Made with zero mass for now. ApplyMotion sets mass, inertia and flags together once the record
  // and motion type are settled.
  btRigidBody::btRigidBodyConstructionInfo construction(0.0f, body->motion.get(),
                                                        shape->bullet.get());
  construction.m_friction = info.friction;
  construction.m_restitution = info.restitution;
  body->body = std::make_unique<btRigidBody>(construction);
  Collidable* record = NewRecord(*body, info.filterWord);
  // With its mass already zero, a mesh or plane marked dynamic ends up fixed in ApplyMotion.
  if (fixedOnly && body->motionType == kMotionKeyframed) body->motionType = kMotionDynamic;
  ApplyMotion(*body);
  // The record is linked by now, as it must be: entering the world can open pairs at once, and the
  // filter and phantom listeners read it.
  gWorld->world.addRigidBody(body->body.get());
  Keep(std::move(body));
  return record;
}

bool GetBodyInfo(const Collidable* collidable, BodyInfo* info) {
  Body* body = FindBody(collidable);
  if (body == nullptr || !body->body || info == nullptr) return false;
  info->position = collidable->Position();
  info->rotation = collidable->Rotation();
  info->shape = body->shape;
  // The stored mass, which for a keyframed body is not the zero that Bullet holds. The shape above
  // is lent without a reference.
  info->mass = body->mass;
  info->friction = body->body->getFriction();
  info->restitution = body->body->getRestitution();
  info->motionType = body->motionType;
  info->maxAngularVelocity = body->maxAngularVelocity;
  info->filterWord = collidable->filterWord;
  return true;
}

Shape* BodyShape(const Collidable* collidable) {
  Body* body = FindBody(collidable);
  return body != nullptr ? body->shape : nullptr;
}

void SetMass(Collidable* collidable, float mass) {
  Body* body = FindBody(collidable);
  if (body == nullptr || !body->body || !std::isfinite(mass)) return;
  if (body->shape->kind == ShapeKind::kMesh || body->shape->kind == ShapeKind::kPlane) return;
  body->mass = mass;
  ApplyMotion(*body);
  Readd(*body);
}

void SetFriction(Collidable* collidable, float friction) {
  if (btRigidBody* rigid = RigidOf(collidable)) rigid->setFriction(friction);
}

void SetRestitution(Collidable* collidable, float restitution) {
  if (btRigidBody* rigid = RigidOf(collidable)) rigid->setRestitution(restitution);
}

void SetMotionType(Collidable* collidable, int32_t motionType) {
  Body* body = FindBody(collidable);
  if (body == nullptr || !body->body) return;
  if (body->shape->kind == ShapeKind::kMesh || body->shape->kind == ShapeKind::kPlane) return;
  body->motionType = motionType;
  ApplyMotion(*body);
  Readd(*body);
}

void SetLinearVelocity(Collidable* collidable, const Vec3& velocity) {
  Body* body = FindBody(collidable);
  if (body == nullptr || !body->body || !Finite(velocity)) return;
  // Stored whatever the motion type, so a body made keyframed later moves off with the velocity
  // last set here, not the one it had in Bullet.
  body->keyframedLinear = ToBt(velocity);
  body->body->setLinearVelocity(ToBt(velocity));
  body->body->activate(true);
}

void SetAngularVelocity(Collidable* collidable, const Vec3& velocity) {
  Body* body = FindBody(collidable);
  if (body == nullptr || !body->body || !Finite(velocity)) return;
  body->keyframedAngular = ToBt(velocity);
  body->body->setAngularVelocity(ToBt(velocity));
  body->body->activate(true);
}

Vec3 LinearVelocity(const Collidable* collidable) {
  const Body* body = FindBody(collidable);
  if (body == nullptr || !body->body) return Vec3{};
  // Bullet overwrites a kinematic body's velocity as each step begins, so the stored one is
  // reported.
  return FromBt(body->motionType == kMotionKeyframed ? body->keyframedLinear
                                                      : body->body->getLinearVelocity());
}

Vec3 AngularVelocity(const Collidable* collidable) {
  const Body* body = FindBody(collidable);
  if (body == nullptr || !body->body) return Vec3{};
  return FromBt(body->motionType == kMotionKeyframed ? body->keyframedAngular
                                                      : body->body->getAngularVelocity());
}

void SetTransform(Collidable* collidable, const Vec3& position, const Quat& rotation) {
  Body* body = FindBody(collidable);
  btQuaternion q = ToBt(rotation);
  if (body == nullptr || !Finite(position) || !UsableRotation(q)) return;
  q.normalize();
  const btTransform place(q, ToBt(position));
  btCollisionObject* object = body->Object();
  object->setWorldTransform(place);
  if (body->body) {
    // A keyframed body is loaded from its motion state at the next step and would jump back
    // without this. The interpolation transform follows so that the jump is not taken for
    // movement. Velocities are left as they were.
    body->motion->setWorldTransform(place);
    body->body->setInterpolationWorldTransform(place);
    body->body->activate(true);
  }
  // Without this the broad phase would keep the old box until the next step, and casts at the new
  // place could miss the object.
  gWorld->world.updateSingleAabb(object);
}

void DriveToTarget(Collidable* collidable, const Vec3& position, const Quat& rotation,
                   float seconds) {
  btRigidBody* rigid = RigidOf(collidable);
  btQuaternion q = ToBt(rotation);
  if (rigid == nullptr || !(seconds > 0.0f) || !std::isfinite(seconds) || !Finite(position) ||
      !UsableRotation(q)) {
    return;
  }
  q.normalize();
  btTransform from = rigid->getWorldTransform();
  // The shorter arc: q and -q are one rotation.
  if (from.getRotation().dot(q) < 0.0f) q = -q;
  btVector3 linear;
  btVector3 angular;
  // Finds the steady velocities that cover the way in the given time: from x 0 to x 3 in 0.5 s is
  // 6 per second. Nothing stops the body on arrival, so the caller has to set a new target or
  // velocity by then.
  btTransformUtil::calculateVelocity(from, btTransform(q, ToBt(position)), seconds, linear,
                                     angular);
  SetLinearVelocity(collidable, FromBt(linear));
  SetAngularVelocity(collidable, FromBt(angular));
}

void ApplyLinearImpulse(Collidable* collidable, const Vec3& impulse) {
  if (!Finite(impulse)) return;
  if (btRigidBody* rigid = RigidOf(collidable)) {
    // A fixed or keyframed body has an inverse mass of zero, so an impulse does not change its
    // velocity.
    rigid->applyCentralImpulse(ToBt(impulse));
    rigid->activate(true);
  }
}

void ApplyAngularImpulse(Collidable* collidable, const Vec3& impulse) {
  if (!Finite(impulse)) return;
  if (btRigidBody* rigid = RigidOf(collidable)) {
    rigid->applyTorqueImpulse(ToBt(impulse));
    rigid->activate(true);
  }
}

void ApplyForce(Collidable* collidable, float seconds, const Vec3& force, const Vec3& point) {
  btRigidBody* rigid = RigidOf(collidable);
  if (rigid == nullptr || !(seconds > 0.0f) || !std::isfinite(seconds) || !Finite(force) ||
      !Finite(point)) {
    return;
  }
  // `point` is given in world space, while Bullet wants it relative to the centre of mass; an
  // offset there makes the body turn as well.
  const btVector3 at = ToBt(point) - rigid->getCenterOfMassPosition();
  // The force is applied at once as its impulse over the time: 100 for 0.02 s is an impulse of 2.
  // Nothing is left waiting for the next step.
  rigid->applyImpulse(ToBt(force) * seconds, at);
  rigid->activate(true);
}

bool GetAabb(const Collidable* collidable, Vec3* min, Vec3* max) {
  Body* body = FindBody(collidable);
  if (body == nullptr || min == nullptr || max == nullptr) return false;
  btVector3 lo;
  btVector3 hi;
  // Measured afresh from the shape and its place rather than read from the broad phase, whose box
  // can be larger or older.
  body->shape->bullet->getAabb(body->Object()->getWorldTransform(), lo, hi);
  *min = FromBt(lo);
  *max = FromBt(hi);
  return true;
}

namespace {

Collidable* AddPhantom(Shape* shape, const btTransform& place, uint32_t filterWord,
                       bool boxOnly) {
  auto body = std::make_unique<Body>();
  body->shape = shape;  // the caller's reference passes to the phantom
  body->phantom = std::make_unique<PhantomObject>();
  body->phantom->boxOnly = boxOnly;
  body->phantom->setCollisionShape(shape->bullet.get());
  body->phantom->setWorldTransform(place);
  // A collision object starts out fixed; a phantom must meet fixed bodies too.
  body->phantom->setCollisionFlags(
      (body->phantom->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
      btCollisionObject::CF_NO_CONTACT_RESPONSE);
  Collidable* record = NewRecord(*body, filterWord);
  // Added as a plain collision object, so gravity and the solver do not move it.
  // PairFilterCallback decides its pairs, not this group and mask.
  gWorld->world.addCollisionObject(body->phantom.get(), btBroadphaseProxy::SensorTrigger,
                                   btBroadphaseProxy::AllFilter);
  Keep(std::move(body));
  return record;
}

// Records each (object, key) that the phantom's shape touches once.
class OverlapCallback final : public btCollisionWorld::ContactResultCallback {
 public:
  OverlapCallback(const btCollisionObject* phantom, std::vector<Overlap>* overlaps)
      : phantom_(phantom), overlaps_(overlaps) {}

  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int,
                           int indexA, const btCollisionObjectWrapper* b, int,
                           int indexB) override {
    // Bullet also reports points that are merely close, with a positive distance; these are not
    // touches.
    if (point.getDistance() > 0.0f) return 0;
    // Bullet may pass the two objects in either order, so the phantom's side is looked up and the
    // index taken from the other.
    const bool phantomFirst = a->getCollisionObject() == phantom_;
    const btCollisionObject* other = phantomFirst ? b->getCollisionObject() : a->getCollisionObject();
    const int index = phantomFirst ? indexB : indexA;
    const Shape* shape = ShapeOf(other->getCollisionShape());
    const uint32_t key = shape != nullptr && shape->kind == ShapeKind::kList && index >= 0
                             ? static_cast<uint32_t>(index)
                             : kNoShapeKey;
    const Overlap overlap{RecordOf(other), key};
    // A touching pair usually yields several contact points. Since the list is searched for the
    // same object and key, each part is listed once.
    for (const Overlap& seen : *overlaps_) {
      if (seen.collidable == overlap.collidable && seen.shapeKey == overlap.shapeKey) return 0;
    }
    overlaps_->push_back(overlap);
    return 0;
  }

 private:
  const btCollisionObject* phantom_;
  std::vector<Overlap>* overlaps_;
};

}  // namespace

Collidable* AddShapePhantom(Shape* shape, const Vec3& position, const Quat& rotation,
                            uint32_t filterWord) {
  btQuaternion q = ToBt(rotation);
  if (!gWorld || shape == nullptr || shape->owner != nullptr || shape->parent != nullptr ||
      shape->kind == ShapeKind::kMesh || shape->kind == ShapeKind::kPlane ||
      !Finite(position) || !UsableRotation(q)) {
    return nullptr;
  }
  q.normalize();
  // AddPhantom takes over one reference, so one is added for it here and the caller keeps its own.
  AddReference(shape);
  return AddPhantom(shape, btTransform(q, ToBt(position)), filterWord, false);
}

Collidable* AddBoxPhantom(const Vec3& min, const Vec3& max, uint32_t filterWord) {
  if (!gWorld || !Finite(min) || !Finite(max)) return nullptr;
  const btVector3 lo = ToBt(min);
  const btVector3 hi = ToBt(max);
  const btVector3 half = (hi - lo) * 0.5f;
  // Refuses a flat box and one whose corners are swapped. Corners (0, 0, 0) and (2, 4, 6) give
  // half extents and a centre of (1, 2, 3).
  if (!(half.x() > 0.0f) || !(half.y() > 0.0f) || !(half.z() > 0.0f)) return nullptr;
  // The box's first reference passes straight to the phantom, so there is nothing to release here.
  Shape* box = NewShape(ShapeKind::kBox, std::make_unique<btBoxShape>(half));
  return AddPhantom(box, btTransform(btQuaternion::getIdentity(), (lo + hi) * 0.5f), filterWord,
                    true);
}

void SetPhantomListeners(Collidable* phantom, OverlapListener added, OverlapListener removed,
                         void* context) {
  Body* body = FindBody(phantom);
  if (body == nullptr || !body->phantom) return;
  // Overlaps recorded before this call are not announced through `added`, though their ends do
  // reach `removed`.
  body->phantom->listeners = PhantomListeners{added, removed, context};
}

bool SetPhantomShape(Collidable* phantom, Shape* shape) {
  Body* body = FindBody(phantom);
  if (body == nullptr || !body->phantom || body->phantom->boxOnly || shape == nullptr) return false;
  if (shape == body->shape) return true;
  if (shape->owner != nullptr || shape->parent != nullptr || shape->kind == ShapeKind::kMesh ||
      shape->kind == ShapeKind::kPlane) {
    return false;
  }
  // The new shape is held and put in place before the old one is let go below, so the ghost does
  // not point at a deleted shape.
  AddReference(shape);
  Shape* old = body->shape;
  body->shape = shape;
  shape->owner = body->record.get();
  body->phantom->setCollisionShape(shape->bullet.get());
  gWorld->world.updateSingleAabb(body->phantom.get());
  old->owner = nullptr;
  RemoveReference(old);
  return true;
}

void SetPhantomHitFromInside(Collidable* phantom, bool on) {
  Body* body = FindBody(phantom);
  if (body == nullptr || !body->phantom || body->phantom->boxOnly) return;
  body->phantom->hitFromInside = on;
}

void SetPhantomReportsRejectedEnds(Collidable* phantom, bool on) {
  Body* body = FindBody(phantom);
  if (body == nullptr || !body->phantom) return;
  body->phantom->reportRejectedEnds = on;
  // Forgets the overlaps noted so far; their ends stay unreported even if the option is turned on
  // again.
  if (!on) body->phantom->rejected.clear();
}

void CollectOverlaps(const Collidable* phantom, std::vector<Overlap>* overlaps) {
  if (overlaps == nullptr) return;
  // Cleared before the lookup, so an unknown record or one that is not a phantom gives an empty
  // list rather than old results.
  overlaps->clear();
  Body* body = FindBody(phantom);
  if (body == nullptr || !body->phantom) return;
  PhantomObject& ghost = *body->phantom;
  for (int i = 0; i < ghost.getNumOverlappingObjects(); ++i) {
    btCollisionObject* other = ghost.getOverlappingObject(i);
    // The ghost's list comes from the broad phase and says only that bounding boxes meet. That is
    // all a box phantom promises; a shape phantom goes on to the exact test.
    if (ghost.boxOnly) {
      overlaps->push_back(Overlap{RecordOf(other), kNoShapeKey});
      continue;
    }
    OverlapCallback callback(&ghost, overlaps);
    gWorld->world.contactPairTest(&ghost, other, callback);
  }
}

bool IsPhantom(const Collidable* collidable) {
  Body* body = FindBody(collidable);
  return body != nullptr && body->phantom != nullptr;
}

namespace {

Collidable* AddFixed(Shape* shape, const btTransform& place, float mass, uint32_t filterWord) {
  // Takes over the caller's one reference. If AddBody accepts the shape, the body is left as its
  // holder; if it refuses, the release below deletes it. Null is let through so that a maker's
  // result can be passed in unchecked. `mass` is handed on as given, so the body need not be
  // fixed.
  if (shape == nullptr) return nullptr;
  BodyInfo info;
  const btVector3 origin = place.getOrigin();
  const btQuaternion q = place.getRotation();
  info.position = FromBt(origin);
  info.rotation = Quat{q.x(), q.y(), q.z(), q.w()};
  info.shape = shape;
  info.mass = mass;
  info.filterWord = filterWord;
  Collidable* record = AddBody(info);
  RemoveReference(shape);
  return record;
}

}  // namespace

Collidable* AddBox(const Vec3& halfExtents, const Vec3& position, const Quat& rotation,
                   float mass, uint32_t filterWord) {
  if (!gWorld || !Finite(position)) return nullptr;
  btQuaternion q = ToBt(rotation);
  if (!UsableRotation(q)) return nullptr;
  const btTransform place(q.normalized(), ToBt(position));
  return AddFixed(MakeBox(halfExtents, 0.0f), place, mass, filterWord);
}

Collidable* AddPlane(const Vec3& normal, float constant, uint32_t filterWord) {
  if (!gWorld || !Finite(normal) || !std::isfinite(constant)) return nullptr;
  // The plane is made of the points whose dot product with the unit normal equals `constant`: (0,
  // 0, 1) with 2 is the level z = 2.
  Shape* plane =
      NewShape(ShapeKind::kPlane, std::make_unique<btStaticPlaneShape>(ToBt(normal), constant));
  return AddFixed(plane, btTransform::getIdentity(), 0.0f, filterWord);
}

Collidable* AddTriangleMesh(const std::vector<Vec3>& vertices,
                            const std::vector<int32_t>& indices, uint32_t filterWord) {
  if (!gWorld || vertices.empty() || indices.size() < 3 || indices.size() % 3 != 0) {
    return nullptr;
  }
  for (int32_t index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= vertices.size()) return nullptr;
  }
  // Not made by NewShape, because the Bullet mesh needs arrays that must first be stored in the
  // shape itself.
  auto* mesh = new Shape(ShapeKind::kMesh);
  for (const Vec3& v : vertices) mesh->vertices.insert(mesh->vertices.end(), {v.x, v.y, v.z});
  mesh->indices.assign(indices.begin(), indices.end());
  // Bullet gets bare pointers into the two vectors, which are therefore filled completely
  // beforehand. Strides are in bytes: three ints to a triangle, three scalars to a vertex. Twelve
  // indices make four triangles.
  mesh->meshArrays = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(indices.size() / 3), mesh->indices.data(), 3 * sizeof(int),
      static_cast<int>(vertices.size()), mesh->vertices.data(), 3 * sizeof(btScalar));
  BuildMeshShape(mesh);
  return AddFixed(mesh, btTransform::getIdentity(), 0.0f, filterWord);
}

Collidable* AddCompoundOfBoxes(const std::vector<CompoundBox>& boxes, const Vec3& position,
                               uint32_t filterWord) {
  if (!gWorld || boxes.empty()) return nullptr;
  std::vector<Shape*> children;
  for (const CompoundBox& box : boxes) {
    Shape* child = MakeBox(box.halfExtents, 0.0f);
    Shape* placed = child != nullptr ? MakeTransformShape(child, Quat{}, box.offset) : nullptr;
    // The transform shape has taken its own reference, so from here it alone keeps the box. If the
    // transform could not be made, this frees the box.
    RemoveReference(child);
    // A box that could not be made goes in as null. MakeListShape then refuses the whole list, the
    // loop below releases the others, and AddFixed returns null for the missing list.
    children.push_back(placed);
  }
  Shape* list = MakeListShape(children);
  for (Shape* child : children) RemoveReference(child);
  return AddFixed(list, btTransform(btQuaternion::getIdentity(), ToBt(position)), 0.0f,
                  filterWord);
}

void RemoveBody(Collidable* collidable) {
  Body* body = FindBody(collidable);
  if (body == nullptr) return;
  ForgetContactListeners(collidable);
  if (body->body) {
    // Leaving the world ends the body's pairs, and phantoms may call their `removed` listener from
    // here. The record is still whole and can still be found.
    gWorld->world.removeRigidBody(body->body.get());
  } else {
    gWorld->world.removeCollisionObject(body->phantom.get());
  }
  auto& bodies = gWorld->bodies;
  // From the back: the world's release takes the newest first.
  const auto at = std::find_if(bodies.rbegin(), bodies.rend(),
                               [body](const std::unique_ptr<Body>& b) { return b.get() == body; });
  // Taken out of the vector before the erase, so that the body lives to the end of this function
  // and its parts can be taken down in order.
  std::unique_ptr<Body> gone = std::move(*at);
  // A reverse iterator's base is the element after it, so it is advanced once to name the same
  // element.
  bodies.erase(std::next(at).base());
  gWorld->byRecord.erase(collidable);
  // The kit's object goes before the shape it refers to.
  gone->body.reset();
  gone->phantom.reset();
  // Others may still hold the shape; without an owner it can be given to a new body. The record
  // itself is freed on return, and the caller's pointer must not be used again.
  gone->shape->owner = nullptr;
  RemoveReference(gone->shape);
}

size_t BodyCount() { return gWorld ? gWorld->bodies.size() : 0; }

namespace {

// The kit normalises the direction, so a (near) zero-length segment has none; and it reports
// no hit for a segment that ends exactly on a surface, where the next segment would start on
// it and miss as well: the cast reaches a little past the end. 0 when nothing is cast.
float CastScale(const btVector3& a, const btVector3& b) {
  const float length = (b - a).length();
  // A point off to infinity (or not a number) has no segment either.
  if (!(length >= 1e-6f) || !std::isfinite(length)) return 0.0f;
  // The reach is a fixed length, so short segments grow by a larger share: 0.001 m gives a scale
  // of 1.1. FilteredRayCallback uses the same scale to drop hits in the added part.
  return (length + kCastReach) / length;
}

}  // namespace

void CastRay(const Vec3& from, const Vec3& to, uint32_t filterWord, AllHitsRayCollector& hits,
             bool useFilter) {
  hits.Clear();
  if (!gWorld) return;
  const btVector3 a = ToBt(from);
  const btVector3 b = ToBt(to);
  const float scale = CastScale(a, b);
  if (scale == 0.0f) return;
  AllHitsCallback callback(filterWord, useFilter, scale, hits);
  gWorld->world.rayTest(a, a + (b - a) * scale, callback);
  callback.ForEachHeldStart(a, [&](const btCollisionObject* object) {
    // A phantom the cast has already hit is passed over, so a held start does not list it twice.
    // The return leaves only this one lambda call.
    for (const AllHitsRayCollector::Hit& hit : hits) {
      if (hit.collidable == RecordOf(object)) return;
    }
    hits.Add(StartHit(object, a, b));
  });
  hits.SortByFraction();
}

bool CastRayClosest(const Vec3& from, const Vec3& to, uint32_t filterWord, bool useFilter,
                    AllHitsRayCollector::Hit* hit) {
  if (!gWorld) return false;
  const btVector3 a = ToBt(from);
  const btVector3 b = ToBt(to);
  const float scale = CastScale(a, b);
  if (scale == 0.0f) return false;
  ClosestHitCallback callback(filterWord, useFilter, scale);
  gWorld->world.rayTest(a, a + (b - a) * scale, callback);
  callback.ForEachHeldStart(a, [&](const btCollisionObject* object) {
    // A start inside a shape lies at fraction 0 and nothing can be nearer, so it replaces whatever
    // the cast found. If several phantoms hold the start, the last one noted is reported.
    callback.best = StartHit(object, a, b);
    callback.m_collisionObject = object;
  });
  if (callback.m_collisionObject == nullptr) return false;
  // On a miss `hit` is left untouched, so callers must go by the return value.
  if (hit != nullptr) *hit = callback.best;
  return true;
}

btCollisionObject* KitObjectOf(const Collidable* record) {
  // Goes through the map, so a record that is no longer in the world gives null.
  const Body* body = record != nullptr ? FindBody(record) : nullptr;
  return body != nullptr ? body->Object() : nullptr;
}

btCollisionWorld* KitCollisionWorld() { return gWorld ? &gWorld->world : nullptr; }

}  // namespace PhysicsKit

namespace PhysicsKit {
namespace KitAccess {

btCollisionWorld* BulletWorld() { return gWorld ? &gWorld->world : nullptr; }
btCollisionObject* BulletObject(const Collidable* record) {
  // Reads the pointer in the record itself, without the map, so the record must still exist.
  // KitObjectOf is the one that looks it up.
  return record != nullptr ? Access::Object(record) : nullptr;
}
const Collidable* RecordOf(const btCollisionObject* object) {
  // Qualified because the bare name would call this function itself.
  return PhysicsKit::RecordOf(object);
}
bool ConvexOf(const Shape* shape, const btConvexShape** convex, btTransform* local) {
  if (shape == nullptr || shape->kind == ShapeKind::kList || shape->kind == ShapeKind::kMesh ||
      shape->kind == ShapeKind::kPlane) {
    return false;
  }
  btTransform place = btTransform::getIdentity();
  while (shape->children.size() == 1) {
    // Multiplied from the outside in, so `local` takes the convex's space to that of the shape
    // passed in. For a transform shape around a turned capsule it is the first transform times the
    // capsule's own.
    place = place * shape->transform;
    shape = shape->children[0];
  }
  // The two outputs are written only after this check, so a false return leaves them as they were.
  if (!shape->bullet || !shape->bullet->isConvex()) return false;
  *convex = static_cast<const btConvexShape*>(shape->bullet.get());
  *local = place;
  return true;
}
bool PairAllowed(uint32_t wordA, uint32_t wordB) {
  return gPairFilter == nullptr || gPairFilter(wordA, wordB);
}
uint32_t ShapeKeyOf(const btCollisionObject* object, int index) {
  const Shape* shape = ShapeOf(object->getCollisionShape());
  // A negative index means that Bullet had no part to name.
  if (shape == nullptr || index < 0) return kNoShapeKey;
  return shape->kind == ShapeKind::kList || shape->kind == ShapeKind::kMesh
             ? static_cast<uint32_t>(index)
             : kNoShapeKey;
}
bool IsBoxPhantom(const btCollisionObject* object) {
  const Collidable* record = PhysicsKit::RecordOf(object);
  const Body* body = record != nullptr ? FindBody(record) : nullptr;
  return body != nullptr && body->phantom && body->phantom->boxOnly;
}

Shape* MakeMeshShape(std::unique_ptr<btTriangleIndexVertexArray> arrays, float margin) {
  if (!arrays) return nullptr;
  auto* mesh = new Shape(ShapeKind::kMesh);
  // The shape's own `vertices` and `indices` stay empty here, so the data behind the arrays must
  // be kept alive by the caller for as long as the shape exists.
  mesh->meshArrays = std::move(arrays);
  BuildMeshShape(mesh);
  // Set after building, because the Bullet shape does not exist before. AddTriangleMesh has no
  // such step and keeps Bullet's default margin.
  mesh->bullet->setMargin(margin);
  return mesh;
}

}  // namespace KitAccess
}  // namespace PhysicsKit
