/*
 * Runs a soldier in a cover rig through a cycle of short acts: peek, fire, throw, hold aim,
 * reload, settle or shift to a neighbouring rig. CoverPoint_Decide picks the next act from the
 * threat flags, the tracked target, the last step kept in coverState and random rolls. The Try
 * functions test their conditions and hand a mode to CoverPoint_PerformMove, which chooses a side
 * and pushes states; CoverPoint_BasicAction does so for settling, shifting and reloading. The
 * timer block links the acts: one zeroes a slot that later ones read.
 */
#include "ai/cover_point.h"

#include <cmath>

#include "ai/ai_aimer.h"
#include "ai/ai_events.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/random.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "player/player_target_tracking.h"
#include "weapons/weapon.h"

namespace {

// Converts seconds to the ticks held in timeLeft: 2 seconds become 119.88.
constexpr float kCoverTicksPerSecond = 59.94f;
constexpr float kSeenRecentlySeconds = 5.0f;
constexpr float kNeverSeen = 9999.0f;
constexpr uint32_t kCoverMoveFlags = 0xFFF00u;
constexpr uint32_t kSideMoves = 0x14500u;
constexpr uint32_t kThreatRapid = 0x2u;
constexpr uint32_t kThreatHeavy = 0x4u;
constexpr uint32_t kThreatMounted = 0x8u;
constexpr float kRepositionReach = 10.0f;

// Rows are tried from the top and the first one whose kind is in the mask wins, so the kOver row
// serves only when no side move is left. Reordering the rows changes which move is played.
const CoverMoveStates kMoveStates[] = {
    {CoverMove::kLeftLow, 0x6B2B9DAAu, 0x0CC0E920u, 0xE387E6D8u, 0xE913B27Bu, 0x7E13227Fu, 2},
    {CoverMove::kLeftHigh, 0xFADFBA3Au, 0xC2DEBFECu, 0x62C5C7C6u, 0x7B0F22B6u, 0xF0488A24u, 3},
    {CoverMove::kRightLow, 0x278F141Cu, 0xC72C315Du, 0x89D37491u, 0xC76C5322u, 0xC26738F3u, 5},
    {CoverMove::kRightHigh, 0xD891080Au, 0xECA15EB5u, 0x6DAF6A60u, 0x6996B407u, 0x14FA3135u, 6},
    {CoverMove::kOver, 0xA5B0D99Bu, 0x559953C0u, 0xB1887CDBu, 0x494009B9u, 0xDB6C5DE4u, 4},
};

// The basic actions' states, by the deciding rig's 0x800 flag.
struct BasicStates {
  uint32_t over, side;
};
constexpr BasicStates kSettle{0x708E349Eu, 0x93EDDA06u};
constexpr BasicStates kToSide0{0xC88FFCFCu, 0x87FC4AD1u};
constexpr BasicStates kToSide1{0xB6BB3CF5u, 0x3DE4C559u};
constexpr uint32_t kReloadOver = 2;
constexpr uint32_t kReloadSide = 5;

// The roll must be strictly below p, so a p of 0 fails even on a roll of 0.
bool Chance(float p) { return p > AIRandom_RangeFloat(0.0f, 1.0f); }

// Slot 1 limits firing and favours the move over the cover while it is low; slot 3 limits how long
// settling repeats. Both are zeroed at the event they count from, so a new act that zeroes one
// also shifts these choices.
CAIParamBlock& Timers(CSoldierAI* ai) { return *ai->GetTimerBlock(); }

// The two words belong together: CoverPoint_Decide trusts the step in coverState[1] only while
// coverState[0] holds kCoverCyclePosture.
void SetCoverStep(CSoldierAI* ai, uint32_t step) {
  ai->coverState[0] = kCoverCyclePosture;
  ai->coverState[1] = step;
  ai->coverByte = 0;
}

CRuntimeRig* HeldRig(CSoldierAI* ai) { return ai->GetRigUser()->GetRig(); }

CGameObject* ObjectOf(const CAITrackedObject* t) { return t != nullptr ? t->GetOwner() : nullptr; }

CWeapon* SlotWeapon(CSoldierAI* ai, int32_t slot) {
  CSoldier* soldier = ai->GetOwner();
  return soldier != nullptr ? soldier->GetWeapon(slot) : nullptr;
}

// Anything but the current target counts as unseen for 9999, so "seen within" tests fail for it
// and "unseen for longer than" tests pass.
float TimeSinceSeen(CSoldierAI* ai, const CAITrackedObject* t) {
  const CAITargetTracker& tracker = ai->Perception().Tracker();
  return t != nullptr && tracker.IsTarget(t) ? tracker.TimeSinceSeen(t) : kNeverSeen;
}

// Where the soldier would aim at t: the aim point of its current target, else t's place.
RQ::Vector3 TargetPoint(CSoldierAI* ai, const CAITrackedObject* t) {
  RQ::Vector3 p(0.0f, 0.0f, 0.0f);
  if (t == nullptr) return p;
  if (ai->Perception().Tracker().IsTarget(t)) {
    AI_TargetAimPoint(ai, &p);
  } else {
    t->GetPosition(&p);
  }
  return p;
}

float FlatDistanceSq(const float* a, const RQ::Vector3& b) {
  const float dx = a[0] - b.x;
  const float dy = a[1] - b.y;
  return dx * dx + dy * dy;
}

const CSquad* SquadOf(CSoldierAI* ai) {
  const SquadMember* member = ai->GetSquadMember();
  return member != nullptr ? member->GetSquad() : nullptr;
}

// The state pushed at t; stops (null) when the stack is full.
CAIStateAction* PushAt(CSoldierAI* ai, CRuntimeRig* rig, uint32_t state, const CAITrackedObject* t) {
  return PushStateAction(ai, rig, state, ObjectOf(t), kNoVoiceEvent);
}

}  // namespace

