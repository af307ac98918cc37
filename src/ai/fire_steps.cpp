/*
 * Turns the soldier's present situation into one firing decision per call and queues the actions
 * for it. FixedFireStep goes through the cases in a fixed order, facing, clip, aim, then burst,
 * and returns at the first that applies, so later cases can rely on the earlier ones being
 * settled. The reload and grenade functions stand apart from it and work on a rig their caller
 * supplies. They share the soldier's fire control, whose stance has to be prepared before its
 * crouch variant is read, and they raise an answer event for the soldier's team once something is
 * queued.
 */
#include "ai/fire_steps.h"

#include <cmath>

#include "ai/ai_actions.h"
#include "ai/ai_events.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_state_machine.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/scalar.h"
#include "object/data/world_entry.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/script_object.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "weapons/weapon.h"

namespace {

constexpr float kStepTicksPerSecond = 59.94f;
constexpr float kStepDegreesPerRadian = 57.2957763671875f;
constexpr float kHalfTurnDegrees = 180.0f;
constexpr float kHalfTurnFrom = 120.0f;
constexpr float kQuarterTurnFrom = 60.0f;
constexpr float kEighthTurnFrom = 30.0f;
// The aim hold outside the cone, and the hold after a burst (seconds).
constexpr float kAimHoldMin = 0.1f;
constexpr float kAimHoldMax = 0.45f;
constexpr float kBurstHoldMin = 0.2f;
constexpr float kBurstHoldMax = 1.0f;

CWeapon* PrimaryWeapon(CSoldierAI& ai) {
  CSoldier* soldier = ai.GetOwner();
  return soldier != nullptr ? soldier->GetWeapon(0) : nullptr;
}

CGameObject* OwnerOf(const CAITrackedObject* target) {
  return target != nullptr ? target->GetOwner() : nullptr;
}

// The rig the soldier fires from: its own when that is a fixed-fire rig, else the one its rig
// user selects for the flag (null when none has it).
CRuntimeRig* FixedFireRig(CSoldierAI& ai) {
  CSoldierRigUser* user = ai.GetRigUser();
  CRuntimeRig* held = user->GetRig();
  // A held rig without the flag does not count, even though the soldier is in it; the user is then
  // asked for another.
  if (held != nullptr && (held->GetFlags() & kAIFixedFireRigFlag) != 0) return held;
  return user->SelectRig(kAIFixedFireRigFlag, user->GetOwner());
}

// The standing pose held at the target, looping, for a random time in [lo, hi) seconds.
void HoldStandingPose(CSoldierAI& ai, CRuntimeRig* rig, CGameObject* target, float lo,
                      float hi) {
  const float seconds = AIRandom_RangeFloat(lo, hi);
  if (CAIStateAction* hold = PushStateAction(&ai, rig, AIFireStepPose::kStandingIdle, target,
                                             kNoVoiceEvent)) {
    hold->loop = 1;
    hold->timed = 1;
    // timeLeft counts ticks, not seconds: a hold of 0.45 s becomes about 27 ticks.
    hold->timeLeft = seconds * kStepTicksPerSecond;
    AIEvents_RaiseAnswer(ai.GetTeam());
  }
}

#if defined(AGFX_TEST_HOOKS)
const char* SoldierName(CSoldierAI& ai) {
  const ScriptObject* script = ai.GetOwnerInstance();
  const WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  // An empty string replaces a missing name, because the report prints the result with %s.
  return name != nullptr ? name : "";
}
#endif

}  // namespace

// The tests run from the widest turn to the narrowest, so a line needs to name just its lower
// limit. The limits are strict: -150 gives the right half turn, 75 the left quarter turn, 120
// still a quarter turn and 30 no turn.
uint32_t AITurnPoseFor(float d) {
  // Rounding turns a target straight behind into either side; both are the same half turn.
  if (d <= -kHalfTurnDegrees) d = kHalfTurnDegrees;
  if (d < -kHalfTurnFrom) return AIFireStepPose::kTurnRight180;
  if (d > kHalfTurnFrom) return AIFireStepPose::kTurnLeft180;
  if (d < -kQuarterTurnFrom) return AIFireStepPose::kTurnRight90;
  if (d > kQuarterTurnFrom) return AIFireStepPose::kTurnLeft90;
  if (d < -kEighthTurnFrom) return AIFireStepPose::kTurnRight45;
  if (d > kEighthTurnFrom) return AIFireStepPose::kTurnLeft45;
  return 0;
}

