// The game's questions to the physics world: the nearest hit with owners ignored, the ground
// probe with its tie, and the surface records behind a hit triangle.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "physics/collision_queries.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/surface_table.h"

namespace {

using PhysicsKit::Collidable;
using PhysicsKit::Quat;

// Uses the game's own CreatePhysicsWorld, not the kit's, so queries run with the game's collision
// rules in force. The surface table is cleared after each test because the tests set it from local
// arrays and one of them expects to start without a table.
class CollisionQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { ::CreatePhysicsWorld(LevelWorldInfo()); }
  void TearDown() override {
    ReleasePhysicsWorld();
    SurfaceTable_Set(nullptr, 0);
  }
};

// Only the addresses of these two matter; they stand as owners and their values are never read.
int gQueryOwnerA = 0;
int gQueryOwnerB = 0;

// The fraction is the expected place along the ray, and 1.0, its far end, when nothing is hit.
struct QueryIgnoreCase {
  const char* name;
  const void* ignoreA;
  const void* ignoreB;
  bool hit;
  float fraction;
};

// Along +x from 0 to 40, layer-1 boxes under a layer-5 ray: one owned by A at 10, one owned
// by B at 20, later one without an owner at 30.
TEST_F(CollisionQueriesTest, TheNearestHitSkipsTheIgnoredOwnersOnly) {
  // The boxes have half extents of 0.5, so a ray from the origin meets their near faces at 9.5 and
  // 19.5 of its 40 units.
  Collidable* a = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {10, 0, 0}, Quat{}, 0.0f, 1);
  Collidable* b = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {20, 0, 0}, Quat{}, 0.0f, 1);
  a->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&gQueryOwnerA));
  b->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&gQueryOwnerB));
  const float from[3] = {0, 0, 0};
  const float to[3] = {40, 0, 0};
  // Ignoring an owner must uncover what lies behind it, not end the search: with A ignored the
  // answer moves from 9.5 / 40 = 0.2375 to 19.5 / 40 = 0.4875. The last row shows that the two
  // ignore arguments are interchangeable.
  const QueryIgnoreCase withoutOwnerless[] = {
      {"nothing ignored", nullptr, nullptr, true, 9.5f / 40},
      {"A ignored: B behind it", &gQueryOwnerA, nullptr, true, 19.5f / 40},
      {"B alone ignored", nullptr, &gQueryOwnerB, true, 9.5f / 40},
      {"both ignored", &gQueryOwnerA, &gQueryOwnerB, false, 1.0f},
      {"B given as A", &gQueryOwnerB, nullptr, true, 9.5f / 40},
  };
  for (const QueryIgnoreCase& c : withoutOwnerless) {
    SCOPED_TRACE(c.name);
    float fraction = -1.0f;
    EXPECT_EQ(PhysicsRayCast(from, to, c.ignoreA, &fraction, c.ignoreB, 5), c.hit);
    EXPECT_NEAR(fraction, c.fraction, 1e-4f);
    // The fraction pointer is optional; without it the answer must stay the same.
    EXPECT_EQ(PhysicsRayCast(from, to, c.ignoreA, nullptr, c.ignoreB, 5), c.hit);
  }
  // Added only now, since the row with both owners ignored needs nothing behind B. A body with no
  // owner matches neither ignored one, so it is hit at 29.5 / 40 = 0.7375.
  PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {30, 0, 0}, Quat{}, 0.0f, 1);
  float fraction = -1.0f;
  EXPECT_TRUE(PhysicsRayCast(from, to, &gQueryOwnerA, &fraction, &gQueryOwnerB, 5));
  EXPECT_NEAR(fraction, 29.5f / 40, 1e-4f);
  // The filter is on: record 4 takes none of these layer-1 boxes.
  EXPECT_FALSE(PhysicsRayCast(from, to, nullptr, &fraction, nullptr, 0x4004));
  // A miss here writes 1.0, unlike CastRayFraction below, which leaves the caller's value alone.
  // Callers of the two cannot treat the output alike.
  EXPECT_FLOAT_EQ(fraction, 1.0f);

  // The plain cast takes the nearest whoever owns it, and writes only on a hit.
  fraction = -1.0f;
  EXPECT_TRUE(CastRayFraction(from, to, &fraction, 5));
  EXPECT_NEAR(fraction, 9.5f / 40, 1e-4f);
  fraction = -1.0f;
  EXPECT_FALSE(CastRayFraction(from, to, &fraction, 0x4004));
  EXPECT_FLOAT_EQ(fraction, -1.0f);
}

struct QueryProbeCase {
  const char* name;
  bool ground;   // a slab whose top is 0.5 below the point
  bool ceiling;  // a slab whose underside is 0.5 above
  float groundDepth;
  bool hit;
  float z;  // the point afterwards
};

