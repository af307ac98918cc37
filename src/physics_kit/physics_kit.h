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

// Creates the world (gravity (0, 0, -9.8)); a second call while one exists does nothing.
void CreatePhysicsWorld();
// Removes and frees every body, then the world; nothing without one.
void ReleasePhysicsWorld();
bool HasPhysicsWorld();
// One internal step of exactly `seconds`; nothing without a world or for seconds <= 0.
void StepPhysicsWorld(float seconds);

// Bodies; null without a world. Mass 0 makes a fixed body.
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
void RemoveBody(Collidable* collidable);
size_t BodyCount();

// Casts the segment through the world, asking the ray filter with `filterWord`; the collector
// is cleared first and holds every hit, nearest first. A segment under 1e-6 m casts nothing.
void CastRay(const Vec3& from, const Vec3& to, uint32_t filterWord, AllHitsRayCollector& hits);

}  // namespace PhysicsKit
