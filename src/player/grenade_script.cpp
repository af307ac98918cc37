/*
 * Runs a held grenade as a state machine: drawing, priming, cooking, throwing, fetching the next
 * one, melee and revive. Events are matched against the rows of the current state, whose guards
 * decide and whose actions, enters and exits play clips and drive the weapon. Arms clips carry a
 * notice, usually kArmsDone, that moves the machine on when it comes back. A throw runs from Idle
 * through Primed, Throwing and GetGrenade back to Idle. The fuse flag, the prime timing and the
 * throw strength carry over between states, and BindWeapon has to supply the weapon and fuse time
 * first.
 */
#include "player/grenade_script.h"

#include "object/data/object_registries.h"
#include "object/entity/message.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/anim_notice.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_tuning.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"

namespace GrenadeEv = GrenadeScriptEvent;

namespace {

constexpr uint16_t kGrenadeBit2 = PlayerWeaponFlag::kHeldHidden;
constexpr uint16_t kGrenadeBit3 = PlayerWeaponFlag::kActionA;
// On in the idle pose while the fuse is unlit and at the start of a fetch; raising, priming,
// cooking, throwing, melee and revive clear it.
constexpr uint16_t kGrenadeBit4 = PlayerWeaponFlag::kActionB;
constexpr uint32_t kGrenadeMovingFlags =
    PlayerFlag::kStrafing | PlayerFlag::kWalking | PlayerFlag::kRunning;
constexpr int32_t kGrenadeThrowFireState = 2;
constexpr float kGrenadeSpineBlend = 0.15f;
constexpr float kGrenadeRunBlend = 0.15f;
constexpr float kGrenadeIdleBlend = 0.01f;

// The downcast holds because GrenadeScript's own constructor attaches the state table whose
// callbacks come through here.
GrenadeScript& GrenadeSelf(void* owner) {
  return *static_cast<GrenadeScript*>(CStateMachineEntity::FromOwner(owner));
}

ObjectFactory gGrenadeScriptFactory;
// Registers during static initialisation. The factory record is defined above it in the same file,
// so it is constructed before its address is handed over.
[[maybe_unused]] const bool gGrenadeScriptRegistered = [] {
  ObjectFactory_Register(&gGrenadeScriptFactory, kGrenadeScriptClassHash, GrenadeScript_Factory, 1);
  return true;
}();

// The prime time in ticks; none or less throws at once in full.
float GrenadePrimeTicks() { return GetPlayerTuning().weaponValueD; }

}  // namespace