// The point lies at z 10 and the probe reaches 2 up and 2 down. The hit height replaces z only; x
// and y must come back unchanged, and so must z when nothing is in reach.
TEST_F(CollisionQueriesTest, ProbeGroundMovesOntoTheNearerHitAndTheUpwardOneOnATie) {
  const QueryProbeCase cases[] = {
      {"ground and ceiling at 0.5: the ceiling wins the tie", true, true, 0.5f, true, 10.5f},
      {"ground only", true, false, 0.5f, true, 9.5f},
      {"ceiling only", false, true, 0.5f, true, 10.5f},
      {"ground nearer than the ceiling", true, true, 0.25f, true, 9.75f},
      {"ground out of reach", true, false, 2.5f, false, 10.0f},
      {"nothing at all", false, false, 0.5f, false, 10.0f},
  };
  for (const QueryProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Collidable*> made;
    if (c.ground) {
      // The slab is 2 thick, so its centre lies 1 below its top: a depth of 0.5 puts the centre at
      // 8.5 and the top at 9.5.
      made.push_back(
          PhysicsKit::AddBox({5, 5, 1}, {0, 0, 10.0f - c.groundDepth - 1}, Quat{}, 0.0f, 1));
    }
    // Centred at 11.5 with half height 1, the underside is at 10.5, as far above the point as the
    // default ground is below it.
    if (c.ceiling) made.push_back(PhysicsKit::AddBox({5, 5, 1}, {0, 0, 11.5f}, Quat{}, 0.0f, 1));
    float point[3] = {1.0f, 2.0f, 10.0f};
    // Layer 19 collides with layer 1, the layer of both slabs, so the filter lets the probe see
    // them.
    EXPECT_EQ(ProbeGround(point, 2.0f, 19), c.hit);
    EXPECT_FLOAT_EQ(point[0], 1.0f);
    EXPECT_FLOAT_EQ(point[1], 2.0f);
    EXPECT_NEAR(point[2], c.z, 1e-4f);
    // Slabs left standing would be found by the next row, whose expected height assumes its own
    // only.
    for (Collidable* body : made) PhysicsKit::RemoveBody(body);
  }
}

// The record is zeroed first, so fields not passed in have a known value when the bytes are
// compared.
SurfaceTableRecord QuerySurface(uint8_t flags, uint16_t material, uint32_t value,
                                uint32_t hash) {
  SurfaceTableRecord record{};
  record.flags = flags;
  record.materialId = material;
  record.value = value;
  record.nameHash = hash;
  return record;
}

TEST_F(CollisionQueriesTest, SurfaceAccessorsReadTheStoredLayoutAndCheckTheIndex) {
  const SurfaceTableRecord records[] = {QuerySurface(0x80, 7, 11, 0xAAAA0001u),
                                        QuerySurface(0x01, 42, 12, 0xAAAA0002u),
                                        QuerySurface(0x0E, 3, 13, 0xAAAA0003u)};
  // The stored layout: flags at byte 4, the material at byte 6, then words 2 and 3.
  unsigned char bytes[16];
  // Copies the middle record out as bytes, to pin the field offsets themselves and not just the
  // accessors. The values are read low byte first, so byte 15 is the top of the hash 0xAAAA0002.
  std::memcpy(bytes, &records[1], sizeof bytes);
  EXPECT_EQ(bytes[4], 0x01);
  EXPECT_EQ(bytes[6] | (bytes[7] << 8), 42);
  EXPECT_EQ(bytes[8], 12);
  EXPECT_EQ(bytes[15], 0xAA);

  // What the accessors should return for one index; a record past the count reads as zeros and
  // false flags.
  struct Probe {
    uint32_t index;
    uint32_t word2, hash;
    uint16_t material;
    bool flag07, flag1, flag2, flag3;
  };
  // 0x80 is bit 7 and 0x01 is bit 0, and either one satisfies the combined test. 0x0E sets bits 1,
  // 2 and 3 and neither of those.
  const Probe withTable[] = {
      {0, 11, 0xAAAA0001u, 7, true, false, false, false},
      {1, 12, 0xAAAA0002u, 42, true, false, false, false},
      {2, 13, 0xAAAA0003u, 3, false, true, true, true},
      {3, 0, 0, 0, false, false, false, false},           // past the count
      {0xFFFFu, 0, 0, 0, false, false, false, false},
  };
  const Probe none = {0, 0, 0, 0, false, false, false, false};
  // The index is passed apart from the expected values, so that the empty expectation can be tried
  // at any index.
  auto check = [](const Probe& p, uint32_t index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(SurfaceTable_GetWord2(index), p.word2);
    EXPECT_EQ(SurfaceTable_GetNameHash(index), p.hash);
    EXPECT_EQ(SurfaceTable_GetShort3(index), p.material);
    EXPECT_EQ(SurfaceTable_TestFlag0Or7(index), p.flag07);
    EXPECT_EQ(SurfaceTable_TestFlag1(index), p.flag1);
    EXPECT_EQ(SurfaceTable_TestFlag2(index), p.flag2);
    EXPECT_EQ(SurfaceTable_TestFlag3(index), p.flag3);
  };
  check(none, 0);  // no table yet
  SurfaceTable_Set(records, 3);
  EXPECT_EQ(SurfaceTable_Count(), 3u);
  for (const Probe& p : withTable) check(p, p.index);
  // The pointer is still valid here, so it is the count alone that clears the table. Index 1,
  // which had a record a moment ago, must then read as empty.
  SurfaceTable_Set(records, 0);  // a count of 0 clears
  EXPECT_EQ(SurfaceTable_Count(), 0u);
  check(none, 1);
}

