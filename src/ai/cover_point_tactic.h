#pragma once

// The cover-point tactic: a soldier in danger (seen, targeted, hurt or short of rounds) goes
// to the nearest free cover rig near its squad position that faces its target; once it holds
// one, the cover decision picks its moves. Main thread only.

#include <cstdint>

#include "ai/tactics.h"
#include "engine/math/vector.h"

class CRuntimeRig;
class CSoldierAI;
class SquadMember;

namespace CoverPointTactic {
constexpr uint32_t kCoverRigKind = 0x4CC9A9C1u;
// Nearer than this the target is near: a seen soldier keeps it.
constexpr float kNearDistance = 7.0f;
// The arrival radius without a squad point of its own.
constexpr float kDefaultRadius = 8.0f;
// The area query's path cost per unit of radius, and its room.
constexpr float kPathCostPerRadius = 1.5f;
constexpr int32_t kQueryCapacity = 256;
constexpr float kMoveLegLength = 15.0f;
// The timer block while the soldier goes to and holds cover.
constexpr uint32_t kTimerKey = 3u;
}  // namespace CoverPointTactic

class CCoverPointTactic final : public CTactic {
 public:
  explicit CCoverPointTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
  // Sends the soldier to the nearest usable cover rig around its squad position.
  bool GoToCover(CSoldierAI* ai);
  // The free (or own) cover rig facing the threat strictly nearest the soldier in x and y,
  // among the area query's rigs around centre; member is not read.
  bool FindCoverRig(CSoldierAI* ai, CRuntimeRig** out, const RQ::Vector3& centre, float radius,
                    SquadMember* member, uint32_t useCache);
};
