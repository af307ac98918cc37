// What a touched pickup gives the player (health, kits, ammunition, weapons, collectibles,
// revives and game-mode items), the swap offered for a weapon the player does not carry, and
// the per-frame health update: the death latch, the low-health heartbeat and regeneration.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/localized_text.h"
#include "object/entity/csa_list.h"
#include "object/entity/script_object.h"
#include "object/entity/state_machine_entity.h"
#include "object/props/static_object_types.h"
#include "object/spawning/spawned_objects.h"
#include "player/character/player_weapon.h"
#include "player/context_actions.h"
#include "player/gun_script.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon.h"

namespace {

// Kinds of pickup.
constexpr uint32_t kPickupHealth = 1;
constexpr uint32_t kPickupMedkit = 2;
constexpr uint32_t kPickupGunAmmo = 3;
constexpr uint32_t kPickupWeapon = 4;
constexpr uint32_t kPickupCollectible = 5;
constexpr uint32_t kPickupModeItemA = 6;
constexpr uint32_t kPickupPlayerItem = 7;
constexpr uint32_t kPickupModeItemB = 8;
constexpr uint32_t kPickupModeItemC = 9;
constexpr uint32_t kPickupThrownAmmo = 10;
constexpr uint32_t kPickupRevive = 11;

constexpr uint32_t kSoundHealth = 0x66D59CE7u;
constexpr uint32_t kSoundSupplies = 0x1B22BB19u;
constexpr uint32_t kSoundCollectible = 0xC010D445u;
constexpr uint32_t kSoundRevive = 0x017B24ADu;
constexpr int32_t kCollectibleStat = 11;
// Weapon types that count as the thrown weapon of slot 3.
constexpr uint32_t kThrownTypeA = 0x55F0F69Eu;
constexpr uint32_t kThrownTypeB = 0x564454F4u;
constexpr int32_t kSwapPriority = 8;
constexpr const char16_t* kSwapFallbackText = u"zzzPress Action to Swap Weapon";

constexpr uint32_t kCueHeartbeat = 25;
constexpr float kHeartbeatSeconds = 0.66f;
constexpr float kTicksPerSecond = 59.94f;
// Units per second, so the per-tick velocity is converted before it is compared with this.
constexpr float kRegenStillSpeed = 0.05f;

// The clip size times the amount, never past what the weapon can hold.
int32_t PickupRounds(const CWeapon* weapon, int32_t amount) {
  if (weapon == nullptr || amount <= 0) return 0;
  // Multiplied in 64 bits so that a large amount cannot overflow before the clamp. A clip of 30
  // and an amount of 2 give 60 rounds, or 50 if the weapon holds only 50.
  const int64_t rounds = static_cast<int64_t>(weapon->Working().clipSize) * amount;
  // The inner max keeps the upper bound from falling below 0, since std::clamp needs ordered
  // bounds.
  return static_cast<int32_t>(std::clamp<int64_t>(rounds, 0, std::max(0, weapon->GetCapacity())));
}

// The name of the state the weapon's script is in, or null without one.
const char* WeaponStateName(const CPlayerWeapon* weapon) {
  // Each link of the chain from weapon to state machine may be missing, and a gap at any point
  // ends in null.
  ScriptObject* script = weapon != nullptr ? weapon->Script() : nullptr;
  CComponentHolder* holder = script != nullptr ? script->m_pHolder : nullptr;
  CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
  CStateMachineOwner* owner =
      component != nullptr ? CStateMachineEntity::FromComponent(component) : nullptr;
  if (owner == nullptr) return nullptr;
  return CStateMachineEntity::FromOwner(owner)->GetMachine().GetName();
}

bool NameIs(const char* name, const char* wanted) {
  return name != nullptr && std::strcmp(name, wanted) == 0;
}

}  // namespace

// Returns true when the pickup is to be used up. The second weapon is tried only if the first took
// nothing, so one pickup is not split between them.
bool CPlayer::TakeAmmunition(CPlayerWeapon* first, CPlayerWeapon* second, int32_t amount) {
  CWeapon* a = first != nullptr ? first->Weapon() : nullptr;
  CWeapon* b = second != nullptr ? second->Weapon() : nullptr;
  if (a == nullptr || amount <= 0) return false;
  // In a networked game no rounds are given here. The result only says whether either weapon has
  // room.
  if (GetPlayerServices().IsNetworked()) return CanTakeAmmo(a) || (b != nullptr && CanTakeAmmo(b));
  // The count comes from the first weapon's clip and is offered unchanged to the second.
  const int32_t rounds = PickupRounds(a, amount);
  int32_t given = GiveAmmo(a, rounds);
  if (given == 0 && b != nullptr) given = GiveAmmo(b, rounds);
  if (given <= 0) return false;
  GetPlayerServices().PlaySoundEvent(this, kSoundSupplies);
  return true;
}

