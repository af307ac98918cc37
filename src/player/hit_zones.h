#pragma once

// The body's hit zones: the index a damage message carries (0 to 20, 21 for none), their
// groups, the look-up from a body-part shape name to its zone, and the clock that keeps a
// shooter's hits from counting twice in the statistics.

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

// The group a zone counts under in the statistics: 0 head, 1 left arm, 2 right arm, 3 left
// leg, 4 right leg, 5 hips, 6 everything else (also any index outside 0-20).
int32_t HitZoneStatGroup(HitZoneIndex zone);
constexpr int32_t kHitZoneStatGroupOther = 6;
// Zones 0 and 1.
inline bool IsHeadHitZone(HitZoneIndex zone) { return zone == 0 || zone == 1; }

// When a shooter's hit last counted: never, or at a game time in seconds. Game time starts
// again with every level, so a stored time later than now is one of an earlier level.
class CountedHitClock {
 public:
  // Never counted, a stored time later than now, or more than the window since.
  bool HasPassed(double now, double window) const {
    return !counted_ || seconds_ > now || now - seconds_ > window;
  }
  void Mark(double now) {
    counted_ = true;
    seconds_ = now;
  }
  void Clear() { *this = CountedHitClock(); }
  bool Counted() const { return counted_; }
  double Seconds() const { return seconds_; }

 private:
  bool counted_ = false;
  double seconds_ = 0.0;
};

// The shape names, in table order, for callers that walk them (22; two share zone 12).
struct HitZoneShapeName {
  const char* name;
  HitZoneIndex zone;
};
constexpr int32_t kHitZoneShapeNameCount = 22;
const HitZoneShapeName* HitZoneShapeNames();
