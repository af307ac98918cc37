#pragma once

// The fixed-fire tactic: keeps a soldier at its squad position, turns it toward its target,
// reloads, throws, fires and attacks at close range, and otherwise holds it in place. Its
// ambient form (above combat level 1) reloads, walks back or crouches. Main thread only.

#include <cstdint>

#include "ai/tactics.h"

class CAITrackedObject;
class CRuntimeRig;
class CSoldierAI;

namespace FixedFire {
constexpr uint32_t kTimerKey = 4u;
constexpr uint32_t kRigFlag = 0x200000u;
constexpr uint32_t kCrouchPose = 0x671209F5u;
constexpr uint32_t kStandPose = 0x02AFEF1Du;
// The order mode 2 soldier's leash, squared.
constexpr float kOrderTwoLeashSq = 144.0f;
// In game mode 1 a target unseen for longer than this is let go.
constexpr float kUnseenLimit = 1.0f;
constexpr float kGrenadeChance = 0.2f;
// The timed stand's length in seconds.
constexpr float kStandMin = 0.25f;
constexpr float kStandMax = 0.45f;
}  // namespace FixedFire

// The turn's pose for a signed angle in degrees (standing when posture is 2 or more); 0 for no
// turn (within 30 degrees either way).
uint32_t FixedFire_TurnPose(float degrees, int32_t posture);
// The arrival radius of a squad point's radius (8 when it is not above 0), and the smaller
// radius the soldier must keep to (that radius when below 1, else 1).
float FixedFire_ArrivalRadius(float pointRadius);
float FixedFire_InnerRadius(float arrivalRadius);

class CFixedFireTactic : public CTactic {
 public:
  explicit CFixedFireTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
  bool RunAmbient(CSoldierAIInterface* ai) override;
  // A run (or, with walk, a walk) to the squad position facing the target, on the spare rig.
  bool MoveToSquadPosition(CSoldierAI* ai, bool engage, bool walk);
  // A turning state toward the target (or the squad's threat) beyond 30 degrees.
  bool TurnTowardTarget(CSoldierAI* ai, CAITrackedObject* target, CRuntimeRig* rig);
};

// The aimer is within its cone, or the target lets the soldier engage it.
bool FixedFire_CanEngage(CSoldierAI* ai, CAITrackedObject* target);
// Drops the rig onto the ground below a point 0.25 above it (a probe of 2.0); false, and the
// rig unmoved, without ground.
bool SnapRigToGround(CRuntimeRig* rig);
