/*
 * Runs a held gun as a table-driven state machine: an event such as fire, reload, aim or holster
 * picks a row of the current state's table, the row's guard may refuse it, and the row's action
 * and the states' enter and exit callbacks do the work. The callbacks start clips on the arms and
 * the weapon and set flags on gun, weapon and player. An arms clip can be started with an event to
 * deliver as its notice, and the row for that event moves the machine on. Trigger, reload and
 * fidget members carry what must be remembered between events. Gun and player are reached through
 * the bound weapon, so the helpers cope with none being bound.
 */
#include "player/gun_script.h"

#include <cmath>

#include "engine/random.h"
#include "object/data/object_registries.h"
#include "object/entity/message.h"
#include "object/entity/world.h"
#include "player/character/anim_notice.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"
#include "weapons/weapon.h"

namespace {

using namespace GunScriptEvent;
using WF = uint16_t;
constexpr WF kBit2 = PlayerWeaponFlag::kHeldHidden;
constexpr WF kBit3 = PlayerWeaponFlag::kActionA;
constexpr WF kBit4 = PlayerWeaponFlag::kActionB;
constexpr WF kBit6 = PlayerWeaponFlag::kFollowsEvent;
// Both bits together let FireAgainCommon shoot while the refire timer still runs. A trigger
// release sets just kScriptFlag3, so a release alone does not lift the wait.
constexpr uint8_t kHoldFlags = CWeapon::kScriptFlag3 | CWeapon::kScriptFlag4;
constexpr float kFidgetMinSeconds = 30.0f;
constexpr float kFidgetMaxSeconds = 60.0f;
constexpr int32_t kFireBodyAction = 2;
constexpr int32_t kReloadBodyAction = 4;
constexpr int32_t kShotFireState = 2;
constexpr float kShotFireValue = 127.0f;

// The machine hands its callbacks an untyped owner. The downcast holds because this table is
// attached by WeaponScript's own constructor.
WeaponScript& Self(void* owner) {
  return *static_cast<WeaponScript*>(CStateMachineEntity::FromOwner(owner));
}

// Must stay above the registration below: objects in one source file are initialised in order of
// definition, and the registration takes this one's address.
ObjectFactory gWeaponScriptFactory;
[[maybe_unused]] const bool gWeaponScriptRegistered = [] {
  ObjectFactory_Register(&gWeaponScriptFactory, kWeaponScriptClassHash, WeaponScript_Factory, 1);
  return true;
}();

}  // namespace

