#pragma once

// The close-combat tactic: a soldier whose target stands within reach either shoots it from
// beyond 3 or closes in and strikes it at the target's attack rig (the rig every soldier and
// player carries with it, which one attacker at a time can hold). Main thread only.

#include <cstdint>

#include "ai/tactics.h"
#include "engine/math/vector.h"

class CAITrackedObject;
class CSoldierAI;

namespace CloseCombat {
constexpr float kReach = 5.0f;
constexpr float kReachHeight = 1.0f;
constexpr float kShootBeyond = 3.0f;
constexpr float kOffMeshSq = 0.04f;
constexpr float kStrikeSpotSq = 0.25f;
constexpr float kTooCloseSq = 0.2f;
constexpr float kStepBack = 0.4f;
constexpr float kStandOff = 1.5f;
constexpr float kStandOffSq = 2.25f;
constexpr float kStandOffMeshSq = 0.01f;
constexpr float kOwnAttackRigSq = 1.0f;
constexpr float kApproachLeg = 2.0f;
constexpr float kApproachLongest = 6.5f;
constexpr uint32_t kRigFlag = 0x200000u;
}  // namespace CloseCombat

class CCloseCombatTactic final : public CTactic {
 public:
  explicit CCloseCombatTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
  // Within 5 horizontally and at most 1 above or below.
  bool CloseCombat_InReach(CSoldierAI* ai, CAITrackedObject* target);
  bool CloseCombat_Step(CSoldierAI* ai, CAITrackedObject* target);
  // A rig point of the held rig that leads toward the point, played as a state.
  bool CloseCombat_ApproachViaRigPoint(CSoldierAI* ai, const RQ::Vector3& point);
};
