#pragma once

// Operations the tactics share: a close attack on the current target, whether a cover rig
// suits a squad member, and the point a soldier backs off to from a danger. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CAIStateAction;
class CAITrackedObject;
class CGameObject;
class CRuntimeRig;
class CSoldierAI;
class SquadMember;

// Below this the current target is close enough for a close attack.
constexpr float kCloseAttackRange = 5.0f;

// The firing pose at the rig, then a burst with the looping follow-up pose beside it, when the
// target is the current one, nearer than 5, visible, in front and the slot-0 weapon holds a
// round; otherwise false and nothing queued.
bool TryCloseAttack(CSoldierAI* ai, CGameObject* target, CRuntimeRig* rig);

// The rig faces the squad's threat (RigFacesTarget) and, unless the clip is low when asked
// about, lies within the squad's current-point distance of the member's position. No squad,
// no cover.
bool IsCoverRigUsable(CSoldierAI* ai, CRuntimeRig* const* rigHolder, bool checkClip);

// Whether the slot-0 clip holds fewer than 0.2 of its size; never for a clip size of 0 or
// less, nor without a weapon.
bool AI_ClipBelowFifth(CSoldierAI* ai);

// The reachable point nearest to the one `distance` from `from` toward the soldier (within a
// path cost of twice the distance); that point itself when none is reachable; `from` for a
// soldier standing on it.
RQ::Vector3& GetApproachPoint(RQ::Vector3& out, CSoldierAI* ai, const RQ::Vector3& from,
                              float distance);

// The squad member record of a soldier that has a squad; null otherwise (the tactics that
// place a soldier by its squad then decline).
SquadMember* Tactic_SquadMemberOf(CSoldierAI* ai);
// The arrival radius of the soldier's squad's current point: 8.0 without a point or when its
// radius is not above 0.
float Tactic_ArrivalRadius(CSoldierAI* ai);
// The rig the soldier's rig user picks for the flags, oriented at the soldier.
CRuntimeRig* Tactic_SelectRig(CSoldierAI* ai, uint32_t flags);
// A state action of the pose at the rig as a new level; none without a rig (a state without
// its rig would hold the soldier nowhere), then null.
CAIStateAction* Tactic_PushRigState(CSoldierAI* ai, CRuntimeRig* rig, uint32_t pose,
                                    CGameObject* target);
// The tracked object's game object (null for none).
CGameObject* Tactic_TargetObject(CAITrackedObject* target);
// The squared distance in x and y.
inline float Tactic_DistanceSqXY(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}
