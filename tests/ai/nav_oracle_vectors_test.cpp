// Writes the navigation blocks, the queries asked of them and our answers for the independent
// Python models of tests/oracles (test_nav_oracle.py), which decode the blocks' bytes
// themselves. Run with AGFX_ORACLE_DIR set; without it these tests are skipped.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "engine/random.h"
#include "nav_test_block.h"
#include "support/oracle_vector_file.h"
#include "system/memory_manager.h"

namespace {

std::string NavVectorBytes(const NavTestBlock& b) {
  return std::string(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
}

// The block line: its bytes and the section's three {offset, count} pairs.
void WriteNavBlock(VectorFile& out, const NavTestBlock& b) {
  out.Word("block").Bytes(NavVectorBytes(b));
  for (int k = 0; k < 3; ++k) out.Int(b.section.offsets[k]).Int(b.section.counts[k]);
  out.End();
}

bool LoadNavVectors(const NavTestBlock& b) {
  std::string why;
  const bool ok = NavRegions_Load(b.section, &why);
  EXPECT_TRUE(ok) << why;
  return ok;
}

// The closed regions, "1,5,40", or "-" for none.
std::string NavClosedList() {
  std::string list;
  for (int32_t i = 0; i < NavRegions_Count(); ++i) {
    if (NavRegions_IsOpen(NavRegions_Region(i))) continue;
    list += (list.empty() ? "" : ",") + std::to_string(i);
  }
  return list.empty() ? "-" : list;
}

// The region queries of one block at random points and boxes, with some regions closed for
// the nearest-region, projection and straight-walk questions.
void WriteNavQueries(VectorFile& out, const NavTestBlock& b, std::mt19937& rng, float lo, float hi) {
  WriteNavBlock(out, b);
  std::uniform_real_distribution<float> coord(lo, hi), height(-3.0f, 5.0f), extent(0.1f, 6.0f);
  const int32_t n = NavRegions_Count();
  for (int32_t r = 0; r < n; ++r) {
    const NavRegionRecord* region = NavRegions_Region(r);
    float c[3];
    NavRegion_Centroid(region, c);
    out.Word("centroid").Int(r).Floats(c, 3).End();
    // Each edge's middle, and 0.049 and 0.051 off its line on both sides.
    for (uint32_t e = 0; e < region->VertexCount(); ++e) {
      float a[3], z[3];
      NavRegion_Vertex(region, e, a);
      NavRegion_Vertex(region, (e + 1) % region->VertexCount(), z);
      const float ex = z[0] - a[0], ey = z[1] - a[1], len = std::hypot(ex, ey);
      if (len == 0.0f) continue;
      for (float off : {0.0f, 0.049f, -0.049f, 0.051f, -0.051f}) {
        const float p[3] = {0.5f * (a[0] + z[0]) - off * ey / len, 0.5f * (a[1] + z[1]) + off * ex / len, 0.0f};
        out.Word("contains").Int(r).Floats(p, 3).Floats({off}).Int(NavRegion_ContainsPoint(region, p) ? 1 : 0).End();
      }
    }
    for (int i = 0; i < 40; ++i) {
      const float p[3] = {coord(rng), coord(rng), height(rng)};
      out.Word("contains").Int(r).Floats(p, 3).Floats({9.0f}).Int(NavRegion_ContainsPoint(region, p) ? 1 : 0).End();
      float q[3] = {0.0f, 0.0f, 0.0f};
      const float d = NavRegion_ClosestPoint(region, p, q);
      out.Word("closest").Int(r).Floats(p, 3).Floats({d}).Floats(q, 3).End();
      const float mn[3] = {p[0], p[1], p[2]};
      const float mx[3] = {p[0] + extent(rng), p[1] + extent(rng), p[2] + extent(rng)};
      out.Word("overlaps").Int(r).Floats(mn, 3).Floats(mx, 3).Int(NavRegion_OverlapsBox(region, mn, mx) ? 1 : 0).End();
    }
  }
  for (int round = 0; round < 3; ++round) {
    NavRegions_OpenAll();
    for (int32_t r = 0; r < n; ++r) {
      if (round > 0 && rng() % 4 == 0) NavRegions_CloseRegion(r);
    }
    const std::string closed = NavClosedList();
    for (int i = 0; i < 150; ++i) {
      const float p[3] = {coord(rng), coord(rng), height(rng)};
      out.Word("locate").Floats(p, 3).Int(NavRegions_Locate(p)).End();
      float q[3] = {p[0], p[1], p[2]};
      const NavRegionRecord* r = NavRegions_FindNearestRegion(q);
      out.Word("nearest").Word(closed.c_str()).Floats(p, 3).Int(r != nullptr ? r->index : -1).Floats(q, 3).End();
      float o[3] = {0.0f, 0.0f, 0.0f};
      const NavRegionRecord* pr = nullptr;
      const int32_t result = NavRegions_ProjectPoint(p, o, &pr);
      out.Word("project").Word(closed.c_str()).Floats(p, 3).Int(result).Int(pr != nullptr ? pr->index : -1).Floats(o, 3).End();
      // A walk between two points placed on their regions, ending at heights near a portal's.
      float s[3] = {coord(rng), coord(rng), 0.0f}, t[3] = {coord(rng), coord(rng), 0.0f};
      const NavRegionRecord* from = NavRegions_FindNearestRegion(s);
      const NavRegionRecord* to = NavRegions_FindNearestRegion(t);
      if (from == nullptr || to == nullptr) continue;
      t[2] += height(rng) * 0.2f;
      out.Word("walk").Word(closed.c_str()).Floats(s, 3).Int(from->index).Floats(t, 3).Int(to->index)
          .Int(NavRegions_CanWalkStraight(s, from, t, to) ? 1 : 0).End();
    }
    // Walks that end on a portal's middle, at heights either side of 0.5 from it.
    for (int32_t r = 0; r < n; ++r) {
      const NavRegionRecord* region = NavRegions_Region(r);
      if (!NavRegions_IsOpen(region)) continue;
      float c[3];
      NavRegion_Centroid(region, c);
      for (uint32_t k = 0; k < region->portalCount; ++k) {
        float a[3], z[3];
        NavRegion_PortalEndpoints(region, k, a, z);
        for (float dz : {0.45f, 0.55f, -0.45f, -0.55f}) {
          const float t[3] = {0.5f * (a[0] + z[0]), 0.5f * (a[1] + z[1]), 0.5f * (a[2] + z[2]) + dz};
          const NavRegionRecord* far = NavRegion_PortalNeighbour(region, k);
          const NavRegionRecord* target = far != nullptr && far->portalCount > 0 ? NavRegion_PortalNeighbour(far, 0) : far;
          if (target == nullptr || target == region) continue;
          out.Word("walk").Word(closed.c_str()).Floats(c, 3).Int(r).Floats(t, 3).Int(target->index)
              .Int(NavRegions_CanWalkStraight(c, region, t, target) ? 1 : 0).End();
        }
      }
    }
  }
  NavRegions_Free();
}

TEST(OracleVectorsNav, NavRegionQueries) {
  VectorFile out("nav_queries.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(0x5EED105u);
  // Irregular quads: the grid's inner vertices moved, heights rising across, a cell left out.
  NavTestGrid shapes = NavGrid(4, 3);
  shapes.move_vertex = [&rng](int32_t x, int32_t y, float* xy) {
    if (x == 0 || y == 0 || x == 4 || y == 3) return;
    std::uniform_real_distribution<float> shift(-0.6f, 0.6f);  // the quads stay convex
    xy[0] += shift(rng);
    xy[1] += shift(rng);
  };
  shapes.height_at = [](int32_t x, int32_t y) { return 0.6f * static_cast<float>(x) - 0.4f * static_cast<float>(y); };
  shapes.present = [](int32_t x, int32_t y) { return !(x == 2 && y == 1); };
  shapes.joined = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return !(x0 + x1 == 1 && y0 == 0 && y1 == 0); };
  NavTestBlock a = NavBuildGrid(shapes);
  ASSERT_TRUE(LoadNavVectors(a));
  WriteNavQueries(out, a, rng, -3.0f, 19.0f);
  // Square cells whose BSP matches them, with steps of height and holes.
  NavTestGrid squares = NavGrid(5, 4);
  squares.height_at = [](int32_t x, int32_t y) { return x >= 3 ? 1.0f : 0.3f * static_cast<float>(y); };
  squares.present = [](int32_t x, int32_t y) { return !((x == 1 && y == 2) || (x == 3 && y == 1)); };
  NavTestBlock b = NavBuildGrid(squares);
  ASSERT_TRUE(LoadNavVectors(b));
  WriteNavQueries(out, b, rng, -4.0f, 24.0f);
}

TEST(OracleVectorsNav, NavCostDecay) {
  VectorFile out("nav_decay.txt");
  OPEN_OR_SKIP(out);
  const float initial[] = {0.5f, 3.0f, 1.005f, 1.0f, 2.5f, 1.0001f, 7.25f};
  const float ticks[] = {1.0f, 2.0f, 1.0f, 3.0f, 0.5f, 1.0f, 4.0f};
  NavTestGrid g = NavGrid(7, 1);
  g.cost_at = [&initial](int32_t x, int32_t) { return initial[x]; };
  NavTestBlock b = NavBuildGrid(g);
  for (int k = 0; k < 7; ++k) {
    ASSERT_TRUE(LoadNavVectors(b));
    for (int call = 1; call <= 120; ++call) {
      NavRegions_DecayCosts(ticks[k]);
      out.Word("decay").Floats({initial[k], ticks[k]}).Int(call).Floats({NavRegions_Cost(NavRegions_Region(k))}).End();
    }
    NavRegions_Free();
  }
}

TEST(OracleVectorsNav, NavStraightWalkSteps) {
  VectorFile out("nav_corridor.txt");
  OPEN_OR_SKIP(out);
  // 10,002 regions in a row: a walk of 10,000 region steps arrives, one of 10,001 does not.
  NavTestGrid g = NavGrid(10002, 1);
  g.size = 1.0f;
  NavTestBlock b = NavBuildGrid(g);
  ASSERT_TRUE(LoadNavVectors(b));
  WriteNavBlock(out, b);
  const float from[3] = {0.5f, 0.5f, 0.0f};
  for (int32_t last : {1, 9999, 10000, 10001}) {
    const float to[3] = {static_cast<float>(last) + 0.5f, 0.5f, 0.0f};
    out.Word("walk").Word("-").Floats(from, 3).Int(0).Floats(to, 3).Int(last)
        .Int(NavRegions_CanWalkStraight(from, NavRegions_Region(0), to, NavRegions_Region(last)) ? 1 : 0).End();
  }
  NavRegions_Free();
}

// ---- searches over door grids, for the shortest-path oracle ----

struct NavSearchScene {
  const char* kind;  // "ring", "tree", "corridor": one node per region is exact; "grid": not
  NavTestGrid grid;
};

// The lowest x and y of a cell's vertices (its doors lie on its sides).
void NavCellCorner(const NavRegionRecord* region, float* out2) {
  out2[0] = out2[1] = FLT_MAX;
  for (uint32_t i = 0; i < region->VertexCount(); ++i) {
    float v[3];
    NavRegion_Vertex(region, i, v);
    out2[0] = std::fmin(out2[0], v[0]);
    out2[1] = std::fmin(out2[1], v[1]);
  }
}

void WriteNavSearches(VectorFile& out, const NavSearchScene& scene, std::mt19937& rng, bool closeSome) {
  NavTestBlock b = NavBuildGrid(scene.grid);
  if (!LoadNavVectors(b)) return;
  WriteNavBlock(out, b);
  const int32_t n = NavRegions_Count();
  if (closeSome) {
    for (int32_t r = 1; r < n; ++r) {
      if (rng() % 5 == 0) NavRegions_CloseRegion(r);
    }
  }
  const std::string closed = NavClosedList();
  std::uniform_real_distribution<float> inCell(0.4f, 3.6f);
  NavNodeList list;
  for (int i = 0; i < 60; ++i) {
    const int32_t sr = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    const int32_t gr = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    if (!NavRegions_IsOpen(NavRegions_Region(sr)) || !NavRegions_IsOpen(NavRegions_Region(gr))) continue;
    float c0[2], c1[2];
    NavCellCorner(NavRegions_Region(sr), c0);
    NavCellCorner(NavRegions_Region(gr), c1);
    const float s[3] = {c0[0] + inCell(rng), c0[1] + inCell(rng), 0.0f};
    const float goal[3] = {c1[0] + inCell(rng), c1[1] + inCell(rng), 0.0f};
    CNavGoToPositionPolicy policy(s, goal, 100000.0f, nullptr);
    const int32_t result = NavPath_Find(&list, &policy, false);
    const float f = result == 1 && list.tail != nullptr ? list.tail->f : -1.0f;
    out.Word("search").Word(scene.kind).Word(closed.c_str()).Floats(s, 3).Floats(goal, 3).Int(result).Floats({f})
        .Int(result == 1 ? list.count : 0).End();
    NavNodeList_Clear(&list);
  }
  NavRegions_Free();
}

TEST(OracleVectorsNav, NavSearchCosts) {
  VectorFile out("nav_search.txt");
  OPEN_OR_SKIP(out);
  MemoryManager_Startup();
  NavSearchNodes_Reset();
  RandomSetState(kRandomInitialState);
  std::mt19937 rng(0xD00Bu);
  constexpr float kDoor = 0.0001f;
  std::uniform_real_distribution<float> multiplier(1.0f, 3.0f);
  std::vector<float> costs(400);
  for (float& c : costs) c = multiplier(rng);
  auto costOf = [&costs](int32_t w) {
    return [&costs, w](int32_t x, int32_t y) { return costs[static_cast<size_t>((y * w + x) % 400)]; };
  };
  std::vector<NavSearchScene> scenes;
  // A ring: the border of a 6 x 5 grid round a hole.
  NavSearchScene ring{"ring", NavGrid(6, 5)};
  ring.grid.present = [](int32_t x, int32_t y) { return x == 0 || y == 0 || x == 5 || y == 4; };
  scenes.push_back(ring);
  // A corridor winding through a 5 x 5 grid.
  NavSearchScene corridor{"corridor", NavGrid(5, 5)};
  corridor.grid.joined = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (y0 == y1) return true;
    const int32_t low = y0 < y1 ? y0 : y1;
    return x0 == x1 && x0 == (low % 2 == 0 ? 4 : 0);
  };
  scenes.push_back(corridor);
  // A tree: every row joined along itself, the rows joined to the one below at one column each.
  for (int t = 0; t < 2; ++t) {
    NavSearchScene tree{"tree", NavGrid(7, 6)};
    std::vector<int32_t> column(6);
    for (int32_t& c : column) c = static_cast<int32_t>(rng() % 7);
    tree.grid.joined = [column](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      if (y0 == y1) return true;
      const int32_t high = y0 > y1 ? y0 : y1;
      return x0 == x1 && x0 == column[static_cast<size_t>(high)];
    };
    scenes.push_back(tree);
  }
  // Open grids, some with portals cut at random.
  for (int t = 0; t < 3; ++t) {
    NavSearchScene grid{"grid", NavGrid(8, 7)};
    if (t > 0) {
      std::vector<uint8_t> cut(8 * 7 * 8 * 7, 0);
      for (auto& c : cut) c = rng() % 5 == 0 ? 1 : 0;
      grid.grid.joined = [cut](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        const int32_t a = y0 * 8 + x0, z = y1 * 8 + x1;
        return cut[static_cast<size_t>((a < z ? a : z) * 56 + (a < z ? z : a))] == 0;
      };
    }
    scenes.push_back(grid);
  }
  for (NavSearchScene& scene : scenes) {
    scene.grid.door = kDoor;
    scene.grid.cost_at = costOf(scene.grid.width);
    for (bool closeSome : {false, true}) WriteNavSearches(out, scene, rng, closeSome);
  }
}

}  // namespace
