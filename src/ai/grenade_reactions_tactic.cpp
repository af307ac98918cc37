/*
 * Carries a soldier's reaction to a danger across several calls of Run, with the pair in
 * coverState as the memory between them. Run acts only while the first word is kDangerCover. With
 * kDangerSubCover as the second word it queues an evasion, a throw-back or a kick and writes
 * kRecoverCover; with kRecoverCover it goes to Recover, which tries a turn, then fire, then a
 * crouch. Handling a grenade needs its order: the move must be accepted before the grenade's rig
 * is entered and the carry action queued, and a refused move becomes an evasion.
 */
#include "ai/grenade_reactions_tactic.h"

#include <cmath>

#include "ai/ai_actions.h"
#include "ai/ai_aimer.h"
#include "ai/ai_dangers.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_random.h"
#include "ai/grenade_return_actions.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/scalar.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"
#include "player/character/soldier.h"

namespace {

constexpr float kReactionNoLimit = 3.4028235e38f;
constexpr float kReactionDegreesPerRadian = 57.29578f;
// The squad's distance for level 2 without a squad.
constexpr float kDefaultEvadeLeg = 15.0f;

void SetCover(CSoldierAI* a, uint32_t first, uint32_t second) {
  a->coverState[0] = first;
  a->coverState[1] = second;
  a->coverByte = 0;
}

// Hold comes before the push, so the soldier's grenadeByte is already 1 when the action gets its
// first update. Only the follow-up state is told to leave the rig, since the carry still plays on
// it.
template <typename Action>
CAIStateAction* QueueCarry(CSoldierAI* a, CRuntimeRig* rig, CGameObject* grenade, uint32_t pose,
                           uint32_t followPose) {
  if (a == nullptr) return nullptr;
  Action* carry = new Action();
  if (carry == nullptr) return nullptr;
  carry->Init(a, rig, pose, 0);
  carry->Hold(a, grenade);
  if (!a->GetActionStack()->PushChain(carry)) return nullptr;
  CAIStateAction* follow = PushStateAction(a, rig, followPose, nullptr, kNoVoiceEvent);
  if (follow != nullptr) follow->leaveRigAtEnd = 1;
  return follow;
}

// The test build says each kind of reaction the first time a soldier makes it, with the
// danger's place, so that a run of the program can tell an evasion from a throw-back.
enum ReactionKind { kReactionEvade, kReactionThrowBack, kReactionKick, kReactionKinds };
// The flags are static to the function and so shared by all soldiers: one line per kind in a run
// of the program.
void ReportReaction(CSoldierAI* a, ReactionKind kind, const CAIDanger* d) {
#if defined(AGFX_TEST_HOOKS)
  static const char* const kWhat[kReactionKinds] = {"evades", "throws back", "kicks away"};
  static bool reported[kReactionKinds] = {false, false, false};
  if (reported[kind]) return;
  reported[kind] = true;
  PRINT_print(kPrintChannelGeneral,
              "CGrenadeReactionsTactic - soldier '%s' %s the danger at (%.2f, %.2f, %.2f)\n",
              a->OwnerName(), kWhat[kind], static_cast<double>(d->position.x),
              static_cast<double>(d->position.y), static_cast<double>(d->position.z));
#else
  (void)a, (void)kind, (void)d;
#endif
}

}  // namespace

namespace GrenadeReaction {

// The bands are tested from widest to narrowest, so the first match decides. A crouched 75 fails
// both 120 tests and the -60 test and returns 0x951871A6; exactly 30 or -30 returns 0.
uint32_t TurnPose(float d, bool crouched) {
  if (d < -120.0f) return crouched ? 0x9F2A76E1u : 0x00C965D0u;
  if (d > 120.0f) return crouched ? 0xFB28548Au : 0xA41E430Au;
  if (d < -60.0f) return crouched ? 0xFC92DABFu : 0x36269AD0u;
  if (d > 60.0f) return crouched ? 0x951871A6u : 0x30C42DB6u;
  if (d < -30.0f) return crouched ? 0x88EC4611u : 0x4258067Eu;
  if (d > 30.0f) return crouched ? 0xE166ED08u : 0x44BAB118u;
  return 0;
}

}  // namespace GrenadeReaction