const CoverMoveStates* CoverMove_StatesFor(uint32_t mask) {
  for (const CoverMoveStates& row : kMoveStates) {
    if ((mask & row.kind) != 0) return &row;
  }
  return nullptr;
}

uint32_t CoverHoldAimState(uint32_t code) { return AIStanceFirePose(code); }

// ---- the visibility check ----

bool CAIVisibilityCheckAction::Update(float, CSoldierAI* ai) {
  if (ai == nullptr) return false;
  CSoldierPerception& perception = ai->Perception();
  const CAITargetTracker& tracker = perception.Tracker();
  // Without a target the check asks for a full sense. With a visible one and the cancel mark set,
  // it cuts short what is still queued, such as the remaining slices of a held aim.
  if (tracker.GetTarget() == nullptr) {
    perception.RequestFullSense();
  } else if (tracker.IsVisible() && m_cancelRest != 0) {
    ai->GetActionStack()->KeepFront();
  }
  return false;
}

// ---- the small operations ----

bool HasCoverMoves(const CRuntimeRig* rig) {
  if (rig == nullptr) return false;
  const uint32_t f = rig->GetFlags() & kCoverMoveFlags;
  // Other bits inside kCoverMoveFlags do not count: a rig needs a side move or the move over the
  // cover to be used for peeking or firing.
  return (f & kSideMoves) != 0 || (f & CoverMove::kOver) != 0;
}