// Every callback of the table, and the table itself.
struct WeaponScript::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  // ---- guards ----
  static bool CanFire(void* owner, M, T) {
    // An empty clip is refused only when the reserve is empty too. With rounds in reserve the shot
    // is let through on purpose: from Idle, FiringEnter finds the clip empty and posts kEmptyStop,
    // which leads back to Idle, and IdleEnter then posts the reload. So pulling the trigger on a
    // clip of 0 with 30 in reserve ends in a reload.
    WeaponScript& s = Self(owner);
    if (s.ClipEmpty()) {
      s.m_dryFirePending = 0;
      if (s.ReserveEmpty()) return false;
    }
    // A gun that is not automatic needs a trigger release since its last shot; an automatic one
    // may fire on a held trigger.
    return s.Automatic() || s.m_triggerFresh != 0;
  }
  // m_fidgetPlaying is set by FidgetEnter when the hands have the clip and cleared by FidgetExit,
  // so a trigger release does not restart the idle clips over a running fidget.
  static bool NotFidgetPlaying(void* owner, M, T) { return Self(owner).m_fidgetPlaying == 0; }
  static bool ClipNotEmpty(void* owner, M, T) { return !Self(owner).ClipEmpty(); }
  static bool HasStanceLower(void* owner, M, T) { return Self(owner).HandsHave("Stance_Lower"); }
  static bool HasStanceRaise(void* owner, M, T) { return Self(owner).HandsHave("Stance_Raise"); }
  static bool HasHitReaction(void* owner, M, T) { return Self(owner).HandsHave("Hit_Reaction"); }
  static bool HasJumpStart(void* owner, M, T) {
    return Self(owner).HandsHave("Jump_Reaction_Start");
  }
  static bool FidgetDue(void* owner, M, T) {
    // The timer only says when to look; the player's still time decides. With a delay of 40 s and
    // a player still for 25 s, 40 > 25 refuses the fidget and looks again a second later, until
    // the still time reaches 40. Without a player the still time counts as 0.
    WeaponScript& s = Self(owner);
    const CPlayer* player = s.Player();
    const float still = player != nullptr ? player->m_stillTime : 0.0f;
    // Zeroing the delay marks it as used up; IdleEnter draws the next one.
    if (!(s.m_fidgetDelay > still)) {
      s.m_fidgetDelay = 0.0f;
      return true;
    }
    // One second's worth of ticks. The timer has to be started again here, or a refused fidget
    // would not be looked at again during this stay in Idle.
    s.m_fidgetTimer.StartTimer(kGunScriptTicksPerSecond, kFidgetTimer, &s.GetReceiver());
    return false;
  }
  static bool ReloadStep(void* owner, M, T) {
    // A guard with side effects: it runs at the end of each arms clip in Reloading, and a false
    // answer keeps the state while it starts the next clip. With a clip size of 6, 4 rounds loaded
    // and 10 in reserve, the end of "Reload" starts "ReloadAddBullet", which repeats until the
    // clip holds 6; then "ReloadDone" plays, and its end finds m_reloadDone set and lets the row
    // go to Idle.
    WeaponScript& s = Self(owner);
    // Hands without a clip for single rounds reload in one piece, so the first kArmsDone already
    // ends the state.
    if (!s.HandsHave("ReloadAddBullet") || s.m_reloadDone != 0) return true;
    CWeapon* gun = s.Gun();
    CPlayerWeapon* weapon = s.BoundWeapon();
    const bool notFull = gun != nullptr && gun->Clip() < gun->Working().clipSize;
    const bool reserve = gun != nullptr && gun->Reserve() > 0;
    const bool reloadingBit =
        weapon != nullptr && (weapon->Flags() & PlayerWeaponFlag::kReloading) != 0;
    // An interrupt takes effect only with the weapon's kReloading bit set and at least one round
    // loaded. Fire pressed during a reload from 0 is remembered but cannot stop it while the gun
    // is still empty.
    const bool stop = s.m_reloadInterrupt != 0 && reloadingBit && gun != nullptr && gun->Clip() >= 1;
    if (notFull && reserve && !stop) {
      s.PlayArms("ReloadAddBullet", static_cast<int32_t>(kArmsDone));
      s.PlayWeapon("ReloadAddBullet");
      return false;
    }
    // Set before the closing clip, so that its kArmsDone passes the test at the top instead of
    // starting another round.
    s.m_reloadDone = 1;
    s.PlayArms("ReloadDone", static_cast<int32_t>(kArmsDone));
    s.PlayWeapon("ReloadDone");
    // The gun stops counting as reloading when the closing clip starts, ahead of the state's exit.
    if (gun != nullptr) gun->SetFlagsA(CWeapon::kReloading, false);
    return false;
  }

  // ---- actions ----
  static void TriggerReleased(void* owner, M, T) {
    // Makes the trigger fresh again, which is what lets a gun that is not automatic fire its next
    // shot.
    WeaponScript& s = Self(owner);
    if (CWeapon* gun = s.Gun()) gun->SetFlagsB(CWeapon::kScriptFlag3, true);
    s.m_triggerFresh = 1;
    s.m_dryFirePending = 1;
    s.SetWeaponBits(kBit4, true);
  }
  static void PostureChanged(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3 | kBit4, true);
    s.PlayIdlePair();
  }
  static void Raise(void* owner, M, T) {
    // Enter callback of SwappingIn and also the action of the kShow rows. The trigger starts out
    // fresh, so a gun just raised can fire without a release first.
    WeaponScript& s = Self(owner);
    s.PlayWeapon("Idle");
    s.PlayArms("Raise", static_cast<int32_t>(kArmsDone));
    s.m_triggerFresh = 1;
  }
  static void HitReaction(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    s.PlayArms("Hit_Reaction", static_cast<int32_t>(kArmsDone));
    if (CPlayer* player = s.Player()) player->SetFlags(PlayerFlag::kSightsBlocked);
  }
  static void TellDrawn(void* owner, M, T) { Self(owner).Tell(kDraw); }
  static void TellHolstered(void* owner, M, T) { Self(owner).Tell(kHolster); }
  static void SetReloadInterrupt(void* owner, M, T) { Self(owner).m_reloadInterrupt = 1; }
  static void FireAgainCommon(WeaponScript& s, bool aimed) {
    // Handles kFire while a shot is still playing. A held trigger on a gun that is not automatic
    // stops at the first test; an automatic gun, or a fresh trigger, goes on to the refire timer.
    // A refused shot changes nothing, so a later kFire is judged anew.
    CWeapon* gun = s.Gun();
    if (!s.Automatic() && s.m_triggerFresh == 0) return;
    if (gun != nullptr && gun->RefireTimer() > 0.0f && (gun->FlagsB() & kHoldFlags) != kHoldFlags) {
      return;
    }
    // Cleared for each shot taken, so one pair of flags skips the refire wait once.
    if (gun != nullptr) gun->SetFlagsB(kHoldFlags, false);
    s.SetFireMoveValues();
    s.m_triggerFresh = 0;
    if (aimed) {
      s.PlayAimFire();
    } else {
      s.PlayFire();
    }
  }
  static void FireAgain(void* owner, M, T) { FireAgainCommon(Self(owner), false); }
  static void AimFireAgain(void* owner, M, T) { FireAgainCommon(Self(owner), true); }
  static void ShotLeaves(void* owner, M, T) {
    // Acts on the kShotLeaves event and not on entering the firing state, so the fire state is set
    // at that point of the shot. A clip that is empty by then produces nothing. The body flag set
    // here is taken back by FiringExit, which both firing states share.
    WeaponScript& s = Self(owner);
    if (s.ClipEmpty()) return;
    if (CPlayerWeapon* weapon = s.BoundWeapon()) weapon->SetFireState(kShotFireState, kShotFireValue);
    if (CPlayer* player = s.Player()) player->SetBodyFlagA();
  }

  // ---- enters and exits ----
  static void IdleEnter(void* owner, M, T) {
    // Idle is where shots from the hip, reloads, draws and reactions end, so it puts the shared
    // state back: weapon bits on, body action 0, a new fidget delay and the idle clips.
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3 | kBit4, true);
    CPlayer* player = s.Player();
    if (player != nullptr) player->SetBodyActionCode(0);
    float delay = RandomRangeFloat(kFidgetMinSeconds, kFidgetMaxSeconds);
    // The generator's rounding may reach the top; the delay stays below it.
    if (!(delay < kFidgetMaxSeconds)) delay = std::nextafter(kFidgetMaxSeconds, 0.0f);
    // The delay is kept in seconds, for FidgetDue to compare with the player's still time, while
    // the timer takes ticks. A delay of 45 is stored as 45 and started as 45 times
    // kGunScriptTicksPerSecond.
    s.m_fidgetDelay = delay;
    s.m_fidgetTimer.StartTimer(delay * kGunScriptTicksPerSecond, kFidgetTimer, &s.GetReceiver());
    s.PlayIdlePair();
    // Reloads without a key press once the clip is empty and the reserve is not. This is also how
    // a shot tried on an empty clip turns into a reload.
    if (s.ClipEmpty() && !s.ReserveEmpty() && !WeaponScript_PlaySuspended()) s.Post(kReload);
    // The player is looked up again because the message posted above may already have been handled
    // and have changed the binding. Clearing the flag ends the block that HitReaction puts on the
    // sights.
    if (CPlayer* again = s.Player()) again->ClearFlags(PlayerFlag::kSightsBlocked);
  }
  static void IdleExit(void* owner, M, T) {
    // The fidget timer belongs to Idle, whose table has the only row for its event. It must not
    // run on into other states.
    WeaponScript& s = Self(owner);
    s.m_fidgetTimer.Cancel();
    if (CPlayer* player = s.Player()) player->SetWeaponAnimationSpeed(1.0f);
  }
  static void FidgetEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    if (s.HandsHave("Fidget")) {
      s.PlayArms("Fidget", static_cast<int32_t>(kFidgetDone));
      s.m_fidgetPlaying = 1;
    }
    if (s.WeaponHas("Fidget")) s.PlayWeapon("Fidget");
  }
  static void FidgetExit(void* owner, M, T) { Self(owner).m_fidgetPlaying = 0; }
  static void LowerEnter(void* owner, M, T) {
    // Shared by SwappingOut and Hidden. Their tables decide what the end of "Lower" means: both
    // tell the player of the holstering, but SwappingOut goes to Inactive while Hidden stays put.
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3 | kBit4, false);
    // Holster and hide can cut a reload short before ReloadStep has cleared this flag, so it is
    // cleared here as well.
    if (CWeapon* gun = s.Gun()) gun->SetFlagsA(CWeapon::kReloading, false);
    s.PlayWeapon("Idle");
    s.PlayArms("Lower", static_cast<int32_t>(kArmsDone));
  }
  static void ReviveEnter(void* owner, M, T) {
    // Takes the gun out of view by hiding the arms and setting kBit2 on the weapon; ReviveExit
    // undoes both. The clip depends on the player's stance, with -1 passed when there is no
    // player, and it may come back null.
    WeaponScript& s = Self(owner);
    CPlayerArms* arms = s.BoundArms();
    if (arms != nullptr) arms->SetHidden(true);
    s.SetWeaponBits(kBit3 | kBit4, false);
    s.SetWeaponBits(kBit2, true);
    const CPlayer* player = s.Player();
    const char* clip = ReviveSpineClipFor(player != nullptr ? player->m_stance : -1);
    if (clip != nullptr && arms != nullptr) {
      arms->PlaySpineAnimation(clip, kArmsSpineLayer, static_cast<int32_t>(kReviveDone),
                               kGunScriptIdleBlend);
    }
  }
  static void ReviveExit(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    if (CPlayerArms* arms = s.BoundArms()) arms->SetHidden(false);
    s.SetWeaponBits(kBit2, false);
    // Told last, when arms and weapon are already visible again.
    s.Tell(kReviveFinished);
  }
  static void AimInEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3 | kBit4, false);
    s.PlayWeapon("Idle");
    if (s.HandsHave("SightIn")) {
      s.PlayArms("SightIn", static_cast<int32_t>(kAimInDone));
    } else if (s.HandsHave("AimIdle")) {
      s.PlayArms("AimIdle", static_cast<int32_t>(kAimInDone));
      s.m_actionTimer.StartTimer(kGunScriptSightTicks, kActionTimer, &s.GetReceiver());
    }
    if (s.WeaponHas("SightIn")) s.PlayWeapon("SightIn");
  }
  static void AimOutEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3 | kBit4, false);
    s.PlayWeapon("Idle");
    if (s.HandsHave("SightOut")) {
      s.PlayArms("SightOut", static_cast<int32_t>(kAimOutDone));
    } else {
      // Without a "SightOut" clip the idle clip stands in, and the action timer bounds the time
      // until Idle.
      s.PlayArms("Idle", static_cast<int32_t>(kAimOutDone));
      s.m_actionTimer.StartTimer(kGunScriptSightTicks, kActionTimer, &s.GetReceiver());
    }
    if (s.WeaponHas("SightOut")) s.PlayWeapon("SightOut");
  }
  static void AimIdleEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    const CPlayer* player = s.Player();
    // The sights may have come down while the gun was being raised to the eye or was firing. The
    // player's flag decides, and a stale entry leaves through kAimOut before any clip is played.
    if (player == nullptr || !player->TestFlags(PlayerFlag::kAimingDownSights)) {
      s.Post(kAimOut);
      return;
    }
    s.PlayArms("AimIdle", kAnimNoticeNone);
    s.PlayWeapon(s.WeaponHas("AimIdle") ? "AimIdle" : "Idle");
    // This reload does not return here: ReloadingEnter calls SetAiming(0), and the end of the
    // reload goes to Idle.
    if (s.ClipEmpty() && !s.ReserveEmpty()) s.Post(kReload, 1);
    CPlayerWeapon* weapon = s.BoundWeapon();
    // A weapon with a nonzero aimed view word is aimed with the arms hidden and the weapon's own
    // held-hidden bit set.
    if (weapon != nullptr && weapon->AimedViewWord() != 0) {
      if (CPlayerArms* arms = s.BoundArms()) arms->SetHidden(true);
      s.SetWeaponBits(kBit2 | kBit6, true);
    }
  }
  static void FiringEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    if (!s.Automatic() && s.m_triggerFresh == 0) return;
    // Reached when CanFire let an empty clip through because the reserve has rounds. Back in Idle
    // the reload is posted.
    if (s.ClipEmpty()) {
      s.Post(kEmptyStop);
      return;
    }
    s.SetFireMoveValues();
    s.SetWeaponBits(kBit3 | kBit4, false);
    s.PlayFire();
    if (CWeapon* gun = s.Gun()) gun->SetFlagsB(kHoldFlags, false);
  }
  static void AimFiringEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    if (!s.Automatic() && s.m_triggerFresh == 0) return;
    if (!s.ClipEmpty()) {
      s.SetFireMoveValues();
      s.PlayAimFire();
    } else {
      // Whatever the reserve, as from the hip: back in AimIdle a reserve reloads, where
      // holding here would leave the aimed gun dead until the sights came down.
      s.Post(kEmptyStop);
    }
  }
  static void FiringExit(void* owner, M, T) {
    if (CPlayer* player = Self(owner).Player()) player->ClearBodyFlagA();
  }
  static void ReloadingEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3, false);
    s.SetWeaponBits(kBit4, true);
    CPlayer* player = s.Player();
    if (player != nullptr) player->SetBodyFlagB();
    // Must be 0 before the first kArmsDone, or ReloadStep would end the reload at once.
    s.m_reloadDone = 0;
    s.PlayWeapon("Reload");
    s.PlayArms("Reload", static_cast<int32_t>(kArmsDone));
    if (player != nullptr) {
      player->SetBodyActionCode(kReloadBodyAction);
      player->SetFlags(PlayerFlag::kWeaponLowered);
      player->SetAiming(0);
    }
    // A fire or melee press from an earlier reload must not stop this one.
    s.m_reloadInterrupt = 0;
    // This bit is on the player's weapon and the one set below is on the gun. ReloadStep needs
    // this one before it accepts an interrupt, so each reload starts out unable to be stopped.
    s.SetWeaponBits(PlayerWeaponFlag::kReloading, false);
    if (CWeapon* gun = s.Gun()) gun->SetFlagsA(CWeapon::kReloading, true);
  }
  static void ReloadingExit(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    CPlayer* player = s.Player();
    if (player != nullptr) player->ClearBodyFlagB();
    s.Tell(kReloadFinished);
    // Looked up again after the message to the player, which may have changed what is bound.
    if (CPlayer* again = s.Player()) again->ClearFlags(PlayerFlag::kWeaponLowered);
  }
  static void MeleeEnter(void* owner, M, T) {
    WeaponScript& s = Self(owner);
    s.SetWeaponBits(kBit3 | kBit4, false);
    // A missing gun is treated like one without melee, so the state still gets its kMeleeDone and
    // returns to Idle.
    const CWeapon* gun = s.Gun();
    if (gun != nullptr && gun->Working().flagB != 0) {
      s.PlayWeapon("Melee");
      s.PlayArms("Melee", static_cast<int32_t>(kMeleeDone));
      return;
    }
    // Without melee the strike ends at once, through the weapon as its animation would.
    if (CPlayerWeapon* weapon = s.BoundWeapon()) {
      weapon->SendScriptMessage(static_cast<int32_t>(kMeleeDone), 0);
    } else {
      s.Post(kMeleeDone);
    }
  }
  static void LowerStanceEnter(void* owner, M, T) {
    Self(owner).PlayArms("Stance_Lower", static_cast<int32_t>(kArmsDone));
  }
  static void RaiseStanceEnter(void* owner, M, T) {
    Self(owner).PlayArms("Stance_Raise", static_cast<int32_t>(kArmsDone));
  }
  static void JumpStartEnter(void* owner, M, T) {
    Self(owner).PlayArms("Jump_Reaction_Start", static_cast<int32_t>(kArmsDone));
  }
  static void JumpEnter(void* owner, M, T) {
    Self(owner).PlayArms("Jump_Reaction", static_cast<int32_t>(kArmsDone));
  }
};

