/*
 * Decides, for a soldier close to its target, between shooting and striking. Run checks the order
 * mode and the reach, then CloseCombat_Step tries a shot beyond 3 and otherwise works towards the
 * target's attack rig: it yields to others, places the rig on the navigation mesh at the target,
 * walks there and queues the strike. One attack can take several calls, because a step may end
 * with just a move.
 */
#include "ai/close_combat_tactic.h"

#include <cfloat>
#include <cmath>

#include "ai/ai_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_path.h"
#include "ai/ai_state_actions.h"
#include "ai/nav_regions.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/matrix4.h"
#include "object/entity/ai_tracked_objects.h"
#include "player/character/soldier.h"
#include "player/player.h"

namespace {

constexpr int32_t kWalkSpeedClass = 3;
constexpr uint32_t kOrderModeHold = 3;

RQ::Vector3 RigPosition(const CRuntimeRig* rig) {
  return RQ::Vector3(rig->position[0], rig->position[1], rig->position[2]);
}

// The point moved onto its nearest navigation region; false without one.
bool OntoMesh(const RQ::Vector3& point, RQ::Vector3* out) {
  float p[3] = {point.x, point.y, point.z};
  if (NavRegions_FindNearestRegion(p) == nullptr) return false;
  *out = RQ::Vector3(p[0], p[1], p[2]);
  return true;
}

// The soldier gives way to the target's squad mates that stand at least as close as it does.
bool SquadMateNearer(CAITrackedObject* target, const RQ::Vector3& p, float d3) {
  CGameObject* owner = target->GetOwner();
  CSoldier* soldier = owner != nullptr ? owner->AsSoldier() : nullptr;
  CSoldierAI* ai = soldier != nullptr ? soldier->AI().GetSoldierAI() : nullptr;
  // The target's squad counts as none unless it is a soldier in one.
  const SquadMember* own = Tactic_SquadMemberOf(ai);
  if (own == nullptr) return false;
  const CSquad* squad = own->GetSquad();
  if (squad->MemberCount() <= 1) return false;
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    const SquadMember* member = squad->Member(i);
    if (member == nullptr || member == own || member->AI() == nullptr) continue;
    RQ::Vector3 q;
    member->AI()->GetEffectivePosition(q);
    // Both values are squared and measured from p, the attacker's place. With the target 3 away d3
    // is 9, and a mate exactly 3 from p also gives 9, so a tie gives way.
    if (!(Vec3_DistanceSquared(q, p) > d3)) return true;
  }
  return false;
}

}  // namespace

bool CCloseCombatTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr || a->orderMode == kOrderModeHold) return false;
  CAITrackedObject* target = a->Perception().Tracker().GetTarget();
  // The step comes last because it has effects: it rekeys the timer block, may move the target's
  // rig and queues actions.
  return CloseCombat_InReach(a, target) && target->AllowsCloseCombat() &&
         CloseCombat_Step(a, target);
}

bool CCloseCombatTactic::CloseCombat_InReach(CSoldierAI* a, CAITrackedObject* target) {
  if (a == nullptr || target == nullptr) return false;
  const RQ::Vector3 p = a->GetOwnerPosition();
  RQ::Vector3 t;
  target->GetPosition(&t);
  if (std::fabs(t.z - p.z) > CloseCombat::kReachHeight) return false;
  return std::sqrt(Tactic_DistanceSqXY(t, p)) < CloseCombat::kReach;
}

