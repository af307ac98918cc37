#pragma once

// The three upper-body masks of the soldier, made per skeleton block: indices found on one
// skeleton would reach past the matrices of a smaller one.

#include "anim/skeleton.h"

namespace Kesta {
namespace Character {

struct SoldierMaskSet {
  JointMask a;  // the whole soldier (28 joints)
  JointMask b;  // a without the balls of the feet
  JointMask c;  // the root and the tracked joint
  JointMask root;  // the root alone: a planned action's main clip gives only root motion
};

// The set of the instance's skeleton, filled on first use; null without a skeleton.
const SoldierMaskSet* SoldierMasksFor(const SkeletonInstance& instance);
uint32_t SoldierMaskSetCount();
// Forgets every set (level end, tests).
void ClearSoldierMasks();

}  // namespace Character
}  // namespace Kesta
