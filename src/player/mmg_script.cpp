/*
 * Drives the weapon held at a mounted machine gun through a table of states: drawn, idle and
 * aimed, firing, put away, and interrupted by a revive. Events select rows, and the enter actions
 * set weapon flag bits, start clips on separate gun and belt layers, and start timers. Swaps last
 * as long as m_swapTimer, while bursts end through the arms clip's kArmsDone or the release of
 * fire. Player and gun are both reached through the bound weapon, so each action checks for null
 * and skips what it cannot reach.
 */
#include "player/mmg_script.h"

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

namespace MMGEv = MMGScriptEvent;

namespace {

// kMMGBit3 and kMMGBit4 are both on in Idle and both off once a burst starts. kMMGBit2 is set
// while swapping out and reviving, and cleared when the revive ends.
constexpr uint16_t kMMGBit2 = PlayerWeaponFlag::kHeldHidden;
constexpr uint16_t kMMGBit3 = PlayerWeaponFlag::kActionA;
constexpr uint16_t kMMGBit4 = PlayerWeaponFlag::kActionB;
// Used as a mask in two ways: FireAgain requires both flags at once, while clearing it drops both
// together.
constexpr uint8_t kMMGHoldFlags = CWeapon::kScriptFlag3 | CWeapon::kScriptFlag4;
constexpr int32_t kMMGGunLayer = kWeaponPartLayerB;   // 5
constexpr int32_t kMMGBeltLayer = kWeaponPartLayerA;  // 6
constexpr float kMMGSpineBlend = 0.15f;
constexpr float kMMGSwapTicks = 5.0f;
constexpr float kMMGZoomRate = 45.0f;
constexpr int32_t kMMGShotFireState = 2;
constexpr float kMMGShotFireValue = 127.0f;
// The shot's shake; the camera's fourth shake value (0 here) has no field of its own.
constexpr float kMMGShake[3] = {0.1f, 32.0f, 30.0f};

// Unchecked cast, valid because only MMGScript's constructor attaches this table.
MMGScript& MMGSelf(void* owner) {
  return *static_cast<MMGScript*>(CStateMachineEntity::FromOwner(owner));
}

ObjectFactory gMMGFactory;
// Runs during static initialisation and stands below gMMGFactory, whose address it registers.
[[maybe_unused]] const bool gMMGRegistered = [] {
  ObjectFactory_Register(&gMMGFactory, kMMGScriptClassHash, MMGScript_Factory, 1);
  return true;
}();

}  // namespace

