/*
 * Decodes a level's navigation section into flat arrays and answers spatial questions over them:
 * where a point lies, which open region is nearest, which regions a box touches, and whether a
 * straight walk can pass from portal to portal. A load decodes into a separate set, frees the old
 * one and moves the new one into gSet, which the queries read. Open flags, costs, search nodes and
 * occupant heads sit beside the records under the same index. Region pointers point into gSet, so
 * they end with a free or a load that replaces the set.
 */
#include "ai/nav_regions.h"

#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "anim/runtime_rigs/rig_grid.h"
#include "object/data/property_database.h"

namespace {

constexpr uint32_t kRegionRecordSize = 20;
constexpr uint32_t kVertexSize = 12;
constexpr uint32_t kBspTreeSize = 12;
constexpr uint32_t kBspNodeSize = 24;
constexpr float kEdgeVoteMargin2 = 0.0025f;  // 0.05 squared
// Trims both ends of the segments in the portal test, so touching a portal's corner or stopping
// exactly on the portal does not count as passing through it.
constexpr float kCrossMargin = 0.000001f;

// The head of a region's occupant list: never a rig, so a linked occupant always has a
// previous node.
class CNavRegion final : public GridNode {
 public:
  uint32_t GetTypeId() const override { return 0; }
  void GetPosition(float* out3) const override { out3[0] = out3[1] = out3[2] = 0.0f; }
};

// A splitting plane, n times p plus d, where a value of 0 or more is the front side. A child above
// 0 is a node index and a negative child v names region -v - 1. Decode refuses 0, because the root
// is nobody's child.
struct BspNode {
  float n[3];
  float d;
  int32_t front;
  int32_t back;
};

// There is no destructor: moving a set copies the raw heads pointer, and FreeHeads is what unlinks
// the occupants and deletes the array.
struct RegionSet {
  std::vector<NavRegionRecord> regions;
  std::vector<float> vertices;  // x, y, z
  // The regions' vertex lists laid end to end. A region's run starts at its firstVertexIndex, and
  // an entry selects three floats in vertices.
  std::vector<uint16_t> indices;
  std::vector<NavPortal> portals;
  std::vector<BspNode> bsp;
  std::vector<float> fileCosts;
  std::vector<float> costs;
  std::vector<uint8_t> open;
  std::vector<void*> searchNodes;
  // One list head per region. Null when there are no regions or the allocation failed, in which
  // case attaching an occupant answers false.
  CNavRegion* heads = nullptr;
};

RegionSet gSet;
// Stays set until a load with at least one region uses it up.
bool gFailNextHeads = false;
// The section the set was decoded from: the same one again changes nothing.
NavRegionSection gLoaded;
uint64_t gLoadedHash = 0;
bool gHaveLoaded = false;

// Mixes the whole image into one word with wrapping 64-bit arithmetic. The multiply after each xor
// makes the order of the bytes count.
uint64_t ImageHash(const ImageView& v) {
  uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < v.length; ++i) h = (h ^ v.bytes[i]) * 1099511628211ull;
  return h;
}

// The cheap comparisons come first and the hash last, as it reads the full image. The hash catches
// a buffer at the same address whose bytes have changed. Pass the incoming section as a: its bytes
// are read, while b is compared by pointers and numbers alone.
bool SameSection(const NavRegionSection& a, const NavRegionSection& b) {
  if (a.image.bytes != b.image.bytes || a.image.length != b.image.length) return false;
  for (int i = 0; i < 3; ++i) {
    if (a.offsets[i] != b.offsets[i] || a.counts[i] != b.counts[i]) return false;
  }
  return ImageHash(a.image) == gLoadedHash;
}

// ---- small 2D helpers ----

