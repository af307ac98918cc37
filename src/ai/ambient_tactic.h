#pragma once

// The ambient tactic: a soldier above combat level 1 standing in an ambient interaction rig
// (a rig trigger's spot) plays the spot's idle state, or its action state and, unless the spot
// keeps it, the exit state that leaves the rig. Its full-detail decision always declines.
// Main thread only.

#include <cstdint>

#include "ai/tactics.h"

class CRuntimeRig;
class CSoldierAI;

namespace AmbientTactic {
// The flag of the rig the soldier occupies that makes it an ambient spot.
constexpr uint32_t kRigFlag = 0x2000000u;
constexpr uint32_t kIdlePose = 0xEAB158A1u;    // "IDLE"
constexpr uint32_t kActionPose = 0xB7344B14u;  // "ACTION"
constexpr uint32_t kExitPose = 0xA29C69BAu;    // "EXIT"
constexpr uint32_t kTimerKey = 1u;
}  // namespace AmbientTactic

class CAmbientTactic : public CTactic {
 public:
  explicit CAmbientTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface*) override { return false; }
  bool RunAmbient(CSoldierAIInterface* ai) override;
  // Queues the spot's states for a soldier in the rig; false (nothing queued) when the rig's
  // listener is not a rig trigger.
  bool QueueAmbientStates(CSoldierAI* ai, CRuntimeRig* rig, bool gunFlag);
};
