/*
 * Resolves the body-part shape name of a hit to a zone index and sorts zone indices into groups.
 * An unknown name gives 21, which both grouping functions turn away by their range check. The two
 * groupings split the zones at the same borders, so renumbering a zone means changing the table
 * and both functions.
 */
#include "player/hit_zones.h"

#include <cstring>

namespace {

// A constant table: nothing to build on first use and nothing to destroy at exit.
constexpr HitZoneShapeName kHitZoneShapes[kHitZoneShapeNameCount] = {
    {"headBackShape", 0},     {"headFrontShape", 1},   {"neckShape", 2},
    {"wristLeftShape", 3},    {"loarmLeftShape", 4},   {"uparmLeftShape", 5},
    {"wristRightShape", 6},   {"loarmRightShape", 7},  {"uparmRightShape", 8},
    {"chestFrontShape", 9},   {"chestBackShape", 10},  {"middleBackShape", 11},
    {"middleFrontShape", 12}, {"crotchShape", 12},     {"footLeftShape", 13},
    {"calfLeftShape", 14},    {"thighLeftShape", 15},  {"footRightShape", 16},
    {"calfRightShape", 17},   {"thighRightShape", 18}, {"hipBackShape", 19},
    {"hipFrontShape", 20},
};

}  // namespace

HitZoneIndex GetHitZoneForShape(const char* name) {
  if (name == nullptr) return kHitZoneShapeNone;
  for (const HitZoneShapeName& entry : kHitZoneShapes) {
    if (std::strcmp(entry.name, name) == 0) return entry.zone;
  }
  return kHitZoneShapeNone;
}

bool GetHitZoneGroup(HitZoneIndex zone, HitZoneGroup* group) {
  // With this check done first, the open-ended tests below, up to 1 and from 19, can't take in a
  // bad index.
  if (zone < 0 || zone >= kHitZoneCount) return false;
  // Zones 2 and 9 to 12 match no branch and keep this value.
  HitZoneGroup found = HitZoneGroup::kTorso;
  if (zone <= 1) {
    found = HitZoneGroup::kHead;
  } else if (zone >= 3 && zone <= 5) {
    found = HitZoneGroup::kLeftArm;
  } else if (zone >= 6 && zone <= 8) {
    found = HitZoneGroup::kRightArm;
  } else if (zone >= 13 && zone <= 15) {
    found = HitZoneGroup::kLeftLeg;
  } else if (zone >= 16 && zone <= 18) {
    found = HitZoneGroup::kRightLeg;
  } else if (zone >= 19) {
    found = HitZoneGroup::kHips;
  }
  *group = found;
  return true;
}

// The numbers are not those of HitZoneGroup: kLeftArm is 2 there but counts as 1 here.
int32_t HitZoneStatGroup(HitZoneIndex zone) {
  if (zone < 0 || zone >= kHitZoneCount) return kHitZoneStatGroupOther;
  if (zone <= 1) return 0;
  if (zone >= 3 && zone <= 5) return 1;
  if (zone >= 6 && zone <= 8) return 2;
  if (zone >= 13 && zone <= 15) return 3;
  if (zone >= 16 && zone <= 18) return 4;
  if (zone >= 19) return 5;
  return kHitZoneStatGroupOther;
}

// The array has no end marker, so a walk must stop after kHitZoneShapeNameCount entries.
const HitZoneShapeName* HitZoneShapeNames() { return kHitZoneShapes; }