float Dist2(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// Segments p1-p2 and q1-q2 cross with both parameters inside [margin, 1 - margin].
bool SegmentsCross(const float* p1, const float* p2, const float* q1, const float* q2,
                   float margin) {
  const float rx = p2[0] - p1[0], ry = p2[1] - p1[1];
  const float sx = q2[0] - q1[0], sy = q2[1] - q1[1];
  const float den = rx * sy - ry * sx;
  // Parallel segments have no single crossing point, so even overlapping ones answer false, and
  // the divisions below are kept from a zero divisor.
  if (den == 0.0f) return false;
  const float qx = q1[0] - p1[0], qy = q1[1] - p1[1];
  // For p from (0,0) to (2,0) and q from (1,-1) to (1,1), den is 4 and both t and u come out as
  // 0.5, the middle of each segment.
  const float t = (qx * sy - qy * sx) / den;
  const float u = (qx * ry - qy * rx) / den;
  return t >= margin && t <= 1.0f - margin && u >= margin && u <= 1.0f - margin;
}

// Squared 2D distance from p to the segment a-b, clamped to its ends.
float PointSegmentDist2(const float* p, const float* a, const float* b) {
  const float ex = b[0] - a[0], ey = b[1] - a[1];
  const float len2 = ex * ex + ey * ey;
  float t = 0.0f;
  // A segment without length keeps t at 0, so the distance is taken to a and nothing is divided by
  // zero.
  if (len2 > 0.0f) {
    t = ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / len2;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  }
  const float dx = a[0] + t * ex - p[0], dy = a[1] + t * ey - p[1];
  return dx * dx + dy * dy;
}

// The caller keeps i below VertexCount(). Decode has already checked the stored index against the
// vertex array. Index 7, for example, starts at float 21.
const float* Vtx(const NavRegionRecord* r, uint32_t i) {
  return &gSet.vertices[3u * gSet.indices[r->firstVertexIndex + i]];
}

// The region a leaf child names (-v - 1), computed wide so that no child value overflows.
int32_t LeafRegion(int32_t child) {
  // Child -1 gives region 0 and child -5 gives region 4. A child of 0 or more gives a negative
  // number, which NavRegions_Region answers with null.
  const int64_t r = -static_cast<int64_t>(child) - 1;
  return r > INT32_MAX ? -1 : static_cast<int32_t>(r);
}

// Point queries test this first, because a NaN fails the plane comparison and would still be led
// down the back children to some leaf.
bool Finite3(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// ---- load ----

uint32_t U32(const ImageView& v, uint64_t at) {
  uint32_t w = 0;
  v.Read(at, &w);
  return w;
}

// Occupants are unlinked before the array goes, since the first one in a list points back at its
// head. The array's length comes from gSet.regions, so this must run before the set is cleared.
void FreeHeads() {
  if (gSet.heads == nullptr) return;
  const std::size_t n = gSet.regions.size();
  for (std::size_t i = 0; i < n; ++i) {
    while (GridNode* o = gSet.heads[i].GetGridNext()) o->UnlinkFromGrid();
  }
  delete[] gSet.heads;
  gSet.heads = nullptr;
}


// Fills out from the image and stops at the first defect with its reason in why. The live set is
// not touched, so a half-filled out can simply be dropped. Later code indexes the arrays without
// range tests and depends on the checks made here.
bool Decode(const NavRegionSection& s, RegionSet* out, std::string* why) {
  const ImageView& img = s.image;
  const uint32_t regionOffset = s.offsets[0], vertexOffset = s.offsets[1], bspOffset = s.offsets[2];
  const int32_t regionCount = s.counts[0], vertexCount = s.counts[1], bspCount = s.counts[2];
  // A count of zero passes whatever the offset is. The product is formed in 64 bits, so a large
  // count cannot wrap round to a small size.
  auto inside = [&](uint32_t offset, int32_t count, uint32_t size) {
    return count >= 0 && (count == 0 || (offset != 0 && img.Contains(offset, uint64_t(count) * size)));
  };
  if (!inside(regionOffset, regionCount, kRegionRecordSize)) return (*why = "the region records lie outside the data", false);
  if (!inside(vertexOffset, vertexCount, kVertexSize)) return (*why = "the vertex array lies outside the data", false);
  if (!inside(bspOffset, bspCount, kBspTreeSize)) return (*why = "the BSP table lies outside the data", false);
  // Portals keep their neighbour in 14 bits: the highest index is 0x3FFF, which makes 0x4000
  // regions the limit.
  if (regionCount > 0x4000) return (*why = "more regions than a portal can name", false);
  out->vertices.resize(3u * uint32_t(vertexCount));
  for (int32_t i = 0; i < vertexCount; ++i) {
    for (int c = 0; c < 3; ++c) img.Read(vertexOffset + uint64_t(i) * kVertexSize + 4u * c, &out->vertices[3u * i + c]);
  }
  out->regions.resize(uint32_t(regionCount));
  for (int32_t i = 0; i < regionCount; ++i) {
    const uint64_t at = regionOffset + uint64_t(i) * kRegionRecordSize;
    NavRegionRecord& r = out->regions[i];
    r.index = i;
    img.Read(at + 4, &r.wallCount);
    img.Read(at + 5, &r.portalCount);
    uint8_t open = 1;
    img.Read(at + 6, &open);
    const uint32_t listOffset = U32(img, at + 8), portalOffset = U32(img, at + 12);
    float cost = 1.0f;
    img.Read(at + 16, &cost);
    // The polygon has one edge per wall and per portal, so the sum of the two counts is also its
    // number of vertices.
    const uint32_t n = r.VertexCount();
    const std::string name = "region " + std::to_string(i);
    if (n > 0 && (listOffset == 0 || !img.Contains(listOffset, uint64_t(n) * 2))) return (*why = name + ": its vertex list lies outside the data", false);
    if (r.portalCount > 0 && (portalOffset == 0 || !img.Contains(portalOffset, uint64_t(r.portalCount) * 4))) return (*why = name + ": its portals lie outside the data", false);
    r.firstVertexIndex = static_cast<uint32_t>(out->indices.size());
    for (uint32_t k = 0; k < n; ++k) {
      uint16_t v = 0;
      img.Read(listOffset + 2u * k, &v);
      if (v >= vertexCount) return (*why = name + ": vertex index " + std::to_string(v) + " is out of range", false);
      out->indices.push_back(v);
    }
    r.firstPortal = static_cast<uint32_t>(out->portals.size());
    for (uint32_t k = 0; k < r.portalCount; ++k) {
      uint16_t word = 0;
      NavPortal p;
      img.Read(portalOffset + 4u * k, &word);
      img.Read(portalOffset + 4u * k + 2, &p.first);
      img.Read(portalOffset + 4u * k + 3, &p.second);
      // The upper two bits are dropped: a word of 0xC005 names region 5.
      p.neighbour = word & 0x3FFF;
      if (p.neighbour >= regionCount) return (*why = name + ": a portal names region " + std::to_string(p.neighbour), false);
      // Portal ends are positions in this region's own vertex list, not in the level's vertex
      // array, hence the test against n.
      if (p.first >= n || p.second >= n) return (*why = name + ": a portal edge is out of range", false);
      out->portals.push_back(p);
    }
    out->fileCosts.push_back(cost);
    out->open.push_back(open != 0 ? 1 : 0);
  }
  if (bspCount > 0) {
    const uint32_t nodes = U32(img, bspOffset);
    if (nodes == 0) return (*why = "the BSP tree has no nodes", false);
    std::vector<uint8_t> seen;
    std::vector<int32_t> stack{0};
    // Walks the tree from node 0 with an explicit stack, so a deep tree in the data cannot exhaust
    // the call stack here.
    while (!stack.empty()) {
      const int32_t k = stack.back();
      stack.pop_back();
      const uint64_t at = nodes + uint64_t(k) * kBspNodeSize;
      // Comes before the resize below, so a wild child index is refused before memory is set aside
      // for it.
      if (!img.Contains(at, kBspNodeSize)) return (*why = "BSP node " + std::to_string(k) + " lies outside the data", false);
      if (static_cast<std::size_t>(k) >= seen.size()) seen.resize(k + 1, 0);
      // Refusing a second arrival rules out loops and shared branches, so the later descents
      // through the tree are sure to end.
      if (seen[k] != 0) return (*why = "BSP node " + std::to_string(k) + " is reached twice", false);
      seen[k] = 1;
      BspNode b{};
      for (int c = 0; c < 3; ++c) img.Read(at + 4u * c, &b.n[c]);
      img.Read(at + 12, &b.d);
      img.Read(at + 16, &b.front);
      img.Read(at + 20, &b.back);
      if (b.front == 0 || b.back == 0) return (*why = "BSP node " + std::to_string(k) + " names the root as a child", false);
      // Nodes keep their index from the data, and indices that the walk does not reach remain
      // zeroed gaps.
      if (out->bsp.size() <= static_cast<std::size_t>(k)) out->bsp.resize(k + 1);
      out->bsp[k] = b;
      if (b.front > 0) stack.push_back(b.front);
      if (b.back > 0) stack.push_back(b.back);
    }
  }
  // The working costs start as a copy, because SetCost and DecayCosts change them during play.
  out->costs = out->fileCosts;
  out->searchNodes.assign(out->regions.size(), nullptr);
  return true;
}

// ---- BSP visits ----

struct NearestVisit {
  const float* p;
  // Kept apart from p, so the query point stays fixed during the descent and is overwritten once,
  // at the end.
  float q[3];
  const NavRegionRecord* accepted = nullptr;
};

// Descends to the leaf on the point's own side first and returns the best squared distance so far.
// Closed regions and leaves that name no region hand best back unchanged, so the search goes on
// past them.
float NearestAt(int32_t value, float best, NearestVisit* v) {
  if (value >= 0) {
    const BspNode& b = gSet.bsp[value];
    const float s = b.n[0] * v->p[0] + b.n[1] * v->p[1] + b.n[2] * v->p[2] + b.d;
    const int32_t nearChild = s >= 0.0f ? b.front : b.back;
    const int32_t farChild = s >= 0.0f ? b.back : b.front;
    const float r = NearestAt(nearChild, best, v);
    // The far side is worth a look when the best squared distance exceeds the squared plane value.
    // With a unit normal and s = 3, a best of 4 skips it and a best of 16 does not.
    if (r > s * s) return NearestAt(farChild, r, v);
    return r;
  }
  const NavRegionRecord* region = NavRegions_Region(LeafRegion(value));
  if (region == nullptr || gSet.open[region->index] == 0) return best;
  // Containment is tried while nothing has been accepted yet. The point then keeps its x and y and
  // takes the centroid's height, and the squared height difference becomes the distance to beat.
  if (best == FLT_MAX && NavRegion_ContainsPoint(region, v->p)) {
    float c[3];
    NavRegion_Centroid(region, c);
    v->accepted = region;
    v->q[0] = v->p[0];
    v->q[1] = v->p[1];
    v->q[2] = c[2];
    return (c[2] - v->p[2]) * (c[2] - v->p[2]);
  }
  float closest[3];
  const float d = NavRegion_ClosestPoint(region, v->p, closest);
  if (best > d) {
    v->accepted = region;
    std::memcpy(v->q, closest, sizeof closest);
    return d;
  }
  return best;
}

// Visits the leaves whose side of each plane the box reaches. The value must be a node index, as
// leaves are handled in the child lambda.
void BoxAt(int32_t value, const float* mn, const float* mx, NavRegionCallback cb, void* ctx) {
  const BspNode& b = gSet.bsp[value];
  // Smallest and largest plane value over the box, taking per axis the corner that suits the
  // normal's sign. With normal (1,0,0), d = -5 and x from 2 to 4 they are -3 and -1, so the back
  // child alone is visited.
  float lo = b.d, hi = b.d;
  for (int c = 0; c < 3; ++c) {
    lo += b.n[c] * (b.n[c] >= 0.0f ? mn[c] : mx[c]);
    hi += b.n[c] * (b.n[c] >= 0.0f ? mx[c] : mn[c]);
  }
  auto child = [&](int32_t v) {
    if (v > 0) {
      BoxAt(v, mn, mx, cb, ctx);
    } else {
      const NavRegionRecord* region = NavRegions_Region(LeafRegion(v));
      // A region named by several leaves can be reported more than once, so a callback has to bear
      // repeats, as closing a region does.
      if (region != nullptr && NavRegion_OverlapsBox(region, mn, mx)) cb(region->index, ctx);
    }
  };
  if (lo >= 0.0f) {
    child(b.front);
  } else if (hi < 0.0f) {
    child(b.back);
  } else {
    child(b.front);
    child(b.back);
  }
}

void CloseCallback(int32_t index, void*) { NavRegions_CloseRegion(index); }

}  // namespace

// Decoding goes into next, so gSet is replaced in one step after the checks. A failure also frees
// the old set and clears gHaveLoaded, which makes the next call decode afresh.
bool NavRegions_Load(const NavRegionSection& section, std::string* error) {
  // An unchanged section keeps the current set with its closed regions, costs and linked
  // occupants.
  if (gHaveLoaded && SameSection(section, gLoaded)) return true;
  RegionSet next;
  std::string why;
  if (!Decode(section, &next, &why)) {
    NavRegions_Free();
    if (error != nullptr) *error = "its navigation data: " + why;
    return false;
  }
  NavRegions_Free();
  if (!next.regions.empty()) {
    if (gFailNextHeads) {
      gFailNextHeads = false;
    } else {
      // A failed allocation is not a failed load: the set is published with null heads, and the
      // queries that need no occupants still work.
      next.heads = new (std::nothrow) CNavRegion[next.regions.size()];
    }
  }
  // The old heads were deleted by NavRegions_Free above. Assigning over a live set would lose that
  // pointer.
  gSet = std::move(next);
  gLoaded = section;
  gLoadedHash = ImageHash(section.image);
  gHaveLoaded = true;
  return true;
}

void NavRegions_InstallLoader() { SetNavRegionsLoader(NavRegions_Load); }

// The order matters: scratch nodes go back while their regions still exist, then occupants are
// unlinked while the region count is known, and the arrays are dropped last.
void NavRegions_Free() {
  // The scratch list's nodes point at the regions.
  NavScratchList_Clear();
  NavRegions_OpenAll();
  FreeHeads();
  gSet = RegionSet{};
  gHaveLoaded = false;
}

// Opens regions that the section itself marked as closed too, as the flags from the data are not
// kept separately.
void NavRegions_OpenAll() {
  for (uint8_t& o : gSet.open) o = 1;
}

void NavRegions_CloseRegion(int32_t index) {
  if (index >= 0 && static_cast<std::size_t>(index) < gSet.open.size()) gSet.open[index] = 0;
}

// With dt = 10 a cost of 1.5 becomes 1.4, and 1.05 falls to 0.95 and is set to 1. The negated test
// also turns a NaN into 1.
void NavRegions_DecayCosts(float dt) {
  for (float& c : gSet.costs) {
    if (c > 1.0f) c -= dt * 0.01f;
    if (!(c > 1.0f)) c = 1.0f;
  }
}

int32_t NavRegions_Count() { return static_cast<int32_t>(gSet.regions.size()); }

const NavRegionRecord* NavRegions_Region(int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= gSet.regions.size()) return nullptr;
  return &gSet.regions[index];
}