// The functions the rows and states point to share one signature, so guards, actions, enters and
// exits fit the same tables. Being nested, they may use the script's private members.
struct GrenadeScript::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  // ---- guards ----
  static bool FuseLit(void* owner, M, T) { return GrenadeSelf(owner).m_fuseLit != 0; }
  static bool ClipNotEmpty(void* owner, M, T) { return !GrenadeSelf(owner).ClipEmpty(); }
  // A lit fuse blocks a second cook of the same grenade, so its fuse cannot be started over.
  static bool CanCook(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    return s.m_fuseLit == 0 && !s.ClipEmpty();
  }
  // A guard with a side effect: the fetch timer has already fired when this runs, so a refusal
  // must start it again, or GetGrenade would get no further event to raise the grenade. A missing
  // player is refused in the same way.
  static bool Unattached(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    const CPlayer* player = s.Player();
    // The level's player hangs under the scene root; only another parent (a vehicle, a
    // rig) holds the fetch back.
    const CGameObject* parent = player != nullptr ? player->Parent() : nullptr;
    if (player != nullptr && (parent == nullptr || parent == &SceneRoot::Get())) return true;
    // Refused: the fetch waits its time again.
    s.m_fetchTimer.StartTimer(kGrenadeFetchTicks, GrenadeEv::kFetchTimer, &s.GetReceiver());
    return false;
  }

  // ---- actions ----
  static void PostureChanged(void* owner, M, T) { IdlePose(GrenadeSelf(owner)); }
  // Shared by Idle's enter and the posture row, so the clips are chosen afresh from the current
  // fuse and movement. Hands without the blend clip get separate run and idle clips instead.
  static void IdlePose(GrenadeScript& s) {
    s.SetWeaponBits(kGrenadeBit3, false);
    s.SetWeaponBits(kGrenadeBit4, s.m_fuseLit == 0);
    const CPlayer* player = s.Player();
    const bool lit = s.m_fuseLit != 0;
    if (!s.HandsHave("IdleRunWalkBlend")) {
      s.PlayWeapon(s.HeldClip(false), kGrenadeIdleBlend);
      if (player != nullptr && player->TestFlags(kGrenadeMovingFlags)) {
        s.PlayArms("Run", static_cast<int32_t>(GrenadeEv::kArmsDone), kGrenadeRunBlend);
      } else {
        s.PlayArms(s.HeldClip(true), static_cast<int32_t>(GrenadeEv::kArmsDone), kGrenadeIdleBlend);
      }
      return;
    }
    // Weapon and hands are asked separately for "Primed", so if one bank lacks it only that side
    // falls back to the unlit blend.
    s.PlayWeapon(lit && s.WeaponHas("Primed") ? "PrimedIdleRunWalkBlend" : "IdleRunWalkBlend");
    s.PlayArms(lit && s.HandsHave("Primed") ? "PrimedIdleRunWalkBlend" : "IdleRunWalkBlend",
               static_cast<int32_t>(GrenadeEv::kArmsDone), kGrenadeRunBlend);
  }
  static void HideUpdate(void* owner, M m, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    if (m.GetAssociatedObject() != 0) {
      s.SetWeaponBits(kGrenadeBit2, true);
    } else if (!s.ClipEmpty() || !s.ReserveEmpty()) {
      s.SetWeaponBits(kGrenadeBit2, false);
    }
  }
  static void TellDrawn(void* owner, M, T) { GrenadeSelf(owner).Tell(GrenadeEv::kDraw); }
  static void TellHolstered(void* owner, M, T) { GrenadeSelf(owner).Tell(GrenadeEv::kHolster); }
  // Serves as SwappingIn's enter, as the action of the fetch timer and as DemoCharge's exit. The
  // notice of its clip then takes SwappingIn and GetGrenade to Idle. Clearing the fuse flag makes
  // the grenade count as fresh; a fuse timer still running is then turned away by the FuseLit
  // guard.
  static void Raise(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit4, false);
    s.PlayWeapon(s.HeldClip(false), kGrenadeIdleBlend);
    s.PlayArms("Raise", static_cast<int32_t>(GrenadeEv::kArmsDone));
    s.m_fuseLit = 0;
  }
  // Runs when the cooking clip ends, so the fuse burns from that moment and not from the press
  // that began the cooking.
  static void LightFuse(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    if (s.m_fuseTime > 0.0f && s.m_fuseLit != 0) {
      s.m_fuseTimer.StartTimer(s.m_fuseTime, GrenadeEv::kFuseTimer, &s.GetReceiver());
    }
  }
  // An uncooked grenade leaves with its whole fuse, a cooked one with what remains: of a fuse of
  // 100 with 40 burnt, 60 go to the weapon. The time left is read before the timer is cancelled,
  // and the cancel keeps the thrown grenade from also going off in the hand.
  static void Release(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    if (s.ClipEmpty()) return;
    float fuse = s.m_fuseTime;
    if (s.m_fuseLit != 0) {
      fuse = s.m_fuseTimer.TimeLeft();
      s.m_fuseTimer.Cancel();
      s.m_fuseLit = 0;
    }
    if (CWeapon* gun = s.Gun()) gun->SetFireState(kGrenadeThrowFireState, s.m_throwStrength, fuse);
    if (CPlayer* player = s.Player()) player->SetBodyActionCode(kGrenadeThrowBodyAction);
  }
  // The fuse ran out in the hand. The projectile is made directly at the player's position instead
  // of through the weapon's fire state, and then the next grenade is loaded.
  static void CookOff(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit4, false);
    CPlayer* player = s.Player();
    CWeapon* gun = s.Gun();
    if (player != nullptr && gun != nullptr) {
      RQ::Vector3 at;
      player->GetPosition(at);
      const WeaponDefinition& working = gun->Working();
      CProjectile* projectile = ProjectileManager::Instance().Fire(
          working.projectileTypeId, working.weaponClassId, false, at, player->GetForward(),
          working.muzzleSpeed, gun->ProjectileLayer(), s.m_throwStrength, player,
          kProjectileNewNetworkId);
      if (CThrownBullet* thrown = projectile != nullptr ? projectile->AsThrownBullet() : nullptr) {
        // Held to the end: the thrower takes the full blast.
        thrown->SetFlagsB(CThrownBullet::kFullDamageToThrower, true);
        // Replaces the fuse the projectile was fired with, since the held one has already burnt
        // down.
        thrown->SetFuseTime(kGrenadeCookOffFuse);
      }
      // The round is spent even if Fire returned no projectile.
      gun->UseRound();
    }
    if (CPlayerWeapon* weapon = s.BoundWeapon()) weapon->Reload();
    s.m_fuseLit = 0;
    // A cook-off out of Primed finds the prime still being timed; this settles the strength and
    // closes the timing.
    if (s.m_primeTiming != 0) s.UpdateThrowStrength();
    s.Post(GrenadeEv::kLeftHand);
  }

  // ---- enters and exits ----
  static void IdleEnter(void* owner, M, T) { IdlePose(GrenadeSelf(owner)); }
  static void IdleExit(void* owner, M, T) {
    // Back to normal speed, so a rate set during Idle does not carry over into the next state's
    // clips.
    if (CPlayer* player = GrenadeSelf(owner).Player()) player->SetWeaponAnimationSpeed(1.0f);
  }
  // Enter of both SwappingOut and DemoCharge. The same kArmsDone ends in Inactive for the first
  // and stays in DemoCharge for the second, and both then tell the player kHolster.
  static void LowerEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.PlayWeapon(s.HeldClip(false), kGrenadeIdleBlend);
    s.PlayArms("Lower", static_cast<int32_t>(GrenadeEv::kArmsDone));
  }
  static void DemoChargeExit(void* owner, M m, T t) { Raise(owner, m, t); }
  // Starts measuring how long the throw is held. No row answers kPrimeTimer: the timer is there
  // for its time left, which UpdateThrowStrength reads while m_primeTiming is 1.
  static void PrimedEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.PlayPair("Prep", static_cast<int32_t>(GrenadeEv::kArmsDone));
    s.m_primeTiming = 1;
    s.m_primeTimer.StartTimer(GrenadePrimeTicks(), GrenadeEv::kPrimeTimer, &s.GetReceiver());
    s.SetWeaponBits(kGrenadeBit4, false);
  }
  static void CookingEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit4, false);
    s.PlayPair("Prime", static_cast<int32_t>(GrenadeEv::kArmsDone));
    // The flag goes up at the start of the clip, but the timer starts only at its end, in
    // LightFuse. A weapon without a fuse time stays unlit.
    if (s.m_fuseLit == 0 && s.m_fuseTime > 0.0f) s.m_fuseLit = 1;
  }
  static void ThrowingEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit4, false);
    // The strength must be settled before the clip is picked, as it decides between the soft and
    // the full throw. A strength equal to the limit plays "Fire".
    if (s.m_primeTiming != 0) s.UpdateThrowStrength();
    const float soft = GetPlayerTuning().weaponValueE;
    s.PlayPair(s.m_throwStrength < soft ? "Fire Soft" : "Fire",
               static_cast<int32_t>(GrenadeEv::kArmsDone));
  }
  static void ReloadingEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit2, true);
    // Asked before the reload, which may use up the reserve, so that the clip matches what was
    // there on entry.
    const bool next = !s.ReserveEmpty();
    if (next) {
      if (CPlayerWeapon* weapon = s.BoundWeapon()) weapon->Reload();
    }
    s.PlayArms(next ? "Reload" : "PrimedDeath", static_cast<int32_t>(GrenadeEv::kArmsDone));
  }
  // With nothing in reserve the player is moved to the next weapon and no fetch starts; the
  // holster row then leads out. Otherwise the grenade is loaded at once, but it is raised only
  // when the fetch timer fires and Unattached agrees.
  static void GetGrenadeEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit4, true);
    if (s.ReserveEmpty()) {
      if (CPlayer* player = s.Player()) player->NextWeapon();
      return;
    }
    if (CPlayerWeapon* weapon = s.BoundWeapon()) weapon->Reload();
    s.m_fetchTimer.StartTimer(kGrenadeFetchTicks, GrenadeEv::kFetchTimer, &s.GetReceiver());
  }
  static void MeleeEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    s.SetWeaponBits(kGrenadeBit3 | kGrenadeBit4, false);
    const CWeapon* gun = s.Gun();
    // Without a melee no clip will send kArmsDone, yet the state waits for it, so it is sent by
    // hand. Leaving it out would hold the script here until a fuse or a revive.
    if (gun == nullptr || gun->Working().flagB == 0) {
      // No melee with it: over at once, through the weapon as its animation would end it.
      if (CPlayerWeapon* weapon = s.BoundWeapon()) {
        weapon->SendScriptMessage(static_cast<int32_t>(GrenadeEv::kArmsDone), 0);
      } else {
        s.Post(GrenadeEv::kArmsDone);
      }
      return;
    }
    s.PlayWeapon(s.m_fuseLit != 0 && s.WeaponHas("Primed") ? "PrimedMelee" : "Idle");
    s.PlayArms("Melee", static_cast<int32_t>(GrenadeEv::kArmsDone));
  }
  // Puts arms and grenade out of sight and plays the revive clip for the player's stance, with -1
  // when there is no player. The clip's notice, kReviveDone, is the event Revive's single row
  // waits for.
  static void ReviveEnter(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    CPlayerArms* arms = s.BoundArms();
    if (arms != nullptr) arms->SetHidden(true);
    s.SetWeaponBits(kGrenadeBit3 | kGrenadeBit4, false);
    s.SetWeaponBits(kGrenadeBit2, true);
    const CPlayer* player = s.Player();
    const char* clip = ReviveSpineClipFor(player != nullptr ? player->m_stance : -1);
    if (clip != nullptr && arms != nullptr) {
      arms->PlaySpineAnimation(clip, kArmsSpineLayer, static_cast<int32_t>(GrenadeEv::kReviveDone),
                               kGrenadeSpineBlend);
    }
  }
  // Undoes the hiding done on entry. Bits 3 and 4 stay off here; the idle pose sets bit 4 again.
  static void ReviveExit(void* owner, M, T) {
    GrenadeScript& s = GrenadeSelf(owner);
    if (CPlayerArms* arms = s.BoundArms()) arms->SetHidden(false);
    s.SetWeaponBits(kGrenadeBit2, false);
    s.Tell(GrenadeEv::kArmsDone);
  }
};

