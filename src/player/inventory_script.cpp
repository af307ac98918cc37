/*
 * Runs a held item through a table of five states, from inactive through raising, idling and using
 * to lowering. An event picks a row of the current state, entering a state starts clips on the
 * item and the arms, and the notice given with an arms clip is the event that ends a swap or a
 * use. A use goes through Heal, which raises the holder's health and messages the soldiers in a
 * box before the camera. A round is spent only when Heal reports success.
 */
#include "player/inventory_script.h"

#include <algorithm>
#include <cmath>

#include "engine/math/matrix4.h"
#include "object/data/object_registries.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/message.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/anim_notice.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"
#include "weapons/weapon.h"

namespace InvEv = InventoryScriptEvent;

namespace {

// These two bits go up together on entering Idle and down together when a swap out or a use
// begins.
constexpr uint16_t kItemBit3 = PlayerWeaponFlag::kActionA;
constexpr uint16_t kItemBit4 = PlayerWeaponFlag::kActionB;
constexpr uint32_t kItemMovingFlags =
    PlayerFlag::kStrafing | PlayerFlag::kWalking | PlayerFlag::kRunning;
constexpr float kItemFireBlend = 0.1f;
constexpr float kHealViewNear = 0.1f;
constexpr float kHealViewBeyond = 5.0f;

// The downcast holds because this state table is attached only by the InventoryScript constructor.
InventoryScript& ItemSelf(void* owner) {
  return *static_cast<InventoryScript*>(CStateMachineEntity::FromOwner(owner));
}

ObjectFactory gInventoryScriptFactory;
// Registers the class during static initialisation. The factory object has to stay defined above
// this line, since objects of one source file are initialised in order of definition.
[[maybe_unused]] const bool gInventoryScriptRegistered = [] {
  ObjectFactory_Register(&gInventoryScriptFactory, kInventoryScriptClassHash,
                         InventoryScript_Factory, 1);
  return true;
}();

}  // namespace

struct InventoryScript::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  // Strafing, walking or running each select the walk clip. The notice passed here matches no row
  // of Idle, so the end of the clip starts no transition from that state.
  static void PostureChanged(void* owner, M, T) {
    InventoryScript& s = ItemSelf(owner);
    s.PlayWeapon("Idle");
    const CPlayer* player = s.Player();
    const bool moving = player != nullptr && player->TestFlags(kItemMovingFlags);
    s.PlayArms(moving ? "Walk" : "Idle", static_cast<int32_t>(InvEv::kArmsDone));
  }
  // The id that asked the script to draw goes back to the player as the report that drawing is
  // over; holstering does the same with its own id.
  static void TellDrawn(void* owner, M, T) { ItemSelf(owner).Tell(InvEv::kDraw); }
  static void TellHolstered(void* owner, M, T) { ItemSelf(owner).Tell(InvEv::kHolster); }
  static void IdleEnter(void* owner, M, T) {
    InventoryScript& s = ItemSelf(owner);
    s.SetWeaponBits(kItemBit3 | kItemBit4, true);
    s.PlayWeapon("Idle");
    s.PlayArms("Idle", kAnimNoticeNone);
  }
  static void SwappingInEnter(void* owner, M, T) {
    InventoryScript& s = ItemSelf(owner);
    s.PlayWeapon("Idle");
    s.PlayArms("Raise", static_cast<int32_t>(InvEv::kArmsDone));
  }
  static void SwappingOutEnter(void* owner, M, T) {
    InventoryScript& s = ItemSelf(owner);
    s.SetWeaponBits(kItemBit3 | kItemBit4, false);
    s.PlayWeapon("Idle");
    s.PlayArms("Lower", static_cast<int32_t>(InvEv::kArmsDone));
  }
  // Serves both as the enter of UsingItem and as the action of a repeated use. The bits drop even
  // if nobody is healed; in that case no round is spent and no clip starts, so no arms notice
  // follows and the release of the use button is what leads back to Idle.
  static void UseItem(void* owner, M, T) {
    InventoryScript& s = ItemSelf(owner);
    s.SetWeaponBits(kItemBit3 | kItemBit4, false);
    if (!s.Heal()) return;
    if (CWeapon* item = s.Item()) item->UseRound();
    s.PlayWeapon("Fire", kItemFireBlend);
    s.PlayArms("Fire", static_cast<int32_t>(InvEv::kArmsDone), kItemFireBlend);
  }
};