// Null counts as closed, while NavRegions_Cost gives null the neutral 1.0. The record must belong
// to the current set, as its index goes straight into the array.
bool NavRegions_IsOpen(const NavRegionRecord* r) { return r != nullptr && gSet.open[r->index] != 0; }
float NavRegions_Cost(const NavRegionRecord* r) { return r != nullptr ? gSet.costs[r->index] : 1.0f; }
void NavRegions_SetCost(const NavRegionRecord* r, float cost) {
  if (r != nullptr) gSet.costs[r->index] = cost;
}
void* NavRegions_SearchNode(const NavRegionRecord* r) { return r != nullptr ? gSet.searchNodes[r->index] : nullptr; }
void NavRegions_SetSearchNode(const NavRegionRecord* r, void* node) {
  if (r != nullptr) gSet.searchNodes[r->index] = node;
}

// Follows one side of each plane down to a leaf. It ignores the open flags, and does not test
// whether the point really lies within the polygon it ends at.
int32_t NavRegions_Locate(const float* p) {
  if (gSet.bsp.empty() || !Finite3(p)) return -1;
  int32_t k = 0;
  for (;;) {
    const BspNode& b = gSet.bsp[k];
    const float s = b.n[0] * p[0] + b.n[1] * p[1] + b.n[2] * p[2] + b.d;
    const int32_t child = s >= 0.0f ? b.front : b.back;
    if (child <= 0) {
      const int32_t r = LeafRegion(child);
      return NavRegions_Region(r) != nullptr ? r : -1;
    }
    k = child;
  }
}