// A weapon already carried takes rounds from the pickup, and any other leads to a swap offer. True
// is returned only when the pickup is to be used up, so neither a partial refill nor an offer
// removes it.
bool CPlayer::TakeWeaponPickup(CGameObject* object, StaticCollisionDescription& info,
                               SpawnedSlot* slot) {
  PlayerServices& services = GetPlayerServices();
  const uint32_t type = info.words[1];
  CPlayerWeapon* found = FindWeapon(type);
  if (type == kThrownTypeA || type == kThrownTypeB) found = m_weaponSlot3;
  // Both gun slots must be filled before a weapon pickup does anything here, even one for the
  // thrown weapon.
  if (m_weaponSlot1 == nullptr || m_weaponSlot2 == nullptr) return false;
  // Only a weapon found counts as carried: an empty slot 3 is no match for a type not held.
  const bool carried = found != nullptr && (found == m_weaponSlot1 || found == m_weaponSlot2 ||
                                            found == m_weaponSlot3);
  if (carried) {
    // A weapon on its way out takes no rounds, and the pickup stays for a later check.
    if (NameIs(WeaponStateName(found), GunScriptState::kSwappingOut)) return false;
    if (services.IsNetworked() && CanTakeAmmo(found->Weapon())) return true;
    // This amount is in rounds and goes to GiveAmmo as it is, while TakeAmmunition counts in
    // clips.
    const int32_t amount = static_cast<int32_t>(info.words[0]);
    // An emptied pickup is used up at the next touch; a negative amount gives nothing.
    if (amount == 0) return true;
    const int32_t given = GiveAmmo(found->Weapon(), amount);
    if (given > 0) {
      if (slot != nullptr) {
        // What was not taken is written back to the slot, so the pickup keeps it: 90 rounds with
        // 40 given leave 50 for the next touch.
        const int32_t left = static_cast<int32_t>(slot->description.words[0]) - given;
        slot->description.words[0] = static_cast<uint32_t>(left);
      }
      services.PlaySoundEvent(this, kSoundSupplies);
    }
    return false;
  }
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0 || m_currentWeapon == nullptr ||
      (m_currentWeapon->Flags() & PlayerWeaponFlag::kActionA) == 0) {
    return false;
  }
  const char16_t* name = found != nullptr ? found->GetDisplayNameText()
                                          : PlayerWeaponType::GetDisplayName(type);
  // The string table's text is a format of markers only, never a printf format.
  const char16_t* text = FormatLocalizedString(ContextAction::kSwapText, name);
  // A missing or empty translation would leave the offer without words.
  if (text == nullptr || text[0] == u'\0') text = kSwapFallbackText;
  RQ::Vector3 at;
  object->GetPosition(at);
  // The offer has one of the kinds that CheckPickups marks at its start and removes at its end, so
  // it lasts only while the checks go on renewing it.
  CSAEntry entry(type, kSwapPriority, text, ContextAction::kSwapAction, 1, 0,
                 ContextAction::kSwapWeapon, at, RQ::Vector3(0.0f, 1.0f, 0.0f), 0.0f,
                 reinterpret_cast<ScriptObject*>(info.owner));
  entry.target = object;
  AddCSA(entry);
  return false;
}