namespace gun_script_table {

using W = WeaponScript::Table;
// The values index kStates, so the order here must match the order of its entries. A new state
// needs a place in both; a mismatch would send rows to the wrong state without a compile error.
enum : int32_t {
  kStateInactive,
  kStateIdle,
  kStateFidget,
  kStateSwappingIn,
  kStateSwappingOut,
  kStateHidden,
  kStateRevive,
  kStateAimIn,
  kStateAimIdle,
  kStateAimOut,
  kStateFiring,
  kStateAimFiring,
  kStateReloading,
  kStateMeleeAttacking,
  kStateLowerStance,
  kStateRaiseStance,
  kStateJumpReactionStart,
  kStateJumpReaction,
  kStateCount
};
// Declared ahead because the rows point at states and the states point at rows. The extern is
// needed, as a const array would otherwise have to be defined here.
extern const StateDef kStates[kStateCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

// Each row gives event, guard, target and action; the tables carry no length, so the row of zeros
// must stay last. The two take-up events go straight to Idle, while kDraw passes through
// SwappingIn and so plays the raise.
const StateTransition kInactiveRows[] = {
    {kTakeUpNamed, nullptr, S(kStateIdle), nullptr, 0},
    {kTakeUp, nullptr, S(kStateIdle), nullptr, 0},
    {kDraw, nullptr, S(kStateSwappingIn), nullptr, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Reactions with a Has guard are skipped when the hands' bank lacks the clip. The state would
// otherwise wait for the end of a clip that cannot play.
const StateTransition kIdleRows[] = {
    {kAimIn, nullptr, S(kStateAimIn), nullptr, 0},
    {kReload, nullptr, S(kStateReloading), nullptr, 0},
    {kFire, W::CanFire, S(kStateFiring), nullptr, 0},
    {kFireReleased, W::NotFidgetPlaying, S(kStateIdle), W::TriggerReleased, 0},
    {kPosture, nullptr, S(kStateIdle), W::PostureChanged, 0},
    {kHolster, nullptr, S(kStateSwappingOut), nullptr, 0},
    {kMelee, nullptr, S(kStateMeleeAttacking), nullptr, 0},
    {kShow, nullptr, S(kStateIdle), W::Raise, 0},
    {kHide, nullptr, S(kStateHidden), nullptr, 0},
    {kHideToo, nullptr, S(kStateHidden), nullptr, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {kLowerStance, W::HasStanceLower, S(kStateLowerStance), nullptr, 0},
    {kRaiseStance, W::HasStanceRaise, S(kStateRaiseStance), nullptr, 0},
    {kHitReaction, W::HasHitReaction, S(kStateIdle), W::HitReaction, 0},
    {kJumpStart, W::HasJumpStart, S(kStateJumpReactionStart), nullptr, 0},
    {kFidgetTimer, W::FidgetDue, S(kStateFidget), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kFidgetRows[] = {
    {kFidgetDone, nullptr, S(kStateIdle), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The player is told of the draw only when the raise has finished; a revive that cuts in leaves
// the table by another row and does not tell it.
const StateTransition kSwappingInRows[] = {
    {kArmsDone, nullptr, S(kStateIdle), W::TellDrawn, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingOutRows[] = {
    {kArmsDone, nullptr, S(kStateInactive), W::TellHolstered, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The arms notice from "Lower" keeps the state and reports the holstering. kShow returns straight
// to Idle, while kDrawHidden goes through SwappingIn and ends by telling the player.
const StateTransition kHiddenRows[] = {
    {kShow, nullptr, S(kStateIdle), W::Raise, 0},
    {kArmsDone, nullptr, S(kStateHidden), W::TellHolstered, 0},
    {kReviveStart, nullptr, S(kStateRevive), W::Raise, 0},
    {kDrawHidden, nullptr, S(kStateSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The gun is drawn afresh after a revive, whatever state it was in before.
const StateTransition kReviveRows[] = {
    {kReviveDone, nullptr, S(kStateSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kAimInRows[] = {
    {kActionTimer, nullptr, S(kStateAimIdle), nullptr, 0},
    {kAimInDone, nullptr, S(kStateAimIdle), nullptr, 0},
    {kAimOut, nullptr, S(kStateAimOut), nullptr, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Releases, shots and empty stops stay on the aimed side, between AimIdle and AimFiring. Reload,
// holster, hide and revive leave it without passing AimOut.
const StateTransition kAimIdleRows[] = {
    {kFire, W::CanFire, S(kStateAimFiring), nullptr, 0},
    {kFireReleased, nullptr, S(kStateAimIdle), W::TriggerReleased, 0},
    {kHolster, nullptr, S(kStateSwappingOut), nullptr, 0},
    {kReload, nullptr, S(kStateReloading), nullptr, 0},
    {kAimOut, nullptr, S(kStateAimOut), nullptr, 0},
    {kHide, nullptr, S(kStateHidden), nullptr, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kAimOutRows[] = {
    {kActionTimer, nullptr, S(kStateIdle), nullptr, 0},
    {kAimOutDone, nullptr, S(kStateIdle), nullptr, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// kFire has the stricter ClipNotEmpty guard here: once the clip runs dry, a held trigger is
// refused, kFireDone leads to Idle, and the reload starts there.
const StateTransition kFiringRows[] = {
    {kFireDone, nullptr, S(kStateIdle), nullptr, 0},
    {kFire, W::ClipNotEmpty, S(kStateFiring), W::FireAgain, 0},
    {kFireReleased, nullptr, S(kStateFiring), W::TriggerReleased, 0},
    {kHolster, nullptr, S(kStateSwappingOut), nullptr, 0},
    {kAimIn, nullptr, S(kStateAimIn), nullptr, 0},
    {kEmptyStop, nullptr, S(kStateIdle), nullptr, 0},
    {kShotLeaves, nullptr, S(kStateFiring), W::ShotLeaves, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kAimFiringRows[] = {
    {kFireDone, nullptr, S(kStateAimIdle), nullptr, 0},
    {kFire, W::ClipNotEmpty, S(kStateAimFiring), W::AimFireAgain, 0},
    {kFireReleased, nullptr, S(kStateAimFiring), W::TriggerReleased, 0},
    {kAimOut, nullptr, S(kStateAimOut), nullptr, 0},
    {kHolster, nullptr, S(kStateSwappingOut), nullptr, 0},
    {kEmptyStop, nullptr, S(kStateAimIdle), nullptr, 0},
    {kShotLeaves, nullptr, S(kStateAimFiring), W::ShotLeaves, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Fire and melee do not leave a reload; they only ask it to stop, and ReloadStep decides at the
// end of the current clip. Holster, hide and revive leave at once.
const StateTransition kReloadingRows[] = {
    {kArmsDone, W::ReloadStep, S(kStateIdle), nullptr, 0},
    {kHolster, nullptr, S(kStateSwappingOut), nullptr, 0},
    {kMelee, nullptr, S(kStateReloading), W::SetReloadInterrupt, 0},
    {kFire, nullptr, S(kStateReloading), W::SetReloadInterrupt, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {kHide, nullptr, S(kStateHidden), W::SetReloadInterrupt, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kMeleeRows[] = {
    {kMeleeDone, nullptr, S(kStateIdle), nullptr, 0},
    {kReviveStart, nullptr, S(kStateRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Shared by LowerStance, RaiseStance and JumpReaction, each of which plays one arms clip and
// returns to Idle.
const StateTransition kReactionDoneRows[] = {
    {kArmsDone, nullptr, S(kStateIdle), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The end of the start clip does not leave this state; kJump does, and a reload or a shot may cut
// in before it.
const StateTransition kJumpStartRows[] = {
    {kJump, nullptr, S(kStateJumpReaction), nullptr, 0},
    {kReload, nullptr, S(kStateReloading), nullptr, 0},
    {kFire, W::CanFire, S(kStateFiring), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Fields are name, a related state, rows, enter and exit. Fidget alone names another state, Idle,
// whose fire-released row checks m_fidgetPlaying for that reason.
const StateDef kStates[kStateCount] = {
    {GunScriptState::kInactive, nullptr, kInactiveRows, nullptr, nullptr, 0},
    {GunScriptState::kIdle, nullptr, kIdleRows, W::IdleEnter, W::IdleExit, 0},
    {GunScriptState::kFidget, S(kStateIdle), kFidgetRows, W::FidgetEnter, W::FidgetExit, 0},
    {GunScriptState::kSwappingIn, nullptr, kSwappingInRows, W::Raise, nullptr, 0},
    {GunScriptState::kSwappingOut, nullptr, kSwappingOutRows, W::LowerEnter, nullptr, 0},
    {GunScriptState::kHidden, nullptr, kHiddenRows, W::LowerEnter, nullptr, 0},
    {GunScriptState::kRevive, nullptr, kReviveRows, W::ReviveEnter, W::ReviveExit, 0},
    {GunScriptState::kAimIn, nullptr, kAimInRows, W::AimInEnter, nullptr, 0},
    {GunScriptState::kAimIdle, nullptr, kAimIdleRows, W::AimIdleEnter, nullptr, 0},
    {GunScriptState::kAimOut, nullptr, kAimOutRows, W::AimOutEnter, nullptr, 0},
    {GunScriptState::kFiring, nullptr, kFiringRows, W::FiringEnter, W::FiringExit, 0},
    {GunScriptState::kAimFiring, nullptr, kAimFiringRows, W::AimFiringEnter, W::FiringExit, 0},
    {GunScriptState::kReloading, nullptr, kReloadingRows, W::ReloadingEnter, W::ReloadingExit, 0},
    {GunScriptState::kMeleeAttacking, nullptr, kMeleeRows, W::MeleeEnter, nullptr, 0},
    {GunScriptState::kLowerStance, nullptr, kReactionDoneRows, W::LowerStanceEnter, nullptr, 0},
    {GunScriptState::kRaiseStance, nullptr, kReactionDoneRows, W::RaiseStanceEnter, nullptr, 0},
    {GunScriptState::kJumpReactionStart, nullptr, kJumpStartRows, W::JumpStartEnter, nullptr, 0},
    {GunScriptState::kJumpReaction, nullptr, kReactionDoneRows, W::JumpEnter, nullptr, 0},
};

}  // namespace gun_script_table

// ---- the script ----

WeaponScript::WeaponScript(ScriptObject* object) {
  // Inactive has no enter callback, so attaching plays nothing and needs no bound weapon.
  Attach(object, &gun_script_table::kStates[gun_script_table::kStateInactive]);
}

// The timers are started with a pointer to this entity's receiver, so they have to be stopped
// before it goes away.
WeaponScript::~WeaponScript() {
  m_actionTimer.Stop();
  m_fidgetTimer.Stop();
  m_armsTimer.Stop();
}


CPlayer* WeaponScript::Player() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->OwnerPlayer() : nullptr;
}

CWeapon* WeaponScript::Gun() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->Weapon() : nullptr;
}

// With a script object the event goes through the object's message path; without one it is handed
// to the receiver directly, carrying the id alone. In that case it may be handled before Post
// returns, so callers should not rely on the state being unchanged afterwards.
void WeaponScript::Post(uint32_t id, uintptr_t argument) {
  ScriptObject* self = GetScriptObject();
  if (self != nullptr) {
    ScriptObject_SendMessage(&self, static_cast<int32_t>(id), argument, 0);
  } else {
    GetReceiver().HandleEvent(CSimpleMessage(id));
  }
}

void WeaponScript::Tell(uint32_t id) {
  if (CPlayer* player = Player()) player->SendScriptMessage(static_cast<int32_t>(id), 0);
}

// The weapon's clip asks for no notice. Where a state waits for a clip to end, it waits for the
// one on the arms.
void WeaponScript::PlayWeapon(const char* name) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->PlayAnimation(name, kAnimNoticeNone, 0.0f);
}

void WeaponScript::PlayArms(const char* name, int32_t notice, float blend) {
  CPlayerArms* arms = BoundArms();
  CPlayerWeapon* weapon = BoundWeapon();
  if (arms != nullptr && weapon != nullptr) {
    ArmsStateLookup(arms, weapon, name, 0, notice, blend);
  } else if (weapon != nullptr) {
    // With a weapon but no arms nothing is played, yet the notice is still arranged through
    // m_armsTimer, so states waiting for kArmsDone or kFireDone can move on.
    ArmsNoticeWithoutArms(m_armsTimer, notice, GetReceiver());
  }
}

bool WeaponScript::HandsHave(const char* name) const {
  const CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr && weapon->HandsBankHas(name);
}

bool WeaponScript::WeaponHas(const char* name) const {
  const CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr && weapon->BankHas(name);
}

void WeaponScript::SetWeaponBits(uint16_t bits, bool on) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->SetFlagBits(bits, on);
}

void WeaponScript::SetFireMoveValues() {
  const CWeapon* gun = Gun();
  CPlayer* player = Player();
  if (gun == nullptr || player == nullptr) return;
  player->SetFireMoveValues(gun->Working().fireMoveSpeed, gun->Working().fireMoveAcceleration);
}

void WeaponScript::PlayIdlePair() {
  PlayWeapon("Idle");
  PlayArms(HandsHave("IdleRunWalkBlend") ? "IdleRunWalkBlend" : "Idle", kAnimNoticeNone,
           kGunScriptIdleBlend);
}

// Uses up the fresh trigger. A clip of 1 means this is the last round, so "FireLast" plays if the
// weapon has it; with 2 or more it is "Fire". The kFireDone notice from the arms is what ends the
// firing state.
void WeaponScript::PlayFire() {
  m_triggerFresh = 0;
  const CWeapon* gun = Gun();
  PlayWeapon(gun != nullptr && gun->Clip() == 1 && WeaponHas("FireLast") ? "FireLast" : "Fire");
  PlayArms("Fire", static_cast<int32_t>(kFireDone));
  if (CPlayer* player = Player()) player->SetBodyActionCode(kFireBodyAction);
}

void WeaponScript::PlayAimFire() {
  m_triggerFresh = 0;
  // A weapon's own "AimFire" is preferred even for the last round; the "FireLast" choice applies
  // only when it is absent.
  if (WeaponHas("AimFire")) {
    PlayWeapon("AimFire");
  } else {
    const CWeapon* gun = Gun();
    PlayWeapon(gun != nullptr && gun->Clip() == 1 && WeaponHas("FireLast") ? "FireLast" : "Fire");
  }
  PlayArms("AimFire", static_cast<int32_t>(kFireDone));
  if (CPlayer* player = Player()) player->SetBodyActionCode(kFireBodyAction);
}

bool WeaponScript::Automatic() const {
  const CWeapon* gun = Gun();
  return gun != nullptr && gun->Working().automatic != 0;
}

// No gun counts as empty here and in ReserveEmpty, so CanFire refuses and no reload is posted
// while nothing is bound.
bool WeaponScript::ClipEmpty() const {
  const CWeapon* gun = Gun();
  return gun == nullptr || gun->Clip() <= 0;
}

bool WeaponScript::ReserveEmpty() const {
  const CWeapon* gun = Gun();
  return gun == nullptr || gun->Reserve() <= 0;
}

// ---- the factory ----

bool WeaponScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                          uintptr_t reserved) {
  return StateMachineEntity_Factory<WeaponScript>(object, classHash, operation, reserved);
}

// Checks the stored record as well as the flag: hash, factory function and kind must be the ones
// registered above.
bool WeaponScript_FactoryRegistered() {
  return gWeaponScriptRegistered &&
         gWeaponScriptFactory.classHash == kWeaponScriptClassHash &&
         gWeaponScriptFactory.create == WeaponScript_Factory && gWeaponScriptFactory.kind == 1;
}

// Holds back the automatic reload of IdleEnter; the one in AimIdleEnter does not ask.
bool WeaponScript_PlaySuspended() { return GetPlayerServices().IsPlaySuspended(); }
