/*
 * Turns a stored block into checked array pointers, and those into a fixed mesh body.
 * ReadCollisionDatabase copies the header, resolves each offset through DatabaseArray, then tests
 * the vertices and triangle indices before it hands anything to the caller. BuildCollision gives
 * the same pointers to Bullet without copying the arrays or checking them again, so it relies on a
 * read that returned true.
 */
#include "physics_kit/collision_database.h"

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "physics_kit/kit_bullet_access.h"

namespace PhysicsKit {

namespace {

// Fifteen 4-byte fields with no padding make the 60 bytes, so the header can be copied straight
// out of the block. The fields ending in At are byte offsets from the block's start.
struct CollisionDatabaseHeader {
  uint32_t word0;
  uint32_t word1;
  int32_t vertexCount;
  uint32_t verticesAt;
  int32_t triangleCount;
  uint32_t trianglesAt;
  uint32_t surfaceIndicesAt;
  int32_t surfaceCount;
  uint32_t surfacesAt;
  uint32_t codeSize;
  float codeInfo[4];
  uint32_t codeAt;
};
static_assert(sizeof(CollisionDatabaseHeader) == kCollisionDatabaseHeaderBytes, "stored header");

// Returns false so that a check can set its reason and fail in one statement; a null error just
// drops the reason.
bool DatabaseFail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// The array of count elements at offset: inside the block (sums in 64 bits), aligned for its
// elements, and not null when it holds anything.
template <typename T>
bool DatabaseArray(const uint8_t* block, size_t size, uint32_t offset, uint64_t count,
                   const char* what, const T** out, std::string* error) {
  *out = nullptr;
  // An empty array succeeds with a null pointer, whatever its offset says.
  if (count == 0) return true;
  if (offset == 0) return DatabaseFail(error, std::string("the ") + what + " are counted but absent");
  const uint64_t bytes = count * sizeof(T);
  // The offset is tested first so that the subtraction cannot wrap. In a block of 100 bytes with
  // triangles at 60, 40 bytes remain: five triangles of 8 bytes fit, six do not.
  if (offset > size || bytes > size - offset) {
    return DatabaseFail(error, std::string("the ") + what + " pass the block's end");
  }
  // Testing the offset alone is enough for elements aligned to 4 bytes or less, because
  // ReadCollisionDatabase has already required the block itself to start on such a boundary.
  if (offset % alignof(T) != 0) return DatabaseFail(error, std::string("the ") + what + " are misaligned");
  *out = reinterpret_cast<const T*>(block + offset);
  return true;
}

}  // namespace

bool ReadCollisionDatabase(const void* blockAddress, size_t size, CollisionDatabase* database,
                           std::string* error) {
  *database = CollisionDatabase{};
  const auto* block = static_cast<const uint8_t*>(blockAddress);
  if (block == nullptr || size < kCollisionDatabaseHeaderBytes) {
    return DatabaseFail(error, "the block of " + std::to_string(size) + " bytes does not hold the header");
  }
  if (reinterpret_cast<uintptr_t>(block) % 4 != 0) return DatabaseFail(error, "the block is misaligned");
  CollisionDatabaseHeader header;
  std::memcpy(&header, block, sizeof header);
  // Must come before the casts to 64 bits below, where -1 would become a huge count.
  if (header.vertexCount < 0 || header.triangleCount < 0 || header.surfaceCount < 0) {
    return DatabaseFail(error, "a count is negative");
  }
  // Filled locally and copied out at the end, so a failed read leaves the caller with an empty
  // database, not a half-checked one.
  CollisionDatabase read;
  read.vertexCount = header.vertexCount;
  read.triangleCount = header.triangleCount;
  read.surfaceCount = header.surfaceCount;
  read.codeSize = header.codeSize;
  std::memcpy(read.codeInfo, header.codeInfo, sizeof read.codeInfo);
  // Vertices are counted in floats, three to each; widening before the multiplication keeps the
  // product from overflowing.
  if (!DatabaseArray(block, size, header.verticesAt, 3 * uint64_t(header.vertexCount), "vertices",
                     &read.vertices, error) ||
      !DatabaseArray(block, size, header.trianglesAt, uint64_t(header.triangleCount), "triangles",
                     &read.triangles, error) ||
      !DatabaseArray(block, size, header.surfacesAt, uint64_t(header.surfaceCount), "surface records",
                     &read.surfaces, error) ||
      !DatabaseArray(block, size, header.codeAt, header.codeSize, "code bytes", &read.code, error)) {
    return false;
  }
  // The per-triangle surface indices are read only with surface records.
  if (header.surfaceCount >= 1 &&
      !DatabaseArray(block, size, header.surfaceIndicesAt, uint64_t(header.triangleCount),
                     "surface indices", &read.surfaceIndices, error)) {
    return false;
  }
  // The mesh's bounding volumes are computed from these coordinates, and one value that is not
  // finite would spoil them.
  for (int32_t i = 0; i < 3 * read.vertexCount; ++i) {
    if (!std::isfinite(read.vertices[i])) return DatabaseFail(error, "a vertex is not finite");
  }
  for (int32_t t = 0; t < read.triangleCount; ++t) {
    for (uint16_t index : read.triangles[t].index) {
      // With 4 vertices the indices 0 to 3 pass and 4 fails. With no vertices, any triangle fails.
      if (index >= read.vertexCount) {
        return DatabaseFail(error, "triangle " + std::to_string(t) + " names vertex " +
                                       std::to_string(index) + " of " + std::to_string(read.vertexCount));
      }
    }
  }
  *database = read;
  return true;
}

Collidable* BuildCollision(const CollisionDatabase& database, void* owner, Vec3* min, Vec3* max) {
  if (!HasPhysicsWorld() || !database.HasMesh()) return nullptr;
  btIndexedMesh part;
  part.m_numTriangles = database.triangleCount;
  part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(database.triangles);
  // The stride of 8 bytes makes Bullet step over the surface word that follows each triangle's
  // three indices.
  part.m_triangleIndexStride = sizeof(CollisionTriangle);
  part.m_numVertices = database.vertexCount;
  part.m_vertexBase = reinterpret_cast<const unsigned char*>(database.vertices);
  part.m_vertexStride = 3 * sizeof(float);
  part.m_indexType = PHY_SHORT;
  part.m_vertexType = PHY_FLOAT;
  auto arrays = std::make_unique<btTriangleIndexVertexArray>();
  arrays->addIndexedMesh(part, PHY_SHORT);
  Shape* mesh = KitAccess::MakeMeshShape(std::move(arrays), kCollisionMeshMargin);
  if (mesh == nullptr) return nullptr;
  BodyInfo info;
  info.shape = mesh;
  // The mesh shape serves fixed bodies only, hence no mass.
  info.mass = 0.0f;
  info.friction = kCollisionMeshFriction;
  info.filterWord = kCollisionMeshFilterWord;
  Collidable* body = AddBody(info);
  // Gives up the reference that MakeMeshShape returned. It comes before the null check so that a
  // failed AddBody does not leak the shape.
  RemoveReference(mesh);
  if (body == nullptr) return nullptr;
  body->SetProperty(kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
  // A contact's or ray's triangle index leads to its surface word through this array: for triangle
  // 5 it is the 16-bit value at 5 * 4 + 3 = 23.
  body->SetProperty(kPropertySurfaceMap, reinterpret_cast<uintptr_t>(database.triangles),
                    database.triangleCount);
  Vec3 low, high;
  // If the box cannot be had, the body is still returned and the caller's min and max stay as they
  // were.
  if (GetAabb(body, &low, &high)) {
    if (min != nullptr) *min = low;
    if (max != nullptr) *max = high;
  }
  return body;
}

}  // namespace PhysicsKit
