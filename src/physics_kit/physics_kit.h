#pragma once

// The rigid-body kit on Bullet: the one physics world of a running level, its bodies with their
// collision records, the step, and the all-hits ray cast. Callers never see a Bullet type.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PhysicsKit {

struct Vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Unit quaternion (x, y, z, w).
struct Quat {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

// The world as a level creates it.
constexpr float kGravityZ = -9.8f;
constexpr float kWorldHalfExtent = 2500.0f;

// Property keys of a collision record.
constexpr uint32_t kPropertyOwner = 1;       // the owning game object
constexpr uint32_t kPropertyPushable = 2;    // pushable marker
constexpr uint32_t kPropertySurfaceMap = 3;  // per-triangle surface records, `count` of them

// A hit on a shape without sub-parts.
constexpr uint32_t kNoShapeKey = 0xFFFFFFFFu;

struct Property {
  uint32_t key;
  uintptr_t value;
  int32_t count;
};

// One triangle's surface record of a surface map.
struct SurfaceRecord {
  uint32_t words[2];
};
static_assert(sizeof(SurfaceRecord) == 8, "a surface record is 8 bytes");

// The record every collision object of the world carries.
class Collidable {
 public:
  Collidable() = default;
  Collidable(const Collidable&) = delete;
  Collidable& operator=(const Collidable&) = delete;

  uint32_t filterWord = 0;
  // The first word of the shape's user record; 0 when it has none.
  uintptr_t shapeUserWord = 0;
  // The record of the body this one belongs to (itself for a body).
  Collidable* root = this;

  // Adds or replaces the entry of the key.
  void SetProperty(uint32_t key, uintptr_t value, int32_t count = 0);
  void RemoveProperty(uint32_t key);
  const Property* FindProperty(uint32_t key) const;
  // The owner (key 1) as a pointer, or null.
  void* Owner() const;
  // The surface record of a triangle: null without a surface map, for kNoShapeKey or when the
  // key is not below the map's count.
  const SurfaceRecord* SurfaceFor(uint32_t shapeKey) const;

  // The body's place now.
  Vec3 Position() const;
  Quat Rotation() const;

 private:
  friend struct Access;
  std::vector<Property> properties_;
  void* object_ = nullptr;  // the kit's collision object
};

// Every hit of one ray, nearest first once the cast is done. The first 8 hits need no
// allocation.
class AllHitsRayCollector {
 public:
  struct Hit {
    float fraction;
    Vec3 normal;  // world space
    const Collidable* collidable;
    uint32_t shapeKey;
  };
  static constexpr size_t kInlineHits = 8;

  AllHitsRayCollector() = default;
  AllHitsRayCollector(const AllHitsRayCollector&) = delete;
  AllHitsRayCollector& operator=(const AllHitsRayCollector&) = delete;

  size_t Count() const { return count_; }
  const Hit& operator[](size_t index) const { return Data()[index]; }
  const Hit* begin() const { return Data(); }
  const Hit* end() const { return Data() + count_; }
  bool Allocated() const { return !heap_.empty(); }
  void Clear();
  void Add(const Hit& hit);
  // Stable: hits at one fraction keep the order in which they were found.
  void SortByFraction();

