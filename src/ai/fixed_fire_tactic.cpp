/*
 * Keeps a soldier fighting from where it stands while holding it near its squad position. Run
 * settles on one course per call: it walks back, reloads, turns, throws a grenade, holds a pose or
 * attacks, and returns false when the soldier is left to something else. RunAmbient is the shorter
 * form that looks at no target. Both use MoveToSquadPosition, which places one of the soldier's
 * own spare rigs at the squad position and sends the soldier into it. Order mode and posture live
 * on the soldier and carry over between calls, so the order of the tests in Run matters.
 */
#include "ai/fixed_fire_tactic.h"

#include <cfloat>
#include <cmath>
#if defined(AGFX_TEST_HOOKS)
#endif

#include "ai/ai_actions.h"
#include "ai/ai_aimer.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/cover_point.h"
#include "ai/fire_steps.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "ai/test_report_pace.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/matrix4.h"
#include "engine/math/scalar.h"
#include "object/entity/ai_tracked_objects.h"
#include "physics/collision_queries.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "player/player_services.h"

namespace {

constexpr int32_t kGameModeOne = 1;
constexpr float kNearDistance = 7.0f;
constexpr float kVisibleHoldDistance = 18.0f;
constexpr float kCrowdingHeight = 0.5f;
constexpr float kMoveLegLength = 15.0f;
constexpr float kTicksPerSecond = 59.94f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kSnapRaise = 0.25f;
constexpr float kSnapReach = 2.0f;
constexpr uint32_t kSnapMask = 0x13u;

// The split at posture 2 is the one FixedFire_TurnPose uses, so a soldier stands and turns in the
// same stance.
uint32_t StandPose(const CSoldierAI* a) {
  return a->posture < 2 ? FixedFire::kCrouchPose : FixedFire::kStandPose;
}

// A draw equal to the chance counts as a yes. Run can ask twice in one pass, and each call draws
// anew, so a soldier that is seen and has a target may get a second try.
bool GrenadeChance() { return !(AIRandom_RangeFloat(0.0f, 1.0f) > FixedFire::kGrenadeChance); }

// Another active squad of the soldier's team stands on its rig: a member within the rig's
// radius in x and y and half a metre in height.
bool CrowdedByOtherSquad(CSoldierAI* a, const CSquad* own, const RQ::Vector3& p,
                         const CRuntimeRig* rig) {
  const CSquadManager* manager = SquadManager_Get();
  if (manager == nullptr) return false;
  // A rig-less soldier has no room of its own to crowd.
  const float radius = rig != nullptr ? rig->GetRadius() : 0.0f;
  // Without a rig the radius is 0, and the strict distance test below cannot hold, so the answer
  // is false.
  for (int32_t i = 0; i < manager->SquadCount(); ++i) {
    const CSquad* squad = manager->SquadAt(i);
    if (squad == nullptr || squad == own) continue;
    const CSquadBehaviour* behaviour = squad->Behaviour();
    if (behaviour == nullptr || behaviour->IsInactive() || behaviour->GetTeam() != a->GetTeam()) {
      continue;
    }
    for (int32_t m = 0; m < squad->MemberCount(); ++m) {
      const SquadMember* member = squad->Member(m);
      CSoldierAI* other = member != nullptr ? member->AI() : nullptr;
      if (other == nullptr) continue;
      RQ::Vector3 q;
      other->GetEffectivePosition(q);
      // Squares are compared, which saves a root: with a radius of 2, a squared distance of 3.6 is
      // crowded and 4.0 is not.
      if (std::fabs(q.z - p.z) < kCrowdingHeight && Tactic_DistanceSqXY(q, p) < radius * radius) {
        return true;
      }
    }
  }
  return false;
}

#if defined(AGFX_TEST_HOOKS)
// The test build says, at most once a second of full updates, where a soldier the tactic is
// asked about stands and where its squad wants it, and each walk back that it starts.
void ReportRun(CSoldierAI* a, const RQ::Vector3& o) {
  static const char kReport = 0;
  // The address of kReport is what is passed, as a mark for this report; its value plays no part.
  if (!TestReport_Due(&kReport, a, 60)) return;
  const RQ::Vector3 p = a->GetOwnerPosition();
  PRINT_print(kPrintChannelGeneral,
              "CFixedFireTactic - soldier '%s' at (%.2f, %.2f, %.2f) after %d full updates, "
              "its squad position (%.2f, %.2f, %.2f)\n",
              a->OwnerName(), p.x, p.y, p.z, a->FullUpdates(), o.x, o.y, o.z);
}

void ReportWalk(CSoldierAI* a, const RQ::Vector3& o, bool engage) {
  const RQ::Vector3 p = a->GetOwnerPosition();
  PRINT_print(kPrintChannelGeneral,
              "CFixedFireTactic - soldier '%s' walks from (%.2f, %.2f, %.2f) to its squad "
              "position (%.2f, %.2f, %.2f), engaging %d\n",
              a->OwnerName(), p.x, p.y, p.z, o.x, o.y, o.z, engage ? 1 : 0);
}
#endif

}  // namespace

