/*
 * Decides when a soldier may fire, throw or crouch, and builds the action sequences that carry it
 * out. TestCondition answers questions from the weapons, the tracked target and the throw timer;
 * the Queue methods push poses, bursts and chores onto the AI's action stack, where they run
 * later. Init must come first, as it supplies the AI and draws the first throw interval. Update
 * then runs the timer and the aimer, and makes the stance choice due again. Most pose lookups and
 * the weapon table are plain functions without state.
 */
#include "ai/ai_fire_control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ai/ai_actions.h"
#include "ai/ai_dangers.h"
#include "ai/ai_events.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "engine/random.h"
#include "object/entity/ai_tracked_objects.h"
#include "player/character/soldier.h"
#include "weapons/weapon.h"

namespace {

constexpr float kFireControlTickSeconds = 0.016683351f;
constexpr float kLowClipFraction = 0.2f;
// tan 30 degrees: a target lower than this slope lies below the soldier.
constexpr float kBelowSlope = 0.57735026f;
constexpr float kFlatNearZeroSq = 0.000001f;

// The first row also serves weapon types that are not listed, so changing or moving it changes
// them too.
const AIBurstWeapon kBurstTable[] = {
    {0x985ed31cu, 15u},
    {0x51ce3554u, 8u},
    {0x8f243751u, 15u},
    {0x03eaa50au, 8u},
};

// Indexed by the stance code, so the order matters; the first pair also serves codes past the end.
const AIThrowPoses kThrowPoses[] = {
    {0xB7C82F60u, 0x599B58C7u}, {0x0FCD71C0u, 0x7B4F20D8u}, {0xE913B27Bu, 0x7E13227Fu},
    {0x7B0F22B6u, 0xF0488A24u}, {0x494009B9u, 0xDB6C5DE4u}, {0xC76C5322u, 0xC26738F3u},
    {0x6996B407u, 0x14FA3135u},
};

// The firing poses of the stance codes 0 to 6.
const uint32_t kStanceFirePoses[] = {0x09A4FC58u, 0x74A74C0Au, 0x0CC0E920u, 0xC2DEBFECu,
                                     0x559953C0u, 0xC72C315Du, 0xECA15EB5u};
// The pose of the state that follows a burst, by the same codes.
const uint32_t kStanceFollowPoses[] = {0x7F4B7DC2u, 0xB83D1611u, 0xE387E6D8u, 0x62C5C7C6u,
                                       0xB1887CDBu, 0x89D37491u, 0x6DAF6A60u};

// A timer just set to 16 passes the test for 15. PrepareStance sets it only while there is a
// target, so the crouch variant depends on a target having been seen to.
constexpr float kStanceTimerSet = 16.0f;
constexpr float kStanceTimerCrouch = 15.0f;
constexpr float kStanceCrouchDistance = 10.0f;
constexpr float kStanceTicksPerSecond = 59.94f;

}  // namespace

// With the soldier 5 units higher, a point 8 away horizontally is below him (5 > 4.62) and one 9
// away is not (5 < 5.20). A point straight beneath counts as below; one at the same height does
// not.
bool AITargetIsBelow(const RQ::Vector3& soldier, const RQ::Vector3& point) {
  const float h = soldier.z - point.z;
  if (h < 0.0f) return false;
  const float dx = soldier.x - point.x;
  const float dy = soldier.y - point.y;
  return h > std::sqrt(dx * dx + dy * dy) * kBelowSlope;
}

void AIRefillWeapon(CWeapon* weapon) {
  if (weapon == nullptr) return;
  weapon->SetFlagsA(CWeapon::kReloading, true);
  weapon->OnFireStateChanged();
  weapon->Reload();
  // Added after Reload, so this extra clip's worth is not there for that reload to draw on.
  weapon->AddAmmo(weapon->Working().clipSize, true);
}

const AIBurstWeapon& AIBurstWeapon_For(uint32_t weaponType) {
  for (const AIBurstWeapon& row : kBurstTable) {
    if (row.weaponType == weaponType) return row;
  }
  return kBurstTable[0];
}

