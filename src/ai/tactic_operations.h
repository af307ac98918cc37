#pragma once

// Operations the tactics share: a close attack on the current target, whether a cover rig
// suits a squad member, and the point a soldier backs off to from a danger. Main thread only.

#include "engine/math/vector.h"

class CGameObject;
class CRuntimeRig;
class CSoldierAI;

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
