// Compartment collision databases written by the data-set generator: the checks that refuse
// damaged blocks, the fixed mesh body built from a good one (its properties, surfaces, box and
// what rays hit), and the vectors the ray oracle of tests/oracles checks with numpy.

#include "physics_kit/collision_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "physics_kit/physics_kit.h"
#include "support/oracle_vector_file.h"

namespace {

using PhysicsKit::CollisionDatabase;
using PhysicsKit::Vec3;

// A generated block at a 16-byte boundary, as the streamer places it.
struct CdbBlock {
  // The block comes from std::aligned_alloc, so it has to go back through std::free; the default
  // deleter would call delete on it.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
  size_t size = 0;

  explicit CdbBlock(const std::vector<uint8_t>& data) : size(data.size()) {
    // aligned_alloc wants a size that is a multiple of the alignment. The rounding gives 48 for 40
    // bytes, 48 for 32 and 16 for none, so even an empty block has storage, while size keeps the
    // exact count the reader is told.
    bytes.reset(static_cast<uint8_t*>(std::aligned_alloc(16, (data.size() + 16) / 16 * 16)));
    if (!data.empty()) std::memcpy(bytes.get(), data.data(), data.size());
  }
};

// A 4 x 4 m ground at z 0 (surface word 1), a 4 x 2 m wall at y 4 (surface word 2).
const char* kCdbGroundAndWall = R"({"grids": [
    {"origin": [0, 0, 0], "cells": [4, 4], "cell": 1, "surface": 1},
    {"origin": [0, 4, 0], "cells": [4, 2], "cell": 1, "surface": 2, "wall": true}],
  "surfaces": [{"flags": 1, "material": 7, "value": 11, "name": "Concrete"},
               {"flags": 8, "material": 9, "value": 12, "name": "Snow"},
               {"flags": 0, "material": 3, "value": 13, "name": "MetalHeavy"}],
  "code": {"size": 40, "seed": 3}, "code_info": [1, 2, 3, 0.5]})";

// Only tests that build a body need a world. The damage checks further down run the reader alone
// and use plain TEST.
class CollisionDatabaseBuild : public ::testing::Test {
 protected:
  void SetUp() override { PhysicsKit::CreatePhysicsWorld(); }
  void TearDown() override { PhysicsKit::ReleasePhysicsWorld(); }
};