// The limits and the standing poses match AITurnPoseFor and have to be kept in step with it;
// postures below 2 get a second set. A turn of 75 degrees gives 0x30C42DB6 at posture 2 and
// 0x951871A6 at posture 1.
uint32_t FixedFire_TurnPose(float d, int32_t posture) {
  const bool standing = posture >= 2;
  // Rounding turns a target straight behind into either side; both are the same half turn.
  if (d <= -180.0f) d = 180.0f;
  if (d < -120.0f) return standing ? 0x00C965D0u : 0x9F2A76E1u;
  if (d > 120.0f) return standing ? 0xA41E430Au : 0xFB28548Au;
  if (d < -60.0f) return standing ? 0x36269AD0u : 0xFC92DABFu;
  if (d > 60.0f) return standing ? 0x30C42DB6u : 0x951871A6u;
  if (d < -30.0f) return standing ? 0x4258067Eu : 0x88EC4611u;
  if (d > 30.0f) return standing ? 0x44BAB118u : 0xE166ED08u;
  return 0;
}

// A point without a positive radius gets 8, so a soldier is not held to an exact spot.
float FixedFire_ArrivalRadius(float pointRadius) { return pointRadius > 0.0f ? pointRadius : 8.0f; }

// Caps the radius at 1 and also gives 1 for zero or less: 0.6 stays 0.6, while 8 and 0 both become
// 1.
float FixedFire_InnerRadius(float arrivalRadius) {
  return arrivalRadius > 0.0f && arrivalRadius < 1.0f ? arrivalRadius : 1.0f;
}

bool FixedFire_CanEngage(CSoldierAI* a, CAITrackedObject* target) {
  return CoverPoint_CanEngage(a, target);
}

bool SnapRigToGround(CRuntimeRig* rig) {
  if (rig == nullptr) return false;
  // The probe starts a quarter of a unit above the rig, so that a rig at or slightly under the
  // surface can still find it: a height of 10.0 is probed from 10.25. On a miss the rig stays
  // where it was.
  float ground[3] = {rig->position[0], rig->position[1], rig->position[2] + kSnapRaise};
  if (!ProbeGround(ground, kSnapReach, kSnapMask)) return false;
  rig->SetPosition(ground);
  return true;
}

bool CFixedFireTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  a->GetTimerBlock()->Reset(FixedFire::kTimerKey, 1);
  SquadMember* member = Tactic_SquadMemberOf(a);
  if (member == nullptr) return false;
  CAITargetTracker& tracker = a->Perception().Tracker();
  CAITrackedObject* target = tracker.GetTarget();
  // This comes from the perception and targetVisible below from the tracker. They are separate
  // answers, and the branches below use them for different purposes.
  const bool seen = a->Perception().IsVisible();
  const bool near = target != nullptr && tracker.Distance() <= kNearDistance;
  if (GetPlayerServices().GetGameMode() == kGameModeOne && target != nullptr &&
      tracker.TimeSinceSeen(target) > FixedFire::kUnseenLimit) {
    return false;
  }
  // target was read before this request, and the rest of the pass goes on using it.
  if (seen && !near) tracker.RequestDropAndReset();

  const RQ::Vector3 o = member->GetPosition();
#if defined(AGFX_TEST_HOOKS)
  ReportRun(a, o);
