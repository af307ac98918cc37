#pragma once

// The death-from-above tactic: a soldier takes the nearest death-from-above rig of a tactic rig
// trigger within reach of its squad position that faces its target and accepts its groups;
// there it fires bursts for 3 s of its firing clock, pauses with poses until 6 s, and reloads
// when its clip is empty. The firing clock is timer 0 of the timer block under key 1, set back
// to 0 by the reset-timer action "RTAA". Main thread only.

#include <cstdint>

#include "ai/ai_actions.h"
#include "ai/tactics.h"
#include "engine/math/vector.h"

class CAITrackedObject;
class CRuntimeRig;
class CSoldierAI;

// "RTAA": sets a timer of the soldier's timer block to 0 at its one update (none for an index
// below 0).
class CResetTimerAction final : public CAIAction {
 public:
  uint32_t GetTypeCode() const override { return AIActionCode::kTimerReset; }
  bool Update(float dt, CSoldierAI* ai) override;
  int32_t timerIndex = -1;
};

class CDeathFromAboveTactic final : public CTactic {
 public:
  static constexpr uint32_t kRigKind = 0xDCAD68D1u;
  // Strict: a rig exactly this far off the heading does not face it.
  static constexpr float kFacingTolerance = 1.0471976f;
  static constexpr uint32_t kTimerKey = 1;
  static constexpr uint32_t kTimerCount = 2;
  // Timer 0, seconds: bursts before this, pauses until the next.
  static constexpr float kFiringWindow = 3.0f;
  static constexpr float kPauseWindow = 6.0f;
  static constexpr float kPoseChance = 0.25f;
  static constexpr float kOuterRadiusScale = 1.5f;
  static constexpr float kStartDistance = 1000000.0f;
  static constexpr uint32_t kArrivalPose = 0x1B7E1D44u;
  static constexpr uint32_t kReloadPose = 0x2BF67965u;
  static constexpr uint32_t kNoTargetPose = 0x396EF49Eu;
  static constexpr uint32_t kFiringPose = 0x624BE5F6u;
  static constexpr uint32_t kBurstLoopPose = 0x05318B76u;
  // The group-list property of the soldier's level object.
  static constexpr uint32_t kGroupListProperty = 0xAC016BC1u;

  CDeathFromAboveTactic() : CTactic("Tactic:DeathFromAboveTactic") {}
  bool Run(CSoldierAIInterface* ai) override;

  static bool OperateJumpRig(CSoldierAI* a, CRuntimeRig* rig);
  static bool ReloadAtRig(CSoldierAI* a, CRuntimeRig* rig);
  static void FireFromRig(CSoldierAI* a, CAITrackedObject* target, CRuntimeRig* rig);
  // False without a squad, or when no rig listed qualifies.
  static bool FindJumpRig(CSoldierAI* a, CRuntimeRig** out);
  // With a target, whether the rig faces its aim point; without, the squad's threat heading.
  static bool JumpRigFacesTarget(CSoldierAI* a, CRuntimeRig* rig);
  static bool RigFacesPoint(const CRuntimeRig* rig, const RQ::Vector3& point);
  static void PushResetTimerAction(CSoldierAI* a);
};