// A rotation of a quarter turn about z, (0, 0, 0.7071, 0.7071), makes a about 0 and b about -1, so
// the heading is about -1.5708: a positive turn about z comes out negative.
float RigRecord_GetHeading(const RigPointCandidate& record) {
  const float x = record.rotation[0];
  const float y = record.rotation[1];
  const float z = record.rotation[2];
  const float w = record.rotation[3];
  const float a = 1.0f - 2.0f * (y * y + z * z);
  const float b = 2.0f * (x * y - z * w);
  const float c = 2.0f * (x * z + y * w);
  // For a unit rotation, c at -1 or 1 means that a and b are both 0 and there is no heading to
  // take. Written as a negation, the test also turns a NaN into 0.
  if (!(c > -1.0f && c < 1.0f)) return 0.0f;
  return std::atan2(b, a);
}

// A true result says that the angle called for a turn, not that the pose was queued: if the push
// fails, the answer event is left out and the result is still true. It is false for a missing
// soldier as well as for a small angle.
bool FixedFireTurn(CSoldierStateMachine& machine, CAITrackedObject* target, CRuntimeRig* rig) {
  CSoldierAI* ai = machine.GetSoldierAI();
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  if (soldier == nullptr) return false;
  const RQ::Vector3 forward = soldier->WorldMatrix().Row(1);
  float wanted = 0.0f;
  if (target != nullptr) {
    const RQ::Vector3 q = ai->GetOwnerPosition();
    // Both points start at the soldier's own position, so they are defined whatever the two calls
    // write.
    RQ::Vector3 eye = q;
    ai->GetHeadPosition(eye);
    RQ::Vector3 p = q;
    target->GetAimPoint(0.0f, eye, &p);
    // The aim point is found from the head, but the heading is taken from the soldier's position,
    // the same origin the turn is made about.
    wanted = RQ::Heading(p.x - q.x, p.y - q.y);
  } else {
    wanted = ai->Perception().SquadThreatHeading();
  }
  // The difference is wrapped in radians before it is converted. Wanted 3.0 and facing -3.0 differ
  // by 6.0, which wraps to about -0.28, or -16 degrees, and needs no turn.
  const float d = RQ::WrapAngle(wanted - RQ::Heading(forward.x, forward.y)) * kStepDegreesPerRadian;
  const uint32_t pose = AITurnPoseFor(d);
  if (pose == 0) return false;
  if (PushStateAction(ai, rig, pose, OwnerOf(target), kNoVoiceEvent) != nullptr) {
    AIEvents_RaiseAnswer(ai->GetTeam());
  }
#if defined(AGFX_TEST_HOOKS)
  // The test build says each turn, so that a run shows the soldier turned before it fired.
  PRINT_print(kPrintChannelGeneral,
              "FixedFireStep - soldier '%s' of team %d turns %d degrees with pose 0x%08x\n",
              SoldierName(*ai), ai->GetTeam(), static_cast<int32_t>(std::lround(d)), pose);
#endif
  return true;
}

