#pragma once

// The interaction-spot tactics: a soldier moves between the spots (runtime rigs) of rig
// triggers within 10 of itself that its groups may use. The locomotion tactic takes the free
// spot most nearly in the direction of the soldier's squad position, its distance-based twin
// the nearest that does not lie behind; in a spot (a rig with the spot flag) both play its
// action and exit states. The stand-and-fire tactic does the same with its own spot kind and a
// narrower direction, firing a 30-round burst during the action state. Main thread only.

#include <cstdint>

#include "ai/tactics.h"

class CRuntimeRig;
class CSoldierAI;

namespace InteractionSpot {
constexpr uint32_t kSpotRigFlag = 0x2000000u;
constexpr uint32_t kLocomotionKind = 0x7F250622u;
constexpr uint32_t kStandAndFireKind = 0xE5764C5Cu;
constexpr float kSearchRadius = 10.0f;
constexpr float kStartDistance = 1000000.0f;
constexpr float kLocomotionThreshold = 0.45f;
constexpr float kStandAndFireThreshold = 0.85f;
constexpr uint32_t kActionPose = 0xB7344B14u;  // "ACTION"
constexpr uint32_t kExitPose = 0xA29C69BAu;    // "EXIT"
constexpr uint32_t kBurstRounds = 30;
constexpr uint32_t kBurstMode = 1;

// Free (no occupant, the soldier's own user included) and the spot's rig trigger takes the
// soldier's groups; a rig whose listener does not answer the trigger query is refused.
bool SpotAccepts(CSoldierAI* a, CRuntimeRig* rig);
// The spot of the kind: by alignment above the threshold, or the nearest when distance
// based; never one behind the soldier with respect to its squad position. False without a
// squad.
bool FindSpot(CSoldierAI* a, uint32_t kind, float threshold, bool distanceBased, CRuntimeRig** out);
// The run to the spot at the run speed, legs of the squad's distance for level 2.
bool MoveToSpot(CSoldierAI* a, CRuntimeRig* spot);
}  // namespace InteractionSpot

// What the two locomotion tactics share: the decision.
bool LocomotionICS_Run(CSoldierAIInterface* ai, bool distanceBased);

class CLocomotionICSTactic final : public CTactic {
 public:
  CLocomotionICSTactic() : CTactic("Tactic:LocomotionICSTactic") {}
  bool Run(CSoldierAIInterface* ai) override { return LocomotionICS_Run(ai, IsDistanceBased()); }
  virtual bool IsDistanceBased() const { return false; }
  bool FindSpot(CSoldierAI* a, CRuntimeRig** out) const;
  bool SpotAccepts(CSoldierAI* a, CRuntimeRig* rig) const { return InteractionSpot::SpotAccepts(a, rig); }
};

class CDistanceBasedLocomotionICSTactic final : public CTactic {
 public:
  CDistanceBasedLocomotionICSTactic() : CTactic("Tactic:DistanceBasedLocomotionICSTactic") {}
  bool Run(CSoldierAIInterface* ai) override { return LocomotionICS_Run(ai, IsDistanceBased()); }
  virtual bool IsDistanceBased() const { return true; }
  bool FindSpot(CSoldierAI* a, CRuntimeRig** out) const;
  bool SpotAccepts(CSoldierAI* a, CRuntimeRig* rig) const { return InteractionSpot::SpotAccepts(a, rig); }
};

class CStandAndFireICSTactic final : public CTactic {
 public:
  CStandAndFireICSTactic() : CTactic("Tactic:StandAndFireICSTactic") {}
  bool Run(CSoldierAIInterface* ai) override;
  // Answered, never asked by its own search.
  virtual bool IsDistanceBased() const { return false; }
  bool FindSpot(CSoldierAI* a, CRuntimeRig** out) const;
  bool SpotAccepts(CSoldierAI* a, CRuntimeRig* rig) const { return InteractionSpot::SpotAccepts(a, rig); }
};