namespace inventory_script_table {

using I = InventoryScript::Table;
enum : int32_t { kInactive, kIdle, kSwappingIn, kSwappingOut, kUsingItem, kCount };
// Declared ahead of its definition because the rows point at states and the states point at rows.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(int32_t index) { return &kStates[index]; }

// Both take-up events skip the raise clip and go straight to Idle; only a draw passes through
// SwappingIn. A row with event 0 closes each list.
const StateTransition kInactiveRows[] = {
    {InvEv::kTakeUpAtOnce, nullptr, S(kIdle), nullptr, 0},
    {InvEv::kTakeUp, nullptr, S(kIdle), nullptr, 0},
    {InvEv::kDraw, nullptr, S(kSwappingIn), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kIdleRows[] = {
    {InvEv::kPosture, nullptr, S(kIdle), I::PostureChanged, 0},
    {InvEv::kHolster, nullptr, S(kSwappingOut), nullptr, 0},
    {InvEv::kUse, nullptr, S(kUsingItem), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingInRows[] = {
    {InvEv::kArmsDone, nullptr, S(kIdle), I::TellDrawn, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kSwappingOutRows[] = {
    {InvEv::kArmsDone, nullptr, S(kInactive), I::TellHolstered, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A use may be repeated before its clip ends, and a release returns to Idle without waiting for
// the arms.
const StateTransition kUsingItemRows[] = {
    {InvEv::kArmsDone, nullptr, S(kIdle), nullptr, 0},
    {InvEv::kUse, nullptr, S(kUsingItem), I::UseItem, 0},
    {InvEv::kUseReleased, nullptr, S(kIdle), nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The order must match the enum above, because S() and the constructor pick states by index.
const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Idle", nullptr, kIdleRows, I::IdleEnter, nullptr, 0},
    {"SwappingIn", nullptr, kSwappingInRows, I::SwappingInEnter, nullptr, 0},
    {"SwappingOut", nullptr, kSwappingOutRows, I::SwappingOutEnter, nullptr, 0},
    {"UsingItem", nullptr, kUsingItemRows, I::UseItem, nullptr, 0},
};

}  // namespace inventory_script_table

InventoryScript::InventoryScript(ScriptObject* object) {
  Attach(object, &inventory_script_table::kStates[inventory_script_table::kInactive]);
}


CPlayer* InventoryScript::Player() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->OwnerPlayer() : nullptr;
}

CWeapon* InventoryScript::Item() const {
  CPlayerWeapon* weapon = BoundWeapon();
  return weapon != nullptr ? weapon->Weapon() : nullptr;
}

void InventoryScript::Tell(uint32_t id) {
  if (CPlayer* player = Player()) player->SendScriptMessage(static_cast<int32_t>(id), 0);
}

void InventoryScript::PlayWeapon(const char* name, float blend) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->PlayAnimation(name, kAnimNoticeNone, blend);
}

// Both the arms and the weapon must be bound, or nothing plays and no notice is requested.
void InventoryScript::PlayArms(const char* name, int32_t notice, float blend) {
  CPlayerArms* arms = BoundArms();
  CPlayerWeapon* weapon = BoundWeapon();
  if (arms != nullptr && weapon != nullptr) ArmsStateLookup(arms, weapon, name, 0, notice, blend);
}

void InventoryScript::SetWeaponBits(uint16_t bits, bool on) {
  if (CPlayerWeapon* weapon = BoundWeapon()) weapon->SetFlagBits(bits, on);
}

bool InventoryScript::Heal() {
  CPlayerWeapon* weapon = BoundWeapon();
  CWeapon* item = Item();
  CPlayer* player = Player();
  // The kit does nothing in multiplayer, nor once it is used up.
  if (weapon == nullptr || item == nullptr || player == nullptr) return false;
  if (weapon->TypeId() != kMedicalKitType || GetPlayerServices().IsMultiplayer()) return false;
  if (item->Reserve() <= 0) return false;
  // The kit's heal is the definition's second 16-bit value.
  const float amount = static_cast<float>(item->Working().refireDelay);
  // Stays false when the holder is at full health and no soldier stands in the box, which lets the
  // caller keep the round.
  bool healed = false;
  const float maximum = player->GetMaxHealth();
  if (player->GetHealth() < maximum) {
    // Capped at the maximum: with 80 of 100 health and an amount of 50, the result is 100.
    player->SetHealth(std::min(maximum, player->GetHealth() + amount));
    healed = true;
  }
  const PlayerTuning& tuning = GetPlayerTuning();
  const float radius = tuning.weaponValueA;
  CGameObject* camera = player->GetCamera();
  // Without a camera the player's own matrix supplies both the eye point and the axes.
  const RQ::Matrix4 view = camera != nullptr ? camera->WorldMatrix() : player->WorldMatrix();
  const RQ::Vector3 eye = view.Row(3);
  for (CGameObject* object = SceneRoot::RootPointer(); object != nullptr;
       object = SceneIterator::Advance(object)) {
    if (object->AsSoldier() == nullptr) continue;
    RQ::Vector3 at;
    object->GetPosition(at);
    const RQ::Vector3 d = at - eye;
    // Written as a negated comparison so that a NaN distance is skipped as well.
    if (!(d.Length() <= radius)) continue;
    // In front of the camera, within the kit's view box.
    const float ahead = RQ::Dot(d, view.Row(1));
    if (ahead < kHealViewNear || ahead > radius + kHealViewBeyond) continue;
    // The tuning value is the full width of the box, so half of it applies to each side: a width
    // of 4 admits offsets up to 2 left or right. The next test treats the height the same way.
    if (std::fabs(RQ::Dot(d, view.Row(0))) > tuning.weaponValueB * 0.5f) continue;
    if (std::fabs(RQ::Dot(d, view.Row(2))) > tuning.weaponValueC * 0.5f) continue;
    if (CEventReceiver* receiver = object->GetEventReceiver()) {
      // The soldier gets the raw amount, with no look at its health here, so one soldier with a
      // receiver in the box is enough to count as a successful use.
      receiver->HandleEvent(CFloatMessage(amount));
      healed = true;
    }
  }
  return healed;
}

bool InventoryScript_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                             uintptr_t reserved) {
  return StateMachineEntity_Factory<InventoryScript>(object, classHash, operation, reserved);
}

// A call from elsewhere also makes the linker keep this object file, and with it the static
// registration, when it sits in a library.
bool InventoryScript_FactoryRegistered() {
  return gInventoryScriptRegistered && gInventoryScriptFactory.create == InventoryScript_Factory;
}
