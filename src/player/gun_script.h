#pragma once

// The script of every ordinary gun a player holds: drawing and holstering, idling and
// fidgeting, hip and aimed fire, the sights, clip and round-by-round reloads, melee, stance,
// jump and hit reactions, hiding for a charge and the weapon side of a revive. A table-driven
// entity in the GAME pool, one per held gun, registered under the hash of "WeaponScript".
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>

#include "object/entity/event_timer.h"
#include "object/entity/state_machine_entity.h"
#include "player/character/weapon_script.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

class CPlayer;
class CWeapon;

// What the script hears and posts.
namespace GunScriptEvent {
constexpr uint32_t kTakeUp = 2;
constexpr uint32_t kTakeUpNamed = 0x705598e1u;
constexpr uint32_t kFire = 4;
constexpr uint32_t kReload = 5;
constexpr uint32_t kMelee = 7;
constexpr uint32_t kAimIn = 8;
constexpr uint32_t kAimOut = 9;
constexpr uint32_t kHolster = 13;
constexpr uint32_t kDraw = 14;
constexpr uint32_t kPosture = 15;
constexpr uint32_t kArmsDone = 24;
constexpr uint32_t kActionTimer = 40;
constexpr uint32_t kShotLeaves = 49;
constexpr uint32_t kFireReleased = 65;
constexpr uint32_t kFidgetTimer = 0x34b56ab9u;
constexpr uint32_t kFireDone = 0x82bfd741u;
constexpr uint32_t kEmptyStop = 0xa90556c8u;
constexpr uint32_t kAimInDone = 0x80811888u;
constexpr uint32_t kAimOutDone = 0xdc217386u;
constexpr uint32_t kMeleeDone = 0x37df4a8du;
constexpr uint32_t kFidgetDone = 0xd0baa075u;
constexpr uint32_t kHide = 0x0b961928u;
constexpr uint32_t kHideToo = 0xcc55d6adu;
constexpr uint32_t kShow = 0x428603f5u;
constexpr uint32_t kDrawHidden = 0xa94b2940u;
constexpr uint32_t kReviveStart = 0xfc97c7c7u;
constexpr uint32_t kReviveDone = 0xdc1bde1du;
constexpr uint32_t kLowerStance = 0xd4944351u;  // "LowerStance"
constexpr uint32_t kRaiseStance = 0x4a729f20u;  // "RaiseStance"
constexpr uint32_t kHitReaction = 0xbf324eedu;  // "HitReaction"
constexpr uint32_t kJumpStart = 0x903938e5u;    // "JumpReactionStart"
constexpr uint32_t kJump = 0xc2cd9192u;         // "JumpReaction"
// To the player: the reload is over.
constexpr uint32_t kReloadFinished = 0x0e342374u;
// To the player: the revive is over.
constexpr uint32_t kReviveFinished = 24;
}  // namespace GunScriptEvent

// The gun's states, by name as GetName reports them.
namespace GunScriptState {
constexpr const char* kInactive = "Inactive";
constexpr const char* kIdle = "Idle";
constexpr const char* kFidget = "Fidget";
constexpr const char* kSwappingIn = "SwappingIn";
constexpr const char* kSwappingOut = "SwappingOut";
constexpr const char* kHidden = "Hidden";
constexpr const char* kRevive = "Revive";
constexpr const char* kAimIn = "AimIn";
constexpr const char* kAimIdle = "AimIdle";
constexpr const char* kAimOut = "AimOut";
constexpr const char* kFiring = "Firing";
constexpr const char* kAimFiring = "AimFiring";
constexpr const char* kReloading = "Reloading";
constexpr const char* kMeleeAttacking = "MeleeAttacking";
constexpr const char* kLowerStance = "LowerStance";
constexpr const char* kRaiseStance = "RaiseStance";
constexpr const char* kJumpReactionStart = "JumpReactionStart";
constexpr const char* kJumpReaction = "JumpReaction";
}  // namespace GunScriptState

// The hash of "WeaponScript", known before the hash code runs at start-up.
constexpr uint32_t kWeaponScriptClassHash = 0xa49e450du;
// Ticks per second of the timers.
constexpr float kGunScriptTicksPerSecond = 59.94f;
// The action timer of sight animations a gun lacks.
constexpr float kGunScriptSightTicks = 20.0f;
constexpr float kGunScriptIdleBlend = 0.15f;

inline constexpr char kWeaponScriptPoolTag[] = "WeaponScript";
// From the GAME pool; null when it is full.
class WeaponScript final : public CStateMachineEntity, public WeaponScriptBinding,
    public PoolAllocated<kPoolGame, kWeaponScriptPoolTag> {
 public:
  // Timers idle, the fresh-trigger and dry-fire bytes set; Inactive without its enter.
  explicit WeaponScript(ScriptObject* object);
  ~WeaponScript() override;

  static CStateMachineOwner* FromComponent(CEventReceiver* component) {
    return CStateMachineEntity::FromComponent(component);
  }

  const char* StateName() const { return GetMachine().GetName(); }
  float FidgetDelay() const { return m_fidgetDelay; }
  bool TriggerFresh() const { return m_triggerFresh != 0; }
  bool DryFirePending() const { return m_dryFirePending != 0; }
  bool FidgetPlaying() const { return m_fidgetPlaying != 0; }
  bool ReloadDone() const { return m_reloadDone != 0; }
  bool ReloadInterrupt() const { return m_reloadInterrupt != 0; }
  const CEventTimer& ActionTimer() const { return m_actionTimer; }
  const CEventTimer& FidgetTimer() const { return m_fidgetTimer; }

  // The state callbacks (see the .cpp); public so that the table can name them.
  struct Table;

 private:
  friend struct Table;

  CPlayer* Player() const;
  CWeapon* Gun() const;
  // A message to this script, delivered at once.
  void Post(uint32_t id, uintptr_t argument = 0);
  // To the weapon's owning player.
  void Tell(uint32_t id);
  // The weapon plays the animation (no notice, blend 0); the arms the same name with the
  // notice and blend. Without arms no clip can end: the notice comes at the next update, as
  // the arms give it for a clip they lack, so that no swap or reload waits for it for ever.
  void PlayWeapon(const char* name);
  void PlayArms(const char* name, int32_t notice, float blend = 0.0f);
  bool HandsHave(const char* name) const;
  bool WeaponHas(const char* name) const;
  void SetWeaponBits(uint16_t bits, bool on);
  void SetFireMoveValues();
  void PlayIdlePair();
  void PlayFire();
  void PlayAimFire();
  bool Automatic() const;
  bool ClipEmpty() const;
  bool ReserveEmpty() const;

  CEventTimer m_actionTimer;
  CEventTimer m_fidgetTimer;
  CEventTimer m_armsTimer;
  float m_fidgetDelay = 0.0f;
  uint8_t m_reloadDone = 0;
  uint8_t m_triggerFresh = 1;
  uint8_t m_reloadInterrupt = 0;
  uint8_t m_fidgetPlaying = 0;
  uint8_t m_dryFirePending = 1;
};

// Operation 0 makes the script for the object (a null component when the pool is full),
// 1 deletes the holder's script; always true.
bool WeaponScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                          uintptr_t reserved);
// True once the class is registered (also keeps the registration in the link).
bool WeaponScript_FactoryRegistered();
// Play is suspended: no reload starts by itself on Idle.
bool WeaponScript_PlaySuspended();
