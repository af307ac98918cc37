#pragma once

// The steps that put a soldier's firing decisions into actions: the fixed-fire step that the
// soldier's state machine runs whenever its stack has drained (turn, reload, aim, burst or
// stand), a turn on the spot toward a target, the reload of an empty clip and a grenade
// throw from where the soldier stands. Each only queues actions on the soldier's stack; the
// actions do the work in later updates. Main thread only.

#include <cstdint>

class CAITrackedObject;
class CRuntimeRig;
class CSoldierAI;
class CSoldierStateMachine;
struct RigPointCandidate;

// Poses (animation state name hashes) the steps play.
namespace AIFireStepPose {
// What a soldier holds in place while standing.
constexpr uint32_t kStandingIdle = 0x02AFEF1Du;
// The turns on the spot, by the side the soldier turns to (left: its heading grows).
constexpr uint32_t kTurnRight180 = 0x00C965D0u;
constexpr uint32_t kTurnLeft180 = 0xA41E430Au;
constexpr uint32_t kTurnRight90 = 0x36269AD0u;
constexpr uint32_t kTurnLeft90 = 0x30C42DB6u;
constexpr uint32_t kTurnRight45 = 0x4258067Eu;
constexpr uint32_t kTurnLeft45 = 0x44BAB118u;
}  // namespace AIFireStepPose

// The rig flag of the rigs a soldier fires from in place.
constexpr uint32_t kAIFixedFireRigFlag = 0x200000u;
// A target last seen this long ago (seconds) or longer is neither fired at nor bombed.
constexpr float kAIFireSeenWithin = 5.0f;

// The turn pose for a turn of d degrees (from the soldier's facing to the wanted heading,
// left positive), 0 for none: beyond 120 either way a half turn, beyond 60 a quarter, beyond
// 30 an eighth. A target straight behind comes out as -180 or +180 by rounding: -180 counts
// as +180.
uint32_t AITurnPoseFor(float degrees);

// The heading (radians) a rig point's rotation (x, y, z, w) gives: atan2(b, a) with
// a = 1 - 2(y^2 + z^2), b = 2(xy - zw), c = 2(xz + yw), and 0 unless -1 < c < 1.
float RigRecord_GetHeading(const RigPointCandidate& record);

// The machine's FixedFire step on its AI's current target: a turn when the target is not in
// front, a reload of an empty clip, a short aim hold outside the cone, a burst at a target
// seen within 5 s and visible, else the untimed standing pose. Without a rig it queues
// nothing (the machine asks again), without a weapon it neither reloads nor fires. True.
bool FixedFireStep(CSoldierStateMachine& machine);
// One turn pose toward the target's aim point (without a target, the squad's threat
// heading) on the rig; false when no turn is needed.
bool FixedFireTurn(CSoldierStateMachine& machine, CAITrackedObject* target, CRuntimeRig* rig);
// An empty clip: the reload by the soldier's posture (no stance set-up); false when the clip
// holds a round (or there is no weapon).
bool SoldierAI_ReloadIfEmpty(CSoldierAI* ai, CRuntimeRig* rig);
// A throw at the current target in front, seen within 5 s, when the fire control allows one.
bool SoldierAI_TryGrenade(CSoldierAI* ai, CAITrackedObject* target, CRuntimeRig* rig);