#endif
  const RQ::Vector3 p = a->GetOwnerPosition();
  const float dOrder2 = Vec3_DistanceSquared(o, p);
  // Cleared on each pass that gets this far, so a 1 afterwards comes from a grenade queued in the
  // same pass.
  a->grenadeByte = 0;
  CRuntimeRig* rig = Tactic_SelectRig(a, FixedFire::kRigFlag);
  const float arrR = Tactic_ArrivalRadius(a);
  const float arrR1 = FixedFire_InnerRadius(arrR);
  // Both sides are squared: with an arrival radius of 8, a squared distance of 70 is outside and
  // 64 is not.
  const bool outside = dOrder2 > arrR * arrR;
  const bool targetVisible = tracker.IsVisible();
  const int32_t team = a->GetTeam();

  if (team == CSoldierAIInterface::kTeamOther) {
    // With a target out of sight this team does no more here than reload; with rounds in the clip
    // the result is false.
    if (target != nullptr && !targetVisible) return SoldierAI_ReloadIfEmpty(a, rig);
    if (!seen && target == nullptr && outside) return MoveToSquadPosition(a, true, false);
    if (a->orderMode == 3 && outside && MoveToSquadPosition(a, true, false)) {
      // The order is used up once the walk has been accepted. After a refused one it stays, and a
      // later pass tries again.
      a->orderMode = 0;
      return true;
    }
  } else {
    // A visible target within 18 is reason enough to stay outside the arrival radius, unless the
    // soldier's damage state is above 2. Orders 1 and 2 are tested afterwards and pull the soldier
    // back even so.
    const bool holding = target != nullptr && targetVisible &&
                         tracker.Distance() <= kVisibleHoldDistance && a->DamageState() <= 2;
    if (!seen && !holding && outside) return MoveToSquadPosition(a, true, false);
    if (a->orderMode == 1 && dOrder2 > arrR1 * arrR1) return MoveToSquadPosition(a, true, false);
    // The leash constant is a square already, so it is compared as it stands.
    if (a->orderMode == 2 && dOrder2 > FixedFire::kOrderTwoLeashSq) {
      return MoveToSquadPosition(a, true, false);
    }
  }

  if (rig == nullptr || rig->GetOccupant() == nullptr) {
    if (target != nullptr && a->IsWounded() && outside && MoveToSquadPosition(a, true, false)) {
      return true;
    }
    // The count is tested first: with a single squad on the team no other can crowd the soldier,
    // and the walk over the members is saved.
    if (team != CSoldierAIInterface::kTeamOther && GetSquadCountForTeam(team) > 1 &&
        CrowdedByOtherSquad(a, member->GetSquad(), p, rig)) {
      // Outside the arrival radius the soldier makes room by walking to its own place. Inside it
      // there is no better place to send it, so the result is false.
      return outside ? MoveToSquadPosition(a, true, true) : false;
    }
  }

  if (SoldierAI_ReloadIfEmpty(a, rig)) return true;
  // An unseen soldier turns before it tries a grenade or an attack. A seen one tries those first
  // and turns further down.
  if (!seen && target != nullptr && TurnTowardTarget(a, target, rig)) return true;
  if (target != nullptr) {
    if (GrenadeChance() && SoldierAI_TryGrenade(a, target, rig)) return true;
    if (!FixedFire_CanEngage(a, target)) {
      if (CAIStateAction* stand = Tactic_PushRigState(a, rig, StandPose(a), nullptr)) {
        // The pose loops for a random time and then ends, so the question whether the target can
        // be engaged is asked again. The pass counts as handled even if the pose was not queued.
        stand->loop = 1;
        stand->timed = 1;
        stand->timeLeft =
            AIRandom_RangeFloat(FixedFire::kStandMin, FixedFire::kStandMax) * kTicksPerSecond;
      }
      return true;
    }
    if (TryCloseAttack(a, Tactic_TargetObject(target), rig)) return true;
  }
  if (seen) {
    // target may be null here, in which case the turn goes toward the squad's threat heading.
    if (TurnTowardTarget(a, target, rig)) return true;
    if (target != nullptr && GrenadeChance() && SoldierAI_TryGrenade(a, target, rig)) return true;
  }
  // A seen soldier with a target holds its ground unless its order keeps it on a leash.
  const bool skipMove = seen && target != nullptr && a->orderMode != 2;
  // This uses the inner radius, where the earlier tests mostly used the arrival radius: with radii
  // of 1 and 8, a soldier 3 away is not outside but is still drawn in when nothing better came up.
  if (!skipMove && dOrder2 > arrR1 * arrR1 && MoveToSquadPosition(a, false, false)) return true;
  // Orders 1 and 2 keep the soldier here in its pose. Under other orders the pose is for a soldier
  // without a target that is not of kTeamOther.
  if ((team == CSoldierAIInterface::kTeamOther || target != nullptr) && a->orderMode != 1 &&
      a->orderMode != 2) {
    return false;
  }
  Tactic_PushRigState(a, rig, StandPose(a), nullptr);
  return true;
}

bool CFixedFireTactic::RunAmbient(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  a->GetTimerBlock()->Reset(FixedFire::kTimerKey, 1);
  CRuntimeRig* rig = Tactic_SelectRig(a, FixedFire::kRigFlag);
  if (SoldierAI_ReloadIfEmpty(a, rig)) return true;
  const float arrR1 = FixedFire_InnerRadius(Tactic_ArrivalRadius(a));
  if (a->GetSquadOrderDistanceSq() > arrR1 * arrR1 && MoveToSquadPosition(a, false, false)) {
    return true;
  }
  if (rig != nullptr) {
    CAIStateAction* crouch = new CAIStateAction();
    if (crouch != nullptr) {
      crouch->Init(a, rig, FixedFire::kCrouchPose, 0);
      // Recorded together with the crouch pose, so that later stand and turn poses are picked from
      // the crouched set.
      a->posture = 1;
      a->GetActionStack()->PushChain(crouch);
    }
  }
  // Reached without a rig too: the pass counts as handled although nothing was queued.
  return true;
}

