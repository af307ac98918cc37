/*
 * Shared steps that tactics call to test a soldier's situation and queue actions. The functions
 * keep no state of their own: they read the soldier AI, its target tracker, squad record and
 * slot-0 weapon, and changes go through its fire control and action stack. The close attack runs
 * its checks first and queues nothing until they pass. The helpers at the end take null pointers
 * and answer null or a default, so tactics can chain them without testing in between.
 */
#include "ai/tactic_operations.h"

#include <cmath>

#include "ai/ai_aimer.h"
#include "ai/ai_events.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai/nav_search.h"
#include "ai/soldier_ai.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/entity/ai_tracked_objects.h"
#include "player/character/soldier.h"
#include "weapons/weapon.h"

namespace {

constexpr float kLowClipFraction = 0.2f;
constexpr float kApproachOnPointSq = 0.05f;

CWeapon* PrimaryWeapon(CSoldierAI* ai) {
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  return soldier != nullptr ? soldier->GetWeapon(0) : nullptr;
}

}  // namespace

bool TryCloseAttack(CSoldierAI* ai, CGameObject* target, CRuntimeRig* rig) {
  if (ai == nullptr || target == nullptr) return false;
  const CAITargetTracker& tracker = ai->Perception().Tracker();
  const CAITrackedObject* current = tracker.GetTarget();
  if (current == nullptr || current->GetOwner() != target) return false;
  // Written as a negated less-than, so a distance of exactly 5, or one that is not a number, also
  // declines.
  if (!(tracker.Distance() < kCloseAttackRange) || !tracker.IsVisible()) return false;
  CAIFireControl* fire = ai->GetFireControl();
  if (!fire->Aimer().TargetInFront(target)) return false;
  const CWeapon* weapon = PrimaryWeapon(ai);
  if (weapon == nullptr || weapon->Clip() < 1) return false;

  // The stance is prepared before crouchVariant is read. The one code then picks both the firing
  // pose and the follow-up pose, which keeps the two matched.
  if (fire->prepared == 0) fire->PrepareStance();
  const uint32_t code = fire->crouchVariant != 0 ? 1u : 0u;
  // A full stack takes nothing: the attack did not happen.
  if (PushStateAction(ai, rig, AIStanceFirePose(code), target, kNoVoiceEvent) == nullptr) {
    return false;
  }
  // Raised only once the firing pose is on the stack, so a refused attack announces nothing.
  AIEvents_RaiseAnswer(ai->GetTeam());
  CAIActionStack* stack = ai->GetActionStack();
  // From here on the answer is true whatever happens: the firing pose is already queued, and a
  // missing burst or follow-up only shortens the attack.
  if (!stack->PushChain(new CAIFireBurstAction(fire->PickBurstLength(), 0, 0))) return true;
  CAIStateAction* follow = new CAIStateAction();
  if (follow == nullptr) return true;
  follow->Init(ai, rig, AIStanceFollowPose(code), 0);
  follow->SetTarget(target);
  stack->AppendToBack(follow);
  return true;
}

bool AI_ClipBelowFifth(CSoldierAI* ai) {
  const CWeapon* weapon = PrimaryWeapon(ai);
  if (weapon == nullptr) return false;
  const float size = static_cast<float>(weapon->Working().clipSize);
  // A clip of no size is never low: the ratio would divide by zero.
  if (!(size > 0.0f)) return false;
  // The comparison is strict and in floats: with a clip size of 8 the limit is 1.6, so one round
  // is low and two are not.
  return static_cast<float>(weapon->Clip()) < kLowClipFraction * size;
}

bool IsCoverRigUsable(CSoldierAI* ai, CRuntimeRig* const* rigHolder, bool checkClip) {
  const CRuntimeRig* rig = rigHolder != nullptr ? *rigHolder : nullptr;
  if (ai == nullptr || rig == nullptr || !RigFacesTarget(rigHolder, ai)) return false;
  // A low clip waives the distance test, and the squad is not looked up at all. The facing test
  // above still applies.
  if (checkClip && AI_ClipBelowFifth(ai)) return true;
  const SquadMember* member = ai->GetSquadMember();
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  if (squad == nullptr) return false;
  const RQ::Vector3 at = member->GetPosition();
  const float dx = rig->position[0] - at.x;
  const float dy = rig->position[1] - at.y;
  // Height is left out, and a rig exactly at the limit still counts.
  return std::sqrt(dx * dx + dy * dy) <= squad->Objectives().GetSecondParameter();
}

RQ::Vector3& GetApproachPoint(RQ::Vector3& out, CSoldierAI* ai, const RQ::Vector3& from,
                              float distance) {
  out = from;
  if (ai == nullptr) return out;
  const RQ::Vector3 p = ai->GetOwnerPosition();
  const float dx = p.x - from.x;
  const float dy = p.y - from.y;
  // The limit is a squared length, about 0.22 units in x and y. It keeps Normalize away from a
  // vector with almost no length, which has no usable direction.
  if (!(dx * dx + dy * dy > kApproachOnPointSq)) return out;
  RQ::Vector3 toward = p - from;
  toward.Normalize();
  // The distance counts from `from`, not from the soldier. With `from` at the origin, the soldier
  // at (3, 4, 0) and a distance of 10, the direction is (0.6, 0.8, 0) and the candidate (6, 8, 0),
  // five units beyond the soldier; the search limit is then 20.
  const RQ::Vector3 candidate = from + toward * distance;
  const float start[3] = {from.x, from.y, from.z};
  const float goal[3] = {candidate.x, candidate.y, candidate.z};
  float reached[3] = {candidate.x, candidate.y, candidate.z};
  // Nothing reachable: the candidate, not `from`, which lies in what the soldier backs off from.
  if (NavRegions_FindNearestReachablePoint(reached, start, goal, 2.0f * distance)) {
    out = RQ::Vector3(reached[0], reached[1], reached[2]);
  } else {
    out = candidate;
  }
  return out;
}

SquadMember* Tactic_SquadMemberOf(CSoldierAI* ai) {
  SquadMember* member = ai != nullptr ? ai->GetSquadMember() : nullptr;
  return member != nullptr && member->GetSquad() != nullptr ? member : nullptr;
}

float Tactic_ArrivalRadius(CSoldierAI* ai) {
  constexpr float kDefaultArrivalRadius = 8.0f;
  const SquadMember* member = Tactic_SquadMemberOf(ai);
  // Zero stands in for a missing squad, so the single test below sends that case and a radius of
  // zero or less to the default.
  const float radius = member != nullptr ? member->GetSquad()->Objectives().GetRadius() : 0.0f;
  return radius > 0.0f ? radius : kDefaultArrivalRadius;
}

CRuntimeRig* Tactic_SelectRig(CSoldierAI* ai, uint32_t flags) {
  CSoldierRigUser* user = ai != nullptr ? ai->GetRigUser() : nullptr;
  return user != nullptr ? user->SelectRig(flags, user->GetOwner()) : nullptr;
}

CAIStateAction* Tactic_PushRigState(CSoldierAI* ai, CRuntimeRig* rig, uint32_t pose,
                                    CGameObject* target) {
  if (rig == nullptr) return nullptr;
  return PushStateAction(ai, rig, pose, target, kNoVoiceEvent);
}

CGameObject* Tactic_TargetObject(CAITrackedObject* target) {
  return target != nullptr ? target->GetOwner() : nullptr;
}
