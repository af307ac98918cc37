/*
 * Builds the soldier's joint masks once per skeleton and hands out pointers to the cached sets.
 * SoldierMasksFor fills a set the first time a skeleton is seen, and later calls return it until
 * ClearSoldierMasks empties the cache.
 */
#include "anim/soldier/soldier_masks.h"

#include <map>
#include <memory>
#include <string>

#include "engine/name_hash.h"

namespace Kesta {
namespace Character {

namespace {

std::map<const Skeleton*, std::unique_ptr<SoldierMaskSet>>& SoldierMaskSets() {
  // Keyed by skeleton address, so instances sharing a skeleton share one set. Each set has its own
  // allocation, which keeps returned pointers valid while the map grows.
  static std::map<const Skeleton*, std::unique_ptr<SoldierMaskSet>> sets;
  return sets;
}

void SoldierFillMask(JointMask& mask, const SkeletonInstance& instance, bool balls) {
  // The three nulls take the kHashed entries in order. Adding or removing a null needs the same
  // change there, or the index runs out of step.
  static const char* const kNamed[] = {"character_root", "JO_pelvis",   "JO_lumbar1",  "JO_thoracic", "JO_neck",
                                       "JO_head",        nullptr,       "JO_shoulder_L", "JO_elbow_L", "JO_wrist_L",
                                       "JO_object_L",    nullptr,       "JO_shoulder_R", "JO_elbow_R", "JO_wrist_R",
                                       "JO_object_R",    "JO_hip_L",    "JO_knee_L",   "JO_ankle_L", "JO_ball_L",
                                       "JO_hip_R",       "JO_knee_R",   "JO_ankle_R",  "JO_ball_R",  nullptr,
                                       "JO_csw",         "JO_helmet",   "JO_aim"};
  // The joints known only by their hashes, in the places the nulls hold.
  static const uint32_t kHashed[] = {0x95E6A2A3u, 0x6FE99FC0u, 0x5E0664F6u};
  mask.Init(instance, 1, 1);
  int hashed = 0;
  for (const char* name : kNamed) {
    if (name == nullptr) {
      mask.Joints().AddJointByHash(kHashed[hashed++]);
      continue;
    }
    // Leaves out two of the 28 joints, so mask b holds 26.
    if (!balls && (std::string(name) == "JO_ball_L" || std::string(name) == "JO_ball_R")) continue;
    mask.Joints().AddJointByName(name);
  }
}

}  // namespace

const SoldierMaskSet* SoldierMasksFor(const SkeletonInstance& instance) {
  const Skeleton* skeleton = instance.GetSkeleton();
  if (skeleton == nullptr) return nullptr;
  // Indexing creates an empty entry for a new skeleton, which the test below then fills.
  std::unique_ptr<SoldierMaskSet>& set = SoldierMaskSets()[skeleton];
  if (!set) {
    set = std::make_unique<SoldierMaskSet>();
    SoldierFillMask(set->a, instance, true);
    SoldierFillMask(set->b, instance, false);
    set->c.Init(instance, 1, 1);
    set->c.Joints().AddJointByName("character_root");
    set->c.Joints().AddJointByHash(0x5E0664F6u);
    set->root.Init(instance, 1, 1);
    set->root.Joints().AddJointByName("character_root");
  }
  return set.get();
}

uint32_t SoldierMaskSetCount() { return static_cast<uint32_t>(SoldierMaskSets().size()); }

// Frees the sets, so pointers from SoldierMasksFor must not be used afterwards.
void ClearSoldierMasks() { SoldierMaskSets().clear(); }

}  // namespace Character
}  // namespace Kesta
