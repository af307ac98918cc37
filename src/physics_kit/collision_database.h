#pragma once

// A compartment's static collision database: one block holding a header, a triangle mesh of
// 16-bit indices, per-triangle surface indices, 16-byte surface records and a pre-built
// bounding-volume code. The block is checked whole before anything reads it; the body built
// from it reads the vertices and triangles in place, so the block must outlive the body.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "physics_kit/physics_kit.h"
#include "physics_kit/surface_table.h"

namespace PhysicsKit {

constexpr uint32_t kCollisionDatabaseHeaderBytes = 60;
constexpr float kCollisionMeshMargin = 0.01f;
constexpr float kCollisionMeshFriction = 0.9f;
constexpr uint32_t kCollisionMeshFilterWord = 1;

// One triangle as stored: three vertex indices, then the triangle's surface word.
struct CollisionTriangle {
  uint16_t index[3];
  uint16_t surface;
};
static_assert(sizeof(CollisionTriangle) == 8, "a stored triangle is 8 bytes");

// The database's arrays, resolved against the block (null where absent).
struct CollisionDatabase {
  int32_t vertexCount = 0;
  const float* vertices = nullptr;  // x, y, z each
  int32_t triangleCount = 0;
  const CollisionTriangle* triangles = nullptr;
  const uint32_t* surfaceIndices = nullptr;  // one per triangle; null without surface records
  int32_t surfaceCount = 0;
  const SurfaceTableRecord* surfaces = nullptr;
  uint32_t codeSize = 0;
  float codeInfo[4] = {};  // offset x, y, z and scale; the kit builds its own tree
  const uint8_t* code = nullptr;

  // Whether a body can be built: at least one vertex and one triangle.
  bool HasMesh() const { return vertexCount >= 1 && triangleCount >= 1; }
};

// Reads and checks the block (which starts at a 4-byte boundary at least): every array inside
// it, counts not negative, every triangle index below the vertex count, vertices finite. False
// with the reason on the first fault.
bool ReadCollisionDatabase(const void* block, size_t size, CollisionDatabase* database,
                           std::string* error);

// The database's body: one fixed triangle mesh under the kit's own bounding-volume tree,
// margin 0.01, friction 0.9, filter word 1, at the origin; key 1 the owner, key 3 the triangle
// array (its surface word the fourth 16-bit value of each). Null without a world or without a
// mesh; `min` and `max` take the body's box when one is built.
Collidable* BuildCollision(const CollisionDatabase& database, void* owner, Vec3* min, Vec3* max);

}  // namespace PhysicsKit