namespace grenade_script_table {

using G = GrenadeScript::Table;
// These are indexes into kStates, so both must keep the same order: S(kPrimed) is entry 7 and has
// to be "Primed". A new state goes into both, before kCount.
enum : int32_t {
  kInactive,
  kIdle,
  kSwappingIn,
  kRevive,
  kSwappingOut,
  kDemoChargeState,
  kReloading,
  kPrimed,
  kCooking,
  kMeleeAttacking,
  kThrowing,
  kGetGrenade,
  kCount
};
// Rows point to states and states to rows, so the array is declared before it is defined. The
// extern is needed because a const array at namespace scope would otherwise be a definition with
// internal linkage.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

// Each row gives the event, a guard or null, the target state and an action or null; a row of
// zeros ends the list. kDraw goes through the raise clip, while both take-up events go straight to
// Idle.
const StateTransition kInactiveRows[] = {
    {GrenadeEv::kTakeUpAtOnce, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kTakeUp, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kDraw, nullptr, S(kSwappingIn), nullptr, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A cooked grenade returns here with its fuse burning. That is why Idle answers kFuseTimer, and
// why kFire can still lead to a throw with the shortened fuse.
const StateTransition kIdleRows[] = {
    {GrenadeEv::kPosture, nullptr, S(kIdle), G::PostureChanged, 0},
    {GrenadeEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {GrenadeEv::kDemoCharge, nullptr, S(kDemoChargeState), nullptr, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {GrenadeEv::kFuseTimer, G::FuseLit, S(kReloading), G::CookOff, 0},
    {GrenadeEv::kHideUpdate, nullptr, S(kIdle), G::HideUpdate, 0},
    {GrenadeEv::kFire, G::ClipNotEmpty, S(kPrimed), nullptr, 0},
    {GrenadeEv::kCook, G::CanCook, S(kCooking), nullptr, 0},
    {GrenadeEv::kLeftHand, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kMelee, nullptr, S(kMeleeAttacking), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no holster row: a raise that has begun goes on to Idle unless a revive cuts in.
const StateTransition kSwappingInRows[] = {
    {GrenadeEv::kArmsDone, nullptr, S(kIdle), G::TellDrawn, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {GrenadeEv::kHideUpdate, nullptr, S(kSwappingIn), G::HideUpdate, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The way out leads through SwappingIn, whose enter raises the grenade again and clears the fuse
// flag.
const StateTransition kReviveRows[] = {
    {GrenadeEv::kReviveDone, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The player hears of the holstering only after the lowering clip has ended.
const StateTransition kSwappingOutRows[] = {
    {GrenadeEv::kArmsDone, nullptr, S(kInactive), G::TellHolstered, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// After lowering, the state holds with the grenade down until kShow or a revive.
const StateTransition kDemoChargeRows[] = {
    {GrenadeEv::kShow, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kArmsDone, nullptr, S(kDemoChargeState), G::TellHolstered, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kReloadingRows[] = {
    {GrenadeEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kHideUpdate, nullptr, S(kReloading), G::HideUpdate, 0},
    {GrenadeEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Neither holster nor melee is answered while primed. kLeftHand gives the throw up and goes to
// Reloading without releasing anything.
const StateTransition kPrimedRows[] = {
    {GrenadeEv::kCook, G::CanCook, S(kCooking), nullptr, 0},
    {GrenadeEv::kFireReleased, nullptr, S(kThrowing), nullptr, 0},
    {GrenadeEv::kFuseTimer, G::FuseLit, S(kReloading), G::CookOff, 0},
    {GrenadeEv::kLeftHand, nullptr, S(kReloading), nullptr, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// No fuse row is needed: CanCook lets in only an unlit grenade, and its timer starts on the way
// out to Idle.
const StateTransition kCookingRows[] = {
    {GrenadeEv::kArmsDone, nullptr, S(kIdle), G::LightFuse, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {GrenadeEv::kCookIgnored, nullptr, S(kCooking), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The fuse keeps burning through a melee, so a cook-off has to be possible here too.
const StateTransition kMeleeRows[] = {
    {GrenadeEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kFuseTimer, G::FuseLit, S(kReloading), G::CookOff, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// kRelease lets go of the grenade partway and stays in the state; the clip's end then starts the
// fetch.
const StateTransition kThrowingRows[] = {
    {GrenadeEv::kArmsDone, nullptr, S(kGetGrenade), nullptr, 0},
    {GrenadeEv::kRelease, nullptr, S(kThrowing), G::Release, 0},
    {GrenadeEv::kHideUpdate, nullptr, S(kThrowing), G::HideUpdate, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The fetch timer keeps the state and plays the raise clip, whose kArmsDone brings the script to
// Idle.
const StateTransition kGetGrenadeRows[] = {
    {GrenadeEv::kFetchTimer, G::Unattached, S(kGetGrenade), G::Raise, 0},
    {GrenadeEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {GrenadeEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {GrenadeEv::kHideUpdate, nullptr, S(kGetGrenade), G::HideUpdate, 0},
    {GrenadeEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Idle", nullptr, kIdleRows, G::IdleEnter, G::IdleExit, 0},
    {"SwappingIn", nullptr, kSwappingInRows, G::Raise, nullptr, 0},
    {"Revive", nullptr, kReviveRows, G::ReviveEnter, G::ReviveExit, 0},
    {"SwappingOut", nullptr, kSwappingOutRows, G::LowerEnter, nullptr, 0},
    {"DemoCharge", nullptr, kDemoChargeRows, G::LowerEnter, G::DemoChargeExit, 0},
    {"Reloading", nullptr, kReloadingRows, G::ReloadingEnter, nullptr, 0},
    {"Primed", nullptr, kPrimedRows, G::PrimedEnter, nullptr, 0},
    {"Cooking", nullptr, kCookingRows, G::CookingEnter, nullptr, 0},
    {"MeleeAttacking", nullptr, kMeleeRows, G::MeleeEnter, nullptr, 0},
    {"Throwing", nullptr, kThrowingRows, G::ThrowingEnter, nullptr, 0},
    {"GetGrenade", nullptr, kGetGrenadeRows, G::GetGrenadeEnter, nullptr, 0},
};

}  // namespace grenade_script_table

// Starts in Inactive, which has no enter, so no clip plays until an event arrives.
GrenadeScript::GrenadeScript(ScriptObject* object) {
  Attach(object, &grenade_script_table::kStates[grenade_script_table::kInactive]);
}

// The timers were given this object's receiver, so they must stop before it goes, or a late expiry
// would reach a destroyed script.
GrenadeScript::~GrenadeScript() {
  m_primeTimer.Stop();
  m_fuseTimer.Stop();
  m_fetchTimer.Stop();
  m_armsTimer.Stop();
}


void GrenadeScript::BindWeapon(CPlayerWeapon* weapon, CPlayerArms* arms) {
  WeaponScriptBinding::BindWeapon(weapon, arms);
  // Cleared first, so that a fuse from the weapon bound before cannot remain. It stays 0 without a
  // weapon or when the projectile is no thrown bullet, and at 0 cooking never lights a fuse.
  m_fuseTime = 0.0f;
  const CWeapon* gun = weapon != nullptr ? weapon->Weapon() : nullptr;
  if (gun == nullptr) return;
  if (const ThrownBulletType* type =
          ProjectileManager::Instance().FindThrownBulletType(gun->Working().projectileTypeId)) {
    m_fuseTime = type->fuse;
  }
}

// Null until a weapon is bound, and whenever that weapon has no owning player, so callers check it
// at each use.
CPlayer* GrenadeScript::Player() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->OwnerPlayer() : nullptr;
}

CWeapon* GrenadeScript::Gun() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->Weapon() : nullptr;
}

// Sends an event to this script itself. Only the script message carries the argument; without a
// script object the receiver gets the bare id.
void GrenadeScript::Post(uint32_t id, uintptr_t argument) {
  ScriptObject* self = GetScriptObject();
  if (self != nullptr) {
    ScriptObject_SendMessage(&self, static_cast<int32_t>(id), argument, 0);
  } else {
    GetReceiver().HandleEvent(CSimpleMessage(id));
  }
}

// Unlike Post, this goes to the player's script, and it is dropped when there is no player.
void GrenadeScript::Tell(uint32_t id) {
  if (CPlayer* player = Player()) player->SendScriptMessage(static_cast<int32_t>(id), 0);
}

// Weapon clips carry no notice, so a weapon and arms pair reports its end once, through the arms.
void GrenadeScript::PlayWeapon(const char* name, float blend) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->PlayAnimation(name, kAnimNoticeNone, blend);
}

void GrenadeScript::PlayArms(const char* name, int32_t notice, float blend) {
  CPlayerArms* arms = BoundArms();
  CPlayerWeapon* weapon = BoundWeapon();
  if (arms != nullptr && weapon != nullptr) {
    ArmsStateLookup(arms, weapon, name, 0, notice, blend);
  } else if (weapon != nullptr) {
    // With no arms to play the clip, a timer stands in for its notice, so states that wait for
    // kArmsDone still move on.
    ArmsNoticeWithoutArms(m_armsTimer, notice, GetReceiver());
  }
}

void GrenadeScript::PlayPair(const char* name, int32_t notice, float blend) {
  PlayWeapon(name, blend);
  PlayArms(name, notice, blend);
}

bool GrenadeScript::HandsHave(const char* name) const {
  const CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr && weapon->HandsBankHas(name);
}

bool GrenadeScript::WeaponHas(const char* name) const {
  const CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr && weapon->BankHas(name);
}

void GrenadeScript::SetWeaponBits(uint16_t bits, bool on) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->SetFlagBits(bits, on);
}

// Picks "Primed" only if the fuse is lit and the bank in question, hands or weapon, has that clip.
const char* GrenadeScript::HeldClip(bool hands) const {
  const bool has = hands ? HandsHave("Primed") : WeaponHas("Primed");
  return m_fuseLit != 0 && has ? "Primed" : "Idle";
}

// The strength is the share of the prime time already held: with 20 ticks to prime and 5 left it
// is (20 - 5) / 20 = 0.75. A prime time of 0 or less gives 1.0 and avoids the division. Clearing
// m_primeTiming keeps the value fixed until Primed is entered again.
void GrenadeScript::UpdateThrowStrength() {
  const float prime = GrenadePrimeTicks();
  m_throwStrength = prime > 0.0f ? (prime - m_primeTimer.TimeLeft()) / prime : 1.0f;
  m_primeTiming = 0;
}

// No weapon counts as empty, so the guards refuse to fire or cook before one is bound.
bool GrenadeScript::ClipEmpty() const {
  const CWeapon* gun = Gun();
  return gun == nullptr || gun->Clip() <= 0;
}

// A missing weapon counts as no reserve, which sends the fetch down its next-weapon path.
bool GrenadeScript::ReserveEmpty() const {
  const CWeapon* gun = Gun();
  return gun == nullptr || gun->Reserve() <= 0;
}

bool GrenadeScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                           uintptr_t reserved) {
  return StateMachineEntity_Factory<GrenadeScript>(object, classHash, operation, reserved);
}

// Compares the stored record with what was passed at registration, so a differing hash, function
// or kind gives false.
bool GrenadeScript_FactoryRegistered() {
  return gGrenadeScriptRegistered && gGrenadeScriptFactory.classHash == kGrenadeScriptClassHash &&
         gGrenadeScriptFactory.create == GrenadeScript_Factory && gGrenadeScriptFactory.kind == 1;
}
