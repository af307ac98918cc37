// The navigation regions: the block's checks at load, the region queries, the BSP searches,
// closing and cost decay, the straight walk, and the occupant lists the rigs live in.

#include "ai/nav_regions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "anim/runtime_rigs/rig_grid.h"
#include "nav_test_block.h"

namespace {

class NavRegionsTest : public ::testing::Test {
 protected:
  void TearDown() override { NavRegions_Free(); }
  void Load(const NavTestBlock& b) {
    std::string why;
    ASSERT_TRUE(NavRegions_Load(b.section, &why)) << why;
  }
};

class Occupant final : public GridNode {
 public:
  explicit Occupant(float x, float y, float z = 0.0f) : p{x, y, z} {}
  uint32_t GetTypeId() const override { return 1; }
  void GetPosition(float* out3) const override {
    out3[0] = p[0];
    out3[1] = p[1];
    out3[2] = p[2];
  }
  float p[3];
};

TEST_F(NavRegionsTest, DamagedBlocksAreRefusedWhole) {
  struct DamageCase {
    const char* name;
    std::function<void(NavTestBlock&)> damage;
    const char* reason;
  };
  const DamageCase cases[] = {
      {"regions past the end", [](NavTestBlock& b) { b.section.counts[0] = 1000; }, "region records lie outside"},
      {"vertices past the end", [](NavTestBlock& b) { b.section.counts[1] = 100000; }, "vertex array lies outside"},
      {"BSP table past the end", [](NavTestBlock& b) { b.section.offsets[2] = static_cast<uint32_t>(b.bytes.size()) - 4; }, "BSP table lies outside"},
      {"index list outside", [](NavTestBlock& b) { b.Put<uint32_t>(b.RegionRecord(1) + 8, 0xFFFFFF00u); }, "region 1: its vertex list"},
      {"portals outside", [](NavTestBlock& b) { b.Put<uint32_t>(b.RegionRecord(0) + 12, static_cast<uint32_t>(b.bytes.size()) - 2); }, "region 0: its portals"},
      {"vertex index too high", [](NavTestBlock& b) {
         uint32_t at;
         std::memcpy(&at, b.bytes.data() + b.RegionRecord(2) + 8, 4);
         b.Put<uint16_t>(at + 2, 9);  // a 2 x 2 grid has 9 vertices
       }, "vertex index 9"},
      {"neighbour too high", [](NavTestBlock& b) {
         uint32_t at;
         std::memcpy(&at, b.bytes.data() + b.RegionRecord(0) + 12, 4);
         b.Put<uint16_t>(at, 0xC004);  // bits 14 and 15 are not read: region 4 of 4
       }, "names region 4"},
      {"portal edge too high", [](NavTestBlock& b) {
         uint32_t at;
         std::memcpy(&at, b.bytes.data() + b.RegionRecord(3) + 12, 4);
         b.bytes[at + 3] = 4;
       }, "portal edge is out of range"},
      {"BSP node outside", [](NavTestBlock& b) { b.Put<uint32_t>(b.bspNodesOffset + 16, 5000); }, "BSP node 5000 lies outside"},
      {"BSP child 0", [](NavTestBlock& b) { b.Put<int32_t>(b.bspNodesOffset + 20, 0); }, "names the root"},
      {"BSP cycle", [](NavTestBlock& b) {
         // The root's two children are nodes 1 and 2; node 2's front becomes node 1.
         b.Put<int32_t>(b.bspNodesOffset + 2 * 24 + 16, 1);
       }, "reached twice"},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    NavTestBlock b = NavBuildGrid(NavGrid(2, 2));
    Load(b);
    ASSERT_EQ(NavRegions_Count(), 4);
    c.damage(b);
    b.Refresh();
    std::string why;
    EXPECT_FALSE(NavRegions_Load(b.section, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // Nothing of it (nor of the set before) is published.
    EXPECT_EQ(NavRegions_Count(), 0);
    const float p[3] = {1.0f, 1.0f, 0.0f};
    EXPECT_EQ(NavRegions_Locate(p), -1);
  }
}

TEST_F(NavRegionsTest, NoDataAnswersNoneEverywhere) {
  NavRegionSection empty;
  std::string why;
  ASSERT_TRUE(NavRegions_Load(empty, &why));
  float p[3] = {1.0f, 1.0f, 0.0f}, out[3];
  const NavRegionRecord* r = nullptr;
  EXPECT_EQ(NavRegions_Count(), 0);
  EXPECT_EQ(NavRegions_Locate(p), -1);
  EXPECT_EQ(NavRegions_FindNearestRegion(p), nullptr);
  EXPECT_EQ(NavRegions_ProjectPoint(p, out, &r), -2);
  Occupant o(1.0f, 1.0f);
  EXPECT_FALSE(NavRegions_AttachOccupant(&o));
  NavRegions_DecayCosts(1.0f);
  NavRegions_CloseBox(p, p);
}

TEST_F(NavRegionsTest, ContainsPointVotesOnlyFromEdgesFarEnough) {
  Load(NavBuildGrid(NavGrid(1, 1)));  // the square 0..4
  const NavRegionRecord* r = NavRegions_Region(0);
  ASSERT_NE(r, nullptr);
  const float inf = std::numeric_limits<float>::infinity();
  struct {
    float x, y;
    bool inside;
  } cases[] = {{2.0f, 2.0f, true},   {4.0f, 2.0f, true},   {0.0f, 0.0f, true},   {4.049f, 2.0f, true},
               {4.051f, 2.0f, false}, {2.0f, -0.051f, false}, {-0.049f, 3.0f, true}, {inf, 2.0f, false}};
  for (const auto& c : cases) {
    const float p[3] = {c.x, c.y, 0.0f};
    EXPECT_EQ(NavRegion_ContainsPoint(r, p), c.inside) << c.x << "," << c.y;
  }
}

TEST_F(NavRegionsTest, ClosestPointCentroidAndBoxOverlap) {
  NavTestGrid g = NavGrid(1, 1);
  g.height_at = [](int32_t x, int32_t) { return x == 0 ? 0.0f : 2.0f; };
  Load(NavBuildGrid(g));
  const NavRegionRecord* r = NavRegions_Region(0);
  float c[3];
  NavRegion_Centroid(r, c);
  EXPECT_FLOAT_EQ(c[0], 2.0f);
  EXPECT_FLOAT_EQ(c[2], 1.0f);
  // Outside beyond the left edge (height 0) and beyond a corner.
  struct {
    float p[3];
    float q[3];
  } closest[] = {{{-3.0f, 2.0f, 0.0f}, {0.0f, 2.0f, 0.0f}}, {{6.0f, 6.0f, 2.0f}, {4.0f, 4.0f, 2.0f}}};
  for (const auto& k : closest) {
    float out[3] = {};
    const float d = NavRegion_ClosestPoint(r, k.p, out);
    EXPECT_FLOAT_EQ(out[0], k.q[0]);
    EXPECT_FLOAT_EQ(out[1], k.q[1]);
    EXPECT_FLOAT_EQ(out[2], k.q[2]);
    const float dx = k.p[0] - k.q[0], dy = k.p[1] - k.q[1], dz = k.p[2] - k.q[2];
    EXPECT_FLOAT_EQ(d, dx * dx + dy * dy + dz * dz);
  }
  struct {
    float mn[3], mx[3];
    bool overlaps;
  } boxes[] = {
      {{1, 1, 0}, {2, 2, 1}, true},         // inside: its corners lie in the region
      {{-1, -1, 0}, {5, 5, 1}, true},       // around: the vertices lie in the box
      {{-1, 1, 0}, {5, 1.5f, 1}, true},     // a band across: only the diagonals cross edges
      {{5, 5, 0}, {6, 6, 1}, false},        // beside
      {{1, 1, 4.01f}, {2, 2, 5}, false},    // more than 2.0 above the highest vertex
      {{1, 1, 3.99f}, {2, 2, 5}, true},     // within 2.0 of it
      {{1, 1, -5}, {2, 2, -2.01f}, false},  // more than 2.0 below the lowest
  };
  for (const auto& b : boxes) {
    EXPECT_EQ(NavRegion_OverlapsBox(r, b.mn, b.mx), b.overlaps) << b.mn[0] << "," << b.mn[1] << "," << b.mn[2];
  }
}

TEST_F(NavRegionsTest, LocateAndNearestRegion) {
  NavTestGrid g = NavGrid(3, 2);
  g.present = [](int32_t x, int32_t y) { return !(x == 2 && y == 1); };
  g.height_at = [](int32_t x, int32_t) { return static_cast<float>(x); };
  NavTestBlock b = NavBuildGrid(g);
  Load(b);
  ASSERT_EQ(NavRegions_Count(), 5);
  const float in[3] = {9.0f, 1.0f, 2.5f};  // at the region's mean height: nothing is nearer
  EXPECT_EQ(NavRegions_Locate(in), b.Region(2, 0));
  const float hole[3] = {9.0f, 6.0f, 0.0f};
  EXPECT_EQ(NavRegions_Locate(hole), -1) << "the absent cell's leaf names no region";
  // Inside: moved only vertically, to the mean height of the region's vertices.
  float p[3] = {5.0f, 1.0f, 7.0f};
  EXPECT_EQ(NavRegions_FindNearestRegion(p), NavRegions_Region(b.Region(1, 0)));
  EXPECT_FLOAT_EQ(p[0], 5.0f);
  EXPECT_FLOAT_EQ(p[1], 1.0f);
  EXPECT_FLOAT_EQ(p[2], 1.5f);
  // In the hole: onto the nearest boundary point (3D, heights included).
  float q[3] = {10.0f, 7.5f, 2.0f};
  const NavRegionRecord* r = NavRegions_FindNearestRegion(q);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->index, b.Region(1, 1));
  EXPECT_FLOAT_EQ(q[0], 8.0f);
  EXPECT_FLOAT_EQ(q[1], 7.5f);
  // A closed region is never the answer, even around the point.
  NavRegions_CloseRegion(b.Region(1, 0));
  float s[3] = {5.0f, 1.0f, 0.0f};
  r = NavRegions_FindNearestRegion(s);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->index, b.Region(0, 0)) << "the nearest open neighbour";
  EXPECT_FLOAT_EQ(s[0], 4.0f);
  // Non-finite points answer no region.
  float nan[3] = {std::nanf(""), 1.0f, 0.0f};
  EXPECT_EQ(NavRegions_FindNearestRegion(nan), nullptr);
  EXPECT_EQ(NavRegions_Locate(nan), -1);
  // Projection: inside 1 as is, outside 2 onto the boundary.
  NavRegions_OpenAll();
  float out[3];
  const NavRegionRecord* region = nullptr;
  EXPECT_EQ(NavRegions_ProjectPoint(in, out, &region), 1);
  EXPECT_FLOAT_EQ(out[0], 9.0f);
  const float off[3] = {-3.0f, 2.0f, 0.0f};
  EXPECT_EQ(NavRegions_ProjectPoint(off, out, &region), 2);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  // The spawners' placement: onto the nearest region, or no answer with the point untouched.
  RQ::Vector3 placed(99.0f, 99.0f, 99.0f);
  ASSERT_TRUE(NavRegions_PlaceOnNearestRegion(RQ::Vector3(-3.0f, 2.0f, 0.0f), &placed));
  EXPECT_FLOAT_EQ(placed.x, 0.0f);
  EXPECT_FLOAT_EQ(placed.y, 2.0f);
  NavRegions_Free();
  placed = RQ::Vector3(99.0f, 99.0f, 99.0f);
  EXPECT_FALSE(NavRegions_PlaceOnNearestRegion(RQ::Vector3(1.0f, 1.0f, 0.0f), &placed));
  EXPECT_FLOAT_EQ(placed.x, 99.0f);
}

TEST_F(NavRegionsTest, BoxesCloseTheRegionsTheyOverlapAndShapeKindsBeyondOneCloseNothing) {
  NavTestBlock b = NavBuildGrid(NavGrid(4, 1));
  Load(b);
  const float mn[3] = {5.0f, 1.0f, 0.0f}, mx[3] = {9.0f, 2.0f, 1.0f};
  NavRegions_CloseShapeBox(2, mn, mx);
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(NavRegions_IsOpen(NavRegions_Region(i)));
  NavRegions_CloseShapeBox(1, mn, mx);
  const bool expected[4] = {false, true, true, false};
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(!NavRegions_IsOpen(NavRegions_Region(b.Region(x, 0))), expected[x]) << x;
  NavRegions_OpenAll();
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(NavRegions_IsOpen(NavRegions_Region(i)));
}

TEST_F(NavRegionsTest, CostsDecayTowardsOne) {
  NavTestBlock b = NavBuildGrid(NavGrid(3, 1));
  const float file[3] = {0.5f, 3.0f, 1.005f};
  for (int32_t i = 0; i < 3; ++i) b.Put<float>(b.RegionRecord(i) + 16, file[i]);
  b.Refresh();
  Load(b);
  EXPECT_FLOAT_EQ(NavRegions_Cost(NavRegions_Region(0)), 0.5f);
  NavRegions_DecayCosts(1.0f);
  EXPECT_FLOAT_EQ(NavRegions_Cost(NavRegions_Region(0)), 1.0f);
  EXPECT_FLOAT_EQ(NavRegions_Cost(NavRegions_Region(2)), 1.0f) << "0.995 is raised to 1.0";
  EXPECT_NEAR(NavRegions_Cost(NavRegions_Region(1)), 2.99f, 1e-5f);
  int calls = 0;
  while (NavRegions_Cost(NavRegions_Region(1)) > 1.0f && calls < 1000) {
    NavRegions_DecayCosts(2.0f);
    ++calls;
  }
  EXPECT_EQ(calls, 100);  // 1.99 / 0.02, the last step clamped
  EXPECT_EQ(NavRegions_Cost(NavRegions_Region(1)), 1.0f);
}

TEST_F(NavRegionsTest, StraightWalks) {
  NavTestGrid g = NavGrid(4, 1);
  g.height_at = [](int32_t x, int32_t) { return x >= 3 ? 1.0f : 0.0f; };
  NavTestBlock b = NavBuildGrid(g);
  Load(b);
  auto R = [&](int32_t x) { return NavRegions_Region(b.Region(x, 0)); };
  const float from[3] = {1.0f, 1.0f, 0.0f};
  const float far[3] = {15.0f, 3.0f, 1.0f};
  EXPECT_TRUE(NavRegions_CanWalkStraight(from, R(0), far, R(3)));
  EXPECT_TRUE(NavRegions_CanWalkStraight(from, R(0), from, R(3))) << "a degenerate segment";
  // Ending exactly on the portal between regions 2 and 3: its mean height against the end's.
  const float onPortal[3] = {12.0f, 2.0f, 0.6f};
  const float onPortalHigh[3] = {12.0f, 2.0f, 0.4f};
  EXPECT_TRUE(NavRegions_CanWalkStraight(from, R(0), onPortal, nullptr));
  EXPECT_FALSE(NavRegions_CanWalkStraight(from, R(0), onPortalHigh, nullptr));
  // A closed region on the way.
  NavRegions_CloseRegion(b.Region(2, 0));
  EXPECT_FALSE(NavRegions_CanWalkStraight(from, R(0), far, R(3)));
  // A segment that leaves the regions through a wall.
  NavRegions_OpenAll();
  const float outside[3] = {6.0f, 9.0f, 0.0f};
  EXPECT_FALSE(NavRegions_CanWalkStraight(from, R(0), outside, R(1)));
}

TEST_F(NavRegionsTest, OccupantsLinkAtTheHeadOfTheNearestRegion) {
  NavTestBlock b = NavBuildGrid(NavGrid(2, 1));
  Load(b);
  Occupant a(1, 1), c(2, 2), d(3, 3);
  for (Occupant* o : {&a, &c, &d}) ASSERT_TRUE(NavRegions_AttachOccupant(o));
  const NavRegionRecord* r0 = NavRegions_Region(0);
  EXPECT_EQ(NavRegions_FirstOccupant(r0), &d);
  EXPECT_EQ(d.GetGridNext(), &c);
  EXPECT_EQ(c.GetGridPrev(), &d);
  EXPECT_EQ(a.GetGridNext(), nullptr);
  // The occupant's own position stays; it moves and relinks.
  Occupant off(-3, 1, 0);
  ASSERT_TRUE(NavRegions_AttachOccupant(&off));
  EXPECT_FLOAT_EQ(off.p[0], -3.0f);
  c.p[0] = 6.0f;
  ASSERT_TRUE(NavRegions_RelinkOccupant(&c));
  EXPECT_EQ(NavRegions_FirstOccupant(NavRegions_Region(1)), &c);
  EXPECT_EQ(d.GetGridNext(), &a);
  EXPECT_EQ(a.GetGridPrev(), &d);
  // The level's end takes every occupant off its region.
  NavRegions_Free();
  for (Occupant* o : {&a, &c, &d, &off}) EXPECT_FALSE(o->IsInGrid());
  // Without region heads, attaches are refused while queries still answer.
  NavRegions_FailNextHeadAllocation();
  Load(b);
  EXPECT_FALSE(NavRegions_AttachOccupant(&a));
  float p[3] = {1, 1, 0};
  EXPECT_NE(NavRegions_FindNearestRegion(p), nullptr);
  // A second load of the same section keeps what is loaded, occupants included.
  NavRegions_Free();
  Load(b);
  ASSERT_TRUE(NavRegions_AttachOccupant(&a));
  Load(b);
  EXPECT_EQ(NavRegions_FirstOccupant(NavRegions_Region(0)), &a);
  a.UnlinkFromGrid();
}

}  // namespace