// Follows one good block all the way: read, build, inspect the body, cast rays at it, remove it.
// The block stays in scope throughout, because the body's surface map points into it.
TEST_F(CollisionDatabaseBuild, AGroundAndAWallBecomeOneFixedBodyWithItsSurfacesAndBox) {
  CdbBlock block(datagen::GenerateBlock("cdb", kCdbGroundAndWall));
  CollisionDatabase database;
  std::string error;
  ASSERT_TRUE(PhysicsKit::ReadCollisionDatabase(block.bytes.get(), block.size, &database, &error)) << error;
  // A grid of 4 x 4 cells has 5 x 5 vertices and two triangles per cell, 25 and 32. The 4 x 2 wall
  // adds 5 x 3 = 15 vertices and 16 triangles.
  EXPECT_EQ(database.vertexCount, 25 + 15);
  EXPECT_EQ(database.triangleCount, 32 + 16);
  ASSERT_EQ(database.surfaceCount, 3);
  EXPECT_EQ(database.surfaces[1].materialId, 9);
  EXPECT_EQ(database.surfaces[2].value, 13u);
  EXPECT_EQ(database.codeSize, 40u);
  EXPECT_EQ(database.codeInfo[3], 0.5f);
  ASSERT_NE(database.surfaceIndices, nullptr);
  // Triangle 47 is the last of the 48 and belongs to the wall, the second grid, so it carries
  // surface word 2.
  EXPECT_EQ(database.surfaceIndices[47], 2u);

  int owner = 0;
  // The starting values lie well outside the expected box, so bounds that were merely widened, or
  // not written at all, would fail the comparison below.
  Vec3 min{-9, -9, -9}, max{9, 9, 9};
  PhysicsKit::Collidable* body = PhysicsKit::BuildCollision(database, &owner, &min, &max);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(PhysicsKit::BodyCount(), 1u);
  EXPECT_EQ(body->Owner(), &owner);
  EXPECT_EQ(body->filterWord, 1u);
  const PhysicsKit::Property* map = body->FindProperty(PhysicsKit::kPropertySurfaceMap);
  ASSERT_NE(map, nullptr);
  // The map is the address of the database's own triangle array, not a copy. The block must
  // therefore outlive the body.
  EXPECT_EQ(map->value, reinterpret_cast<uintptr_t>(database.triangles));
  EXPECT_EQ(map->count, 48);
  PhysicsKit::BodyInfo info;
  ASSERT_TRUE(PhysicsKit::GetBodyInfo(body, &info));
  EXPECT_EQ(info.mass, 0.0f);
  EXPECT_EQ(info.friction, 0.9f);

  // The box of the mesh grown by the margin.
  const float low[3] = {0, 0, 0}, high[3] = {4, 4, 2};
  // Copied into arrays so that one loop can compare all three axes and name the failing one by its
  // index.
  const float gotLow[3] = {min.x, min.y, min.z}, gotHigh[3] = {max.x, max.y, max.z};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(gotLow[i], low[i] - 0.01f, 1e-4f) << i;
    EXPECT_NEAR(gotHigh[i], high[i] + 0.01f, 1e-4f) << i;
  }

  // A downward ray finds the ground; its triangle's fourth word is the ground's surface.
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  // The ray drops from z 10 to z -10 and meets the ground at z 0, half way along. Its x and y keep
  // it clear of the wall at y 4.
  ASSERT_TRUE(PhysicsKit::CastRayClosest({1.3f, 2.6f, 10}, {1.3f, 2.6f, -10}, 0, false, &hit));
  EXPECT_NEAR(hit.fraction, 0.5f, 1e-4f);
  // Shape keys follow the triangle order of the block: 0 to 31 are the ground, 32 to 47 the wall.
  ASSERT_LT(hit.shapeKey, 32u);
  const PhysicsKit::SurfaceRecord* surface = body->SurfaceFor(hit.shapeKey);
  ASSERT_NE(surface, nullptr);
  // A triangle is four 16-bit words seen here as two 32-bit ones, so the upper half of the second
  // is the fourth word, the surface.
  EXPECT_EQ(surface->words[1] >> 16, 1u);
  // Sideways into the wall.
  ASSERT_TRUE(PhysicsKit::CastRayClosest({2.5f, 0.5f, 1.5f}, {2.5f, 8.5f, 1.5f}, 0, false, &hit));
  // From y 0.5 the wall at y 4 is 3.5 away on a ray 8 long: 3.5 / 8 = 0.4375.
  EXPECT_NEAR(hit.fraction, 0.4375f, 1e-4f);
  EXPECT_EQ(body->SurfaceFor(hit.shapeKey)->words[1] >> 16, 2u);

  PhysicsKit::RemoveBody(body);
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
}

// Reading succeeds in all three rows, since an empty database is valid. They differ in what the
// build does: the first two give no body, while the third has a mesh and gets one although its
// triangle names a surface that has no record.
TEST_F(CollisionDatabaseBuild, WithoutVerticesOrTrianglesThereIsNoBodyAndNoSurfaceData) {
  struct CdbEmptyCase {
    const char* what;
    const char* description;
  };
  const CdbEmptyCase cases[] = {
      {"nothing at all", "{}"},
      {"vertices only", R"({"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]]})"},
      {"no surface records", R"({"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "triangles": [[0, 1, 2, 5]]})"},
  };
  for (const CdbEmptyCase& c : cases) {
    CdbBlock block(datagen::GenerateBlock("cdb", c.description));
    CollisionDatabase database;
    std::string error;
    ASSERT_TRUE(PhysicsKit::ReadCollisionDatabase(block.bytes.get(), block.size, &database, &error))
        << c.what << ": " << error;
    EXPECT_EQ(database.surfaceCount, 0) << c.what;
    EXPECT_EQ(database.surfaceIndices, nullptr) << c.what;
    // Recognisable values that no row would produce, to show whether a build that returns null has
    // touched the bounds.
    Vec3 min{7, 7, 7}, max{8, 8, 8};
    PhysicsKit::Collidable* body = PhysicsKit::BuildCollision(database, nullptr, &min, &max);
    if (database.HasMesh()) {
      ASSERT_NE(body, nullptr) << c.what;
      PhysicsKit::RemoveBody(body);
    } else {
      EXPECT_EQ(body, nullptr) << c.what;
      EXPECT_EQ(min.x, 7.0f) << c.what << ": the bounds stay as they were";
      EXPECT_EQ(max.z, 8.0f) << c.what;
    }
  }
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
}

