#pragma once

// The two path moves of a soldier (to a point, to a runtime rig) and their common body: a path
// is computed from where the soldier stands and turned into one locomotion action for the leg
// that is walked now, with the rig states around it (the start rig's leaving state, a rig on
// the way, the goal rig's state). They only queue actions on the soldier's stack; a leg that
// ends early leaves the rest of the way to the caller's next decision. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CAIPath;
class CRuntimeRig;
class CSoldierAI;
struct NavPathRequest;

// The kind of the rigs a soldier fires from in place (the CRC-32 of "FixedFire"), and the
// squared distance within which a soldier leaving its rig for one keeps its facing at the start.
constexpr uint32_t kAIFixedFireRigKind = 0xB6817D76u;
constexpr float kAIKeepFacingDistanceSq = 12.25f;

// The end of the leg of length legLength (metres) along the path's selected list from where the
// soldier stands, of a path pathLength long: true (partial) with the point and the index of the
// waypoint whose entry the leg ends before, false when the leg reaches the end (index of the last
// waypoint; -1 and the soldier's position on an empty list). On a long path a last leg shorter
// than half a leg is not left: the leg before it is shortened.
bool PathPointAtDistance(CSoldierAI& ai, const CAIPath& path, bool longPath, float pathLength,
                         float legLength, int32_t& index, RQ::Vector3& point);

// The move to a point (goal, start rig the one the soldier holds): false when no path was
// found, it is longer than maxPathLength, or its leg ends before the first waypoint.
bool SoldierAI_MoveToPoint(CSoldierAI* ai, const RQ::Vector3& point, float speed,
                           bool engageTarget, float legLength, float maxPathLength);
// The move to a rig's position, facing it when asked; a soldier leaving its rig for a
// fixed-fire rig closer than 3.5 m keeps its facing. The request as the move left it is
// copied to out when given, also after a failure.
bool SoldierAI_MoveToRig(CSoldierAI* ai, CRuntimeRig* rig, float speed, bool engageTarget,
                         float legLength, float maxPathLength, bool faceRig,
                         NavPathRequest* out);
// The common body: computes the request's path and queues the leg (speed is the running
// speed; short paths walk, both with a 10 % jitter). Non-finite points, speeds, legs or
// lengths refuse the move. True once the locomotion was queued, also when a later push found
// the stack full.
bool SoldierAI_MoveAlongPath(NavPathRequest& request, float speed, bool engageTarget,
                             float legLength, float maxPathLength, bool keepStartFacing);