bool CCloseCombatTactic::CloseCombat_Step(CSoldierAI* a, CAITrackedObject* target) {
  CSoldier* soldier = a != nullptr ? a->GetOwner() : nullptr;
  if (soldier == nullptr || target == nullptr) return false;
  if (!a->GetFireControl()->TestCondition(AIFireCondition::kCloseCombatWeapon)) return false;
  RQ::Vector3 t;
  target->GetPosition(&t);
  const RQ::Vector3 p = a->GetOwnerPosition();
  const float hd = std::sqrt(Tactic_DistanceSqXY(t, p));
  CSoldierRigUser* ru = a->GetRigUser();
  CRuntimeRig* rig = Tactic_SelectRig(a, CloseCombat::kRigFlag);
  CAIParamBlock* block = a->GetTimerBlock();
  // Key 4 stays on the block if the shot below is taken; otherwise key 2 replaces it for the
  // strike, whose timer 0 is zeroed when the strike is queued.
  block->Reset(4, 1);
  CGameObject* targetObject = Tactic_TargetObject(target);
  if (hd > CloseCombat::kShootBeyond && TryCloseAttack(a, targetObject, rig)) return true;
  block->Reset(2, 1);

  // A target without a rig user has no spot to strike it at.
  CRigUser* targetUser = target->GetRigUser();
  CRuntimeRig* attackRig = targetUser != nullptr ? targetUser->GetAttackRig() : nullptr;
  if (attackRig == nullptr) return false;
  CRigUser* holder = attackRig->GetOccupant();
  // One attacker holds the rig at a time; the soldier itself may already be that holder from an
  // earlier step.
  if (holder != nullptr && holder != ru) return false;

  const float d3 = Vec3_DistanceSquared(p, t);
  if (CPlayer* first = Squads_FirstPlayer()) {
    const bool targeted = targetObject != nullptr && first->AimTarget() == targetObject;
    if (!targeted) {
      RQ::Vector3 at;
      first->GetPosition(at);
      // Unless the first player aims at this target, a soldier of kTeamOther or of the player's
      // team goes on only if the target is strictly nearer to it than the player is. Other
      // soldiers check the target's squad mates instead.
      if (a->GetTeam() == CSoldierAIInterface::kTeamOther || first->GetTeam() == a->GetTeam()) {
        if (!(d3 < Vec3_DistanceSquared(at, p))) return false;
      } else if (SquadMateNearer(target, p, d3)) {
        return false;
      }
    }
  }

  RQ::Vector3 c;
  // The limit is squared: 0.04 means that a target more than 0.2 from its nearest region is not
  // struck.
  if (!OntoMesh(t, &c) || Vec3_DistanceSquared(c, t) > CloseCombat::kOffMeshSq) return false;
  if (holder == ru) {
    const float r2 = Vec3_DistanceSquared(RigPosition(attackRig), c);
    // The rig must lie within 0.5 of the target's mesh point and no farther from it than the
    // soldier is from the target. A rig 0.3 off gives 0.09, which passes for a soldier 1 away, and
    // the strike needs no walk.
    if (r2 < CloseCombat::kStrikeSpotSq && !(r2 > Vec3_DistanceSquared(t, p))) {
      block->Set(0, 0.0f);
      a->GetFireControl()->QueueCloseStrike(targetObject, attackRig);
      return true;
    }
  }
  const float e = Vec3_DistanceSquared(c, p);
  // Nearer than about 0.45 to the target's mesh point, the soldier first steps 0.4 straight back;
  // a later call can then strike.
  if (e < CloseCombat::kTooCloseSq) {
    RQ::Vector3 back = p - t;
    back.Normalize();
    const Kesta::Character::LocomotionTuning* tuning = Kesta::Character::LocomotionTuning::Get();
    const float walk = tuning != nullptr ? tuning->GetSpeed(kWalkSpeedClass) : 0.0f;
    return SoldierAI_MoveToPoint(a, p + back * CloseCombat::kStepBack, walk, false,
                                 CloseCombat::kStepBack, FLT_MAX);
  }
  // Within 1.5 the spot at stand-off distance must exist on the mesh. With c at the origin and the
  // soldier at (1, 0), s is (1.5, 0), and its region may be at most 0.1 away. The spot is just
  // tested, not walked to.
  if (e < CloseCombat::kStandOffSq) {
    RQ::Vector3 away = p - c;
    away.Normalize();
    const RQ::Vector3 s = c + away * CloseCombat::kStandOff;
    RQ::Vector3 onMesh;
    // No region for the stand-off spot: nowhere to stand to strike from.
    if (!OntoMesh(s, &onMesh) || Tactic_DistanceSqXY(s, onMesh) > CloseCombat::kStandOffMeshSq) {
      return false;
    }
  }
  RQ::Matrix4 placed;
  placed.Identity();
  // The rig follows the target: it gets the mesh point as its place and no rotation, so the move
  // below heads for where the target stands now.
  placed.m[12] = c.x;
  placed.m[13] = c.y;
  placed.m[14] = c.z;
  attackRig->SetTransform(placed);
  CRuntimeRig* own = ru->GetAttackRig();
  // A soldier whose own attack rig is occupied does not start a strike at a target's rig within 1
  // of it.
  if (own != nullptr && own->GetOccupant() != nullptr &&
      Vec3_DistanceSquared(RigPosition(attackRig), p) < CloseCombat::kOwnAttackRigSq) {
    return false;
  }
  // Having failed the strike test above, the soldier gives up the rig before walking to its new
  // place.
  if (holder == ru) {
    ru->LeaveRig();
    ru->SetRig(nullptr);
  }
  if (CloseCombat_ApproachViaRigPoint(a, t)) return true;
  NavPathRequest request;
  request.allowOffMesh = 1;
  if (!SoldierAI_MoveToRig(a, attackRig, Tactic_GetMoveSpeed(a), true, CloseCombat::kApproachLeg,
                           CloseCombat::kApproachLongest, true, &request)) {
    return false;
  }
  // A partial path ends short of the rig, so the move stands alone and the strike waits for a
  // later step.
  if (request.partial != 0) return true;
  block->Set(0, 0.0f);
  a->GetFireControl()->QueueCloseStrike(targetObject, attackRig);
  return true;
}

// Gets a soldier out of the rig it holds by the entry point nearest to the target; the pushed
// state leaves the rig when it ends. False sends the step on to the ordinary walk.
bool CCloseCombatTactic::CloseCombat_ApproachViaRigPoint(CSoldierAI* a, const RQ::Vector3& point) {
  CSoldierRigUser* user = a != nullptr ? a->GetRigUser() : nullptr;
  CRuntimeRig* held = user != nullptr ? user->GetRig() : nullptr;
  if (held == nullptr) return false;
  const float from[3] = {point.x, point.y, point.z};
  RigPointCandidate candidate;
  // The points of the start end (the entries), which a walk leaving a rig takes, as a path's does.
  if (!user->FindNearestRigPoint(true, from, 2, held, &candidate)) return false;
  CAIStateAction* action = Tactic_PushRigState(a, held, candidate.state, nullptr);
  if (action != nullptr) action->leaveRigAtEnd = 1;
  return action != nullptr;
}