// No weapon gives no flags, so each flag test fails; an unlisted weapon type still gets the first
// row's flags.
uint32_t AIBurstFlags(const CWeapon* weapon) {
  return weapon != nullptr ? AIBurstWeapon_For(weapon->TypeId()).flags : 0u;
}

uint32_t AIReloadPose(uint32_t code) {
  switch (code) {
    case 1:
      return 0x90FB7D42u;
    case 2:
    case 3:
    case 4:
      return 0x9571C9E7u;
    case 5:
    case 6:
      return 0x7F406805u;
    default:
      return 0x69E1BBC7u;
  }
}

AIThrowPoses AIThrowPosesFor(uint32_t code) {
  const uint32_t count = sizeof(kThrowPoses) / sizeof(kThrowPoses[0]);
  if (code < count) return kThrowPoses[code];
  return kThrowPoses[0];
}

// A code past the table gives 0 here, whereas AIThrowPosesFor falls back to its first pair.
uint32_t AIStanceFirePose(uint32_t code) {
  const uint32_t count = sizeof(kStanceFirePoses) / sizeof(kStanceFirePoses[0]);
  return code < count ? kStanceFirePoses[code] : 0u;
}

uint32_t AIStanceFollowPose(uint32_t code) {
  const uint32_t count = sizeof(kStanceFollowPoses) / sizeof(kStanceFollowPoses[0]);
  return code < count ? kStanceFollowPoses[code] : 0u;
}

// Both limits are doubled and both can be drawn. For 10 to 20, lo is 20 and span is 21; a draw of
// 50 leaves 8, so the burst has 28 rounds. The 64-bit sums keep the doubling from overflowing, and
// a result of 0 or less becomes 0.
uint32_t AIMountedGunBurst(int32_t burstMin, int32_t burstMax, uint32_t draw) {
  const int64_t lo = 2 * static_cast<int64_t>(burstMin);
  const int64_t span = 2 * static_cast<int64_t>(burstMax) - lo + 1;
  // A range given the wrong way round would divide by zero or by a negative count.
  if (span <= 0) return lo > 0 ? static_cast<uint32_t>(lo) : 0u;
  const int64_t rounds = lo + static_cast<int64_t>(draw % static_cast<uint64_t>(span));
  return rounds > 0 ? static_cast<uint32_t>(std::min<int64_t>(rounds, UINT32_MAX)) : 0u;
}

void CAIFireControl::Init(CSoldierAI* ai) {
  m_ai = ai;
  m_aimer.SetOwner(ai);
  // Needs m_ai set above and the AI's interval limits already filled in, since the first interval
  // is drawn from them at once.
  DrawThrowInterval();
}

void CAIFireControl::DrawThrowInterval() {
  if (m_ai == nullptr) return;
  nextThrowInterval = AIRandom_RangeFloat(m_ai->grenadeIntervalMin, m_ai->grenadeIntervalMax);
}

CWeapon* CAIFireControl::Weapon(int32_t slot) const {
  CSoldier* soldier = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  return soldier != nullptr ? soldier->GetWeapon(slot) : nullptr;
}

void CAIFireControl::Update(float ticks) {
  sinceThrow += ticks * kFireControlTickSeconds;
  m_aimer.Update(ticks);
  // PrepareStance sets this again, so the crouch choice is worked out at most once between two
  // updates when asked through TestCondition.
  prepared = 0;
}

