#pragma once

// The body's hit zones: the index a damage message carries (0 to 20, 21 for none), their
// groups, and the look-up from a body-part shape name to its zone.

#include <cstdint>

using HitZoneIndex = int32_t;

constexpr HitZoneIndex kHitZoneCount = 21;
// No zone: the last hit zone before any hit, and the answer for an unknown shape name.
constexpr HitZoneIndex kHitZoneShapeNone = 21;

enum class HitZoneGroup : uint8_t {
  kHead,
  kTorso,
  kLeftArm,
  kRightArm,
  kLeftLeg,
  kRightLeg,
  kHips,
};

// The zone of a shape name, compared exactly (letter case matters); kHitZoneShapeNone for null or
// a name that is not a body-part shape.
HitZoneIndex GetHitZoneForShape(const char* name);

// The group of a zone 0 to 20; false (and `group` unchanged) for any other index.
bool GetHitZoneGroup(HitZoneIndex zone, HitZoneGroup* group);

// The shape names, in table order, for callers that walk them (22; two share zone 12).
struct HitZoneShapeName {
  const char* name;
  HitZoneIndex zone;
};
constexpr int32_t kHitZoneShapeNameCount = 22;
const HitZoneShapeName* HitZoneShapeNames();
