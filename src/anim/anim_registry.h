#pragma once

// The load-time registries of the animation library: banks by slot and by name, the level's
// shared animation table, skeleton blocks and animated-object description blocks, and the
// clears of level end. A damaged image is refused whole with one "alert" line and leaves every
// registry as it was. Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "anim/bank_state.h"
#include "anim/skeleton.h"

namespace Kesta {
namespace Character {

constexpr uint32_t kBankSlots = 64;

// The base name of a bank path: at most 255 characters, a three-letter extension cut when the
// name has at least 5, then the folders dropped.
std::string BankBaseName(const char* path);

// Relocates, initialises and registers the bank; the handle holds one more reference. Empty
// when the image is damaged or every slot is taken.
StateRef RegisterAnimationBank(const void* image, uint32_t size, const char* path);
StateRef FindAnimationBank(const char* path);
// The base name a bank was registered under; null for an unregistered one.
const char* GetAnimationBankName(const State* bank);
uint32_t RegisteredBankCount();

// The level's shared animation table from its block; once per level (later calls keep it).
// False when the block is damaged.
bool RelocateLevelAnimationTable(const void* block, uint32_t size);
const AnimationBank* GetLevelAnimationTable();
// Level end: the next level relocates its own.
void ResetLevelAnimationTable();

// Relocates a skeleton block on its first registration; later calls answer the same skeleton.
// Null when the block is damaged.
const Skeleton* RegisterSkeletonData(const void* block, uint32_t size);

// An animated-object description block with its record names resolved.
struct AnimObjectData {
  const uint8_t* block = nullptr;
  std::vector<TextField> names;
  std::vector<uint32_t> kinds;
};
const AnimObjectData* RegisterAnimObjectData(const void* block, uint32_t size);

void ClearAnimationRegistries();
void ClearAnimObjectRegistry();
void ClearSkeletonRegistry();

}  // namespace Character
}  // namespace Kesta
