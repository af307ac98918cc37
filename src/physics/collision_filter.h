#pragma once

// The game's collision rules: which pairs of objects collide and which hits a ray takes. Every
// answer comes from the 32-bit filter words that bodies, phantoms, child shapes and rays carry:
//   bit 31      category form: bits 0-6 hold a set of categories (mask 0x77), not a layer;
//   bits 16-30  system group, 0 = none: two words of one group never collide;
//   bits 0-15   layer (plain form), 1-31 in the layer table; 0 collides with every layer.
// The whole word 255 collides with nothing. A ray word with bit 14 set names a ray record (1-7)
// that stands for the ray's own layer. Pure functions; any thread.

#include <cstdint>

class CGameCollisionFilter {
 public:
  static constexpr uint32_t kCategoryForm = 0x80000000u;
  static constexpr uint32_t kGroupMask = 0x7FFF0000u;
  static constexpr uint32_t kLayerMask = 0x0000FFFFu;
  static constexpr uint32_t kCategoryMask = 0x77u;
  static constexpr uint32_t kCollidesWithNothing = 255u;
  static constexpr uint32_t kRayRecordFlag = 0x4000u;
  static constexpr uint32_t kLayerCount = 32;
  static constexpr uint32_t kRayRecordCount = 7;

  static uint32_t Group(uint32_t word) { return (word & kGroupMask) >> 16; }
  static uint32_t Layer(uint32_t word) { return word & kLayerMask; }
  static bool IsCategoryForm(uint32_t word) { return (word & kCategoryForm) != 0; }

  // Whether two objects with these words may collide; the same answer either way round.
  static bool PairCollides(uint32_t wordA, uint32_t wordB);
  // Whether a ray with this word takes a hit on an object (or child shape) with that word.
  static bool RayHits(uint32_t rayWord, uint32_t objectWord);
};

// Hands the rules to the physics kit (its pair and ray filters); called once at start-up.
void InstallGameCollisionFilter();