uint32_t CoverPoint_AvailableMoves(CSoldierAI* ai, CRuntimeRig* const* rigHolder,
                                   CAITrackedObject* target) {
  const CRuntimeRig* rig = rigHolder != nullptr ? *rigHolder : nullptr;
  if (rig == nullptr) return 0;
  uint32_t f = rig->GetFlags() & kCoverMoveFlags;
  // Moves are narrowed to one family: with kOver the bits 0x10C00, without it 0x4100. Flags
  // 0x14D00 become 0x10C00. If nothing would remain, as for 0x10400 without kOver, the flags stay
  // whole.
  const uint32_t g = (f & CoverMove::kOver) != 0 ? f & 0x10C00u : f & 0x4100u;
  if (g != 0) f = g;
  // With moves on just one side there is nothing to choose.
  if ((f & 0x500u) == 0 || (f & 0x14000u) == 0) return f;
  const float angle = rig->GetHeading() + 1.5707964f;
  const float s = std::sin(angle);
  const float c = std::cos(angle);
  // The points lie 1 to either side of the rig. At heading 0 the angle is a quarter turn, so a rig
  // at the origin has p1 at (1, 0) and p2 at (-1, 0). A target at (-3, 5) gives d1 = 41 and d2 =
  // 29, so firstSide is true and the mask 0xD00 applies. 0x10C00 then becomes 0xC00. A tie takes
  // the other side.
  const RQ::Vector3 p1(rig->position[0] + s, rig->position[1] - c, rig->position[2]);
  const RQ::Vector3 p2(rig->position[0] - s, rig->position[1] + c, rig->position[2]);
  bool firstSide = false;
  if (target != nullptr && ai != nullptr) {
    const RQ::Vector3 t = TargetPoint(ai, target);
    const float d1 = (p1.x - t.x) * (p1.x - t.x) + (p1.y - t.y) * (p1.y - t.y);
    const float d2 = (p2.x - t.x) * (p2.x - t.x) + (p2.y - t.y) * (p2.y - t.y);
    firstSide = d1 > d2;
  } else {
    firstSide = (RandomNext() & 1u) == 0;
  }
  return firstSide ? f & 0xD00u : f & 0x14800u;
}

// Walks the neighbours from start and returns the first rig with cover moves. A rig that is
// occupied, unusable, too far or turned away from the target ends the search instead of being
// skipped, since the soldier would have to pass through it; a rig that lacks just the moves is
// passed over.
CRuntimeRig* FindCoverAlongChain(CSoldierAI* ai, uint32_t, CRuntimeRig* start, bool towardsFirstLink) {
  if (ai == nullptr) return nullptr;
  const SquadMember* member = ai->GetSquadMember();
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  if (squad == nullptr) return nullptr;
  const RQ::Vector3 at = member->GetPosition();
  const float radius = squad->Objectives().GetSecondParameter();
  // A chain round a pillar is a ring: it ends where it began at the latest.
  for (CRuntimeRig* r = start; r != nullptr; r = r->GetNeighbor(towardsFirstLink ? 0 : 1)) {
    if (r->GetOccupant() != nullptr || (r->GetFlags() & kRigUsableFlag) == 0) return nullptr;
    // Squares are compared: with a radius of 8, a rig 7 away gives 49 against 64 and stays in the
    // search.
    if (FlatDistanceSq(r->position, at) > radius * radius) return nullptr;
    if (!RigFacesTarget(&r, ai)) return nullptr;
    if (HasCoverMoves(r)) return r;
    if (r->GetNeighbor(towardsFirstLink ? 0 : 1) == start) return nullptr;
  }
  return nullptr;
}

bool CoverPoint_CanEngage(CSoldierAI* ai, CAITrackedObject* target) {
  if (ai == nullptr) return false;
  // An aim already within the cone is enough, even with a null target.
  if (ai->GetFireControl()->Aimer().AimWithinCone()) return true;
  return target != nullptr && target->IsEngageableBy(ai);
}

float CoverPoint_RandomPeekTime() { return AIRandom_RangeFloat(1.5f, 2.5f); }

void QueueVisibilityCheck(CSoldierAI* ai, CAITrackedObject*, bool cancelRest) {
  if (ai == nullptr) return;
  CAIVisibilityCheckAction* check = new CAIVisibilityCheckAction();
  if (check == nullptr) return;
  check->SetCancelRest(cancelRest);
  ai->GetActionStack()->PushChain(check);
}

