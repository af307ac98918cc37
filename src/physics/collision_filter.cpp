#include "physics/collision_filter.h"

#include "physics_kit/physics_kit.h"

namespace {

using Filter = CGameCollisionFilter;

// Word b holds, at bit (31 - (a - 1)), whether layer a collides with layer b; layer 0 collides
// with all. The table is symmetric.
constexpr uint32_t kFilterLayerTable[Filter::kLayerCount] = {
    0xFFFFFFFF, 0x7EFA3E02, 0xF853135E, 0xC2B2025E, 0xC4964D2C, 0xC50284AE, 0x9812025E,
    0xA11604AC, 0x0A000000, 0xB016552C, 0xC00294AE, 0xA01614AC, 0xF6B20646, 0x80000644,
    0x12A01002, 0xFEF21646, 0x40000002, 0x08401002, 0x10801000, 0x80000000, 0xC0E6C9AE,
    0x90001000, 0x9AFA0644, 0xE41A0646, 0x50801002, 0x0A601000, 0x641A0646, 0x1AE01000,
    0x64000002, 0x7EE01002, 0x7EFA1646, 0xEC57935E,
};

// The categories each layer accepts from a category-form word.
constexpr uint32_t kFilterCategoryTable[Filter::kLayerCount] = {
    0xFFFFFFFF, 0, 0x65, 0x55, 0x76, 0x76, 0x55, 0x76, 0, 0x76, 0,    0, 0, 0x77, 0x77, 0x77,
    0,          0, 0,    0x45, 0x77, 0x76, 0,   0,    0, 0,    0,     0, 0, 0,    0,    0x65,
};

struct FilterRayRecord {
  uint32_t layerMask;  // in the layer table's bit order
  uint32_t categories;
};

// Rows 1-7 of the ray words 0x4001-0x4007.
constexpr FilterRayRecord kFilterRayRecords[Filter::kRayRecordCount] = {
    {0x80000000, 0x73}, {0x80000000, 0x77}, {0x80000000, 0x76}, {0x0006C00C, 0x73},
    {0x80000000, 0x73}, {0x80000000, 0x76}, {0x80000000, 0x45},
};

// Layer l's bit in a table word or a ray record's mask; l is 1-31.
uint32_t FilterLayerBit(uint32_t layer) { return 1u << (31 - (layer - 1)); }

bool FilterCategoriesAccepted(uint32_t categoryWord, uint32_t accepted) {
  const uint32_t categories = categoryWord & Filter::kCategoryMask;
  return (categories & ~accepted) == 0;
}

}  // namespace

bool CGameCollisionFilter::PairCollides(uint32_t wordA, uint32_t wordB) {
  const uint32_t groupA = Group(wordA);
  if (groupA != 0 && groupA == Group(wordB)) return false;
  if (wordA == kCollidesWithNothing || wordB == kCollidesWithNothing) return false;

  const bool categoryA = IsCategoryForm(wordA);
  const bool categoryB = IsCategoryForm(wordB);
  if (categoryA && categoryB) return false;
  if (categoryA || categoryB) {
    const uint32_t categoryWord = categoryA ? wordA : wordB;
    const uint32_t plainLayer = Layer(categoryA ? wordB : wordA);
    // A layer past the table accepts nothing (a grouped 255 among them).
    if (plainLayer >= kLayerCount) return false;
    return FilterCategoriesAccepted(categoryWord, kFilterCategoryTable[plainLayer]);
  }

  const uint32_t layerA = Layer(wordA);
  const uint32_t layerB = Layer(wordB);
  // Checked before layer 0, so that a layer past the table (a grouped 255 too) meets nothing.
  if (layerA >= kLayerCount || layerB >= kLayerCount) return false;
  if (layerA == 0 || layerB == 0) return true;
  return (kFilterLayerTable[layerB] & FilterLayerBit(layerA)) != 0;
}

bool CGameCollisionFilter::RayHits(uint32_t rayWord, uint32_t objectWord) {
  if ((rayWord & kRayRecordFlag) == 0) return PairCollides(rayWord, objectWord);

  const uint32_t row = rayWord & ~kRayRecordFlag;
  if (row < 1 || row > kRayRecordCount) return false;
  const FilterRayRecord& record = kFilterRayRecords[row - 1];

  // The system group plays no part here.
  const uint32_t layer = objectWord & ~kGroupMask;
  if (layer == kCollidesWithNothing) return false;
  if (layer == 0) return true;
  if (IsCategoryForm(objectWord)) return FilterCategoriesAccepted(objectWord, record.categories);
  if (layer >= kLayerCount) return false;
  return (record.layerMask & FilterLayerBit(layer)) != 0;
}

void InstallGameCollisionFilter() {
  PhysicsKit::SetPairFilter(&CGameCollisionFilter::PairCollides);
  PhysicsKit::SetRayFilter(&CGameCollisionFilter::RayHits);
}