const NavRegionRecord* NavRegions_FindNearestRegion(float* p) {
  if (gSet.bsp.empty() || p == nullptr || !Finite3(p)) return nullptr;
  NearestVisit v{p, {p[0], p[1], p[2]}, nullptr};
  NearestAt(0, FLT_MAX, &v);
  if (v.accepted != nullptr) std::memcpy(p, v.q, sizeof v.q);
  return v.accepted;
}

void NavRegions_ForEachInBox(const float* mn, const float* mx, NavRegionCallback cb, void* ctx) {
  if (gSet.bsp.empty() || cb == nullptr) return;
  BoxAt(0, mn, mx, cb, ctx);
}

void NavRegions_CloseBox(const float* mn, const float* mx) {
  NavRegions_ForEachInBox(mn, mx, CloseCallback, nullptr);
}

void NavRegions_CloseShapeBox(uint32_t kind, const float* mn, const float* mx) {
  if (kind == 0 || kind == 1) NavRegions_CloseBox(mn, mx);
}

// Walks the segment region by region through the portals it crosses. Equal x and y, or the same
// region at both ends, count as reachable without a walk.
bool NavRegions_CanWalkStraight(const float* from, const NavRegionRecord* fromRegion,
                                const float* to, const NavRegionRecord* toRegion) {
  if ((from[0] == to[0] && from[1] == to[1]) || fromRegion == toRegion) return true;
  const NavRegionRecord* cur = fromRegion;
  const NavRegionRecord* prev = nullptr;
  // The step limit ends a walk that circles among regions, and the answer is then false.
  for (int steps = 0; cur != nullptr && steps < 10000; ++steps) {
    // Passing prev keeps the walk from turning back through the portal it has just used.
    const NavRegionRecord* next = NavRegion_FindCrossedPortal(cur, from, to, prev);
    // A target lying on a portal is not a crossing because of the margin, so it is tested here.
    // Its height must be within 0.5 of the portal's middle: ends at 2.0 and 2.4 give 2.2, so a
    // target at 1.9 passes.
    if (next == nullptr) {
      for (uint32_t i = 0; i < cur->portalCount; ++i) {
        if (!NavRegion_SegmentEndsOnPortal(cur, to, i)) continue;
        float a[3], b[3];
        NavRegion_PortalEndpoints(cur, i, a, b);
        const float h = 0.5f * (a[2] + b[2]) - to[2];
        return std::fabs(h) < 0.5f;
      }
      return false;
    }
    if (!NavRegions_IsOpen(next)) return false;
    prev = cur;
    cur = next;
    if (cur == toRegion) return true;
  }
  return false;
}