void QueuePeekCycle(uint32_t stanceCode, CSoldierAI* ai, CAITrackedObject* target, CRuntimeRig* rig) {
  if (ai == nullptr) return;
  // The peek is cut into quarters, each followed by a visibility check, so a target coming into
  // view ends it early. A peek time of 2 gives four stances of 0.5.
  const float t = CoverPoint_RandomPeekTime() * 0.25f;
  CAIActionStack* stack = ai->GetActionStack();
  for (int i = 0; i < 4; ++i) {
    const int32_t before = stack->Count();
    ai->GetFireControl()->QueueTimedStance(stanceCode, ObjectOf(target), rig, t);
    // An unchanged count means the stance was not accepted, so no check is queued for it and the
    // loop ends.
    if (stack->Count() == before) break;
    QueueVisibilityCheck(ai, target, true);
  }
  SetCoverStep(ai, CoverStep::kHeldAim);
}

// ---- the decisions ----

bool CoverPoint_SeenRecently(CSoldierAI* ai, CAITrackedObject* t) {
  const CAITargetTracker& tracker = ai->Perception().Tracker();
  if (t != nullptr && tracker.IsTarget(t) && tracker.TimeSinceSeen(t) < kSeenRecentlySeconds) {
    return true;
  }
  // This second chance looks at whatever target the tracker holds, so it can be true for a null t
  // or for another object.
  return tracker.GetTarget() != nullptr && tracker.WasVisible();
}

// A soldier low on ammunition reloads behind cover whatever else is going on: CoverPoint_Decide
// asks this first, and the act zeroes slot 1.
bool CoverPoint_CheckReload(CSoldierAI* ai) {
  if (!AI_ClipBelowFifth(ai)) return false;
  ai->reloadWanted = 1;
  CoverPoint_BasicAction(ai, 3, HeldRig(ai), nullptr);
  Timers(ai).Set(1, 0.0f);
  return true;
}

bool CoverPoint_TryPeek(CSoldierAI* ai, CAITrackedObject* t) {
  CRuntimeRig* rig = HeldRig(ai);
  if (!HasCoverMoves(rig)) return false;
  // True means that the rig offers a move, not that a state was accepted, so a full stack still
  // ends the decision.
  CoverPoint_PerformMove(ai, 0, rig, t);
  return true;
}

bool CoverPoint_TryFire(CSoldierAI* ai, CAITrackedObject* t) {
  CRuntimeRig* rig = HeldRig(ai);
  const CWeapon* weapon = SlotWeapon(ai, 0);
  const CAITargetTracker& tracker = ai->Perception().Tracker();
  // Having been seen within 5 seconds is not enough by itself: the tracker must also hold a target
  // that is visible now or was visible before.
  if (t != nullptr && weapon != nullptr && weapon->Clip() >= 1 && CoverPoint_SeenRecently(ai, t) &&
      Timers(ai).Get(1) < 5.0f && HasCoverMoves(rig) && tracker.GetTarget() != nullptr &&
      (tracker.IsVisible() || tracker.WasVisible())) {
    CoverPoint_PerformMove(ai, 1, rig, t);
    return true;
  }
  // A failure restarts slot 1. If a value of 6 was the sole obstacle, this call fails but the next
  // finds 0 and fires, which can happen within one decision when a step's attempt is followed by
  // the general one.
  Timers(ai).Set(1, 0.0f);
  return false;
}

