#pragma once

// The fixed table of surface materials: the game names a surface by the hash of its name
// ("Concrete", "Flesh", ...); physics records and effects carry the material id.

#include <cstdint>

constexpr uint32_t kSurfaceMaterialNone = 0;
// The ground that the movement code assumes where it finds no material.
constexpr uint32_t kSurfaceMaterialConcrete = 7;
constexpr int kSurfaceMaterialCount = 29;

struct SurfaceMaterialEntry {
  uint32_t nameHash;
  uint32_t materialId;
};

// The material id of a name hash; kSurfaceMaterialNone when the table does not hold it.
uint32_t SurfaceMaterial_FromName(uint32_t nameHash);
// The kSurfaceMaterialCount entries in search order: ascending by the hash taken as signed.
const SurfaceMaterialEntry* SurfaceMaterial_Table();