// The nearest region is found with a copy, since that call moves its argument. A point inside
// comes back with its own height, not the centroid's.
int32_t NavRegions_ProjectPoint(const float* p, float* out, const NavRegionRecord** outRegion) {
  float q[3] = {p[0], p[1], p[2]};
  const NavRegionRecord* r = NavRegions_FindNearestRegion(q);
  if (outRegion != nullptr) *outRegion = r;
  if (r == nullptr) return -2;
  if (NavRegion_ContainsPoint(r, p)) {
    std::memcpy(out, p, 3 * sizeof(float));
    return 1;
  }
  const float d = NavRegion_ClosestPoint(r, p, out);
  return d != 0.0f ? 2 : 1;
}

bool NavRegions_PlaceOnNearestRegion(const RQ::Vector3& point, RQ::Vector3* placed) {
  float p[3] = {point.x, point.y, point.z};
  if (placed == nullptr || NavRegions_FindNearestRegion(p) == nullptr) return false;
  *placed = RQ::Vector3(p[0], p[1], p[2]);
  return true;
}

// Pushes the occupant in front of the region's list. It must not be linked already, because its
// old neighbours would keep pointing at it; NavRegions_RelinkOccupant unlinks first for that
// reason.
bool NavRegions_AttachOccupant(GridNode* occupant) {
  if (occupant == nullptr || gSet.heads == nullptr) return false;
  float p[3];
  occupant->GetPosition(p);
  const NavRegionRecord* r = NavRegions_FindNearestRegion(p);
  if (r == nullptr) return false;
  CNavRegion& head = gSet.heads[r->index];
  GridNode* first = head.GetGridNext();
  head.SetGridNext(occupant);
  occupant->SetGridNext(first);
  occupant->SetGridPrev(&head);
  if (first != nullptr) first->SetGridPrev(occupant);
  return true;
}