bool CoverPoint_TryGrenade(CSoldierAI* ai, CAITrackedObject* t) {
  CRuntimeRig* rig = HeldRig(ai);
  // No grenade, no throw: a byte raised for nothing would hold back every reset of the stack.
  if (t == nullptr || SlotWeapon(ai, 1) == nullptr) return false;
  if (!ai->GetFireControl()->TestCondition(AIFireCondition::kGrenadeAllowed)) return false;
  const CAITargetTracker& tracker = ai->Perception().Tracker();
  // Stricter than CoverPoint_SeenRecently: t itself must be the tracked target and seen less than
  // 5 seconds ago.
  if (!tracker.IsTarget(t) || !(tracker.TimeSinceSeen(t) < kSeenRecentlySeconds)) return false;
  if (!HasCoverMoves(rig)) return false;
  // CoverPoint_PerformMove returns nothing, so a changed action count is taken as the sign that
  // the throw was queued. CoverPoint_Decide clears the byte again once it finds the step
  // kGrenadeThrown.
  const int32_t before = ai->GetActionStack()->Count();
  CoverPoint_PerformMove(ai, 2, rig, t);
  if (ai->GetActionStack()->Count() != before) ai->grenadeByte = 1;
  Timers(ai).Set(1, 0.0f);
  return true;
}

bool CoverPoint_TryHoldAim(CSoldierAI* ai, CAITrackedObject* t) {
  CRuntimeRig* rig = HeldRig(ai);
  if (t == nullptr || !HasCoverMoves(rig) || !CoverPoint_SeenRecently(ai, t)) return false;
  CoverPoint_PerformMove(ai, 3, rig, t);
  return true;
}

// Modes are 0 peek, 1 fire, 2 grenade and 3 hold aim. Each records its step even when the stack
// took nothing, so the next decision moves on in the cycle.
void CoverPoint_PerformMove(CSoldierAI* ai, int32_t mode, CRuntimeRig* rig, CAITrackedObject* t) {
  if (ai == nullptr) return;
  uint32_t mask = CoverPoint_AvailableMoves(ai, &rig, t);
  // While slot 1 is below 2 the left moves are dropped, which lets the kOver row be reached. A
  // mask of kOver with kLeftHigh plays the move over the cover; one with kRightHigh still plays
  // the right-hand move.
  if ((mask & CoverMove::kOver) != 0 && Timers(ai).Get(1) < 2.0f) {
    mask &= ~(CoverMove::kLeftHigh | CoverMove::kLeftLow);
    Timers(ai).Set(2, 0.0f);
  }
  const CoverMoveStates* states = CoverMove_StatesFor(mask);
  if (states == nullptr) return;
  CAIActionStack* stack = ai->GetActionStack();
  CAIFireControl* fire = ai->GetFireControl();
  switch (mode) {
    case 0: {
      if (PushAt(ai, rig, states->peek, nullptr) != nullptr) QueueVisibilityCheck(ai, t, false);
      SetCoverStep(ai, CoverStep::kPeeked);
      return;
    }
    case 1: {
      // A target that cannot be engaged is merely aimed at for 1.5 to 2.5 seconds. Otherwise the
      // burst follows the aim state, and the looping follow state is appended only if the burst
      // was accepted.
      if (!CoverPoint_CanEngage(ai, t)) {
        const float d = AIRandom_RangeFloat(1.5f, 2.5f);
        if (CAIStateAction* aim = PushAt(ai, rig, states->aim, t)) {
          aim->timed = 1;
          aim->timeLeft = d * kCoverTicksPerSecond;
          aim->loop = 1;
        }
      } else if (PushAt(ai, rig, states->aim, t) != nullptr) {
        AIEvents_RaiseAnswer(ai->GetTeam());
        if (stack->PushChain(new CAIFireBurstAction(fire->PickBurstLength(), 0, 0))) {
          if (CAIStateAction* follow = new CAIStateAction()) {
            follow->Init(ai, rig, states->follow, 0);
            follow->SetTarget(ObjectOf(t));
            follow->loop = 1;
            stack->AppendToBack(follow);
          }
        }
      }
      SetCoverStep(ai, CoverStep::kFired);
      return;
    }
    case 2: {
      AIRefillWeapon(SlotWeapon(ai, 1));
      // Each part is queued only if the one before it was accepted, so the shot from slot 1 cannot
      // appear without both throwing states. The time since the throw restarts in either case.
      if (stack->PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kHideLeftHand))) {
        AIActions_Speak(CAIFireControl::kThrowVoice, ai->GetOwner());
        if (PushAt(ai, rig, states->grenadeFirst, nullptr) != nullptr &&
            PushAt(ai, rig, states->grenadeSecond, nullptr) != nullptr) {
          stack->AppendToBack(new CAIFireBurstAction(1, 1, 0));
        }
      }
      fire->sinceThrow = 0.0f;
      SetCoverStep(ai, CoverStep::kGrenadeThrown);
      return;
    }
    case 3: {
      const float d = AIRandom_RangeFloat(1.5f, 2.5f);
      const uint32_t state = CoverHoldAimState(states->holdAimCode);
      // The hold is sliced like the peek cycle: d = 2 gives four states of 29.97 ticks, each with
      // a check that can cancel the rest.
      for (int i = 0; i < 4; ++i) {
        CAIStateAction* hold = PushAt(ai, rig, state, t);
        if (hold == nullptr) break;
        hold->timed = 1;
        hold->timeLeft = d * 0.25f * kCoverTicksPerSecond;
        hold->loop = 1;
        QueueVisibilityCheck(ai, t, true);
      }
      SetCoverStep(ai, CoverStep::kHeldAim);
      return;
    }
    default:
      return;
  }
}

