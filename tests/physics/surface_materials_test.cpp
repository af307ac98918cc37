// The surface material table: every entry is found by its hash, near misses are not, and the
// search order is the signed one. The hashes themselves are checked against Python's zlib in
// tests/oracles (the vectors written here).

#include "physics/surface_materials.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "engine/name_hash.h"
#include "support/oracle_vector_file.h"

namespace {

TEST(SurfaceMaterials, NamedAndHashOnlyEntriesAreFound) {
  struct SurfaceNameCase {
    uint32_t hash;
    uint32_t id;
  };
  const SurfaceNameCase cases[] = {
      {Crc32String("Flesh"), 42},      {Crc32String("Concrete"), kSurfaceMaterialConcrete},
      {Crc32String("MetalLight"), 1},  {Crc32String("NoTag_Default"), 41},
      {0x9f94ef73u, 13},               {0xf302c2eeu, 15},
      {0x11e75a84u, 22},               {Crc32String("Grass"), 8},
      {Crc32String("GrassDry"), 34},   {Crc32String("Unknown"), kSurfaceMaterialNone},
      {Crc32String("flesh"), kSurfaceMaterialNone},  // names are hashed as written
      {0, kSurfaceMaterialNone},
  };
  for (const SurfaceNameCase& c : cases) {
    EXPECT_EQ(SurfaceMaterial_FromName(c.hash), c.id) << std::hex << c.hash;
  }
}

TEST(SurfaceMaterials, TheSearchOrderIsSignedAndEveryEntryIsFoundButNotItsNeighbours) {
  const SurfaceMaterialEntry* table = SurfaceMaterial_Table();
  std::set<uint32_t> ids;
  bool negativeSeen = false;
  for (int i = 0; i < kSurfaceMaterialCount; ++i) {
    if (i > 0) {
      EXPECT_LT(static_cast<int32_t>(table[i - 1].nameHash), static_cast<int32_t>(table[i].nameHash));
    }
    negativeSeen |= static_cast<int32_t>(table[i].nameHash) < 0;
    ids.insert(table[i].materialId);
    EXPECT_EQ(SurfaceMaterial_FromName(table[i].nameHash), table[i].materialId);
    for (uint32_t near : {table[i].nameHash - 1, table[i].nameHash + 1}) {
      bool inTable = false;
      for (int j = 0; j < kSurfaceMaterialCount; ++j) inTable |= table[j].nameHash == near;
      if (!inTable) {
        EXPECT_EQ(SurfaceMaterial_FromName(near), kSurfaceMaterialNone);
      }
    }
  }
  // An unsigned order would put these last; the signed search must find them first.
  EXPECT_TRUE(negativeSeen);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kSurfaceMaterialCount));
  EXPECT_EQ(SurfaceMaterial_FromName(0x80000000u), kSurfaceMaterialNone);
  EXPECT_EQ(SurfaceMaterial_FromName(0x7FFFFFFFu), kSurfaceMaterialNone);
  EXPECT_EQ(SurfaceMaterial_FromName(0xFFFFFFFFu), kSurfaceMaterialNone);
}

// "table HASH ID" per entry in search order, then "lookup HASH RESULT" for the entries, their
// neighbours and random hashes.
TEST(OracleVectors, SurfaceMaterials) {
  VectorFile out("surface_materials.txt");
  OPEN_OR_SKIP(out);
  const SurfaceMaterialEntry* table = SurfaceMaterial_Table();
  for (int i = 0; i < kSurfaceMaterialCount; ++i) {
    out.Word("table").Hex(table[i].nameHash).Int(table[i].materialId).End();
  }
  std::mt19937 rng(50);
  std::vector<uint32_t> probes = {0, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int i = 0; i < kSurfaceMaterialCount; ++i) {
    probes.push_back(table[i].nameHash);
    probes.push_back(table[i].nameHash ^ 1);
  }
  for (int i = 0; i < 200; ++i) probes.push_back(rng());
  for (uint32_t probe : probes) {
    out.Word("lookup").Hex(probe).Int(SurfaceMaterial_FromName(probe)).End();
  }
}

}  // namespace
