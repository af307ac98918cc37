#pragma once

// The grenade-reactions tactic: what a soldier does about the live explosive its senses hold
// as the nearest danger. Noticed (the cover state the soldier AI's update sets), it runs to a
// point just outside the blast, or, one time in five for a free grenade, runs to the grenade
// and throws it back or kicks it away; then, while the danger lasts, it turns toward its
// target, returns fire or crouches. The cover state carries the reaction across list runs.
// Main thread only.

#include <cstdint>

#include "ai/hot_spot_tactic.h"

class CAIDanger;
class CAIStateAction;
class CAITrackedObject;
class CGameObject;
class CRuntimeRig;
class CSoldierAI;

namespace GrenadeReaction {
// The second hash of the cover state after the reaction: recover.
constexpr uint32_t kRecoverCover = 0x50F48077u;
constexpr float kHandleChance = 0.2f;
constexpr float kKickChance = 0.5f;
constexpr uint32_t kRecoveryRigFlag = 0x200000u;
constexpr uint32_t kTimerKey = 4;
constexpr uint32_t kCrouchPose = 0x671209F5u;
constexpr uint32_t kPickUpPose = 0x490EDA03u;
constexpr uint32_t kThrowPose = 0x3B9F1CDAu;
constexpr uint32_t kKickPose = 0x35FBF460u;
constexpr uint32_t kKickFollowPose = 0x83047C27u;
// The recovery turn's pose for the signed angle in degrees from the forward axis to the
// target (0 for none, within 30 degrees either side); crouched or standing.
uint32_t TurnPose(float degrees, bool crouched);
}  // namespace GrenadeReaction

class CGrenadeReactionsTactic final : public CHotSpotTactic {
 public:
  CGrenadeReactionsTactic() : CHotSpotTactic("Tactic:GrenadeReactionsTactic") {}
  bool Run(CSoldierAIInterface* ai) override;
  bool RunAmbient(CSoldierAIInterface*) override { return false; }

  // To a point at a drawn distance outside the blast; the recovery stage follows even when
  // the move is refused.
  static void Evade(CSoldierAI* a, const CAIDanger* d);
  static void Recover(CSoldierAI* a);
  static bool TurnTowardsTarget(CSoldierAI* a, CAITrackedObject* t, CRuntimeRig* rig);
  static bool ReturnFire(CSoldierAI* a, CAITrackedObject* t, CRuntimeRig* rig);
  // A grenade whose rig exists and has no occupant.
  static bool GrenadeRigFree(CSoldierAI* a, const CAIDanger* d);
  // The carry action on a level of its own, the byte set, then the follow-up state that
  // leaves the rig; the follow-up (null when none could be queued).
  static CAIStateAction* QueueThrowBack(CSoldierAI* a, CRuntimeRig* rig, CGameObject* grenade);
  static CAIStateAction* QueueKick(CSoldierAI* a, CRuntimeRig* rig, CGameObject* grenade);
  // The soldier's own placed rig put at the danger rig's place and facing; null without one.
  static CRuntimeRig* PlaceRigAtDanger(CSoldierAI* a, const CRuntimeRig* dangerRig);
};
