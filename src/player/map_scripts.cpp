/*
 * Runs three table-driven scripts: a map held in a player's hands, a simple gun and a two-state
 * toggle. Each constructor attaches its object to the first state of a static table, and from then
 * on event ids pick a row that names a guard, a next state and an action. In the map script the
 * enter actions start an arms clip that asks for kArmsDone, and that notice moves the machine on,
 * so animation paces the drawing, lowering and raising. The gun paces its swaps with a timer
 * instead. Registration with the object factories happens during static initialisation, keyed by
 * class hash.
 */
#include "player/map_scripts.h"

#include "object/data/object_registries.h"
#include "object/entity/message.h"
#include "object/entity/world.h"
#include "player/character/anim_notice.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace MapEv = MapScriptEvent;

namespace {

// In this script kMapBit3 is only ever cleared. kMapBit4 is set by PostureChanged and on entering
// Idle, and cleared when the map starts to turn down or swap out.
constexpr uint16_t kMapBit3 = PlayerWeaponFlag::kActionA;
constexpr uint16_t kMapBit4 = PlayerWeaponFlag::kActionB;
constexpr float kMapSpineBlend = 0.15f;
constexpr float kSimpleGunSwapTicks = 1.0f;

// The cast is unchecked. It holds because only MapItemScript's constructor attaches the map table,
// so the owner handed to these actions is a MapItemScript.
MapItemScript& MapSelf(void* owner) {
  return *static_cast<MapItemScript*>(CStateMachineEntity::FromOwner(owner));
}
SimpleGunScript& SimpleSelf(void* owner) {
  return *static_cast<SimpleGunScript*>(CStateMachineEntity::FromOwner(owner));
}

// The factories have static storage because registration takes their addresses. They stand above
// gMapScriptsRegistered since objects in one source file are initialised in order of definition.
ObjectFactory gMapItemFactory;
ObjectFactory gSimpleGunFactory;
ObjectFactory gIdleToggleFactory;
[[maybe_unused]] const bool gMapScriptsRegistered = [] {
  ObjectFactory_Register(&gMapItemFactory, kMapItemScriptClassHash, MapItemScript_Factory, 1);
  ObjectFactory_Register(&gSimpleGunFactory, kSimpleGunScriptClassHash, SimpleGunScript_Factory,
                         1);
  ObjectFactory_Register(&gIdleToggleFactory, kIdleToggleScriptClassHash,
                         IdleToggleScript_Factory, 1);
  return true;
}();

}  // namespace