// When no region is found the occupant stays unlinked, since the old link is gone by then.
bool NavRegions_RelinkOccupant(GridNode* occupant) {
  if (occupant == nullptr) return false;
  occupant->UnlinkFromGrid();
  return NavRegions_AttachOccupant(occupant);
}

GridNode* NavRegions_FirstOccupant(const NavRegionRecord* r) {
  if (r == nullptr || gSet.heads == nullptr) return nullptr;
  return gSet.heads[r->index].GetGridNext();
}

void NavRegions_FailNextHeadAllocation() { gFailNextHeads = true; }

void NavRegion_Vertex(const NavRegionRecord* r, uint32_t i, float* out) {
  std::memcpy(out, Vtx(r, i), 3 * sizeof(float));
}

// Each edge votes for the side of its line the point is on, and two different votes mean outside.
// Either winding works, because just agreement counts. The height is ignored.
bool NavRegion_ContainsPoint(const NavRegionRecord* r, const float* p) {
  const uint32_t n = r->VertexCount();
  if (n < 3 || !Finite3(p)) return false;
  const float* prev = Vtx(r, n - 1);
  bool voted = false, side = false;
  for (uint32_t i = 0; i < n; ++i) {
    const float* cur = Vtx(r, i);
    const float ex = cur[0] - prev[0], ey = cur[1] - prev[1];
    const float c = (p[1] - prev[1]) * ex - (p[0] - prev[0]) * ey;
    // Compares squared distances without a root: c squared over the squared edge length is the
    // squared distance to the line. Edges nearer than 0.05 abstain, so a point just over the
    // border still counts as inside.
    if (c * c >= kEdgeVoteMargin2 * (ex * ex + ey * ey)) {
      const bool s = c >= 0.0f;
      if (!voted) {
        voted = true;
        side = s;
      } else if (s != side) {
        return false;
      }
    }
    prev = cur;
  }
  return true;
}