void CoverPoint_BasicAction(CSoldierAI* ai, int32_t kind, CRuntimeRig* rig, CRuntimeRig* alternative) {
  if (ai == nullptr) return;
  // When moving, the rig being entered decides between the over and side states, and kinds 1 and 2
  // push their state on that rig. Kind 1 leads to neighbour 0, kind 2 to neighbour 1.
  const CRuntimeRig* deciding = alternative != nullptr ? alternative : rig;
  const bool over = deciding != nullptr && (deciding->GetFlags() & CoverMove::kOver) != 0;
  switch (kind) {
    case 0:
      PushAt(ai, rig, over ? kSettle.over : kSettle.side, nullptr);
      // CoverPoint_Decide has no case for kEntered, so the next decision goes straight to its
      // general part. Callers that want a repeated settle overwrite the step with kSettled
      // afterwards.
      SetCoverStep(ai, CoverStep::kEntered);
      return;
    case 1:
      // The moving kinds leave the step alone: a shift can queue several of them and sets kShifted
      // once at the end.
      PushAt(ai, alternative, over ? kToSide0.over : kToSide0.side, nullptr);
      return;
    case 2:
      PushAt(ai, alternative, over ? kToSide1.over : kToSide1.side, nullptr);
      return;
    case 3:
      ai->GetFireControl()->QueueReload(over ? kReloadOver : kReloadSide, rig);
      SetCoverStep(ai, CoverStep::kReloading);
      return;
    default:
      return;
  }
}

bool CoverPoint_ShiftAlongCover(CSoldierAI* ai) {
  if (ai == nullptr) return false;
  CRuntimeRig* rig = HeldRig(ai);
  const CSquad* squad = SquadOf(ai);
  if (rig == nullptr || squad == nullptr) return false;
  CRuntimeRig* side1 = rig->GetNeighbor(1);
  CRuntimeRig* side0 = rig->GetNeighbor(0);
  if (side1 == nullptr && side0 == nullptr) return false;
  uint32_t side = 1;
  if (side1 == nullptr) {
    side = 0;
  } else if (side0 != nullptr) {
    side = Chance(0.51f) ? 1u : 0u;
  }
  // The cast drops the fraction, so 2.7 gives 2 steps and 3.4 gives 3.
  const int32_t steps = static_cast<int32_t>(AIRandom_RangeFloat(2.0f, 4.0f));
  const RQ::Vector3 order = squad->GetOrderPosition();
  const float radius = squad->Objectives().GetSecondParameter();
  CRuntimeRig* cur = rig;
  CRuntimeRig* looked = nullptr;
  bool moved = false;
  for (int32_t i = 0; i < steps; ++i) {
    // Stops at the first unfit rig but keeps the moves queued before it. With 3 steps and the
    // third rig occupied, two moves are queued, each starting from the rig the last one reached,
    // and the result is true.
    CRuntimeRig* next = cur->GetNeighbor(side);
    looked = next;
    if (next == nullptr || next->GetOccupant() != nullptr || (next->GetFlags() & kRigUsableFlag) == 0) break;
    if (FlatDistanceSq(next->position, order) > radius * radius) break;
    if (!RigFacesTarget(&next, ai) || !HasCoverMoves(next)) break;
    CoverPoint_BasicAction(ai, side == 1 ? 2 : 1, cur, next);
    moved = true;
    cur = next;
  }
  if (looked == rig) return false;
  SetCoverStep(ai, CoverStep::kShifted);
  return moved;
}