// Nested in the class and declared its friend, so that these plain static functions can sit in the
// state tables and still reach private members.
struct MapItemScript::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  // Guard for lowering the map. With no weapon bound or no owner it answers true, so a missing
  // player does not block the move.
  static bool NotRunning(void* owner, M, T) {
    const CPlayer* player = MapSelf(owner).Player();
    return player == nullptr || !player->TestFlags(PlayerFlag::kRunning);
  }
  // Picks the arms clip by priority: running beats everything, then a lowered map or a shot fired
  // this frame, then plain idle. For example, m_lowered = 1 with a running player gives "Run", and
  // the same map with a standing player gives "IdleDown". Without a player m_lowered alone
  // decides.
  static void PostureChanged(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    s.SetWeaponBits(kMapBit4, true);
    const CPlayer* player = s.Player();
    const char* clip = "Idle";
    if (player != nullptr && player->TestFlags(PlayerFlag::kRunning)) {
      clip = "Run";
    } else if (s.m_lowered != 0 ||
               (player != nullptr && player->TestFlags(PlayerFlag::kFiredThisFrame))) {
      clip = "IdleDown";
    }
    s.PlayArms(clip, kAnimNoticeNone);
  }
  // Reports a finished draw to the player with the same id that ordered it, so kDraw is an order
  // when it comes in and an answer when it goes out. TellHolstered does the same with kHolster.
  static void TellDrawn(void* owner, M, T) { MapSelf(owner).Tell(MapEv::kDraw); }
  static void TellHolstered(void* owner, M, T) { MapSelf(owner).Tell(MapEv::kHolster); }

  static void IdleEnter(void* owner, M m, T t) {
    MapItemScript& s = MapSelf(owner);
    // Must be cleared before PostureChanged runs below, because that reads it. Left at 1, a map
    // back in Idle would keep playing "IdleDown" for a player who is not running.
    s.m_lowered = 0;
    s.SetWeaponBits(kMapBit3, false);
    s.SetWeaponBits(kMapBit4, true);
    PostureChanged(owner, m, t);
  }
  // m_lowered stays 0 during the turn and is set only in LoweringIdle, so letting go of fire
  // midway returns to Idle with nothing to undo.
  static void LoweringMapEnter(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    s.PlayArms("TurnDown", static_cast<int32_t>(MapEv::kArmsDone));
    s.SetWeaponBits(kMapBit4, false);
  }
  static void LoweringIdleEnter(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    s.m_lowered = 1;
    s.PlayArms("IdleDown", static_cast<int32_t>(MapEv::kArmsDone));
  }
  // Clears m_lowered as the turn up starts, not when it ends. kMapBit4 is left to IdleEnter, which
  // sets it once "TurnUp" has reported kArmsDone.
  static void RaisingMapEnter(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    s.m_lowered = 0;
    s.PlayArms("TurnUp", static_cast<int32_t>(MapEv::kArmsDone));
  }
  // The spine clip asks for no notice, so the kArmsDone that ends this state is the one requested
  // for the arms half of the "Lower" pair.
  static void SwappingOutEnter(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    s.SetWeaponBits(kMapBit4, false);
    s.PlayPair("Lower", static_cast<int32_t>(MapEv::kArmsDone));
    s.PlaySpine("Spine_MapOut", kAnimNoticeNone);
  }
  static void SwappingInEnter(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    s.PlayPair("Raise", static_cast<int32_t>(MapEv::kArmsDone));
    s.PlaySpine("Spine_MapIn", kAnimNoticeNone);
  }
  // A missing player is looked up as stance -1. When the lookup gives no clip, nothing is played
  // and this action requests no kArmsDone.
  static void ReviveEnter(void* owner, M, T) {
    MapItemScript& s = MapSelf(owner);
    const CPlayer* player = s.Player();
    const char* clip = ReviveSpineClipFor(player != nullptr ? player->m_stance : -1);
    if (clip != nullptr) s.PlaySpine(clip, static_cast<int32_t>(MapEv::kArmsDone));
  }
};

