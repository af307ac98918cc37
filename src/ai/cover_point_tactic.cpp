/*
 * Decides on each run whether a soldier takes cover, fights on from the cover it holds, or is left
 * to the next tactic by a false result. Run weighs target, visibility, damage and ammunition, then
 * hands a soldier on a held cover rig to the cover decision or sends it through GoToCover. That
 * picks a rig with FindCoverRig around the squad position, starts the move and sets the timer
 * block.
 */
#include "ai/cover_point_tactic.h"

#include <cfloat>

#include "ai/ai_events.h"
#include "ai/cover_point.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/entity/ai_tracked_objects.h"
#include "player/character/soldier.h"

bool CCoverPointTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  // The tactic places the soldier by its squad: without one it is left to the next tactic.
  if (Tactic_SquadMemberOf(a) == nullptr) return false;
  CAITargetTracker& tracker = a->Perception().Tracker();
  CAITrackedObject* target = tracker.GetTarget();
  const bool seen = a->Perception().IsVisible();
  // Exactly 7 still counts as near, while a missing target never does, so a seen soldier without
  // one also requests the drop below.
  const bool near = target != nullptr && tracker.Distance() <= CoverPointTactic::kNearDistance;
  const bool lowClip = AI_ClipBelowFifth(a);
  const uint32_t damage = a->DamageState();
  if (!seen && target == nullptr && damage == 0 && !lowClip) return false;
  if (seen && !near) tracker.RequestDropAndReset();

  CRuntimeRig* rig = a->GetRigUser()->GetRig();
  if (rig != nullptr && (rig->GetFlags() & kCoverRigHeldFlag) != 0) {
    if (target != nullptr) {
      RQ::Vector3 at;
      target->GetPosition(&at);
      if (!RigFacesPoint(*rig, at, 1)) return false;
    }
    // Under an order, a soldier in cover goes on only from damage state 2 or with a low clip;
    // state 1 is enough further down, where no cover rig is held.
    if (a->orderMode > 0 && damage < 2 && !lowClip) return false;
    if (IsCoverRigUsable(a, &rig, true) || seen) return CoverPoint_Decide(a);
    if (CoverPoint_Reposition(a, target)) return true;
    return GoToCover(a);
  }
  // A low clip is tested first, so it sends the soldier to cover even when unhurt, seen or under
  // an order.
  if (lowClip) return GoToCover(a);
  if (seen && damage == 0) return false;
  if (a->orderMode > 0 && damage == 0) return false;
  return GoToCover(a);
}

bool CCoverPointTactic::GoToCover(CSoldierAI* a) {
  SquadMember* member = Tactic_SquadMemberOf(a);
  if (member == nullptr) return false;
  const RQ::Vector3 centre = member->GetPosition();
  CRuntimeRig* chosen = nullptr;
  if (!FindCoverRig(a, &chosen, centre, Tactic_ArrivalRadius(a), member, 1)) return false;
  CSoldierRigUser* user = a->GetRigUser();
  // Only the soldier itself can occupy the rig chosen: it lets go of what it holds first.
  if (chosen->GetOccupant() != nullptr) {
    user->LeaveRig();
    user->SetRig(nullptr);
  }
  if (member->GetSquad()->MemberCount() > 1 &&
      (a->Perception().Tracker().IsVisible() || a->IsWounded())) {
    AIEvents_MaybeCallOut(a->GetOwner());
  }
  if (!SoldierAI_MoveToRig(a, chosen, Tactic_GetMoveSpeed(a), true,
                           CoverPointTactic::kMoveLegLength, FLT_MAX, false, nullptr)) {
    return false;
  }
  // Reached only once the move has been accepted; a refused move returns above without setting
  // these values.
  CAIParamBlock* block = a->GetTimerBlock();
  block->Reset(CoverPointTactic::kTimerKey, 4);
  block->Set(0, 16.0f);
  block->Set(1, 0.0f);
  block->Set(2, 0.0f);
  block->Set(3, 2.0f);
  return true;
}

bool CCoverPointTactic::FindCoverRig(CSoldierAI* a, CRuntimeRig** out, const RQ::Vector3& centre,
                                     float radius, SquadMember*, uint32_t useCache) {
  if (a == nullptr || out == nullptr) return false;
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  if (handler == nullptr) return false;
  const RQ::Vector3 p = a->GetOwnerPosition();
  RigQuery query;
  query.centre[0] = centre.x;
  query.centre[1] = centre.y;
  query.centre[2] = centre.z;
  query.radius = radius;
  query.outerRadius = radius * CoverPointTactic::kPathCostPerRadius;
  query.kind = CoverPointTactic::kCoverRigKind;
  query.capacity = CoverPointTactic::kQueryCapacity;
  query.cacheable = useCache;
  query.count = 0;
  RigQuery* answer = handler->FindRigs(&query);
  if (answer == nullptr) return false;
  // The loop reads query rather than answer, so the results have to be attached first.
  AttachResults(&query, answer);
  CRigUser* user = a->GetRigUser();
  float best = FLT_MAX;
  CRuntimeRig* chosen = nullptr;
  for (uint32_t i = 0; i < query.count; ++i) {
    CRuntimeRig* rig = query.results[i];
    // A cached answer holds rigs of every kind.
    if (rig == nullptr || rig->GetDefinitionType() != CoverPointTactic::kCoverRigKind) continue;
    if (rig->GetOccupant() != nullptr && rig->GetOccupant() != user) continue;
    if (!RigFacesTarget(&rig, a)) continue;
    // Distance runs from the soldier, not from the centre searched around, and squared values are
    // enough for ranking. The strict test keeps the earlier rig on a tie: 25, 9, 9 picks the
    // second.
    const float d = Tactic_DistanceSqXY(RQ::Vector3(rig->position[0], rig->position[1],
                                                    rig->position[2]),
                                        p);
    if (d < best) {
      best = d;
      chosen = rig;
    }
  }
  // On failure out keeps whatever the caller had in it.
  if (chosen == nullptr) return false;
  *out = chosen;
  return true;
}
