/*
 * Decides, one call at a time, what a soldier does with a jump rig: a soldier that already holds
 * one goes into the firing cycle, and one that does not is sent to the nearest suitable rig. Both
 * paths queue actions on the soldier's action stack, which carries them out in later updates.
 * Timer 0 of the soldier's timer block drives the firing cycle, so the block is selected with
 * Reset before that timer is read. A false result leaves the soldier to the next tactic.
 */
#include "ai/death_from_above_tactic.h"

#include <cmath>

#include "ai/ai_aimer.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_rig_trigger.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/scalar.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"
#include "player/character/soldier.h"

namespace {

// The largest finite float, passed for both limit arguments of the move so that neither cuts it
// short.
constexpr float kDfaNoLimit = 3.4028235e38f;

RQ::Vector3 DfaRigPosition(const CRuntimeRig* rig) {
  float p[3] = {0.0f, 0.0f, 0.0f};
  rig->GetPosition(p);
  return RQ::Vector3(p[0], p[1], p[2]);
}

// The soldier's groups as its level object lists them (null for none).
const FlexPropList* SoldierGroups(CSoldierAI* a) {
  CSoldier* soldier = a->GetOwner();
  const CAITrackedObject* tracked = soldier != nullptr ? soldier->GetAITrackable() : nullptr;
  return tracked != nullptr ? tracked->GetGroupList() : nullptr;
}

// The rig's trigger takes the soldier's groups; a rig whose listener does not answer the
// query is none of a trigger's.
bool TriggerAccepts(CRuntimeRig* rig, CSoldierAI* a) {
  CRigListener* listener = rig->GetListener();
  if (listener == nullptr) return false;
  CTacticRigTriggerQuery query;
  // The answer is read straight after this call, so a listener has to fill in the query before it
  // returns.
  listener->OnRigMessage(query);
  return query.result != nullptr && query.result->MatchesFilter(SoldierGroups(a));
}

// The test build says the program's first burst from a jump rig once, with the rig's place,
// so that a run can tell the rig's fire from the approach's.
void ReportFirstRigFire(CSoldierAI* a, const CRuntimeRig* rig) {
#if defined(AGFX_TEST_HOOKS)
  static bool reported = false;
  if (reported) return;
  reported = true;
  const RQ::Vector3 at = DfaRigPosition(rig);
  PRINT_print(kPrintChannelGeneral,
              "CDeathFromAboveTactic - soldier '%s' fires from the rig at (%.2f, %.2f, %.2f)\n",
              a->OwnerName(), at.x, at.y, at.z);
#else
  (void)a, (void)rig;
#endif
}

}  // namespace

bool CResetTimerAction::Update(float, CSoldierAI* ai) {
  // The timer block is looked up when the action runs, so the zero is written then and not when
  // the action was queued. The index test keeps the default of -1 away from the block.
  if (timerIndex >= 0 && ai != nullptr) ai->GetTimerBlock()->Set(timerIndex, 0.0f);
  return false;
}

void CDeathFromAboveTactic::PushResetTimerAction(CSoldierAI* a) {
  CResetTimerAction* action = new CResetTimerAction();
  if (action == nullptr) return;
  action->timerIndex = 0;
  a->GetActionStack()->PushChain(action);
}

bool CDeathFromAboveTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  CSoldierRigUser* user = a->GetRigUser();
  CRuntimeRig* rig = user->GetRig();
  if (rig != nullptr && rig->GetDefinitionType() == kRigKind) {
    // A rig that does not face the target is left to the next tactic, the soldier still in it.
    return JumpRigFacesTarget(a, rig) && OperateJumpRig(a, rig);
  }
  // rig may still point at a held rig of another kind here. A successful search overwrites it and
  // a failed one leaves it as it was, so the result has to be tested before rig is used.
  if (!FindJumpRig(a, &rig)) return false;
  // Only the soldier's own user can hold a rig the search took.
  if (rig->GetOccupant() != nullptr) user->SetRigForced(nullptr, false);
  // The timer block and the poses come after this test, so a refused move leaves the firing clock
  // as it was.
  if (!SoldierAI_MoveToRig(a, rig, Tactic_GetMoveSpeed(a), true, kDfaNoLimit, kDfaNoLimit, false,
                           nullptr)) {
    return false;
  }
  a->GetTimerBlock()->Reset(kTimerKey, kTimerCount);
  PushStateAction(a, rig, kArrivalPose, nullptr, kNoVoiceEvent);
  PushResetTimerAction(a);
  return true;
}

bool CDeathFromAboveTactic::OperateJumpRig(CSoldierAI* a, CRuntimeRig* rig) {
  CAIParamBlock* timers = a->GetTimerBlock();
  // The windows below compare time gathered over several runs, so they depend on this call keeping
  // the timer's value while key and count stay the same.
  timers->Reset(kTimerKey, kTimerCount);
  CAITrackedObject* target = AI_CurrentTarget(a);
  // The clip is tested before the target, so an empty one is reloaded whether or not there is
  // anything to shoot at.
  if (ReloadAtRig(a, rig)) return true;
  if (target != nullptr) {
    const float s = timers->Get(0);
    if (s < kFiringWindow) {
      FireFromRig(a, target, rig);
      return true;
    }
    // The pause is over and a new cycle starts with this burst. For example, 2.9 s still fires
    // above, 3.0 s and 5.9 s fall through to a pose, and 6.2 s sets the clock to 0 and fires, so
    // the next runs fire again until 3 s.
    if (s >= kPauseWindow) {
      timers->Set(0, 0.0f);
      FireFromRig(a, target, rig);
      return true;
    }
    const float r = AIRandom_RangeFloat(0.0f, 1.0f);
    // A draw of 0.2 gives the arrival pose and one of exactly 0.25 the reload pose. The clock is
    // left running here, or the pause would not reach its end.
    PushStateAction(a, rig, r < kPoseChance ? kArrivalPose : kReloadPose, nullptr, kNoVoiceEvent);
    return true;
  }
  const float r = AIRandom_RangeFloat(0.0f, 1.0f);
  PushStateAction(a, rig, r < kPoseChance ? kNoTargetPose : kReloadPose, nullptr, kNoVoiceEvent);
  // Without a target the clock goes back to 0, so that a target found soon afterwards meets the
  // firing window and not a pause.
  PushResetTimerAction(a);
  return true;
}