 private:
  const Hit* Data() const { return heap_.empty() ? inline_ : heap_.data(); }
  Hit* Data() { return heap_.empty() ? inline_ : heap_.data(); }
  Hit inline_[kInlineHits] = {};
  std::vector<Hit> heap_;
  size_t count_ = 0;
};

// Whether two collision objects, by their filter words, may touch. Null: everything collides.
using PairFilter = bool (*)(uint32_t filterWordA, uint32_t filterWordB);
void SetPairFilter(PairFilter filter);

// Whether a ray takes a hit. `objectFilterWord` is, for a hit on a compound's child that
// carries its own word, that child's word (by shape key), else the object's word. Null: every
// hit is taken.
using RayFilter = bool (*)(uint32_t rayFilterWord, uint32_t objectFilterWord);
void SetRayFilter(RayFilter filter);

// Called after each internal step with its length; tests watch the stepping with it.
using StepObserver = void (*)(float seconds);
void SetStepObserver(StepObserver observer);

// Where the kit's memory comes from. Both hooks or neither; null restores the C runtime. Set
// them while no world exists: a block must be freed by the hooks that made it.
using AllocHook = void* (*)(size_t size, size_t alignment);
using FreeHook = void (*)(void* block);
void SetMemoryHooks(AllocHook allocate, FreeHook release);
bool MemoryHooksInstalled();

// The world's parameters; the defaults are the game's.
struct WorldInfo {
  int32_t solverIterations = 4;
  float solverTau = 0.6f;
  float solverDamping = 1.0f;
  Vec3 gravity{0.0f, 0.0f, kGravityZ};
  float worldSize = 2.0f * kWorldHalfExtent;  // the cube the broad phase is meant to cover
  float contactTolerance = 0.2f;              // how far apart contacts are kept
};

// The world, as callers hold it: opaque.
class World;
// Creates the world; a second call while one exists does nothing.
void CreatePhysicsWorld(const WorldInfo& info = WorldInfo{});
// The world, or null.
World* GetPhysicsWorld();
// Counts the worlds made: a holder of a body can tell that its world has gone since.
uint64_t WorldSerial();
// Removes and frees every body and phantom, then the world; nothing without one.
void ReleasePhysicsWorld();
bool HasPhysicsWorld();
// The world's parameters as the kit holds them; the defaults without a world.
WorldInfo GetWorldInfo();
// One internal step of exactly `seconds`; nothing without a world or for seconds <= 0.
void StepPhysicsWorld(float seconds);
// Filtering is decided again for the object's pairs, after its filter word changed.
void RefreshFiltering(Collidable* collidable);

// Shapes. Each is reference counted: a maker returns one reference, a body or a list holds its
// own. A shape belongs to at most one body (the filters read the body's word through it).
class Shape;
enum class ShapeKind : uint32_t {
  kSphere,
  kCapsule,
  kCylinder,
  kBox,
  kConvex,
  kTransform,
  kList,
  kMesh,
  kPlane,
};
void AddReference(Shape* shape);
// Frees the shape when the count reaches zero; nothing for null.
void RemoveReference(Shape* shape);
int32_t ReferenceCount(const Shape* shape);

Shape* MakeSphere(float radius);
// The end points are the centres of the caps.
Shape* MakeCapsule(const Vec3& endA, const Vec3& endB, float radius);
Shape* MakeCylinder(const Vec3& endA, const Vec3& endB, float radius, float convexRadius);
// The convex radius lies outside the half extents.
Shape* MakeBox(const Vec3& halfExtents, float convexRadius);
// The hull of the points, grown by the convex radius; null for points that span no volume.
Shape* MakeConvexVertices(const std::vector<Vec3>& vertices, float convexRadius);
// Null for a null child; takes its own reference to the child.
Shape* MakeTransformShape(Shape* child, const Quat& rotation, const Vec3& translation);
// Null without children or with a null or list one. A transform child keeps its transform;
// a child's shape key is its index here.
Shape* MakeListShape(const std::vector<Shape*>& children);

ShapeKind GetShapeKind(const Shape* shape);
// A list's children; a transform shape's one child; 0 for the others.
size_t ChildCount(const Shape* shape);
Shape* Child(const Shape* shape, size_t index);
void SetShapeUserData(Shape* shape, uintptr_t value);
uintptr_t GetShapeUserData(const Shape* shape);
// A list child's own filter word, which the filters use in place of the body's.
void SetChildFilterWord(Shape* list, uint32_t shapeKey, uint32_t filterWord);
// The child's own word; false (and `filterWord` unchanged) when it has none.
bool GetChildFilterWord(const Shape* list, uint32_t shapeKey, uint32_t* filterWord);
// The shape's bounding box when placed at the position and rotation.
bool GetShapeAabb(const Shape* shape, const Vec3& position, const Quat& rotation, Vec3* min,
                  Vec3* max);

// Bodies. Motion types: 1 dynamic, 6 keyframed (moved only by the game); mass 0 is fixed.
constexpr int32_t kMotionDynamic = 1;
constexpr int32_t kMotionKeyframed = 6;
constexpr float kNoAngularLimit = 0.0f;

struct BodyInfo {
  Vec3 position;
  Quat rotation;
  Shape* shape = nullptr;
  float mass = 0.0f;
  float friction = 0.5f;
  float restitution = 0.4f;
  int32_t motionType = kMotionDynamic;
  float maxAngularVelocity = kNoAngularLimit;  // radians per second
  uint32_t filterWord = 0;
};

// Null without a world or a shape, or for a shape that already belongs to a body. The body
// takes its own reference to the shape and is active in the world at once.
Collidable* AddBody(const BodyInfo& info);
// The info as the body holds it now (its place now); false for anything but a body.
bool GetBodyInfo(const Collidable* body, BodyInfo* info);
Shape* BodyShape(const Collidable* collidable);
void SetMass(Collidable* body, float mass);
void SetFriction(Collidable* body, float friction);
void SetRestitution(Collidable* body, float restitution);
void SetMotionType(Collidable* body, int32_t motionType);
void SetLinearVelocity(Collidable* body, const Vec3& velocity);
void SetAngularVelocity(Collidable* body, const Vec3& velocity);
Vec3 LinearVelocity(const Collidable* body);
Vec3 AngularVelocity(const Collidable* body);
// Places a body or phantom at once.
void SetTransform(Collidable* collidable, const Vec3& position, const Quat& rotation);
// Sets the velocities that take the body to the target over the step.
void DriveToTarget(Collidable* body, const Vec3& position, const Quat& rotation, float seconds);
void ApplyLinearImpulse(Collidable* body, const Vec3& impulse);
void ApplyAngularImpulse(Collidable* body, const Vec3& impulse);
// The force over one step at a world point: the velocity grows by force x step / mass.
void ApplyForce(Collidable* body, float seconds, const Vec3& force, const Vec3& point);
// The bounding box of the object's shape where it is now.
bool GetAabb(const Collidable* collidable, Vec3* min, Vec3* max);

// Phantoms report what overlaps them and never collide. A listener may reject an overlap,
// which then is not recorded.
Collidable* AddShapePhantom(Shape* shape, const Vec3& position, const Quat& rotation,
                            uint32_t filterWord);
Collidable* AddBoxPhantom(const Vec3& min, const Vec3& max, uint32_t filterWord);
using OverlapListener = bool (*)(void* context, const Collidable* phantom,
                                 const Collidable* other);
// `added` may answer false to reject; `removed`'s answer is ignored. Null clears.
void SetPhantomListeners(Collidable* phantom, OverlapListener added, OverlapListener removed,
                         void* context);
// Gives a shape phantom another shape (it takes its own reference and drops the old one's);
// false, and nothing changed, for a box phantom or a shape that belongs elsewhere.
bool SetPhantomShape(Collidable* phantom, Shape* shape);
// Off by default. On: `removed` also hears the end of an overlap that `added` rejected, so a
// listener that keeps its own list of what touches the phantom sees both ends.
void SetPhantomReportsRejectedEnds(Collidable* phantom, bool on);
// Off by default: a ray that starts within a shape finds nothing of it. On for a shape
// phantom: such a ray hits the phantom at its start (fraction 0, the normal facing back along
// the ray), so that a shot fired from within a character's hit-zone cylinder meets it.
void SetPhantomHitFromInside(Collidable* phantom, bool on);
struct Overlap {
  const Collidable* collidable;
  uint32_t shapeKey;
};
// What touches the phantom's shape now, after the last step (a list's child by its key).
void CollectOverlaps(const Collidable* phantom, std::vector<Overlap>* overlaps);
bool IsPhantom(const Collidable* collidable);

// The world update's bodies; null without a world. Mass 0 makes a fixed body.
Collidable* AddBox(const Vec3& halfExtents, const Vec3& position, const Quat& rotation,
                   float mass, uint32_t filterWord = 0);
// The plane n . p = constant (n a unit vector), fixed.
Collidable* AddPlane(const Vec3& normal, float constant, uint32_t filterWord = 0);
// A fixed triangle mesh: three indices per triangle; a ray's shape key is the triangle index.
Collidable* AddTriangleMesh(const std::vector<Vec3>& vertices,
                            const std::vector<int32_t>& indices, uint32_t filterWord = 0);
// A fixed compound of boxes at their offsets; a ray's shape key is the child index.
struct CompoundBox {
  Vec3 halfExtents;
  Vec3 offset;
};
Collidable* AddCompoundOfBoxes(const std::vector<CompoundBox>& boxes, const Vec3& position,
                               uint32_t filterWord = 0);
// Removes a body or phantom and frees it; nothing for one the world does not hold.
void RemoveBody(Collidable* collidable);
// Bodies and phantoms.
size_t BodyCount();

// Casts the segment through the world, asking the ray filter with `filterWord` unless
// `useFilter` is false; the collector is cleared first and holds every hit, nearest first. A
// segment under 1e-6 m casts nothing.
void CastRay(const Vec3& from, const Vec3& to, uint32_t filterWord, AllHitsRayCollector& hits,
             bool useFilter = true);
// The nearest accepted hit only; false and `hit` unchanged when there is none.
bool CastRayClosest(const Vec3& from, const Vec3& to, uint32_t filterWord, bool useFilter,
                    AllHitsRayCollector::Hit* hit);

}  // namespace PhysicsKit