struct MMGScript::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  // Runs as the swap timer ends a draw. The player is told first, then flagged as aiming down
  // sights, because this weapon is always aimed while idle.
  static void TellDrawnAndAim(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    s.Tell(MMGEv::kDraw);
    if (CPlayer* player = s.Player()) player->SetFlags(PlayerFlag::kAimingDownSights);
  }
  // Undoes the aiming that the draw switched on. The posture message goes out after SetAiming(0),
  // so the player handles it with aiming already off.
  static void TellHolstered(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    s.Tell(MMGEv::kHolster);
    if (CPlayer* player = s.Player()) player->SetAiming(0);
    s.Tell(MMGEv::kPosture);
  }
  // Sets only one of the two hold flags. That alone does not let FireAgain through while the gun's
  // refire time is above zero.
  static void FireReleased(void* owner, M, T) {
    if (CWeapon* gun = MMGSelf(owner).Gun()) gun->SetFlagsB(CWeapon::kScriptFlag3, true);
  }
  static void FireAgain(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    CWeapon* gun = s.Gun();
    if (gun == nullptr) return;
    // A new burst needs either no refire time left or both hold flags set. With a refire time of
    // 0.2 and only kScriptFlag3 set it returns; with both flags set, or with a refire time of 0,
    // it goes on.
    if (gun->RefireTimer() > 0.0f && (gun->FlagsB() & kMMGHoldFlags) != kMMGHoldFlags) return;
    // Clears both flags, so the next early burst needs both of them to be set again.
    gun->SetFlagsB(kMMGHoldFlags, false);
    s.PlayBurst();
  }
  static void ShotLeaves(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    // Also covers a missing gun, which ClipEmpty counts as empty, so a shot event without
    // ammunition has no effect at all.
    if (s.ClipEmpty()) return;
    if (CPlayerWeapon* weapon = s.BoundWeapon()) {
      weapon->SetFireState(kMMGShotFireState, kMMGShotFireValue);
    }
    CPlayer* player = s.Player();
    // Comes after the weapon's fire state is set, so that part happens even without an owner.
    // Shake and movement values need the player.
    if (player == nullptr) return;
    if (CGameObject* camera = player->GetCamera()) {
      CameraShakeSettings shake;
      for (int i = 0; i < 3; ++i) shake.values[i] = kMMGShake[i];
      GetPlayerServices().ShakeCamera(camera, shake, nullptr);
    }
    if (const CWeapon* gun = s.Gun()) {
      player->SetFireMoveValues(gun->Working().fireMoveSpeed, gun->Working().fireMoveAcceleration);
    }
  }

  // Reached after a draw, an immediate take-up or a burst, so it sets up everything from scratch:
  // flag bits, gun and belt clips, arms, spine, fire state, aim and zoom. A burst's leftovers,
  // such as the belt clip and burst count, are replaced here.
  static void IdleEnter(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    s.SetWeaponBits(kMMGBit3 | kMMGBit4, true);
    s.PlayWeapon("Idle", kMMGGunLayer, kAnimNoticeNone);
    s.PlayArms("Aim", static_cast<int32_t>(MMGEv::kArmsDone));
    s.PlayWeapon("Idle", kMMGBeltLayer, kAnimNoticeNone);
    if (CPlayerArms* arms = s.BoundArms()) {
      arms->PlaySpineAnimation("Spine_MMG", kArmsSpineLayer, kAnimNoticeNone, kMMGSpineBlend);
    }
    if (CWeapon* gun = s.Gun()) {
      gun->SetBurstCount(0);
      gun->SetFireState(kWeaponFireHolding, gun->ThrowStrength(), -1.0f);
    }
    CPlayerWeapon* weapon = s.BoundWeapon();
    if (weapon != nullptr) weapon->SetAimed(true);
    CPlayer* player = s.Player();
    // Zooming needs the player to act on and the weapon for the view value, hence the double
    // check.
    if (player != nullptr && weapon != nullptr) player->ZoomTo(weapon->ZoomedViewValue(), kMMGZoomRate);
  }
  static void FiringEnter(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    // Returns before anything changes. With a clip of 0 there is no burst, the bits set by Idle
    // stay on and the hold flags are untouched.
    if (s.ClipEmpty()) return;
    s.SetWeaponBits(kMMGBit3 | kMMGBit4, false);
    s.PlayBurst();
    // Each new entry starts with neither hold flag, so the first repeated kFire is judged by the
    // refire time unless both flags have been set since.
    if (CWeapon* gun = s.Gun()) gun->SetFlagsB(kMMGHoldFlags, false);
    if (CPlayer* player = s.Player()) player->SetBodyFlagA();
    s.PlayWeapon("BeltMovement", kMMGBeltLayer, static_cast<int32_t>(MMGEv::kBeltDone));
  }
  // Plays no arms clip. The length of the draw comes from m_swapTimer, whose kSwapTimer event
  // leads to Idle.
  static void SwappingInEnter(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    s.SetWeaponBits(kMMGBit4, false);
    s.PlayWeapon("Idle", 0, kAnimNoticeNone);
    s.PlayWeapon("Idle", kMMGBeltLayer, kAnimNoticeNone);
    if (CPlayer* player = s.Player()) {
      const uint8_t flags[4] = {0, 0, 0, 0};
      GetPlayerServices().PlaySoundAlias(player, kMMGSwapSound, 1.0f, flags);
    }
    s.m_swapTimer.StartTimer(kMMGSwapTicks, MMGEv::kSwapTimer, &s.GetReceiver());
  }
  // Resets the burst count and fire state as IdleEnter does, since a holster can arrive straight
  // from Firing. The weapon is hidden at once, not when the timer ends.
  static void SwappingOutEnter(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    s.SetWeaponBits(kMMGBit4, false);
    if (CWeapon* gun = s.Gun()) {
      gun->SetBurstCount(0);
      gun->SetFireState(kWeaponFireHolding, gun->ThrowStrength(), -1.0f);
    }
    s.SetWeaponBits(kMMGBit2, true);
    s.m_swapTimer.StartTimer(kMMGSwapTicks, MMGEv::kSwapTimer, &s.GetReceiver());
  }
  // Hides both arms and weapon, yet still plays the spine clip through the arms object, because
  // its kArmsDone is what ends this state. With no arms or no clip for the stance, that notice is
  // not requested.
  static void ReviveEnter(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    CPlayerArms* arms = s.BoundArms();
    if (arms != nullptr) arms->SetHidden(true);
    s.SetWeaponBits(kMMGBit2, true);
    const CPlayer* player = s.Player();
    const char* clip = ReviveSpineClipFor(player != nullptr ? player->m_stance : -1);
    if (clip != nullptr && arms != nullptr) {
      arms->PlaySpineAnimation(clip, kArmsSpineLayer, static_cast<int32_t>(MMGEv::kArmsDone),
                               kMMGSpineBlend);
    }
  }
  // Reverses the hiding done on entry, then sends kArmsDone to the player. This is a report,
  // separate from the kArmsDone this machine received.
  static void ReviveExit(void* owner, M, T) {
    MMGScript& s = MMGSelf(owner);
    if (CPlayerArms* arms = s.BoundArms()) arms->SetHidden(false);
    s.SetWeaponBits(kMMGBit2, false);
    s.Tell(MMGEv::kArmsDone);
  }
};

