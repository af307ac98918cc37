#pragma once

// The hot-spot tactic: a soldier whose squad position lies inside a live danger (a grenade or
// a charge) runs out of it when it stands inside the radius, and crouches when it stands just
// outside. The grenade-reactions tactic builds on it. Main thread only.

#include <cstdint>

#include "ai/tactics.h"

namespace HotSpot {
// Asked of the rig user for the crouch.
constexpr uint32_t kRigFlag = 0x200000u;
constexpr uint32_t kCrouchPose = 0x671209F5u;
// How far beyond the radius the soldier flees.
constexpr float kFleeMargin = 0.5f;
// The band outside the radius in which the soldier crouches.
constexpr float kCrouchBand = 1.0f;
}  // namespace HotSpot

class CHotSpotTactic : public CTactic {
 public:
  explicit CHotSpotTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
};