// Searches both directions for cover but queues a single move, to the direct neighbour on the
// chosen side; the rig found may lie farther along. Slot 0 restarts even when nothing is found.
bool CoverPoint_Reposition(CSoldierAI* ai, CAITrackedObject* threat) {
  if (ai == nullptr) return false;
  Timers(ai).Set(0, 0.0f);
  CRuntimeRig* rig = HeldRig(ai);
  const SquadMember* member = ai->GetSquadMember();
  const CSquad* squad = SquadOf(ai);
  if (rig == nullptr || squad == nullptr) return false;
  CRuntimeRig* a = FindCoverAlongChain(ai, 0, rig->GetNeighbor(0), true);
  CRuntimeRig* b = FindCoverAlongChain(ai, 0, rig->GetNeighbor(1), false);
  if (a == nullptr && b == nullptr) return false;
  uint32_t side = a == nullptr ? 1u : 0u;
  if (a != nullptr && b != nullptr) {
    RQ::Vector3 r;
    if (threat != nullptr) {
      r = TargetPoint(ai, threat);
    } else {
      // No threat: the point 10 ahead of the squad's order position by its facing.
      const float h = member->GetFacing();
      const RQ::Vector3 o = squad->GetOrderPosition();
      r = RQ::Vector3(o.x - kRepositionReach * std::sin(h), o.y + kRepositionReach * std::cos(h), o.z);
    }
    // The side whose cover is nearer to r wins: squared distances of 36 for a and 49 for b give
    // side 0. Equal distances give side 1.
    side = FlatDistanceSq(b->position, r) > FlatDistanceSq(a->position, r) ? 0u : 1u;
  }
  if (side == 0) {
    // The neighbour exists here, because a search that starts from null returns null and would not
    // have won the side.
    CoverPoint_BasicAction(ai, 1, rig, rig->GetNeighbor(0));
  } else {
    CoverPoint_BasicAction(ai, 2, rig, rig->GetNeighbor(1));
  }
  Timers(ai).Set(1, 0.0f);
  return true;
}

