#pragma once

// What the first-person weapon and arms objects keep per level beside themselves: the joint
// masks that split their skeletons into layers, one set per skeleton block (indices found on
// one skeleton would reach past the matrices of another, and a freed level's blocks must not
// be read), and the "Missing state" lines already printed. The level's end forgets both.
// Main thread only.

#include <cstdint>

#include "anim/skeleton.h"

// The arms' spine layer: its mask's layer priority and keep-weight flag.
constexpr uint32_t kArmsSpineMaskPriority = 100;
constexpr uint8_t kArmsSpineMaskKeepWeight = 1;
// The two-part weapons' part layers: A (the parts that move on their own) and B (the rest).
constexpr uint32_t kWeaponPartMaskAPriority = 12;
constexpr uint32_t kWeaponPartMaskBPriority = 11;
constexpr uint8_t kWeaponPartMaskKeepWeight = 1;

struct WeaponPartMasks {
  Kesta::Character::JointMask a;
  Kesta::Character::JointMask b;  // every joint of the skeleton that a lacks
};

// The mask of the instance's skeleton, made on first use; null without a skeleton.
Kesta::Character::JointMask* ArmsSpineMaskFor(const Kesta::Character::SkeletonInstance& instance);
WeaponPartMasks* WeaponPartMasksFor(const Kesta::Character::SkeletonInstance& instance);
// The masks made for the skeleton, or null; never makes one.
Kesta::Character::JointMask* FindArmsSpineMask(const Kesta::Character::Skeleton* skeleton);
WeaponPartMasks* FindWeaponPartMasks(const Kesta::Character::Skeleton* skeleton);
uint32_t ArmsSpineMaskCount();
uint32_t WeaponPartMaskCount();
// Every mask goes: the graphs that played on them must be gone first.
void ClearArmsSpineMasks();
void ClearWeaponPartMasks();

// True the first time of the level for that name (the line is then printed on the "alert"
// channel), false after.
bool FirstPersonAnim_AlertMissingState(const char* name);
void FirstPersonAnim_ForgetAlerts();