bool CAIFireControl::TestCondition(uint32_t code) {
  CWeapon* w0 = Weapon(0);
  CWeapon* w1 = Weapon(1);
  switch (code) {
    case AIFireCondition::kClipEmpty:
      return w0 != nullptr && w0->Clip() <= 0;
    case AIFireCondition::kClipLow: {
      // Guards the division below. With a clip of 30, 5 rounds are low and 6 are not.
      if (w0 == nullptr || w0->Working().clipSize <= 0) return false;
      return static_cast<float>(w0->Clip()) / static_cast<float>(w0->Working().clipSize) <
             kLowClipFraction;
    }
    case AIFireCondition::kClipHoldsRounds:
      return w0 != nullptr && w0->Clip() > 0;
    case AIFireCondition::kGrenadeAllowed: {
      if (w1 == nullptr || AI_CurrentTarget(m_ai) == nullptr) return false;
      const RQ::Vector3 s = m_ai->GetOwnerPosition();
      RQ::Vector3 p;
      AI_TargetShotPoint(m_ai, m_aimer.Elevation(), &p);
      const float dx = s.x - p.x;
      const float dy = s.y - p.y;
      const float d2 = dx * dx + dy * dy;
      const float range = m_ai->grenadeRange;
      // Both limits apply to the horizontal distance and are compared as squares: too far is out
      // of range, too near is refused as well.
      if (d2 > range * range || d2 < kGrenadeMinimumRange * kGrenadeMinimumRange) return false;
      if (!(sinceThrow > nextThrowInterval)) return false;
      if (!AIDangers_GrenadeAllowed(m_ai->GetTeam())) return false;
      // A yes has a side effect: it draws the next interval, so asking again may give another
      // answer. It comes last so that a refusal leaves the interval alone. The elapsed time goes
      // back to 0 only in QueueGrenadeThrow.
      DrawThrowInterval();
      return true;
    }
    case AIFireCondition::kFiresWhileMoving:
      return w0 != nullptr && (AIBurstFlags(w0) & kAIBurstWhileMoving) != 0;
    case AIFireCondition::kCloseCombatWeapon:
      return w0 != nullptr && w0->Working().flagB != 0;
    case AIFireCondition::kCrouchVariant:
      if (prepared == 0) PrepareStance();
      return crouchVariant == 1;
    case AIFireCondition::kTargetBelow: {
      if (AI_CurrentTarget(m_ai) == nullptr) return false;
      RQ::Vector3 p;
      AI_TargetShotPoint(m_ai, m_aimer.Elevation(), &p);
      return AITargetIsBelow(m_ai->GetOwnerPosition(), p);
    }
    case AIFireCondition::kTargetInFront: {
      if (AI_CurrentTarget(m_ai) == nullptr) return false;
      CSoldier* soldier = m_ai->GetOwner();
      if (soldier == nullptr) return false;
      const RQ::Vector3 s = m_ai->GetOwnerPosition();
      RQ::Vector3 p;
      AI_TargetShotPoint(m_ai, m_aimer.Elevation(), &p);
      const float dx = p.x - s.x;
      const float dy = p.y - s.y;
      const float flat = dx * dx + dy * dy;
      // A target almost straight above or below has no horizontal direction, so it does not count
      // as in front.
      if (!(flat >= kFlatNearZeroSq)) return false;
      const float length = std::sqrt(flat);
      const RQ::Vector3 forward = soldier->WorldMatrix().Row(1);
      return (dx / length) * forward.x + (dy / length) * forward.y > 0.0f;
    }
    default:
      return false;
  }
}

uint32_t CAIFireControl::PickBurstLength() {
  CWeapon* weapon = Weapon(0);
  if (weapon == nullptr) return 0;
  // Weapons without the random-length flag fire single shots. The clip caps the result: a draw of
  // 5 with 2 rounds left gives 2, and an empty clip gives 0, which callers take as no burst.
  int32_t rounds = 1;
  if ((AIBurstFlags(weapon) & kAIBurstRandomLength) != 0) {
    rounds = AIRandom_RangeInclusive(m_ai->burstMin, m_ai->burstMax);
  }
  rounds = std::min<int32_t>(rounds, weapon->Clip());
  return rounds > 0 ? static_cast<uint32_t>(rounds) : 0u;
}

void CAIFireControl::TopUpClipForMove() {
  CWeapon* weapon = Weapon(0);
  if (weapon == nullptr) return;
  const int16_t clipSize = weapon->Working().clipSize;
  // For a clip of 30, a weapon holding 15 or more is left alone; below that it gets 15 in the clip
  // and 60 in reserve. A clip size of 1 makes half 0, so nothing is topped up.
  const int16_t half = static_cast<int16_t>(clipSize / 2);
  if (weapon->Clip() >= half) return;
  weapon->SetFlagsA(CWeapon::kReloading, true);
  weapon->OnFireStateChanged();
  weapon->Reload();
  // Set after Reload so that these counts replace whatever the reload left.
  weapon->SetClip(half);
  weapon->SetReserve(static_cast<int16_t>(clipSize * 2));
}