bool CGrenadeReactionsTactic::Run(CSoldierAIInterface* ai) {
  using namespace GrenadeReaction;
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  const CAIDanger* d = a->Perception().Danger();
  const uint32_t k = a->coverState[0];
  const uint32_t s = a->coverState[1];
  // A grenade whose source object is gone counts as no danger; other kinds are not tested for a
  // source. The pair is cleared only when it is this reaction's own, so another owner's state
  // survives.
  if (d == nullptr || (d->kind == kDangerGrenade && d->source.get() == nullptr)) {
    if (k == CSoldierAI::kDangerCover) SetCover(a, 0, 0);
    return false;
  }
  // Another reaction owns the cover state.
  if (k != CSoldierAI::kDangerCover) return false;
  if (s == kRecoverCover) {
    Recover(a);
    return true;
  }
  if (s != CSoldierAI::kDangerSubCover) return false;
  const float r = AIRandom_RangeFloat(0.0f, 1.0f);
  // With kHandleChance at 0.2, a draw of 0.6 evades, while 0.15 goes on if the grenade's rig is
  // free. Dangers of another kind evade whatever the draw.
  if (r > kHandleChance || d->kind != kDangerGrenade || !GrenadeRigFree(a, d)) {
    Evade(a, d);
    return true;
  }
  CRuntimeRig* q = PlaceRigAtDanger(a, d->rig);
  const float reach = Vec3_DistanceSquared(a->GetOwnerPosition(), d->position);
  // The leg and the path length are the squared distance, as the reaction has always had them.
  if (q == nullptr ||
      !SoldierAI_MoveToRig(a, q, Tactic_GetMoveSpeed(a), false, reach, reach, true, nullptr)) {
    Evade(a, d);
    return true;
  }
  // Held by this soldier, the grenade is no other soldier's.
  a->GetRigUser()->EnterRig(d->rig, 0);
  // Only kDangerGrenade gets this far, and the test at the top has already returned for a grenade
  // without a source.
  CGameObject* grenade = d->source.get();
  if (AIRandom_RangeFloat(0.0f, 1.0f) < kKickChance) {
    QueueKick(a, q, grenade);
    ReportReaction(a, kReactionKick, d);
  } else {
    QueueThrowBack(a, q, grenade);
    ReportReaction(a, kReactionThrowBack, d);
  }
  // Written whatever the queue call returned, so the next run recovers and does not start a second
  // move to the same grenade.
  SetCover(a, CSoldierAI::kDangerCover, kRecoverCover);
  return true;
}

bool CGrenadeReactionsTactic::GrenadeRigFree(CSoldierAI*, const CAIDanger* d) {
  // A grenade without a rig cannot be taken.
  return d != nullptr && d->kind == kDangerGrenade && d->rig != nullptr &&
         d->rig->GetOccupant() == nullptr;
}

// The danger's rig is only read; the soldier's own rig 4 is moved onto it, and the move and the
// carry states use that one.
CRuntimeRig* CGrenadeReactionsTactic::PlaceRigAtDanger(CSoldierAI* a, const CRuntimeRig* dangerRig) {
  if (a == nullptr || dangerRig == nullptr) return nullptr;
  CRuntimeRig* own = a->GetRigUser()->OwnRig(4);
  if (own == nullptr) return nullptr;
  const float heading = dangerRig->GetHeading();
  const float c = std::cos(heading), s = std::sin(heading);
  RQ::Matrix4 placed;
  placed.Identity();
  // A turn about z alone, so any tilt of the danger's rig is dropped. Row 1 is the forward axis:
  // heading 0 faces +y, and a quarter turn gives (-1, 0, 0).
  placed.m[0] = c;
  placed.m[1] = s;
  placed.m[4] = -s;
  placed.m[5] = c;
  float at[3] = {0.0f, 0.0f, 0.0f};
  dangerRig->GetPosition(at);
  for (int i = 0; i < 3; ++i) placed.m[12 + i] = at[i];
  own->SetTransform(placed);
  own->SetFlags(RigFlag::kInGrid);
  return own;
}

void CGrenadeReactionsTactic::Evade(CSoldierAI* a, const CAIDanger* d) {
  const float rho = d->radius;
  // For a radius of 5 the distance is drawn from 4.9 to 6; a demo charge gets 6 to 10.
  float lo = rho - 0.1f, hi = rho + 1.0f;
  if (d->kind == kDangerDemoCharge) {
    lo = rho + 1.0f;
    hi = rho + 5.0f;
  }
  const float dist = AIRandom_RangeFloat(lo, hi);
  RQ::Vector3 f;
  GetApproachPoint(f, a, d->position, dist);
  const SquadMember* member = a->GetSquadMember();
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  // A soldier without a squad member or squad gets the default of 15. The path length passed below
  // is the largest float, so it sets no bound.
  const float leg = squad != nullptr ? squad->GetDistanceForLevel(2) : kDefaultEvadeLeg;
  SoldierAI_MoveToPoint(a, f, Tactic_GetMoveSpeed(a), false, leg, kReactionNoLimit);
  SetCover(a, CSoldierAI::kDangerCover, GrenadeReaction::kRecoverCover);
  ReportReaction(a, kReactionEvade, d);
}