float NavRegion_ClosestPoint(const NavRegionRecord* r, const float* p, float* out) {
  float best = FLT_MAX;
  const uint32_t n = r->VertexCount();
  if (n == 0) return best;
  const float* prev = Vtx(r, n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    const float* cur = Vtx(r, i);
    const float e[3] = {cur[0] - prev[0], cur[1] - prev[1], cur[2] - prev[2]};
    const float len2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    if (len2 > 0.0f) {
      const float t = ((prev[0] - p[0]) * -e[0] + (prev[1] - p[1]) * -e[1] + (prev[2] - p[2]) * -e[2]) / len2;
      float c[3];
      bool have = true;
      if (t >= 0.0f && t < 1.0f) {
        for (int k = 0; k < 3; ++k) c[k] = prev[k] + t * e[k];
      } else if (t < 0.0f) {
        std::memcpy(c, prev, sizeof c);
      } else {
        // Beyond the edge's end nothing is recorded, because the next edge starts at that vertex
        // and covers it.
        have = false;
      }
      if (have) {
        const float d = Dist2(c, p);
        if (d < best) {
          best = d;
          std::memcpy(out, c, sizeof c);
        }
      }
    }
    prev = cur;
  }
  return best;
}

// The mean of the vertices, not the centre of area. Fewer than three vertices leave zeros.
void NavRegion_Centroid(const NavRegionRecord* r, float* out) {
  out[0] = out[1] = out[2] = 0.0f;
  const uint32_t n = r->VertexCount();
  if (n < 3) return;
  for (uint32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) out[k] += Vtx(r, i)[k];
  }
  for (int k = 0; k < 3; ++k) out[k] /= static_cast<float>(n);
}

