#pragma once

// The two layer masks of a player's avatar body, made per skeleton block: the whole body and
// the upper body (every joint but the legs). Their indices found on one skeleton would reach
// past the matrices of a smaller one, so each skeleton has its own set until the level ends.

#include <cstdint>

#include "anim/skeleton.h"

namespace Kesta {
namespace Character {

struct AvatarBodyMasks {
  JointMask base;   // priority 1: every joint
  JointMask upper;  // priority 2: all but the root, pelvis and legs
};

// The set of the instance's skeleton, filled on first use; null without a skeleton.
const AvatarBodyMasks* AvatarBodyMasksFor(const SkeletonInstance& instance);
uint32_t AvatarBodyMaskSetCount();
// Forgets every set (level end, tests).
void ClearAvatarBodyMasks();

}  // namespace Character
}  // namespace Kesta
