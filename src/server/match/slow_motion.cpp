/*
 * Keeps one slow motion for the whole program as a countdown of remaining ticks, from which the
 * time factor is worked out at each update. Starting, cancelling or running out releases the owner
 * through the game services.
 */
#include "server/match/slow_motion.h"

#include <algorithm>

#include "server/match/mp_game_services.h"

namespace {

constexpr float kMaxRampTicks = 600.0f;
constexpr float kMaxHoldTicks = 90000.0f;
constexpr float kMinScale = 0.001f;

SlowMotionState gSlowMotion;

// The owner is cleared before the call, so code run by the release already sees none.
void ReleaseOwner() {
  if (gSlowMotion.owner == nullptr) return;
  ScriptObject* owner = gSlowMotion.owner;
  gSlowMotion.owner = nullptr;
  CurrentMPGameServices().ReleaseSlowMotionOwner(owner);
}

// The factor at a point of the slow motion: a ramp from 1 to the scale, the hold, a ramp back
// to 1. A ramp of length 0 is a step.
float FactorAt(const SlowMotionState& s) {
  // With ramps of 10, a hold of 20 and scale 0.5, 35 ticks remaining give 5 / 10 * 0.5 + 0.5 =
  // 0.75, and so do 5 remaining.
  if (s.remaining < s.rampOut) {
    return s.remaining / s.rampOut * (s.scale - 1.0f) + 1.0f;
  }
  if (s.remaining < s.hold + s.rampOut || s.rampIn <= 0.0f) return s.scale;
  return (s.remaining - s.hold - s.rampOut) / s.rampIn * (1.0f - s.scale) + s.scale;
}

}  // namespace

const SlowMotionState& GetSlowMotion() { return gSlowMotion; }

void SetSlowMotion(float rampIn, float hold, float rampOut, float scale, ScriptObject* owner) {
  gSlowMotion.rampIn = std::clamp(rampIn, 0.0f, kMaxRampTicks);
  gSlowMotion.hold = std::clamp(hold, 0.0f, kMaxHoldTicks);
  gSlowMotion.rampOut = std::clamp(rampOut, 0.0f, kMaxRampTicks);
  gSlowMotion.scale = std::clamp(scale, kMinScale, 1.0f);
  gSlowMotion.remaining = gSlowMotion.rampIn + gSlowMotion.hold + gSlowMotion.rampOut;
  ReleaseOwner();
  gSlowMotion.owner = owner;
}

void CancelSlowMotion() {
  ReleaseOwner();
  gSlowMotion.remaining = 0.0f;
  gSlowMotion.factor = 1.0f;
}

void ForgetSlowMotionOwner(ScriptObject* owner) {
  if (owner != nullptr && gSlowMotion.owner == owner) gSlowMotion.owner = nullptr;
}

void UpdateSlowMotion(float& deltaTicks) {
  if (gSlowMotion.remaining <= 0.0f) {
    gSlowMotion.remaining = 0.0f;
    gSlowMotion.factor = 1.0f;
    ReleaseOwner();
    return;
  }
  gSlowMotion.factor = FactorAt(gSlowMotion);
  // Subtracted before the delta is scaled, so the lengths run in unslowed ticks.
  gSlowMotion.remaining -= deltaTicks;
  deltaTicks *= gSlowMotion.factor;
}