bool CDeathFromAboveTactic::ReloadAtRig(CSoldierAI* a, CRuntimeRig* rig) {
  if (!a->GetFireControl()->TestCondition(AIFireCondition::kClipEmpty)) return false;
  PushStateAction(a, rig, kReloadPose, nullptr, kNoVoiceEvent);
  a->GetActionStack()->PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kReload));
  // The reload takes time on the same clock; setting it back gives the full clip a firing window
  // from its start.
  PushResetTimerAction(a);
  return true;
}

void CDeathFromAboveTactic::FireFromRig(CSoldierAI* a, CAITrackedObject* target, CRuntimeRig* rig) {
  CGameObject* object = target != nullptr ? target->GetOwner() : nullptr;
  ReportFirstRigFire(a, rig);
  PushStateAction(a, rig, kFiringPose, object, kNoVoiceEvent);
  CAIActionStack* stack = a->GetActionStack();
  // The looping pose below follows a burst, so it is left out when the stack does not take the
  // burst.
  if (!stack->PushChain(new CAIFireBurstAction(a->GetFireControl()->PickBurstLength(), 0, 0))) return;
  CAIStateAction* loop = new CAIStateAction();
  if (loop == nullptr) return;
  loop->Init(a, rig, kBurstLoopPose, 0);
  loop->SetTarget(object);
  loop->loop = 1;
  stack->AppendToBack(loop);
}

bool CDeathFromAboveTactic::FindJumpRig(CSoldierAI* a, CRuntimeRig** out) {
  SquadMember* member = a->GetSquadMember();
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  // A soldier without a squad has no position to search round.
  if (squad == nullptr || handler == nullptr || out == nullptr) return false;
  // squad can be non-null only when member is, so the test above covers this use of member as
  // well.
  const RQ::Vector3 o = member->GetPosition();
  const float reach = squad->GetDistanceForLevel(0);
  RigQuery query;
  query.centre[0] = o.x;
  query.centre[1] = o.y;
  query.centre[2] = o.z;
  query.radius = reach;
  // The outer radius is half as large again as the squad's reach: a reach of 20 gives 30.
  query.outerRadius = reach * kOuterRadiusScale;
  query.kind = kRigKind;
  query.capacity = kRigQueryCapacity;
  query.cacheable = 0;
  RigQuery* answer = handler->FindRigs(&query);
  if (answer == nullptr) return false;
  AttachResults(&query, answer);
  const RQ::Vector3 soldier = a->GetOwnerPosition();
  CRuntimeRig* best = nullptr;
  float bestDistance = kStartDistance;
  for (uint32_t i = 0; i < query.count; ++i) {
    CRuntimeRig* rig = query.results[i];
    if (rig == nullptr) continue;
    // A rig held by someone else is passed over. One held by this soldier's own user stays
    // eligible, and Run clears it from the user before the move.
    if (rig->GetOccupant() != nullptr && rig->GetOccupant() != a->GetRigUser()) continue;
    if (!TriggerAccepts(rig, a)) continue;
    if (!JumpRigFacesTarget(a, rig)) continue;
    const float d = Vec3_Distance(DfaRigPosition(rig), soldier);
    // The search is centred on the squad position, but the nearest rig is judged from where the
    // soldier stands. The strict test keeps the earlier of two rigs at equal distance.
    if (d < bestDistance) {
      best = rig;
      bestDistance = d;
    }
  }
  if (best == nullptr) return false;
  *out = best;
  return true;
}

bool CDeathFromAboveTactic::JumpRigFacesTarget(CSoldierAI* a, CRuntimeRig* rig) {
  RQ::Vector3 p(0.0f, 0.0f, 0.0f);
  if (AI_TargetAimPoint(a, &p)) return RigFacesPoint(rig, p);
  // Wrapping keeps headings on both sides of the half turn comparable: a threat at -3.0 and a rig
  // at 3.0 differ by -6.0, which wraps to about 0.28 and is within the tolerance of about 60
  // degrees.
  const float d = RQ::WrapAngle(a->Perception().SquadThreatHeading() - rig->GetHeading());
  return std::fabs(d) < kFacingTolerance;
}

bool CDeathFromAboveTactic::RigFacesPoint(const CRuntimeRig* rig, const RQ::Vector3& point) {
  const RQ::Vector3 at = DfaRigPosition(rig);
  // Height is left out of the heading, so a rig high above its target is judged by its horizontal
  // direction alone.
  const float h = RQ::Heading(point.x - at.x, point.y - at.y);
  return std::fabs(RQ::WrapAngle(h - rig->GetHeading())) < kFacingTolerance;
}