// The lookup has two steps: the triangle's key picks a record in the body's map, and the surface
// index in it picks the table record holding the material. Map and table are supplied one after
// the other, to show that either one missing gives 0.
TEST_F(CollisionQueriesTest, TheMaterialOfAHitTriangleGoesThroughTheMapAndTheTable) {
  const std::vector<PhysicsKit::Vec3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Two triangles of the unit square, split along the line from (1, 0) to (0, 1), with keys 0 and
  // 1.
  Collidable* mesh = PhysicsKit::AddTriangleMesh(vertices, {0, 1, 2, 1, 3, 2}, 1);
  ASSERT_NE(mesh, nullptr);
  // Triangle 0 names surface 2, triangle 1 surface 5 (past the table's 3 records).
  PhysicsKit::SurfaceRecord map[2] = {};
  const uint16_t surfaces[2] = {2, 5};
  for (int i = 0; i < 2; ++i) {
    // The surface index is the fourth 16-bit word of a map record, at byte 6. The copy goes
    // through bytes because the record is declared as 32-bit words.
    std::memcpy(reinterpret_cast<unsigned char*>(&map[i]) + 6, &surfaces[i], 2);
  }
  const SurfaceTableRecord records[] = {QuerySurface(0, 1, 0, 0), QuerySurface(0, 2, 0, 0),
                                        QuerySurface(0, 35, 0, 0)};
  EXPECT_FALSE(PhysicsObject_HasProperty(mesh, PhysicsKit::kPropertySurfaceMap));
  EXPECT_EQ(SurfaceMaterialOfHit(mesh, 0), 0u);  // no map
  // The count of 2 goes in with the pointer and bounds the keys: key 2 below must give 0 and not
  // read past the array.
  mesh->SetProperty(PhysicsKit::kPropertySurfaceMap, reinterpret_cast<uintptr_t>(map), 2);
  EXPECT_TRUE(PhysicsObject_HasProperty(mesh, PhysicsKit::kPropertySurfaceMap));
  EXPECT_FALSE(PhysicsObject_HasProperty(mesh, PhysicsKit::kPropertyPushable));
  EXPECT_FALSE(PhysicsObject_HasProperty(nullptr, PhysicsKit::kPropertySurfaceMap));
  EXPECT_EQ(SurfaceMaterialOfHit(mesh, 0), 0u);  // no table
  SurfaceTable_Set(records, 3);

  // A ray down onto triangle 0 finds its key, and the key its material.
  PhysicsKit::AllHitsRayCollector hits;
  // At (0.2, 0.2) the ray is on the side of the split where x + y is below 1, which is triangle 0.
  // That names surface 2, whose record holds material 35.
  PhysicsKit::CastRay({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, 5, hits);
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(SurfaceMaterialOfHit(hits[0].collidable, hits[0].shapeKey), 35u);
  EXPECT_EQ(SurfaceMaterialOfHit(mesh, 1), 0u);  // surface 5 is past the table
  EXPECT_EQ(SurfaceMaterialOfHit(mesh, 2), 0u);  // key past the map
  EXPECT_EQ(SurfaceMaterialOfHit(mesh, PhysicsKit::kNoShapeKey), 0u);
  EXPECT_EQ(SurfaceMaterialOfHit(nullptr, 0), 0u);
}

// Runs without the fixture, since it needs there to be no world at all; the assertion catches one
// left over from an earlier test.
TEST(CollisionQueriesWithoutWorld, NothingIsHitAndTheProbeLeavesThePoint) {
  ASSERT_FALSE(PhysicsKit::HasPhysicsWorld());
  const float from[3] = {0, 0, 0};
  const float to[3] = {0, 0, -10};
  float fraction = -1.0f;
  EXPECT_FALSE(PhysicsRayCast(from, to, nullptr, &fraction, nullptr, 0));
  // Having no world counts as a miss, so the fraction is still written and callers need not check
  // for a world first.
  EXPECT_FLOAT_EQ(fraction, 1.0f);
  EXPECT_FALSE(CastRayFraction(from, to, &fraction, 0));
  float point[3] = {1, 2, 3};
  EXPECT_FALSE(ProbeGround(point, 2.0f, 19));
  EXPECT_FLOAT_EQ(point[2], 3.0f);
}

}  // namespace