float CAIFireControl::ReloadSeconds() const { return 0.0f; }

void CAIFireControl::QueueReload(uint32_t code, CRuntimeRig* rig) {
  if (m_ai == nullptr) return;
  PushStateAction(m_ai, rig, AIReloadPose(code), nullptr, kNoVoiceEvent);
  if (AIRandom_RangeFloat(0.0f, 1.0f) < kReloadVoiceChance) {
    AIActions_Speak(kReloadVoice, m_ai->GetOwner());
  }
  // The weapon is not refilled here; the chore does that when its turn comes.
  m_ai->GetActionStack()->PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kReload));
}

void CAIFireControl::QueueGrenadeThrow(uint32_t code, CRuntimeRig* rig) {
  if (m_ai == nullptr) return;
  CWeapon* grenade = Weapon(1);
  if (grenade == nullptr) return;
  // Refilled first so that the one-round burst queued below has a grenade to throw.
  AIRefillWeapon(grenade);
  CAIActionStack* stack = m_ai->GetActionStack();
  stack->PushChain(new CAIWeaponChoreAction(CAIWeaponChoreAction::kHideLeftHand));
  AIActions_Speak(kThrowVoice, m_ai->GetOwner());
  const AIThrowPoses poses = AIThrowPosesFor(code);
  PushStateAction(m_ai, rig, poses.windUp, nullptr, kNoVoiceEvent);
  if (PushStateAction(m_ai, rig, poses.toss, nullptr, kNoVoiceEvent) != nullptr) {
    // The slot-1 burst joins the toss, not the wind-up, and is left out when the toss was refused.
    stack->AppendToBack(new CAIFireBurstAction(1, 1, 0));
  }
  // Starts the wait that the kGrenadeAllowed test measures against nextThrowInterval.
  sinceThrow = 0.0f;
}

void CAIFireControl::PrepareStance() {
  prepared = 1;
  if (m_ai == nullptr) return;
  CAIParamBlock* block = m_ai->GetTimerBlock();
  const CAITargetTracker& tracker = m_ai->Perception().Tracker();
  const CAITrackedObject* target = tracker.GetTarget();
  if (target != nullptr) block->Set(0, kStanceTimerSet);
  const CAITrackedObject* self = tracker.Owner();
  const float distance = target != nullptr && self != nullptr ? AITracked_Distance(*self, *target) : 0.0f;
  // No target counts as hidden. A target out of sight 12 units away is hidden, but at 8 units it
  // is not; an unknown own position gives distance 0 and so not hidden.
  const bool hidden =
      target == nullptr || (distance >= kStanceCrouchDistance && !tracker.IsVisible());
  crouchVariant = block->Get(0) >= kStanceTimerCrouch && hidden ? 1 : 0;
}

void CAIFireControl::QueueStanceFire(uint32_t code, CGameObject* target, CRuntimeRig* rig) {
  if (m_ai == nullptr) return;
  // Each step stops the sequence when the stack refuses it: a later append would join a level
  // of someone else's.
  if (PushStateAction(m_ai, rig, AIStanceFirePose(code), target, kNoVoiceEvent) == nullptr) return;
  // Raised only once the firing pose was accepted; it has no effect unless a call-out of the same
  // team is pending.
  AIEvents_RaiseAnswer(m_ai->GetTeam());
  CAIActionStack* stack = m_ai->GetActionStack();
  // The length is picked now, from the rounds in the clip at queueing time and not when the burst
  // starts.
  if (!stack->PushChain(new CAIFireBurstAction(PickBurstLength(), 0, 0))) return;
  CAIStateAction* follow = new CAIStateAction();
  if (follow == nullptr) return;
  follow->Init(m_ai, rig, AIStanceFollowPose(code), 0);
  follow->SetTarget(target);
  // The follow-up pose loops beside the burst in the same level instead of ending after one pass.
  follow->loop = 1;
  stack->AppendToBack(follow);
}