// Tests go from cheap to dear: height, polygon vertices in the box, box corners in the polygon,
// then edge crossings.
bool NavRegion_OverlapsBox(const NavRegionRecord* r, const float* mn, const float* mx) {
  const uint32_t n = r->VertexCount();
  if (n == 0) return false;
  float zMin = FLT_MAX, zMax = -FLT_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    zMin = std::fmin(zMin, Vtx(r, i)[2]);
    zMax = std::fmax(zMax, Vtx(r, i)[2]);
  }
  // The height ranges may miss each other by up to 2.0 and still count as overlapping.
  if (mn[2] - 2.0f > zMax || zMin > mx[2] + 2.0f) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const float* v = Vtx(r, i);
    if (v[0] >= mn[0] && v[0] <= mx[0] && v[1] >= mn[1] && v[1] <= mx[1]) return true;
  }
  const float corners[4][3] = {{mn[0], mn[1], 0}, {mn[0], mx[1], 0}, {mx[0], mn[1], 0}, {mx[0], mx[1], 0}};
  for (const auto& c : corners) {
    if (NavRegion_ContainsPoint(r, c)) return true;
  }
  const float* prev = Vtx(r, n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    const float* cur = Vtx(r, i);
    // A line cutting through a rectangle crosses at least one of its diagonals, so two tests stand
    // in for its four sides.
    if (SegmentsCross(prev, cur, corners[0], corners[3], 0.0f) ||
        SegmentsCross(prev, cur, corners[1], corners[2], 0.0f)) {
      return true;
    }
    prev = cur;
  }
  return false;
}

uint32_t NavRegion_FindPortalTo(const NavRegionRecord* r, const NavRegionRecord* neighbour) {
  if (r == nullptr || neighbour == nullptr) return kNavNoPortal;
  for (uint32_t i = 0; i < r->portalCount; ++i) {
    if (gSet.portals[r->firstPortal + i].neighbour == neighbour->index) return i;
  }
  return kNavNoPortal;
}

const NavPortal* NavRegion_Portal(const NavRegionRecord* r, uint32_t portal) {
  if (r == nullptr || portal >= r->portalCount) return nullptr;
  return &gSet.portals[r->firstPortal + portal];
}

const NavRegionRecord* NavRegion_PortalNeighbour(const NavRegionRecord* r, uint32_t portal) {
  const NavPortal* p = NavRegion_Portal(r, portal);
  return p != nullptr ? NavRegions_Region(p->neighbour) : nullptr;
}

// Leaves a and b untouched when the portal does not exist, so callers pass a valid number.
void NavRegion_PortalEndpoints(const NavRegionRecord* r, uint32_t portal, float* a, float* b) {
  const NavPortal* p = NavRegion_Portal(r, portal);
  if (p == nullptr) return;
  NavRegion_Vertex(r, p->first, a);
  NavRegion_Vertex(r, p->second, b);
}

const NavRegionRecord* NavRegion_FindCrossedPortal(const NavRegionRecord* r, const float* from,
                                                   const float* to, const NavRegionRecord* exclude) {
  for (uint32_t i = 0; i < r->portalCount; ++i) {
    const NavPortal& p = gSet.portals[r->firstPortal + i];
    if (exclude != nullptr && p.neighbour == exclude->index) continue;
    if (SegmentsCross(from, to, Vtx(r, p.first), Vtx(r, p.second), kCrossMargin)) {
      return NavRegions_Region(p.neighbour);
    }
  }
  return nullptr;
}

bool NavRegion_SegmentEndsOnPortal(const NavRegionRecord* r, const float* to, uint32_t portal) {
  const NavPortal* p = NavRegion_Portal(r, portal);
  if (p == nullptr) return false;
  // The limit is a squared distance, so the point may be up to 0.001 away from the portal.
  return PointSegmentDist2(to, Vtx(r, p->first), Vtx(r, p->second)) < 0.000001f;
}

