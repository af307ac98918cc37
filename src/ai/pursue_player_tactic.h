#pragma once

// The pursue-player tactic: a soldier keeps after its target while the target is out of sight,
// searches round the first enemy it knows when it has none, and stops in a pose when it is
// itself seen near a target it sees. It always acts, so the tactics after it never run. Main
// thread only.

#include <cstdint>

#include "ai/tactics.h"
#include "engine/math/vector.h"

class CAITrackedObject;
class CSoldierAI;

class CPursuePlayerTactic final : public CTactic {
 public:
  // A seen soldier stops when its target is this near (or seen, or gone).
  static constexpr float kSeenStopDistance = 10.0f;
  // Seconds unseen after which the target is given up.
  static constexpr float kGiveUpSeconds = 5.0f;
  // The chase: no nearer than this; the distance kept; the height difference that keeps it
  // too; seconds unseen before a near target is circled; the turn aside; the leg.
  static constexpr float kHoldDistance = 1.0f;
  static constexpr float kChaseDistance = 10.0f;
  static constexpr float kChaseHeight = 2.0f;
  static constexpr float kCircleAfterSeconds = 1.0f;
  static constexpr float kCircleTurn = 0.1f;
  static constexpr float kChaseLeg = 1600.0f;
  // The search: this far from the enemy, at a heading drawn in [0, 359) degrees.
  static constexpr float kSearchDistance = 20.0f;
  // The idle poses of a hold: crouched, standing.
  static constexpr uint32_t kCrouchPose = 0x671209F5u;
  static constexpr uint32_t kStandPose = 0x02AFEF1Du;

  CPursuePlayerTactic() : CTactic("Tactic:PursuePlayerTactic") {}
  bool Run(CSoldierAIInterface* ai) override;

  // A pose in the soldier's idle rig (a crouch below posture 2); without a rig nothing is
  // queued.
  static void Hold(CSoldierAI* a);
  static void GiveUp(CSoldierAI* a);
  static void Chase(CSoldierAI* a, CAITrackedObject* target);
  static void Search(CSoldierAI* a);
  // The chase's goal toward the target from the soldier, or false for a hold (too near, or
  // near and seen within the last second). The goal takes the target's height.
  static bool ChaseGoal(const RQ::Vector3& soldier, const RQ::Vector3& target, float sinceSeen,
                        RQ::Vector3* goal);
};
