/*
 * Turns the hash of a surface's name into its material id. The names are kept as readable text and
 * hashed once, on first use, into a sorted table that both functions share. A lookup is then a
 * binary search in it, and it must compare hashes exactly as the sort did.
 */
#include "physics/surface_materials.h"

#include <algorithm>
#include <array>

#include "engine/name_hash.h"

namespace {

struct SurfaceMaterialName {
  const char* name;  // null: known only by its hash
  // Read only where the name is null; the 0 in a named row is never used as a hash.
  uint32_t nameHash;
  uint32_t materialId;
};

// The ids have gaps (17 is followed by 19, 24 by 34), so an id is no index into this table.
constexpr SurfaceMaterialName kSurfaceMaterialNames[kSurfaceMaterialCount] = {
    {"MetalLight", 0, 1},         {"Marble", 0, 2},
    {"MetalHeavy", 0, 3},         {"WoodHollow", 0, 4},
    {"WoodSolid", 0, 5},          {"Plaster", 0, 6},
    {"Concrete", 0, 7},           {"Grass", 0, 8},
    {"Snow", 0, 9},               {"DirtDry", 0, 10},
    {"SnowSlush", 0, 11},         {"SandDry", 0, 12},
    {nullptr, 0x9f94ef73u, 13},   {"GlassSpiderweb", 0, 14},
    {nullptr, 0xf302c2eeu, 15},   {"GlassShatter", 0, 16},
    {"GlassShatterLarge", 0, 17}, {"GlassBullethole", 0, 19},
    {"Rubble", 0, 20},            {"Cloth", 0, 21},
    {nullptr, 0x11e75a84u, 22},   {"WaterShallow", 0, 23},
    {"WaterDeep", 0, 24},         {"GrassDry", 0, 34},
    {"MetalGrate", 0, 35},        {"Rubber", 0, 37},
    {"Gravel", 0, 38},            {"NoTag_Default", 0, 41},
    {"Flesh", 0, 42},
};

bool SurfaceMaterialHashBefore(const SurfaceMaterialEntry& a, const SurfaceMaterialEntry& b) {
  // Hashes from 0x80000000 up count as negative: 0x9f94ef73 sorts before 0x11e75a84, though it is
  // larger unsigned.
  return static_cast<int32_t>(a.nameHash) < static_cast<int32_t>(b.nameHash);
}

using SurfaceMaterialTable = std::array<SurfaceMaterialEntry, kSurfaceMaterialCount>;

// Built and sorted on first use; the search below relies on the signed order.
const SurfaceMaterialTable& SortedSurfaceMaterials() {
  static const SurfaceMaterialTable table = [] {
    SurfaceMaterialTable entries{};
    for (int i = 0; i < kSurfaceMaterialCount; ++i) {
      const SurfaceMaterialName& row = kSurfaceMaterialNames[i];
      entries[i] = {row.name != nullptr ? Crc32String(row.name) : row.nameHash, row.materialId};
    }
    std::sort(entries.begin(), entries.end(), SurfaceMaterialHashBefore);
    return entries;
  }();
  return table;
}

}  // namespace

uint32_t SurfaceMaterial_FromName(uint32_t nameHash) {
  const SurfaceMaterialTable& table = SortedSurfaceMaterials();
  // The comparison ignores the id, so 0 serves here.
  const SurfaceMaterialEntry probe{nameHash, 0};
  const auto found =
      std::lower_bound(table.begin(), table.end(), probe, SurfaceMaterialHashBefore);
  // The search yields the first entry not below the probe, which may be the end or another hash.
  if (found == table.end() || found->nameHash != nameHash) return kSurfaceMaterialNone;
  return found->materialId;
}

const SurfaceMaterialEntry* SurfaceMaterial_Table() { return SortedSurfaceMaterials().data(); }
