// Fuzz target for the compartment collision database: the input is a block, copied to a
// 16-byte boundary as the streamer places it, read with the checks and, when accepted, built
// into a mesh body of a world that is made once. An accepted block has every array inside it
// and every triangle index below the vertex count; a refused one says why. The copy holds the
// input's bytes and no more, so that a read past its end is seen.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "physics_kit/collision_database.h"
#include "physics_kit/physics_kit.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "collision database check failed: %s\n", what);
    abort();
  }
}

bool Inside(const void* pointer, uint64_t bytes, const uint8_t* block, size_t size) {
  const auto* at = static_cast<const uint8_t*>(pointer);
  return at >= block && uint64_t(at - block) <= size && bytes <= size - uint64_t(at - block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (PhysicsKit::CreatePhysicsWorld(), true);
  (void)ready;
  void* memory = nullptr;
  Check(posix_memalign(&memory, 16, size) == 0, "the database's block");
  auto* block = static_cast<uint8_t*>(memory);
  if (size != 0) std::memcpy(block, data, size);
  PhysicsKit::CollisionDatabase database;
  std::string error;
  const bool accepted = PhysicsKit::ReadCollisionDatabase(block, size, &database, &error);
  Check(accepted == error.empty(), "a refused block says why");
  if (accepted) {
    Check(database.vertexCount == 0 || Inside(database.vertices, 12 * uint64_t(database.vertexCount), block, size),
          "vertices inside");
    Check(database.triangleCount == 0 ||
              Inside(database.triangles, 8 * uint64_t(database.triangleCount), block, size),
          "triangles inside");
    for (int32_t t = 0; t < database.triangleCount; ++t) {
      for (uint16_t index : database.triangles[t].index) Check(index < database.vertexCount, "index below count");
    }
    PhysicsKit::Vec3 min, max;
    PhysicsKit::Collidable* body = PhysicsKit::BuildCollision(database, nullptr, &min, &max);
    Check((body != nullptr) == database.HasMesh(), "a mesh makes a body");
    if (body != nullptr) {
      PhysicsKit::AllHitsRayCollector hits;
      PhysicsKit::CastRay({min.x, min.y, max.z + 1}, {max.x, max.y, min.z - 1}, 0, hits, false);
      PhysicsKit::RemoveBody(body);
    }
  }
  std::free(block);
  return 0;
}