bool CFixedFireTactic::MoveToSquadPosition(CSoldierAI* a, bool engage, bool walk) {
  SquadMember* member = Tactic_SquadMemberOf(a);
  if (member == nullptr) return false;
  const CSquad* squad = member->GetSquad();
  // The squad's facing is the fallback; a target's aim point replaces it below, measured from the
  // squad position, where the soldier will be standing.
  float h = squad->Behaviour() != nullptr ? squad->Behaviour()->GetFacing() : 0.0f;
  const RQ::Vector3 o = member->GetPosition();
  RQ::Vector3 aim;
  if (AI_TargetAimPoint(a, &aim)) {
    h = RQ::Heading(aim.x - o.x, aim.y - o.y);
  } else {
    // Without an aim point there is nothing to engage on the way, whatever the caller asked for.
    engage = false;
  }
  RQ::Vector2 x(1.0f, 0.0f);
  RQ::Vector2 y(0.0f, 1.0f);
  x.Rotate(h);
  y.Rotate(h);
  RQ::Matrix4 placed;
  // The two turned axes form the first two rows, up stays along z, and the last row is the squad
  // position. With h at 0 this is a plain shift.
  const float rows[16] = {x.x, x.y, 0.0f, 0.0f, y.x, y.y, 0.0f, 0.0f,
                          0.0f, 0.0f, 1.0f, 0.0f, o.x, o.y, o.z, 1.0f};
  placed.Set(rows);
  CSoldierRigUser* user = a->GetRigUser();
  CRuntimeRig* spare = user->OwnRig(0);
  // The soldier may be in one of its own two rigs, and moving that one would move the rig it
  // occupies, so the other is taken.
  if (spare != nullptr && spare == user->GetRig()) spare = user->OwnRig(1);
  // Without a spare rig there is nothing to walk into.
  if (spare == nullptr || spare == user->GetRig()) return false;
  spare->SetTransform(placed);
  // This has to follow SetTransform, because it probes from the rig's new position. Its result is
  // not needed: on a miss the rig keeps the squad position's height.
  SnapRigToGround(spare);
  // The caller's walk wins over the objective: class 3 for a walk, 1 when the objective asks for a
  // sprint, 2 otherwise.
  const int32_t speedClass =
      walk ? 3 : squad->Objectives().CurrentHasFlags(SquadObjectiveFlag::kSprint) ? 1 : 2;
  const Kesta::Character::LocomotionTuning* tuning = Kesta::Character::LocomotionTuning::Get();
  const float speed = tuning != nullptr ? tuning->GetSpeed(speedClass) : 0.0f;
  const bool ok = SoldierAI_MoveToRig(a, spare, speed, engage, kMoveLegLength, FLT_MAX, false,
                                      nullptr);
  // Run and RunAmbient have both selected the tactic's timer block by now, so timer 0 is theirs
  // and restarts with the walk.
  if (ok) a->GetTimerBlock()->Set(0, 0.0f);
#if defined(AGFX_TEST_HOOKS)
  if (ok) ReportWalk(a, o, engage);
#endif
  return ok;
}

bool CFixedFireTactic::TurnTowardTarget(CSoldierAI* a, CAITrackedObject* target,
                                        CRuntimeRig* rig) {
  CSoldier* soldier = a != nullptr ? a->GetOwner() : nullptr;
  if (soldier == nullptr) return false;
  const RQ::Vector3 f = soldier->WorldMatrix().Row(1);
  float wanted = 0.0f;
  if (target != nullptr) {
    RQ::Vector3 eye;
    a->GetHeadPosition(eye);
    RQ::Vector3 aim;
    target->GetAimPoint(0.0f, eye, &aim);
    const RQ::Vector3 from = a->GetOwnerPosition();
    wanted = RQ::Heading(aim.x - from.x, aim.y - from.y);
  } else {
    wanted = a->Perception().SquadThreatHeading();
  }
  // The wrapped difference picks the shorter way round. Wanted 2.0 and facing 0.5 give 1.5, about
  // 86 degrees, which is a quarter turn to the left.
  const float d = RQ::WrapAngle(wanted - RQ::Heading(f.x, f.y)) * kDegreesPerRadian;
  const uint32_t pose = FixedFire_TurnPose(d, a->GetPosture());
  if (pose == 0) return false;
  Tactic_PushRigState(a, rig, pose, Tactic_TargetObject(target));
  // True means that a turn was called for, which ends the caller's pass; the result of the push is
  // not looked at.
  return true;
}