namespace mmg_script_table {

using P = MMGScript::Table;
// Values index kStates, so the definitions below must follow this order, with kCount last.
enum : int32_t { kInactive, kIdle, kSwappingIn, kFiring, kSwappingOut, kRevive, kCount };
extern const StateDef kStates[kCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

// Take-up events jump to Idle without the timer, and so without TellDrawnAndAim: the player gets
// neither the kDraw report nor the aiming flag from this path.
const StateTransition kInactiveRows[] = {
    {MMGEv::kTakeUpAtOnce, nullptr, S(kIdle), nullptr, 0},
    {MMGEv::kTakeUp, nullptr, S(kIdle), nullptr, 0},
    {MMGEv::kDraw, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kIdleRows[] = {
    {MMGEv::kFire, nullptr, S(kFiring), nullptr, 0},
    {MMGEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {MMGEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingInRows[] = {
    {MMGEv::kSwapTimer, nullptr, S(kIdle), P::TellDrawnAndAim, 0},
    {MMGEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The trigger being held shows up as repeated kFire events, each judged by FireAgain. Each burst's
// arms clip asks for kArmsDone, which returns to Idle when it arrives.
const StateTransition kFiringRows[] = {
    {MMGEv::kFire, nullptr, S(kFiring), P::FireAgain, 0},
    {MMGEv::kFireReleased, nullptr, S(kIdle), P::FireReleased, 0},
    {MMGEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {MMGEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {MMGEv::kShotLeaves, nullptr, S(kFiring), P::ShotLeaves, 0},
    {MMGEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingOutRows[] = {
    {MMGEv::kSwapTimer, nullptr, S(kInactive), P::TellHolstered, 0},
    {MMGEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Has no row for kSwapTimer, so a swap timer still running from an interrupted draw or holster
// moves nothing here. The way out leads through a full draw.
const StateTransition kReviveRows[] = {
    {MMGEv::kArmsDone, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Idle", nullptr, kIdleRows, P::IdleEnter, nullptr, 0},
    {"SwappingIn", nullptr, kSwappingInRows, P::SwappingInEnter, nullptr, 0},
    {"Firing", nullptr, kFiringRows, P::FiringEnter, nullptr, 0},
    {"SwappingOut", nullptr, kSwappingOutRows, P::SwappingOutEnter, nullptr, 0},
    {"Revive", nullptr, kReviveRows, P::ReviveEnter, P::ReviveExit, 0},
};

}  // namespace mmg_script_table

MMGScript::MMGScript(ScriptObject* object) {
  Attach(object, &mmg_script_table::kStates[mmg_script_table::kInactive]);
}

// Both timers were given a pointer to this object's receiver, so both are stopped before it is
// destroyed.
MMGScript::~MMGScript() {
  m_swapTimer.Stop();
  m_refireTimer.Stop();
}

CPlayer* MMGScript::Player() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->OwnerPlayer() : nullptr;
}

// Null when no weapon is bound, and otherwise whatever the weapon returns, which callers also
// test.
CWeapon* MMGScript::Gun() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->Weapon() : nullptr;
}

void MMGScript::Tell(uint32_t id) {
  if (CPlayer* player = Player()) player->SendScriptMessage(static_cast<int32_t>(id), 0);
}

// Takes layer before notice, while PlayLayerAnimation takes notice before layer. Both are int32_t,
// so the compiler would not catch a mix-up.
void MMGScript::PlayWeapon(const char* name, int32_t layer, int32_t notice) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->PlayLayerAnimation(name, notice, layer, 0.0f);
}

// Without both arms and weapon no clip starts, and the notice the caller asked for is not
// requested either.
void MMGScript::PlayArms(const char* name, int32_t notice) {
  CPlayerArms* arms = BoundArms();
  CPlayerWeapon* weapon = BoundWeapon();
  if (arms != nullptr && weapon != nullptr) ArmsStateLookup(arms, weapon, name, 0, notice, 0.0f);
}

void MMGScript::SetWeaponBits(uint16_t bits, bool on) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->SetFlagBits(bits, on);
}

// No gun counts as empty, so callers need one test for both cases. A negative clip is treated like
// 0.
bool MMGScript::ClipEmpty() const {
  const CWeapon* gun = Gun();
  return gun == nullptr || gun->Clip() <= 0;
}

// Shared by the first burst and the repeats. The gun clip asks for no notice; only the arms clip
// does, so a burst requests a single kArmsDone. The timer takes its length from the gun's refire
// time at this moment.
void MMGScript::PlayBurst() {
  PlayWeapon("Fire", kMMGGunLayer, kAnimNoticeNone);
  PlayArms("FireBlend", static_cast<int32_t>(MMGEv::kArmsDone));
  if (const CWeapon* gun = Gun()) {
    m_refireTimer.StartTimer(gun->RefireTimer(), MMGEv::kRefireTimer, &GetReceiver());
  }
}

bool MMGScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                       uintptr_t reserved) {
  return StateMachineEntity_Factory<MMGScript>(object, classHash, operation, reserved);
}

// Before this file's static initialisers have run the flag is still zero, so the answer is false.
bool MMGScript_FactoryRegistered() {
  return gMMGRegistered && gMMGFactory.create == MMGScript_Factory;
}