namespace map_script_table {

using P = MapItemScript::Table;
// These values index kStates, so the definitions below must keep the same order. kCount must stay
// last because it sizes the array.
enum : int32_t {
  kInactive,
  kIdle,
  kSwappingIn,
  kSwappingOut,
  kLoweringMap,
  kLoweringIdle,
  kRaisingMap,
  kRevive,
  kCount
};
// Declared ahead of its definition because rows and states refer to each other: rows point at
// their next state, and states point at their rows. The extern is needed, as a const array here
// would otherwise be a definition without an initialiser.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

// Both take-up events go straight to Idle, skipping the raise clip and TellDrawn. Only kDraw goes
// through SwappingIn. There is no revive row, so a map that is put away is not drawn by a revive.
// The row with id 0 closes the list, since no length is passed with it.
const StateTransition kInactiveRows[] = {
    {MapEv::kTakeUpAtOnce, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kTakeUp, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kDraw, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Fire lowers the map only if NotRunning agrees. A posture change names Idle as its own target and
// uses the action to choose a new clip.
const StateTransition kIdleRows[] = {
    {MapEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {MapEv::kPosture, nullptr, S(kIdle), P::PostureChanged, 0},
    {MapEv::kFire, P::NotRunning, S(kLoweringMap), nullptr, 0},
    {MapEv::kLeftHand, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingInRows[] = {
    {MapEv::kArmsDone, nullptr, S(kIdle), P::TellDrawn, 0},
    {MapEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingOutRows[] = {
    {MapEv::kArmsDone, nullptr, S(kInactive), P::TellHolstered, 0},
    {MapEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Two ways out: the finished clip leads to LoweringIdle, and an early release of fire leads back
// to Idle without passing through RaisingMap.
const StateTransition kLoweringMapRows[] = {
    {MapEv::kArmsDone, nullptr, S(kLoweringIdle), nullptr, 0},
    {MapEv::kFireReleased, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The map stays down until fire is released. Posture changes are still answered here, so a lowered
// map switches to "Run" when the player runs.
const StateTransition kLoweringIdleRows[] = {
    {MapEv::kFireReleased, nullptr, S(kRaisingMap), nullptr, 0},
    {MapEv::kPosture, nullptr, S(kLoweringIdle), P::PostureChanged, 0},
    {MapEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kRaisingMapRows[] = {
    {MapEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kReviveStart, nullptr, S(kRevive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Revive ends in SwappingIn, not Idle, so the map is raised again and the player gets another
// kDraw report through TellDrawn.
const StateTransition kReviveRows[] = {
    {MapEv::kArmsDone, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The order must match the enum. A missing entry would still compile, leaving the last state
// zeroed and the ones after the gap shifted.
const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Idle", nullptr, kIdleRows, P::IdleEnter, nullptr, 0},
    {"SwappingIn", nullptr, kSwappingInRows, P::SwappingInEnter, nullptr, 0},
    {"SwappingOut", nullptr, kSwappingOutRows, P::SwappingOutEnter, nullptr, 0},
    {"LoweringMap", nullptr, kLoweringMapRows, P::LoweringMapEnter, nullptr, 0},
    {"LoweringIdle", nullptr, kLoweringIdleRows, P::LoweringIdleEnter, nullptr, 0},
    {"RaisingMap", nullptr, kRaisingMapRows, P::RaisingMapEnter, nullptr, 0},
    {"Revive", nullptr, kReviveRows, P::ReviveEnter, nullptr, 0},
};

}  // namespace map_script_table

// ---- the simple gun: its actions have no weapon or arms to act on ----

struct SimpleGunScript::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  // Shared by both swap states. The timer sends the same kTimer either way, and the current
  // state's rows decide whether it means Idle or Inactive.
  static void StartSwap(void* owner, M, T) {
    SimpleGunScript& s = SimpleSelf(owner);
    s.m_timer.StartTimer(kSimpleGunSwapTicks, MapEv::kTimer, &s.GetReceiver());
  }
};

namespace simple_gun_table {

using G = SimpleGunScript::Table;
enum : int32_t { kInactive, kIdle, kSwappingIn, kSwappingOut, kFiring, kCount };
extern const StateDef kStates[kCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

// Same entry rules as the map: take-up is immediate, while kDraw waits for the swap timer.
const StateTransition kInactiveRows[] = {
    {MapEv::kTakeUpAtOnce, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kTakeUp, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kDraw, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kIdleRows[] = {
    {MapEv::kFire, nullptr, S(kFiring), nullptr, 0},
    {MapEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingInRows[] = {
    {MapEv::kTimer, nullptr, S(kIdle), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// Firing can end through kArmsDone or kTimer, both leading to Idle, while kFire and kShotLeaves
// keep it in Firing with no action attached.
const StateTransition kFiringRows[] = {
    {MapEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {MapEv::kFire, nullptr, S(kFiring), nullptr, 0},
    {MapEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {MapEv::kShotLeaves, nullptr, S(kFiring), nullptr, 0},
    {MapEv::kTimer, nullptr, S(kIdle), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingOutRows[] = {
    {MapEv::kTimer, nullptr, S(kInactive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Idle", nullptr, kIdleRows, nullptr, nullptr, 0},
    {"SwappingIn", nullptr, kSwappingInRows, G::StartSwap, nullptr, 0},
    {"SwappingOut", nullptr, kSwappingOutRows, G::StartSwap, nullptr, 0},
    {"Firing", nullptr, kFiringRows, nullptr, nullptr, 0},
};

}  // namespace simple_gun_table

namespace idle_toggle_table {

enum : int32_t { kInActive, kActive, kCount };
// The forward declaration serves the same circular reference between rows and states as in the
// tables above.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

const StateTransition kInActiveRows[] = {
    {MapEv::kActivate, nullptr, S(kActive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kActiveRows[] = {
    {MapEv::kDeactivate, nullptr, S(kInActive), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateDef kStates[kCount] = {
    {"InActive", nullptr, kInActiveRows, nullptr, nullptr, 0},
    {"Active", nullptr, kActiveRows, nullptr, nullptr, 0},
};

}  // namespace idle_toggle_table

// ---- the map ----

MapItemScript::MapItemScript(ScriptObject* object) {
  // Starts in Inactive, so a new map does nothing until it receives a take-up or draw event.
  Attach(object, &map_script_table::kStates[map_script_table::kInactive]);
}


// Looked up through the bound weapon on every call rather than stored, so callers must handle
// null: there may be no weapon yet, or no owner.
CPlayer* MapItemScript::Player() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->OwnerPlayer() : nullptr;
}

// Sends to the player, not to this script's own machine. Without a player the report is dropped.
void MapItemScript::Tell(uint32_t id) {
  if (CPlayer* player = Player()) player->SendScriptMessage(static_cast<int32_t>(id), 0);
}

// Needs both arms and weapon, since the lookup takes the two together. If either is unbound, no
// clip starts and no notice is requested.
void MapItemScript::PlayArms(const char* name, int32_t notice, float blend) {
  CPlayerArms* arms = BoundArms();
  CPlayerWeapon* weapon = BoundWeapon();
  if (arms != nullptr && weapon != nullptr) ArmsStateLookup(arms, weapon, name, 0, notice, blend);
}

// Only the arms carry the notice. If the weapon clip carried it too, one swap could raise
// kArmsDone twice, and the second could end the following state early.
void MapItemScript::PlayPair(const char* name, int32_t notice) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->PlayAnimation(name, kAnimNoticeNone, 0.0f);
  PlayArms(name, notice);
}

// Needs only the arms, unlike PlayArms, and blends in over kMapSpineBlend, where the arms clips
// default to a blend of 0.
void MapItemScript::PlaySpine(const char* name, int32_t notice) {
  if (CPlayerArms* arms = BoundArms()) {
    arms->PlaySpineAnimation(name, kArmsSpineLayer, notice, kMapSpineBlend);
  }
}

void MapItemScript::SetWeaponBits(uint16_t bits, bool on) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->SetFlagBits(bits, on);
}

// ---- the simple gun and the toggle ----

SimpleGunScript::SimpleGunScript(ScriptObject* object) {
  Attach(object, &simple_gun_table::kStates[simple_gun_table::kInactive]);
}

// The timer was started with a pointer to this object's receiver, so it is stopped before that
// receiver goes away.
SimpleGunScript::~SimpleGunScript() { m_timer.Stop(); }

IdleToggleScript::IdleToggleScript(ScriptObject* object) {
  Attach(object, &idle_toggle_table::kStates[idle_toggle_table::kInActive]);
}

bool MapItemScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                           uintptr_t reserved) {
  return StateMachineEntity_Factory<MapItemScript>(object, classHash, operation, reserved);
}

bool SimpleGunScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                             uintptr_t reserved) {
  return StateMachineEntity_Factory<SimpleGunScript>(object, classHash, operation, reserved);
}

bool IdleToggleScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t reserved) {
  return StateMachineEntity_Factory<IdleToggleScript>(object, classHash, operation, reserved);
}

// Asked before this file's static initialisers have run, it returns false, because the flag is
// still zero then.
bool MapScripts_FactoriesRegistered() {
  return gMapScriptsRegistered && gMapItemFactory.create == MapItemScript_Factory &&
         gSimpleGunFactory.create == SimpleGunScript_Factory &&
         gIdleToggleFactory.create == IdleToggleScript_Factory;
}