void CAIFireControl::QueueTimedStance(uint32_t code, CGameObject* target, CRuntimeRig* rig,
                                      float seconds) {
  if (m_ai == nullptr) return;
  CAIStateAction* stance = PushStateAction(m_ai, rig, AIStanceFirePose(code), target, kNoVoiceEvent);
  if (stance == nullptr) return;
  stance->loop = 1;
  stance->timed = 1;
  // The action counts in ticks: 2 seconds become 119.88.
  stance->timeLeft = seconds * kStanceTicksPerSecond;
}

void CAIFireControl::SetMountedFire(bool on, float aimX, float aimY) {
  // Switching off only drops the keep flag; the aim directions stay as last set.
  if (!on) {
    m_aimer.SetKeepFlag(false);
    return;
  }
  const RQ::Vector3 along{aimX, aimY, 0.0f};
  m_aimer.SetAimDirection(along);
  m_aimer.SetTargetDirection(along);
  m_aimer.SetKeepFlag(true);
}

void CAIFireControl::QueueMountedGunFire(CGameObject* target, CRuntimeRig* gunRig) {
  if (m_ai == nullptr) return;
  CAIActionStack* stack = m_ai->GetActionStack();
  // Unlike PickBurstLength, this length is not capped by the rounds in a clip.
  const uint32_t rounds = AIMountedGunBurst(m_ai->burstMin, m_ai->burstMax, RandomNext());
  if (!stack->PushChain(new CAIFireBurstAction(rounds, 2, 0))) return;
  CAIStateAction* fire = new CAIStateAction();
  if (fire == nullptr) return;
  fire->Init(m_ai, gunRig, kAIMountedGunFirePose, 0);
  m_ai->posture = 2;
  fire->SetTarget(target);
  fire->loop = 1;
  if (!stack->AppendToBack(fire)) return;
  CAIMountedGunAction* aim = new CAIMountedGunAction(gunRig);
  if (aim == nullptr) return;
  aim->SetTarget(target);
  // The burst, the looping gun pose and the aiming share one level, so the gun is turned while it
  // fires.
  stack->AppendToBack(aim);
}

void CAIFireControl::QueueCloseStrike(CGameObject* target, CRuntimeRig* rig) {
  if (m_ai == nullptr) return;
  CAIStateAction* windUp = PushStateAction(m_ai, rig, kAICloseStrikeWindUpPose, target,
                                           kCloseStrikeVoice);
  if (windUp == nullptr) return;
  windUp->SetPendingGunFlag(true);
  CAIStateAction* release = PushStateAction(m_ai, rig, kAICloseStrikeReleasePose, target,
                                            kNoVoiceEvent);
  if (release == nullptr) return;
  release->SetPendingGunFlag(false);
  // Joined to the release, so reach is tested at that point and not when the strike is queued. The
  // chore strikes the AI's current target then, which may differ from the `target` passed here.
  m_ai->GetActionStack()->AppendToBack(new CAIWeaponChoreAction(CAIWeaponChoreAction::kStrike));
}

void AttachMoveFire(CSoldierAI* ai, CAITargetedAction* moveAction) {
  if (ai == nullptr || moveAction == nullptr) return;
  CSoldier* soldier = ai->GetOwner();
  CWeapon* weapon = soldier != nullptr ? soldier->GetWeapon(0) : nullptr;
  if (weapon == nullptr || (AIBurstFlags(weapon) & kAIBurstWhileMoving) == 0) return;
  CAIFireControl* fire = ai->GetFireControl();
  // Must come before the clip test below: a weapon that was empty can then still fire on the move.
  fire->TopUpClipForMove();
  CAITrackedObject* target = AI_CurrentTarget(ai);
  if (weapon->Clip() <= 0 || target == nullptr) return;
  moveAction->SetTarget(target->GetOwner());
  // This action does not finish by itself, so it relies on sharing the move's level to come to an
  // end.
  ai->GetActionStack()->AppendToBack(new CAIMoveFireAction());
}