// True tells TryPickUp to use the pickup up. Each refusal returns false and leaves it in place for
// another try.
bool CPlayer::HandleWeaponPickup(CGameObject* object, StaticCollisionDescription& info,
                                 SpawnedSlot* slot) {
  if (object == nullptr) return false;
  PlayerServices& services = GetPlayerServices();
  // The word is stored unsigned. Read as signed, a value with the top bit set turns negative and
  // is refused as an amount.
  const int32_t amount = static_cast<int32_t>(info.words[0]);
  switch (info.category) {
    case kPickupHealth: {
      // Kept as it is: a networked health pack heals nothing here, the network does.
      if (services.IsNetworked() && GetHealth() < GetMaxHealth()) return true;
      if (amount <= 0) return false;
      // The amount is a percentage of full health: 25 with a maximum of 200 adds 50. If AddHealth
      // refuses, the pack is kept and no sound plays.
      if (!AddHealth(GetMaxHealth() * static_cast<float>(amount) * 0.01f)) return false;
      services.PlaySoundEvent(this, kSoundHealth);
      return true;
    }
    case kPickupMedkit:
      if (m_medkitCount >= GetPlayerTuning().medkitMax) return false;
      AddMedkits(1);
      services.PlaySoundEvent(this, kSoundSupplies);
      return true;
    case kPickupGunAmmo: {
      // With only one gun slot filled, that gun is the sole candidate. With both empty, first is
      // null and TakeAmmunition returns false.
      CPlayerWeapon* first = m_weaponSlot1 != nullptr ? m_weaponSlot1 : m_weaponSlot2;
      CPlayerWeapon* second = nullptr;
      if (m_weaponSlot1 != nullptr && m_weaponSlot2 != nullptr) {
        const bool axis = slot != nullptr && (slot->flags & SpawnedSlot::kAxisBit) != 0;
        const uint32_t chosen =
            services.ChooseDropItem(axis, m_weaponSlot2->TypeId(), m_weaponSlot1->TypeId());
        // Any answer other than the type in slot 1 puts slot 2 first. The other gun remains as the
        // fallback.
        const bool slot1First = chosen == m_weaponSlot1->TypeId();
        first = slot1First ? m_weaponSlot1 : m_weaponSlot2;
        second = slot1First ? m_weaponSlot2 : m_weaponSlot1;
      }
      return TakeAmmunition(first, second, amount);
    }
    case kPickupThrownAmmo:
      return TakeAmmunition(m_weaponSlot3, nullptr, amount);
    case kPickupWeapon:
      return TakeWeaponPickup(object, info, slot);
    case kPickupCollectible:
      services.PlaySoundEvent(this, kSoundCollectible);
      services.AddLocalPlayerStat(kCollectibleStat, 0, 1);
      return true;
    case kPickupModeItemA:
    case kPickupModeItemB:
    case kPickupModeItemC: {
      const int32_t kind = static_cast<int32_t>(info.category);
      // The mode is asked first, so an item it refuses is neither handed over nor used up.
      if (!services.ModeMayTakeItem(kind, this)) return false;
      services.ModeHandOverItem(kind, this, object);
      return true;
    }
    case kPickupPlayerItem:
      if (m_itemBlocked != 0 || GetTeam() != static_cast<int32_t>(m_itemTeam)) return false;
      return services.ModeTakePlayerItem(this);
    case kPickupRevive:
      if (!m_markers.AddRevives(1)) return false;
      services.PlaySoundEvent(this, kSoundRevive);
      return true;
    default:
      return false;
  }
}

// Death is handled first, then the heartbeat and regeneration, which both run only at a third of
// full health or less.
void CPlayer::UpdateHealth(float ticks) {
  if (m_deathLatched != 0) return;
  if (GetHealth() <= 0.0f) {
    // Latched before Die, so a call that comes back here from inside Die returns at once and the
    // player dies only once.
    m_deathLatched = 1;
    Die();
    return;
  }
  // Regeneration therefore stops just above a third: with a maximum of 300 it runs at 100 and ends
  // once health is higher.
  if (GetHealth() > GetMaxHealth() / 3.0f) return;
  // During shell shock the timer stands still and keeps its value, so the beat resumes where it
  // left off.
  if (m_shellShock.phase == 0) {
    m_heartbeatTime += ticks;
    if (m_heartbeatTime * kSecondsPerTick >= kHeartbeatSeconds) {
      PlaySoundCue(kCueHeartbeat);
      m_heartbeatTime = 0.0f;
    }
  }
  // The velocity is per tick, so it is multiplied by the ticks in a second. A movement of 0.001
  // per tick is about 0.06 per second and already counts as moving.
  const bool still = std::sqrt(m_velocity.x * m_velocity.x + m_velocity.y * m_velocity.y +
                               m_velocity.z * m_velocity.z) * kTicksPerSecond < kRegenStillSpeed;
  if (m_isMultiplayer != 0 || !still) return;
  // The delay runs down only while the player stands still with low health; moving pauses it here
  // without restarting it. The update that brings it to zero still returns, so healing starts with
  // the next one.
  if (m_regenDelay > 0.0f) {
    m_regenDelay -= ticks * kSecondsPerTick;
    if (m_regenDelay <= 0.0f) m_regenDelay = 0.0f;
    return;
  }
  // The rate is per second, so the gain depends on elapsed time and not on how often this is
  // called.
  const float gain = m_regenRate * ticks * kSecondsPerTick;
  // A rate from bad data adds nothing (and never takes health away).
  if (std::isfinite(gain) && gain > 0.0f) AddHealth(gain);
}
