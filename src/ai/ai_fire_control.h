#pragma once

// How a computer-controlled soldier shoots: the fire control of its AI holds the aimer, keeps
// the grenade clock, picks burst lengths by the weapon's row of the burst table, tops the clip
// up before a move, queues reloads and grenade throws as state actions, and answers the
// fire-control conditions (ammunition, grenade throw allowed, where the target lies) by code.
// Main thread only.

#include <cstdint>

#include "ai/ai_aimer.h"

class CAITargetedAction;
class CGameObject;
class CRuntimeRig;
class CSoldierAI;
class CWeapon;

// A row of the burst table; a weapon type without a row takes the first.
struct AIBurstWeapon {
  uint32_t weaponType;
  uint32_t flags;
};
constexpr uint32_t kAIBurstRandomLength = 0x1u;
constexpr uint32_t kAIBurstWhileMoving = 0x8u;
const AIBurstWeapon& AIBurstWeapon_For(uint32_t weaponType);
uint32_t AIBurstFlags(const CWeapon* weapon);

// A reload as the AI does it: the weapon is told it reloads, then one clip's worth more goes to
// the reserve. Nothing for null.
void AIRefillWeapon(CWeapon* weapon);

// The reload and the grenade throw's wind-up and throw poses by stance code (an unknown code
// throws with code 0's pair).
uint32_t AIReloadPose(uint32_t code);
struct AIThrowPoses {
  uint32_t windUp;
  uint32_t toss;
};
AIThrowPoses AIThrowPosesFor(uint32_t code);
// The firing pose of a stance code and the pose of the state that follows its burst; 0 for a
// code past the table.
uint32_t AIStanceFirePose(uint32_t code);
uint32_t AIStanceFollowPose(uint32_t code);
// The rounds of a mounted-gun burst from the AI's burst range and a draw of the generator:
// 2 min + draw mod (2 max - 2 min + 1); a range with max below min gives 2 min.
uint32_t AIMountedGunBurst(int32_t burstMin, int32_t burstMax, uint32_t draw);
constexpr uint32_t kAIMountedGunFirePose = 0x6E4BE47Bu;  // "FIRE"
constexpr uint32_t kAICloseStrikeWindUpPose = 0x12F795A4u;
constexpr uint32_t kAICloseStrikeReleasePose = 0xDDB9B520u;

// The fire-control condition codes.
namespace AIFireCondition {
constexpr uint32_t kClipEmpty = 0;
constexpr uint32_t kClipLow = 1;
constexpr uint32_t kClipHoldsRounds = 2;
constexpr uint32_t kGrenadeAllowed = 3;
constexpr uint32_t kFiresWhileMoving = 4;
constexpr uint32_t kCloseCombatWeapon = 5;
constexpr uint32_t kCrouchVariant = 6;
constexpr uint32_t kTargetBelow = 7;
constexpr uint32_t kTargetInFront = 8;
}  // namespace AIFireCondition

// Whether a point lies below the soldier's position by more than 30 degrees: its height under
// the soldier, not below 0, above the horizontal distance times tan 30 degrees (condition 7).
bool AITargetIsBelow(const RQ::Vector3& soldier, const RQ::Vector3& point);

class CAIFireControl {
 public:
  // A throw needs the target at least this far away horizontally.
  static constexpr float kGrenadeMinimumRange = 6.0f;
  // The voice events of a reload (sometimes) and of a throw.
  static constexpr uint32_t kReloadVoice = 7;
  static constexpr uint32_t kThrowVoice = 5;
  static constexpr float kReloadVoiceChance = 0.225f;

  virtual ~CAIFireControl() = default;

  // The owner of the fire control and its aimer; the next throw interval drawn from the AI's.
  void Init(CSoldierAI* ai);
  // ticks of 1/59.94 s: the grenade clock, the aimer, and the stance made stale again.
  void Update(float ticks);
  bool TestCondition(uint32_t code);

  // The rounds of the next burst of the slot-0 weapon, never more than its clip holds.
  uint32_t PickBurstLength();
  // A clip below half its size is filled to half, with the reserve at twice the clip size.
  void TopUpClipForMove();
  // The slot-0 weapon's reload time in seconds: the weapons carry none, so 0.
  float ReloadSeconds() const;
  // The reload pose on the rig, maybe a voice, then the reload chore; each a level.
  void QueueReload(uint32_t code, CRuntimeRig* rig);
  // The grenade refilled, the left hand emptied, a voice, the wind-up and the throw with its
  // one-round burst of slot 1; nothing without a grenade in slot 1.
  void QueueGrenadeThrow(uint32_t code, CRuntimeRig* rig);
  // The voice of a close strike's wind-up.
  static constexpr uint32_t kCloseStrikeVoice = 2;

  // The stance of the fire-control sequences, once per update: with a current target timer 0
  // of the AI's block is set to 16; the crouched pose pair is taken while that timer is at
  // least 15 and there is no target, or one at least 10 away out of sight.
  void PrepareStance();
  // The firing pose of the stance code on the rig at the target; then, a level of its own, a
  // "STAF" burst of the next burst length on slot 0 with the looping follow-up pose beside it.
  void QueueStanceFire(uint32_t code, CGameObject* target, CRuntimeRig* rig);
  // The firing pose of the stance code, looping, for that many seconds.
  void QueueTimedStance(uint32_t code, CGameObject* target, CRuntimeRig* rig, float seconds);
  // On a gun: the aim and the target direction along it (x, y horizontal), kept by the gun
  // slot's bursts; off: the keep flag cleared.
  void SetMountedFire(bool on, float aimX, float aimY);
  // A "STAF" burst of slot 2 with the gun's firing pose looping and the "MMGT" aim beside it.
  void QueueMountedGunFire(CGameObject* target, CRuntimeRig* gunRig);
  // The wind-up (the soldier's mounted-gun flag raised, voice 2), then the release (flag
  // lowered) with the close-range strike chore beside it.
  void QueueCloseStrike(CGameObject* target, CRuntimeRig* rig);

  CAIAimer& Aimer() { return m_aimer; }
  const CAIAimer& Aimer() const { return m_aimer; }
  CSoldierAI* Owner() const { return m_ai; }

  // Seconds since the last throw, and the interval the next one waits for.
  float sinceThrow = 0.0f;
  float nextThrowInterval = 0.0f;
  uint8_t prepared = 0;
  uint8_t crouchVariant = 0;

 private:
  CWeapon* Weapon(int32_t slot) const;
  void DrawThrowInterval();

  CSoldierAI* m_ai = nullptr;
  CAIAimer m_aimer;
};

// When the AI starts a move: a weapon that may fire while moving gets its clip topped up, and
// with rounds and a current target the move follows that target with a "LOCF" at the back.
void AttachMoveFire(CSoldierAI* ai, CAITargetedAction* moveAction);