bool FixedFireStep(CSoldierStateMachine& machine) {
  CSoldierAI* ai = machine.GetSoldierAI();
  if (ai == nullptr) return true;
  CAITargetTracker& tracker = ai->Perception().Tracker();
  CAITrackedObject* target = tracker.GetTarget();
  CGameObject* targetObject = OwnerOf(target);
  // Without a rig to play in, nothing is queued: the machine asks again at its next update.
  CRuntimeRig* rig = FixedFireRig(*ai);
  if (rig == nullptr) return true;
  CAIFireControl& fire = *ai->GetFireControl();
  CAIAimer& aimer = fire.Aimer();

  if (!aimer.TargetInFront(targetObject)) {
    // The step ends here, so clip and aim are judged at a later step, from the new facing.
    FixedFireTurn(machine, target, rig);
    return true;
  }
  // Without a weapon there is neither a clip to reload (it would ask for ever) nor a burst.
  CWeapon* weapon = PrimaryWeapon(*ai);
  if (weapon != nullptr) {
    // The clip comes before the aim test, so an empty weapon is reloaded even while the aim is off
    // the target.
    if (weapon->Clip() <= 0) {
      ai->reloadWanted = 1;
      // QueueReload is given crouchVariant, so the stance is prepared first; one that is prepared
      // already is kept.
      if (fire.prepared == 0) fire.PrepareStance();
      fire.QueueReload(fire.crouchVariant, rig);
      AIEvents_RaiseAnswer(ai->GetTeam());
      return true;
    }
    if (!aimer.AimWithinCone()) {
      // The hold is short so that the aim is tested again soon.
      HoldStandingPose(*ai, rig, targetObject, kAimHoldMin, kAimHoldMax);
      return true;
    }
    // Both conditions are needed: a target seen 4.9 s ago passes the first, one seen 5.0 s ago
    // does not, and either way it must be visible now.
    if (target != nullptr && tracker.TimeSinceSeen(target) < kAIFireSeenWithin &&
        tracker.IsVisible()) {
      if (fire.prepared == 0) fire.PrepareStance();
      fire.QueueStanceFire(fire.crouchVariant, targetObject, rig);
      // Queued after the burst, this hold of roughly 12 to 60 ticks spaces one burst from the
      // next.
      HoldStandingPose(*ai, rig, targetObject, kBurstHoldMin, kBurstHoldMax);
      return true;
    }
  }
  // Reached without a weapon, or with a loaded one that is on aim but has no target fit to fire
  // at. The pose is given no target object and no time.
  if (PushStateAction(ai, rig, AIFireStepPose::kStandingIdle, nullptr, kNoVoiceEvent) != nullptr) {
    AIEvents_RaiseAnswer(ai->GetTeam());
  }
  return true;
}

bool SoldierAI_ReloadIfEmpty(CSoldierAI* ai, CRuntimeRig* rig) {
  if (ai == nullptr) return false;
  const CWeapon* weapon = PrimaryWeapon(*ai);
  if (weapon == nullptr || weapon->Clip() >= 1) return false;
  ai->reloadWanted = 1;
  // The variant comes straight from the posture, 0 for 2 and above and 1 below, so this path
  // neither reads nor changes the prepared stance.
  ai->GetFireControl()->QueueReload(ai->posture >= 2 ? 0u : 1u, rig);
  AIEvents_RaiseAnswer(ai->GetTeam());
  return true;
}

bool SoldierAI_TryGrenade(CSoldierAI* ai, CAITrackedObject* target, CRuntimeRig* rig) {
  if (ai == nullptr || target == nullptr) return false;
  CAIFireControl& fire = *ai->GetFireControl();
  if (!fire.TestCondition(AIFireCondition::kGrenadeAllowed)) return false;
  const CAITargetTracker& tracker = ai->Perception().Tracker();
  // The tracker's time and the aimer's test below are meant for its current target, so another
  // object is refused even if it is close by.
  if (!tracker.IsTarget(target)) return false;
  if (!(tracker.TimeSinceSeen(target) < kAIFireSeenWithin)) return false;
  if (!fire.Aimer().TargetInFront(target->GetOwner())) return false;
  // The byte and the stance are written after the last test, so a refused throw changes neither.
  // CFixedFireTactic::Run clears the byte again on its next pass.
  ai->grenadeByte = 1;
  if (fire.prepared == 0) fire.PrepareStance();
  fire.QueueGrenadeThrow(fire.crouchVariant, rig);
  AIEvents_RaiseAnswer(ai->GetTeam());
  return true;
}