// Each row starts from a sound description and spoils one thing, mostly by overriding a header
// field after the data is laid out. The expected reason is a fragment of the message, so a block
// refused by some other check still fails the test.
TEST(CollisionDatabaseChecks, DamagedDatabasesAreRefusedWithAReason) {
  struct CdbDamageCase {
    const char* what;
    std::string description;
    const char* reason;
  };
  // Holds the members without the enclosing braces, so that each row can append its own damage
  // before closing the object.
  const std::string tri = R"("vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "triangles": [[0, 1, 2, 0]])";
  // The large offsets, 4294967280 and 4294967295, lie 16 and 1 below 2^32: an end computed in 32
  // bits would wrap to a small number and seem to fit. For the index row, three vertices allow 0
  // to 2, so 3 is the first bad one.
  const CdbDamageCase cases[] = {
      {"a cut header", "{\"" + tri.substr(1) + ", \"truncate\": 40}", "does not hold the header"},
      {"a negative vertex count", "{" + tri + ", \"header\": {\"vertex_count\": -1}}", "negative"},
      {"a negative triangle count", "{" + tri + ", \"header\": {\"triangle_count\": -5}}", "negative"},
      {"a negative surface count", "{" + tri + ", \"header\": {\"surface_count\": -1}}", "negative"},
      {"vertices past the end", "{" + tri + ", \"header\": {\"vertex_count\": 100000}}", "vertices pass"},
      {"vertices far past 32 bits", "{" + tri + ", \"header\": {\"vertex_count\": 2147483647}}", "vertices pass"},
      {"triangles past the end", "{" + tri + ", \"header\": {\"triangles_at\": 4294967280}}", "triangles pass"},
      {"counted triangles without an array", "{" + tri + ", \"header\": {\"triangles_at\": 0}}", "absent"},
      {"an index at the vertex count", R"({"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "triangles": [[0, 1, 3, 0]]})",
       "names vertex 3 of 3"},
      {"surface records past the end", "{" + tri + ", \"surfaces\": [{}], \"header\": {\"surface_count\": 9999}}",
       "surface records pass"},
      {"surface indices past the end", "{" + tri + ", \"surfaces\": [{}], \"header\": {\"surface_indices_at\": 4294967295}}",
       "surface indices pass"},
      {"code past the end", "{" + tri + ", \"code\": {\"size\": 8}, \"header\": {\"code_size\": 4096}}", "code bytes pass"},
      {"misaligned vertices", "{" + tri + ", \"header\": {\"vertices_at\": 62}}", "misaligned"},
      {"a vertex that is not a number", R"({"vertices": [[0, 0, 0], [1, 0, 0], [0, NaN, 0]], "triangles": [[0, 1, 2, 0]]})",
       "not finite"},
  };
  for (const CdbDamageCase& c : cases) {
    CdbBlock block(datagen::GenerateBlock("cdb", c.description));
    CollisionDatabase database;
    // A leftover count from an earlier use. The reader must reset it on refusal, or a caller that
    // went on to build would trust 77 vertices.
    database.vertexCount = 77;
    std::string error;
    EXPECT_FALSE(PhysicsKit::ReadCollisionDatabase(block.bytes.get(), block.size, &database, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(database.vertexCount, 0) << c.what << ": a refused block leaves nothing to build";
  }
}

// A bumpy 8 x 8 terrain with a raised slab over part of it: rays must find the nearest face.
std::string CdbOracleDescription() {
  std::string vertices, triangles;
  // Cells per side; the vertex rows have one more, so the loops below run to n inclusive for
  // vertices and stop short of it for triangles.
  const int n = 8;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      // The remainder makes neighbouring vertices jump in steps of 0.3 and the second term tilts
      // the terrain along y. For i 2, j 1 it is 17 % 5 = 2, so z = 0.6 - 0.1 = 0.5. Heights stay
      // between -0.8 and 1.2.
      const float z = static_cast<float>((i * 7 + j * 3) % 5) * 0.3f - static_cast<float>(j) * 0.1f;
      vertices += (vertices.empty() ? "" : ", ") + std::string("[") + std::to_string(i * 1.5) + ", " +
                  std::to_string(j * 1.25) + ", " + std::to_string(z) + "]";
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // The corners of one cell, with 9 vertices to a row: for i 0, j 1 they are 9, 10, 18 and 19.
      // The cell is split along a to d, and both halves wind counter-clockwise seen from above.
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      // The first half takes surface 0, 1 or 2 by column and the second takes 3, so a wrong choice
      // between the halves of a cell shows in the surface too.
      triangles += (triangles.empty() ? "" : ", ") + std::string("[") + std::to_string(a) + ", " +
                   std::to_string(b) + ", " + std::to_string(d) + ", " + std::to_string(i % 3) + "], [" +
                   std::to_string(a) + ", " + std::to_string(d) + ", " + std::to_string(c) + ", 3]";
    }
  }
  // The slab's three vertices follow the 81 of the terrain, so this is the index of the first.
  const int s = (n + 1) * (n + 1);
  // The slab lies between z 4.0 and 5.2, wholly above the terrain's highest 1.2, so a ray over it
  // must report the slab and not the face beneath.
  vertices += ", [2.2, 2.1, 4.5], [7.9, 2.6, 4.0], [3.1, 8.3, 5.2]";
  triangles += ", [" + std::to_string(s) + ", " + std::to_string(s + 1) + ", " + std::to_string(s + 2) + ", 4]";
  return "{\"vertices\": [" + vertices + "], \"triangles\": [" + triangles +
         "], \"surfaces\": [{}, {}, {}, {}, {}]}";
}

