// A compartment's collision: building the body of a 100k-triangle collision database (a
// rolling terrain of 16-bit indexed triangles read in place, after the database checks)
// against the kit's AddTriangleMesh of the same triangles (copied into 32-bit indices), then
// 10k downward rays against each. Reported: triangles per second for the builds, rays per
// second for the casts.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "physics_kit/collision_database.h"
#include "physics_kit/physics_kit.h"

namespace {

// One terrain is generated once and kept in two forms: plain vertex and index lists for
// AddTriangleMesh, and a stored database block for ReadCollisionDatabase and BuildCollision. The
// build benchmarks add and remove a body per iteration, while the ray benchmark builds one body by
// either route and casts the same rays at it. Each benchmark creates its own physics world and
// releases it at the end. The grid size is bounded by the 16-bit indices: 225 x 225 vertices give
// a highest index of 50,624, below 65,535.
constexpr int kCdbBenchCells = 224;  // 224 x 224 squares: 100352 triangles, 50625 vertices
constexpr float kCdbBenchCell = 2.0f;
constexpr int kCdbBenchRays = 10000;

struct CdbBenchTerrain {
  std::vector<PhysicsKit::Vec3> vertices;
  std::vector<int32_t> indices;
  uint8_t* block = nullptr;  // the stored database, 16-byte aligned
  size_t size = 0;

  CdbBenchTerrain() {
    const int n = kCdbBenchCells;
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const float x = static_cast<float>(i) * kCdbBenchCell, y = static_cast<float>(j) * kCdbBenchCell;
        vertices.push_back({x, y, 3.0f * std::sin(x * 0.05f) * std::cos(y * 0.07f)});
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        // The corners of a square, in rows of n + 1 vertices. The first square has a = 0, b = 1, c
        // = 225, d = 226 and gives triangles 0, 1, 226 and 0, 226, 225. Both wind
        // counter-clockwise seen from above, so they face the rays coming down.
        const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        indices.insert(indices.end(), {a, b, d, a, d, c});
      }
    }
    const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
    const uint32_t triangleCount = static_cast<uint32_t>(indices.size() / 3);
    // The 15 header words take 60 bytes; the vertices start at the next multiple of 16.
    const uint32_t verticesAt = 64;
    // Rounded up to a multiple of 16: the vertices end at 64 + 12 * 50,625 = 607,564, so the
    // triangles start at 607,568.
    const uint32_t trianglesAt = (verticesAt + 12 * vertexCount + 15) / 16 * 16;
    size = trianglesAt + 8 * size_t{triangleCount};
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up.
    block = static_cast<uint8_t*>(std::aligned_alloc(16, (size + 15) / 16 * 16));
    // Zeroes the gaps after the header and the vertices, which the copies below do not write.
    std::memset(block, 0, size);
    const uint32_t header[15] = {0, 0, vertexCount, verticesAt, triangleCount, trianglesAt, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(block, header, sizeof header);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      const float xyz[3] = {vertices[v].x, vertices[v].y, vertices[v].z};
      std::memcpy(block + verticesAt + 12 * v, xyz, 12);
    }
    for (uint32_t t = 0; t < triangleCount; ++t) {
      // A stored triangle is 8 bytes: three 16-bit indices and a zero word.
      const uint16_t stored[4] = {static_cast<uint16_t>(indices[3 * t]), static_cast<uint16_t>(indices[3 * t + 1]),
                                  static_cast<uint16_t>(indices[3 * t + 2]), 0};
      std::memcpy(block + trianglesAt + 8 * t, stored, 8);
    }
  }
  ~CdbBenchTerrain() { std::free(block); }
  int64_t Triangles() const { return static_cast<int64_t>(indices.size() / 3); }
};

const CdbBenchTerrain& CdbTerrain() {
  // Built on first use and kept until the program exits, so the block outlives any body whose
  // triangles are read from it in place.
  static const CdbBenchTerrain terrain;
  return terrain;
}

PhysicsKit::Collidable* CdbBuild(const CdbBenchTerrain& terrain) {
  PhysicsKit::CollisionDatabase database;
  // The checks run on each call, so BM_BuildCollision times them along with the build. A refused
  // database gives null.
  if (!PhysicsKit::ReadCollisionDatabase(terrain.block, terrain.size, &database, nullptr)) return nullptr;
  return PhysicsKit::BuildCollision(database, nullptr, nullptr, nullptr);
}

void BM_BuildCollision(benchmark::State& state) {
  const CdbBenchTerrain& terrain = CdbTerrain();
  PhysicsKit::CreatePhysicsWorld();
  for (auto _ : state) {
    PhysicsKit::Collidable* body = CdbBuild(terrain);
    if (body == nullptr) state.SkipWithError("the database was refused");
    // Removed inside the timed loop so that bodies do not pile up in the world; the figure covers
    // a build and a removal.
    PhysicsKit::RemoveBody(body);
  }
  PhysicsKit::ReleasePhysicsWorld();
  state.SetItemsProcessed(state.iterations() * terrain.Triangles());
}
BENCHMARK(BM_BuildCollision)->Unit(benchmark::kMillisecond);

void BM_AddTriangleMesh(benchmark::State& state) {
  const CdbBenchTerrain& terrain = CdbTerrain();
  PhysicsKit::CreatePhysicsWorld();
  for (auto _ : state) {
    PhysicsKit::Collidable* body = PhysicsKit::AddTriangleMesh(terrain.vertices, terrain.indices);
    if (body == nullptr) state.SkipWithError("the mesh was refused");
    // Removed here as well, which keeps the two build figures comparable.
    PhysicsKit::RemoveBody(body);
  }
  PhysicsKit::ReleasePhysicsWorld();
  state.SetItemsProcessed(state.iterations() * terrain.Triangles());
}
BENCHMARK(BM_AddTriangleMesh)->Unit(benchmark::kMillisecond);

// 10k downward rays over the terrain, on a body built by the database (0) or the kit (1).
void BM_DownwardRays(benchmark::State& state) {
  const CdbBenchTerrain& terrain = CdbTerrain();
  PhysicsKit::CreatePhysicsWorld();
  PhysicsKit::Collidable* body = state.range(0) == 0 ? CdbBuild(terrain)
                                                     : PhysicsKit::AddTriangleMesh(terrain.vertices, terrain.indices);
  if (body == nullptr) state.SkipWithError("no body");
  const float extent = kCdbBenchCells * kCdbBenchCell;
  int64_t hits = 0;
  for (auto _ : state) {
    for (int r = 0; r < kCdbBenchRays; ++r) {
      // The two steps differ, which scatters the rays over the 448 x 448 terrain, and fmod wraps
      // them back inside: ray 62 has x = 453.22 - 448 = 5.22 and y = 196.54. The positions depend
      // only on r, so both bodies get the same rays.
      const float x = std::fmod(static_cast<float>(r) * 7.31f, extent);
      const float y = std::fmod(static_cast<float>(r) * 3.17f, extent);
      PhysicsKit::AllHitsRayCollector::Hit hit{};
      // The terrain stays within 3 units of z = 0, so a ray from 50 down to -50 spans its full
      // height.
      hits += PhysicsKit::CastRayClosest({x, y, 50.0f}, {x, y, -50.0f}, 0, false, &hit) ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  PhysicsKit::ReleasePhysicsWorld();
  // Counts rays cast, whether they hit or not.
  state.SetItemsProcessed(state.iterations() * kCdbBenchRays);
}
BENCHMARK(BM_DownwardRays)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
