/*
 * Checks appearance hashes against a fixed table of three sides with six hash pairs each.
 * IsAppearanceAllowed accepts either hash of a pair but looks at one side; the two index functions
 * look at one column across all sides.
 */
#include "server/data/appearance_tables.h"

namespace {

struct AppearanceEntry {
  uint32_t first;
  uint32_t second;
};

// Sides 1 and 2 share their first hash, 0x4AE41C43, so FirstColumnIndex gives 0 for it and never
// 6.
constexpr AppearanceEntry kAppearances[kAppearanceSides][kAppearanceEntriesPerSide] = {
    {{0x4AE41C43u, 0x50B61AB4u},
     {0x56F4B1E8u, 0xE8E01E3Bu},
     {0xF06CBFD9u, 0x370E6789u},
     {0x609A75AFu, 0xC5663CB6u},
     {0x7F9E8386u, 0x39CBD1BFu},
     {0xB58A0BFAu, 0x7F73FD6Bu}},
    {{0x4AE41C43u, 0xC066B44Eu},
     {0xF55EACACu, 0xC14E0623u},
     {0x8050DB4Eu, 0x3788BA41u},
     {0xEE015317u, 0x0A0CBDE2u},
     {0x4F34A4F3u, 0x0C0E617Eu},
     {0x1CDBF773u, 0x10B6A631u}},
    {{0xF235BA45u, 0xF2B3A5AFu},
     {0x61829B73u, 0xA289F1A8u},
     {0xD3D9F9C1u, 0x979CEC4Du},
     {0x43F33F77u, 0x3CE94EB3u},
     {0x748DA73Cu, 0xAE60DD49u},
     {0xD6ED5043u, 0xCB7CD213u}},
};

// The column argument picks which hash of the pair to compare. Places count through the sides in
// order: 0x43F33F77, fourth entry of the third side, is 2 * 6 + 3 = 15.
template <typename Column>
int32_t ColumnIndex(uint32_t appearanceHash, Column column) {
  for (int32_t side = 0; side < kAppearanceSides; ++side) {
    for (int32_t entry = 0; entry < kAppearanceEntriesPerSide; ++entry) {
      if (column(kAppearances[side][entry]) == appearanceHash) {
        return side * kAppearanceEntriesPerSide + entry;
      }
    }
  }
  return -1;
}

}  // namespace

bool IsAppearanceAllowed(uint32_t appearanceHash, int32_t side) {
  // Sides count from 1 but rows from 0; this test keeps side - 1 inside the table.
  if (side < 1 || side > kAppearanceSides) return false;
  for (const AppearanceEntry& entry : kAppearances[side - 1]) {
    if (entry.first == appearanceHash || entry.second == appearanceHash) return true;
  }
  return false;
}

int32_t SecondColumnIndex(uint32_t appearanceHash) {
  return ColumnIndex(appearanceHash, [](const AppearanceEntry& entry) { return entry.second; });
}

int32_t FirstColumnIndex(uint32_t appearanceHash) {
  return ColumnIndex(appearanceHash, [](const AppearanceEntry& entry) { return entry.first; });
}
