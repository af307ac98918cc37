// Fuzz target for the navigation regions: the input is a navigation blob (a 0x70-byte head whose
// words at 0x58 name the region records, the vertex array and the BSP table; the layout of
// tools/datagen/navblock.py). A block the load accepts answers a fixed set of queries and one
// path search; a refused one publishes nothing. Nothing may read outside the block, recurse
// without end or leave a search node behind.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "object/data/property_database.h"
#include "system/memory_manager.h"

namespace {

void NavFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "nav block check failed: %s\n", what);
    abort();
  }
}

void NavFuzzCount(int32_t, void* context) { ++*static_cast<int*>(context); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (MemoryManager_Startup(), NavSearchNodes_Reset(), true);
  (void)started;
  if (size < kFlexPropHeaderSizeWithNavigation) return 0;
  NavRegionSection section;
  section.image = ImageView(data, size);
  for (int i = 0; i < 3; ++i) {
    std::memcpy(&section.offsets[i], data + kFlexPropNavigationOffset + 8 * i, 4);
    std::memcpy(&section.counts[i], data + kFlexPropNavigationOffset + 8 * i + 4, 4);
  }
  std::string why;
  if (!NavRegions_Load(section, &why)) {
    NavFuzzCheck(NavRegions_Count() == 0, "a refused block publishes nothing");
    return 0;
  }
  const float points[][3] = {{0, 0, 0}, {5, 5, 0}, {-50, 20, 1}, {1e30f, -1e30f, 0}, {NAN, 0, 0}};
  for (const auto& p : points) {
    const int32_t at = NavRegions_Locate(p);
    NavFuzzCheck(at >= -1 && at < NavRegions_Count(), "a located region inside the set");
    float q[3] = {p[0], p[1], p[2]}, out[3];
    const NavRegionRecord* r = NavRegions_FindNearestRegion(q);
    NavFuzzCheck(r == nullptr || NavRegions_Region(r->index) == r, "a nearest region of the set");
    const NavRegionRecord* projected = nullptr;
    NavRegions_ProjectPoint(p, out, &projected);
    if (r != nullptr) NavRegions_CanWalkStraight(q, r, points[1], NavRegions_Region(0));
  }
  int overlapping = 0;
  const float mn[3] = {-1000, -1000, -1000}, mx[3] = {1000, 1000, 1000};
  NavRegions_ForEachInBox(mn, mx, NavFuzzCount, &overlapping);
  NavRegions_CloseBox(points[1], points[1]);
  NavRegions_OpenAll();
  NavRegions_DecayCosts(3.0f);
  CNavGoToPositionPolicy policy(points[1], points[2], 500.0f, nullptr);
  NavPath_Find(NavScratchList(), &policy, true);
  NavScratchList_Clear();
  NavFuzzCheck(NavSearch_FreeRegionNodes() == kNavRegionSearchNodes, "every search node back in its pool");
  for (int32_t i = 0; i < NavRegions_Count(); ++i) {
    NavFuzzCheck(NavRegions_SearchNode(NavRegions_Region(i)) == nullptr, "no region held after a search");
  }
  NavRegions_Free();
  return 0;
}