void CGrenadeReactionsTactic::Recover(CSoldierAI* a) {
  using namespace GrenadeReaction;
  CSoldierRigUser* user = a->GetRigUser();
  CRuntimeRig* rig = user->SelectRig(kRecoveryRigFlag, user->GetOwner());
  a->GetTimerBlock()->Reset(kTimerKey, 1);
  // The turn comes first because ReturnFire refuses a target that is not in front. Either success
  // ends this run, and the pair can stay as it is, since Run calls here only with kRecoverCover
  // already set.
  if (CAITrackedObject* t = AI_CurrentTarget(a)) {
    if (TurnTowardsTarget(a, t, rig)) return;
    if (ReturnFire(a, t, rig)) return;
  }
  PushStateAction(a, rig, kCrouchPose, nullptr, kNoVoiceEvent);
  SetCover(a, CSoldierAI::kDangerCover, kRecoverCover);
}

bool CGrenadeReactionsTactic::TurnTowardsTarget(CSoldierAI* a, CAITrackedObject* t, CRuntimeRig* rig) {
  CSoldier* soldier = a->GetOwner();
  if (soldier == nullptr || t == nullptr) return false;
  const RQ::Vector3 f = soldier->WorldMatrix().Row(1);
  RQ::Vector3 eye(0.0f, 0.0f, 0.0f);
  a->GetHeadPosition(eye);
  RQ::Vector3 p = eye;
  t->GetAimPoint(0.0f, eye, &p);
  const RQ::Vector3 at = a->GetOwnerPosition();
  // Wrapped before scaling, so the soldier turns the short way: a target at 170 degrees with the
  // soldier facing -170 differs by 340, which becomes -20 and needs no turn. Height plays no part.
  const float d =
      RQ::WrapAngle(RQ::Heading(p.x - at.x, p.y - at.y) - RQ::Heading(f.x, f.y)) * kReactionDegreesPerRadian;
  const bool crouched = a->GetFireControl()->TestCondition(AIFireCondition::kCrouchVariant);
  const uint32_t pose = GrenadeReaction::TurnPose(d, crouched);
  if (pose == 0) return false;
  PushStateAction(a, rig, pose, t->GetOwner(), kNoVoiceEvent);
  return true;
}

// Fires only at the tracker's own target, and only while it is visible, in front and the clip
// holds rounds. Each refusal returns false with nothing queued, which lets Recover fall back to
// the crouch.
bool CGrenadeReactionsTactic::ReturnFire(CSoldierAI* a, CAITrackedObject* t, CRuntimeRig* rig) {
  CAIFireControl* fc = a->GetFireControl();
  const CAITargetTracker& tracker = a->Perception().Tracker();
  CGameObject* object = t != nullptr ? t->GetOwner() : nullptr;
  if (object == nullptr || !tracker.IsTarget(t) || !tracker.IsVisible()) return false;
  if (!fc->Aimer().TargetInFront(object)) return false;
  if (!fc->TestCondition(AIFireCondition::kClipHoldsRounds)) return false;
  fc->QueueStanceFire(fc->TestCondition(AIFireCondition::kCrouchVariant) ? 1u : 0u, object, rig);
  return true;
}

CAIStateAction* CGrenadeReactionsTactic::QueueThrowBack(CSoldierAI* a, CRuntimeRig* rig,
                                                        CGameObject* grenade) {
  using namespace GrenadeReaction;
  // The grenade gets its velocity when the kPickUpPose state ends; the follow-up state with
  // kThrowPose does not touch it.
  return QueueCarry<CAIGrenadeThrowBackAction>(a, rig, grenade, kPickUpPose, kThrowPose);
}

CAIStateAction* CGrenadeReactionsTactic::QueueKick(CSoldierAI* a, CRuntimeRig* rig,
                                                   CGameObject* grenade) {
  using namespace GrenadeReaction;
  return QueueCarry<CAIGrenadeKickAction>(a, rig, grenade, kKickPose, kKickFollowPose);
}