TEST(OracleVectors, CompartmentCollisionDownwardRays) {
  VectorFile out("collision_database_rays.txt");
  OPEN_OR_SKIP(out);
  const std::string description = CdbOracleDescription();
  CdbBlock block(datagen::GenerateBlock("cdb", description));
  CollisionDatabase database;
  std::string error;
  ASSERT_TRUE(PhysicsKit::ReadCollisionDatabase(block.bytes.get(), block.size, &database, &error)) << error;
  PhysicsKit::CreatePhysicsWorld();
  Vec3 min, max;
  PhysicsKit::Collidable* body = PhysicsKit::BuildCollision(database, nullptr, &min, &max);
  ASSERT_NE(body, nullptr);
  // The description goes out with the results, so that the checking side can rebuild the same mesh
  // from the same text.
  out.Word("description").Word(description.c_str()).End();
  out.Word("bounds").Floats({min.x, max.x, min.y, max.y, min.z, max.z}).End();
  // The 29 x 23 rays run from -0.6 to about 12.38 in x and from -0.4 to about 10.45 in y. The
  // terrain covers 0 to 12 and 0 to 10, so the outermost rays miss and misses are recorded as
  // well.
  for (int j = 0; j < 23; ++j) {
    for (int i = 0; i < 29; ++i) {
      const float x = -0.6f + static_cast<float>(i) * 0.4637f;
      const float y = -0.4f + static_cast<float>(j) * 0.4931f;
      PhysicsKit::AllHitsRayCollector::Hit hit{};
      const bool found = PhysicsKit::CastRayClosest({x, y, 20}, {x, y, -20}, 0, false, &hit);
      // On a miss the fraction is written as 0, which is not a hit at the start of the ray; the
      // found flag before it tells the two apart.
      out.Word("ray").Floats({x, y, 20.0f, -20.0f}).Int(found ? 1 : 0)
          .Floats({found ? hit.fraction : 0.0f}).Int(found ? hit.shapeKey : -1).End();
    }
  }
  PhysicsKit::ReleasePhysicsWorld();
}

}  // namespace
