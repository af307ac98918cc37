#pragma once

// The collision definitions a level's resource stream describes: compounds of boxes, spheres,
// capsules and convex hulls. The type handler that reads them lives with the game's physics;
// the body builder of this folder reads them through the finder it installs. Records never move
// once stored: compounds point at their primitives.

#include <cstdint>

namespace PhysicsKit {

// A fixed-capacity array of records; appending past the capacity drops the record.
template <typename T>
struct CollisionList {
  T* data = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  uint8_t ownsMemory = 0;
  int32_t poolId = -1;

  T* begin() const { return data; }
  T* end() const { return data + count; }
};

enum class CollisionPrimitiveKind : uint32_t { kBox = 0, kSphere = 1, kCapsule = 2, kHull = 3 };

// Four floats: {x, y, z, 0} for a vertex, {nx, ny, nz, d} for a plane.
struct CollisionVector4 {
  float v[4];
};

struct CollisionPrimitive {
  CollisionPrimitiveKind kind = CollisionPrimitiveKind::kBox;
  uint32_t definitionId = 0;
  int32_t tag = 0;
  int32_t valueB = 0;
  uint32_t surfaceMaterial = 0;
  int32_t valueC = 0;
  float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // x, y, z, w as stored (w already negated)

  // Box: full edge lengths; width on the first axis, length on the second, height vertical.
  float width = 0.0f;
  float height = 0.0f;
  float length = 0.0f;  // box, and the capsule's overall length, caps included
  float radius = 0.0f;  // sphere, capsule

  // Hull only.
  CollisionList<CollisionVector4> vertices;
  CollisionList<CollisionVector4> planes;
  uint8_t ownsLists = 0;
};

struct CustomCollisionDefinition {
  uint32_t definitionId = 0;
  CollisionList<CollisionPrimitive*> boxes;
  CollisionList<CollisionPrimitive*> spheres;
  CollisionList<CollisionPrimitive*> capsules;
  CollisionList<CollisionPrimitive*> hulls;
  uint8_t ownsLists = 0;
};

// The compound with that id, or null. Installed by the collision type handler; unset finds
// nothing.
using CollisionDefinitionFinder = const CustomCollisionDefinition* (*)(uint32_t definitionId);
void SetCollisionDefinitionFinder(CollisionDefinitionFinder finder);
const CustomCollisionDefinition* FindCollisionDefinition(uint32_t definitionId);

}  // namespace PhysicsKit
