/*
 * Builds the whole-body and upper-body joint masks of a skeleton on first request and hands out
 * the kept set afterwards. Sets lie in one process-wide map keyed by the skeleton's address;
 * clearing it ends the life of every pointer returned before.
 */
#include "anim/body_masks.h"

#include <map>
#include <memory>

namespace Kesta {
namespace Character {

namespace {

struct BodyMaskEntry {
  uint32_t jointCount = 0;
  std::unique_ptr<AvatarBodyMasks> masks;
};

std::map<const Skeleton*, BodyMaskEntry>& BodyMaskSets() {
  static std::map<const Skeleton*, BodyMaskEntry> sets;
  return sets;
}

}  // namespace

const AvatarBodyMasks* AvatarBodyMasksFor(const SkeletonInstance& instance) {
  const Skeleton* skeleton = instance.GetSkeleton();
  if (skeleton == nullptr) return nullptr;
  // A skeleton not seen before gets an empty entry here, whose null masks lead on to the build.
  BodyMaskEntry& entry = BodyMaskSets()[skeleton];
  // A set left from a skeleton freed at the same address without a level end is made again.
  if (entry.masks && entry.jointCount == skeleton->JointCount()) return entry.masks.get();
  entry.jointCount = skeleton->JointCount();
  // Frees an outdated set, so pointers to it end here.
  entry.masks = std::make_unique<AvatarBodyMasks>();
  AvatarBodyMasks& set = *entry.masks;
  set.base.Init(instance, 1, 1);
  for (uint32_t joint = 0; joint < skeleton->JointCount() && joint < kMaxSkeletonJoints; ++joint) {
    set.base.Joints().Add(static_cast<int32_t>(joint));
  }
  JointSet legs;
  legs.Init(skeleton);
  static const char* const kLegs[] = {"character_root", "JO_pelvis",  "JO_hip_L",   "JO_hip_R",
                                      "JO_knee_L",      "JO_knee_R",  "JO_ankle_L", "JO_ankle_R",
                                      "JO_ball_L",      "JO_ball_R"};
  for (const char* name : kLegs) legs.AddJointByName(name);
  set.upper.Init(instance, 2, 1);
  // Taken as a complement, so any joint not named in kLegs belongs to the upper body.
  set.upper.Joints().SetComplement(legs);
  return entry.masks.get();
}

uint32_t AvatarBodyMaskSetCount() { return static_cast<uint32_t>(BodyMaskSets().size()); }

void ClearAvatarBodyMasks() { BodyMaskSets().clear(); }

}  // namespace Character
}  // namespace Kesta