// Returns true once an act is chosen; the order of the tests is their priority. Reloading comes
// first, then reactions to threats, then the follow-up to the last step, then the general choices.
bool CoverPoint_Decide(CSoldierAI* ai) {
  if (ai == nullptr) return false;
  CRuntimeRig* rig = HeldRig(ai);
  if (CoverPoint_CheckReload(ai)) return true;

  const uint32_t threat = ai->Perception().GetThreatFlags();
  // With the rapid bit set the mounted bit is not looked at, even if the roll or the shift fails.
  if ((threat & kThreatRapid) != 0) {
    if (Chance(0.85f) && CoverPoint_ShiftAlongCover(ai)) return true;
  } else if ((threat & kThreatMounted) != 0 && Chance(0.7f)) {
    Timers(ai).Set(3, 0.0f);
    CoverPoint_BasicAction(ai, 0, rig, nullptr);
    SetCoverStep(ai, CoverStep::kSettled);
    return true;
  }

  CAITargetTracker& tracker = ai->Perception().Tracker();
  CAITrackedObject* t = tracker.GetTarget();
  // A case that breaks has found nothing to do, and control passes to the general choices below.
  if (ai->coverState[0] == kCoverCyclePosture) {
    switch (ai->coverState[1]) {
      case CoverStep::kHeldAim:
        if (Chance(0.5f) && CoverPoint_TryFire(ai, t)) return true;
        break;
      case CoverStep::kPeeked: {
        CPlayer* first = SceneRoot::PlayerCount() > 0 ? GetPlayerByIndex(0) : nullptr;
        const PlayerTargetTracking* sight = first != nullptr ? first->AITargetTracking() : nullptr;
        const CAITrackedObject* seen = sight != nullptr ? sight->Target() : nullptr;
        // True when the first player's tracked target is this very soldier and that player is on
        // an enemy team; a grenade then gets a 40 percent chance before the shift.
        const bool marked = seen != nullptr && ai->GetOwner() != nullptr &&
                            seen->GetOwner() == ai->GetOwner() && ai->IsEnemyTeam(first->GetTeam());
        if (marked && Chance(0.4f) && CoverPoint_TryGrenade(ai, t)) return true;
        if (CoverPoint_ShiftAlongCover(ai)) return true;
        break;
      }
      case CoverStep::kShifted: {
        const float p = (threat & kThreatHeavy) != 0 ? 0.75f : 0.6f;
        // The roll selects one act and the other is not tried in its place; if the chosen one
        // fails, the general part decides.
        if (Chance(p) ? CoverPoint_TryFire(ai, t) : CoverPoint_TryPeek(ai, t)) return true;
        break;
      }
      case CoverStep::kReloading: {
        const float p = (threat & kThreatHeavy) != 0 ? 0.15f : 0.5f;
        if (Chance(p) ? CoverPoint_TryPeek(ai, t) : CoverPoint_ShiftAlongCover(ai)) return true;
        break;
      }
      case CoverStep::kFired:
        if (Chance(0.5f) && CoverPoint_TryHoldAim(ai, t)) return true;
        break;
      case CoverStep::kSettled:
        // Settling repeats until slot 3 reaches 1. The slot is not zeroed here, or the soldier
        // would never get past this case.
        if (Timers(ai).Get(3) < 1.0f) {
          CoverPoint_BasicAction(ai, 0, rig, nullptr);
          SetCoverStep(ai, CoverStep::kSettled);
          return true;
        }
        if (CoverPoint_ShiftAlongCover(ai)) return true;
        break;
      case CoverStep::kGrenadeThrown:
        ai->grenadeByte = 0;
        if (CoverPoint_TryFire(ai, t)) return true;
        break;
      default:
        break;
    }
  }

  if (ai->IsInCover() || (threat & kThreatHeavy) != 0) {
    Timers(ai).Set(3, 0.0f);
    // Clearing the mark makes this a single reaction to being in cover, while a heavy threat
    // brings the soldier back here as long as its flag lasts.
    ai->SetInCover(false);
    CoverPoint_BasicAction(ai, 0, rig, nullptr);
    SetCoverStep(ai, CoverStep::kSettled);
    return true;
  }

  if (CoverPoint_TryGrenade(ai, t)) return true;
  if (CoverPoint_TryFire(ai, t)) return true;
  const float r = AIRandom_RangeFloat(0.0f, 1.0f);
  if (t == nullptr) {
    if (CoverPoint_TryPeek(ai, t)) return true;
  } else if (r <= 0.7f && TimeSinceSeen(ai, t) > 2.0f) {
    if (CoverPoint_TryPeek(ai, t)) return true;
  }
  // Reached when no peek was made. A target unseen for 1.5 seconds comes straight here; one unseen
  // for 3 comes here if r is above 0.7. The tracker is asked to drop it, and false reports that no
  // act was chosen.
  if (t != nullptr && TimeSinceSeen(ai, t) > 1.0f) {
    tracker.RequestDropAndReset();
    return false;
  }
  CoverPoint_BasicAction(ai, 0, rig, nullptr);
  return true;
}
