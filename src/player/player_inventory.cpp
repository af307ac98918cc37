// The player's carried weapons: the inventory list, the named slots, the loadout at spawn, the
// replacement of a slot's weapon by another type and the exchange for a weapon lying in the
// world. Every weapon that goes is first forgotten by every reference the player keeps, so
// that nothing names a destroyed weapon.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/csa_list.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/spawning/spawned_objects.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "player/player_tuning.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon.h"

namespace {

// Past this size AddWeapon still returns the weapon but does not list it, so callers that need it
// listed check IndexOfWeapon afterwards.
constexpr size_t kInventoryCapacity = 4;
// For weapons that the player has held; one that is turned down straight after it was made is
// destroyed with 0 instead.
constexpr int32_t kDestroyDelay = 1;
constexpr uint32_t kLoadoutPrimaryId = 0x2eac092au;
constexpr uint32_t kLoadoutPrimaryAmmo = 0x620975a3u;
constexpr uint32_t kLoadoutSecondaryId = 0xb7a55890u;
constexpr uint32_t kLoadoutSecondaryAmmo = 0xfb002419u;
constexpr uint32_t kLoadoutGrenadeId = 0x8e9071c6u;
constexpr uint32_t kLoadoutGrenadeCount = 0xa9ddbcd1u;
constexpr int32_t kMultiplayerGrenadeTotal = 4;

// Takes 64 bits so that the limits apply before the narrowing: 40000 becomes 32767 and -5 becomes
// 0.
int16_t InventoryAmmo(int64_t ammo) {
  return static_cast<int16_t>(std::clamp<int64_t>(ammo, 0, std::numeric_limits<int16_t>::max()));
}

// The start ammunition of a weapon id: its record's ammunition count.
int32_t InventoryStartAmmo(uint32_t weaponId) {
  // The minimum is taken on the unsigned count, so a huge value cannot turn negative in the cast.
  // An unknown id starts with 0 rounds.
  const PlayerWeaponRecord* record = PlayerWeaponType::FindRecord(weaponId);
  return record != nullptr ? static_cast<int32_t>(std::min<uint32_t>(record->valueD, 32767u)) : 0;
}

}  // namespace

// Null when there is no script holder, no component holder, or when component 0 is not a
// PlayerState, so each caller has to test the result.
SwitchWeaponState* PlayerSwitchState(const CPlayer& player) {
  ScriptObject* holder = player.m_scriptHolder;
  CComponentHolder* components = holder != nullptr ? holder->m_pHolder : nullptr;
  auto* root = components != nullptr ? dynamic_cast<PlayerState*>(components->Get(0)) : nullptr;
  return root != nullptr ? &root->m_switchWeapon : nullptr;
}

// ---- look-ups ----

int32_t CPlayer::FindWeaponIndex(uint32_t typeId) const {
  // Gives the first entry of the type. Entries are dereferenced without a test, so the list must
  // never hold null: AddWeapon and ForgetWeapon both check before they write to it.
  for (size_t i = 0; i < m_inventory.size(); ++i) {
    if (m_inventory[i]->TypeId() == typeId) return static_cast<int32_t>(i);
  }
  return -1;
}

// Compares addresses and does not read the weapon, unlike the search by type.
int32_t CPlayer::IndexOfWeapon(const CPlayerWeapon* weapon) const {
  for (size_t i = 0; i < m_inventory.size(); ++i) {
    if (m_inventory[i] == weapon) return static_cast<int32_t>(i);
  }
  return -1;
}

CPlayerWeapon* CPlayer::FindWeapon(uint32_t typeId) const {
  const int32_t index = FindWeaponIndex(typeId);
  return index >= 0 ? m_inventory[static_cast<size_t>(index)] : nullptr;
}

// The slots are asked as well as the list, because a weapon made when the list was full is known
// only to its slot. m_currentWeapon and m_previousWeapon do not count by themselves.
bool CPlayer::IsHeldWeapon(const CPlayerWeapon* weapon) const {
  if (weapon == nullptr) return false;
  return IndexOfWeapon(weapon) >= 0 || weapon == m_weaponSlot1 || weapon == m_weaponSlot2 ||
         weapon == m_weaponSlot3 || weapon == m_weaponSlot4 || weapon == m_itemWeapon ||
         weapon == m_mountedGunWeapon;
}

// ---- making and ending weapons ----

CPlayerWeapon* CPlayer::MakeWeapon(uint32_t typeId, int32_t ammo) {
  CCharacterFactory* factory = CCharacterFactory::Instance();
  if (factory == nullptr) return nullptr;
  // From here on the made object belongs to this function until it is returned, so each failure
  // below destroys it. A weapon that does come back has a non-null Weapon(), which
  // SetGrenadeWeapon and ReplaceGrenade use without a test.
  CCharacter* made = factory->Create(typeId, kCharacterKindPlayerWeapon, nullptr);
  if (made == nullptr) return nullptr;
  CPlayerWeapon* weapon = made->AsPlayerWeapon();
  if (weapon == nullptr) {
    made->Destroy(0);
    return nullptr;
  }
  // A weapon that cannot shoot is of no use to anyone: it goes back at once.
  if (!weapon->Init(typeId, InventoryAmmo(ammo), this) || weapon->Weapon() == nullptr) {
    weapon->Destroy(0);
    return nullptr;
  }
  return weapon;
}

// Null means that nothing was made. A non-null result may still be missing from the list, and then
// the caller must keep it in a slot or destroy it.
CPlayerWeapon* CPlayer::AddWeapon(uint32_t typeId, int32_t ammo) {
  CPlayerWeapon* weapon = MakeWeapon(typeId, ammo);
  if (weapon != nullptr && m_inventory.size() < kInventoryCapacity) m_inventory.push_back(weapon);
  return weapon;
}

// Changes references only and destroys nothing; DiscardWeapon adds that step. With a null
// replacement the slots that named the weapon become empty.
void CPlayer::ForgetWeapon(CPlayerWeapon* gone, CPlayerWeapon* replacement) {
  if (gone == nullptr) return;
  // The arms' animation notices must not reach a script that goes with its weapon.
  if (m_arms != nullptr && gone->Script() != nullptr && m_arms->ScriptHolder() == gone->Script()) {
    m_arms->SetScriptHolder(replacement != nullptr ? replacement->Script() : nullptr);
  }
  const int32_t index = IndexOfWeapon(gone);
  if (index >= 0) {
    // The replacement takes over the list place, unless it is already listed and would then stand
    // there twice.
    if (replacement != nullptr && IndexOfWeapon(replacement) < 0) {
      m_inventory[static_cast<size_t>(index)] = replacement;
    } else {
      // The last entry fills the gap, so the order of the list is not kept: removing A from A, B,
      // C leaves C, B.
      m_inventory[static_cast<size_t>(index)] = m_inventory.back();
      m_inventory.pop_back();
    }
  }
  for (CPlayerWeapon** slot :
       {&m_weaponSlot1, &m_weaponSlot2, &m_weaponSlot3, &m_weaponSlot4, &m_itemWeapon}) {
    if (*slot == gone) *slot = replacement;
  }
  if (m_currentWeapon == gone) m_currentWeapon = replacement;
  // No replacement here: a weapon that takes over a slot is not the mounted gun's weapon.
  if (m_mountedGunWeapon == gone) m_mountedGunWeapon = nullptr;
  // The previous weapon and a dismount's hand-back take the replacement, else slot 1.
  if (m_previousWeapon == gone) {
    // The loop above has already taken the old weapon out of slot 1, so this fallback cannot bring
    // it back; it can be null.
    m_previousWeapon = replacement != nullptr ? replacement : m_weaponSlot1;
  }
  if (m_weaponBeforeGun.get() == gone) {
    m_weaponBeforeGun = replacement != nullptr ? replacement : m_weaponSlot1;
  }
  if (DemoChargeState* charge = PlayerChargeState(*this)) charge->WeaponGone(gone);
  // A weapon switch may be under way and holds its own two pointers, which have to follow the
  // change as well.
  if (SwitchWeaponState* state = PlayerSwitchState(*this)) {
    if (state->m_fromWeapon == gone) state->m_fromWeapon = replacement;
    if (state->m_toWeapon == gone) state->m_toWeapon = replacement;
  }
}

void CPlayer::DiscardWeapon(CPlayerWeapon* weapon, CPlayerWeapon* replacement) {
  if (weapon == nullptr) return;
  // References go first and the weapon after them; the other way round they would name a weapon
  // already told to go.
  ForgetWeapon(weapon, replacement);
  weapon->Destroy(kDestroyDelay);
}

void CPlayer::ClearInventory() {
  // Each held weapon once, listed or not (a weapon past the capacity lives in a slot only).
  std::vector<CPlayerWeapon*> held(m_inventory.begin(), m_inventory.end());
  // The same weapon is often in the list, in a slot and in hand at once; the search keeps it from
  // being destroyed twice. The mounted gun's weapon is not collected from its own member.
  for (CPlayerWeapon* weapon : {m_currentWeapon, m_weaponSlot1, m_weaponSlot2, m_weaponSlot3,
                                m_weaponSlot4, m_itemWeapon}) {
    if (weapon != nullptr && std::find(held.begin(), held.end(), weapon) == held.end()) {
      held.push_back(weapon);
    }
  }
  // The local copy holds the pointers from here, so the list can be emptied before the first
  // weapon is destroyed.
  m_inventory.clear();
  if (m_arms != nullptr) m_arms->SetScriptHolder(nullptr);
  for (CPlayerWeapon* weapon : held) weapon->Destroy(kDestroyDelay);
  m_currentWeapon = nullptr;
  m_weaponSlot1 = nullptr;
  m_weaponSlot2 = nullptr;
  m_weaponSlot3 = nullptr;
  m_weaponSlot4 = nullptr;
  m_itemWeapon = nullptr;
  m_itemHolder = nullptr;
  m_previousWeapon = nullptr;
  m_weaponBeforeGun = nullptr;
  m_dropOnSwitch = 0;
  // The switch state lives in the player's script and not in the player, so it needs its own
  // clearing.
  if (SwitchWeaponState* state = PlayerSwitchState(*this)) {
    state->m_fromWeapon = nullptr;
    state->m_toWeapon = nullptr;
  }
}

void CPlayer::ResetInventory() {
  ClearInventory();
  // The arms must exist before the loadout is given: SetPrimaryWeapon attaches the first weapon to
  // them, and without arms that step does nothing.
  if (m_arms == nullptr) CreateArms(kDefaultArmsType, true);
  GiveLoadout();
  SendScriptMessage(1, reinterpret_cast<uintptr_t>(this));
}

// ---- the slots ----

void CPlayer::AttachToArms(CPlayerWeapon* weapon) {
  if (weapon == nullptr || m_arms == nullptr) return;
  weapon->QueueAttachToPoint(m_arms, 0, kWeaponAttachJoint);
}

// With equip the weapon goes to slot 1 and into the hand, otherwise it only fills slot 2. What the
// slot held before is overwritten and not destroyed, so ResetInventory clears the inventory first.
// An unknown id changes nothing.
void CPlayer::SetPrimaryWeapon(uint32_t weaponId, int32_t ammo, bool equip) {
  const PlayerWeaponRecord* record = PlayerWeaponType::FindRecord(weaponId);
  if (record == nullptr) return;
  CPlayerWeapon* weapon = AddWeapon(record->id, ammo);
  if (weapon == nullptr) return;
  if (!equip) {
    m_weaponSlot2 = weapon;
    return;
  }
  m_weaponSlot1 = weapon;
  m_currentWeapon = weapon;
  // The previous weapon starts out as the weapon itself, so that it names a held weapon before the
  // first switch.
  m_previousWeapon = weapon;
  weapon->SetShown(true);
  AttachToArms(weapon);
  SetBodyWeapon(weapon->Weapon());
  if (m_arms != nullptr) m_arms->SetScriptHolder(weapon->Script());
}

void CPlayer::SetGrenadeWeapon(uint32_t weaponId, int32_t ammo) {
  if (weaponId == 0) return;
  const PlayerWeaponRecord* record = PlayerWeaponType::FindRecord(weaponId);
  if (record == nullptr) return;
  CPlayerWeapon* weapon = AddWeapon(record->id, ammo);
  if (weapon == nullptr) return;
  m_weaponSlot3 = weapon;
  if (GetPlayerServices().IsMultiplayer()) {
    // A clip of 1 leaves a reserve cap of 3, and a clip of 6 leaves 0.
    CWeapon* gun = weapon->Weapon();
    // Four in all; a clip of more than four leaves no reserve rather than a negative one.
    gun->SetReserveCap(static_cast<int16_t>(std::max(0, kMultiplayerGrenadeTotal - gun->Working().clipSize)));
  }
}

void CPlayer::SetItemWeapon(uint32_t typeId) {
  if (typeId == 0) return;
  // If no weapon can be made, the slot becomes null.
  m_itemWeapon = AddWeapon(typeId, 1);
}

// Multiplayer takes the ids from the services and the start ammunition from the weapon records.
// Otherwise both come from the player's placement, and grenades are adjusted by difficulty. Each
// setter skips an id without a record, so a partial loadout is fine.
void CPlayer::GiveLoadout() {
  PlayerServices& services = GetPlayerServices();
  if (services.IsMultiplayer()) {
    const uint32_t primary = services.GetLoadoutWeaponId(0);
    const uint32_t secondary = services.GetLoadoutWeaponId(1);
    const uint32_t grenade = services.GetLoadoutWeaponId(2);
    SetPrimaryWeapon(primary, InventoryStartAmmo(primary), true);
    SetPrimaryWeapon(secondary, InventoryStartAmmo(secondary), false);
    SetGrenadeWeapon(grenade, InventoryStartAmmo(grenade));
    // As the fourth weapon this can fill the list to its capacity, after which AddWeapon lists no
    // more until one goes.
    SetItemWeapon(services.GetSpecialItemType());
    return;
  }
  // The player's placement properties name the weapons.
  WorldEntry* entry = m_scriptHolder != nullptr ? m_scriptHolder->m_pInstance : nullptr;
  FlexPropHandle properties = entry != nullptr ? entry->instance : nullptr;
  if (properties == nullptr) return;
  const uint32_t primary = FlexProp_GetUInt(properties, kLoadoutPrimaryId);
  const uint32_t secondary = FlexProp_GetUInt(properties, kLoadoutSecondaryId);
  const uint32_t grenade = FlexProp_GetUInt(properties, kLoadoutGrenadeId);
  if (primary == 0 && secondary == 0 && grenade == 0) return;
  // Held in 64 bits so that the difficulty's share cannot overflow; the clamp at the end brings it
  // back into range. A count of 3 with a share of 2 gives 5, and 1 with -3 gives 0.
  int64_t grenades = FlexProp_GetInt(properties, kLoadoutGrenadeCount);
  const PlayerTuning& tuning = GetPlayerTuning();
  switch (services.GetDifficulty()) {
    case 0:
      grenades += tuning.loadoutByDifficulty[0];
      break;
    case 1:
      grenades += tuning.loadoutByDifficulty[1];
      break;
    case 2:
      grenades += tuning.loadoutByDifficulty[3];
      break;
    default:
      break;
  }
  SetPrimaryWeapon(primary, FlexProp_GetInt(properties, kLoadoutPrimaryAmmo), true);
  SetPrimaryWeapon(secondary, FlexProp_GetInt(properties, kLoadoutSecondaryAmmo), false);
  SetGrenadeWeapon(grenade, static_cast<int32_t>(std::clamp<int64_t>(grenades, 0, INT32_MAX)));
}

// ---- replacements ----

void CPlayer::ReplaceSlotWeapon(uint32_t typeId, bool primarySlot, uint16_t ammo) {
  // An empty slot or one that already has the type is left alone. After that there are two ways: a
  // weapon in hand has to go through a switch, while one that is put away is exchanged on the
  // spot.
  CPlayerWeapon* old = primarySlot ? m_weaponSlot1 : m_weaponSlot2;
  if (old == nullptr || old->TypeId() == typeId) return;
  int32_t rounds = ammo;
  // kFullAmmo is a marker and not a count: it stands for the capacity of the old weapon, not of
  // the new one. Without a gun to ask, the marker's own value goes on as the rounds.
  if (ammo == kFullAmmo && old->Weapon() != nullptr) rounds = old->Weapon()->GetCapacity();
  if (old == m_currentWeapon) {
    // Old and new weapon are both listed until the switch is done, so this way needs a free place
    // in the list. The slot itself is not changed here.
    CPlayerWeapon* fresh = AddWeapon(typeId, rounds);
    if (fresh == nullptr) return;
    if (IndexOfWeapon(fresh) < 0) {
      // The switch finds its weapon by type in the list: one it could not find goes back.
      fresh->Destroy(0);
      return;
    }
    if (CWeapon* gun = old->Weapon()) {
      gun->SetFireState(1, gun->ThrowStrength(), -1.0f);
      gun->SetBurstCount(0);
    }
    // The type has to be in place before NextWeapon is called, as it names the weapon to switch
    // to.
    m_pendingWeaponType = typeId;
    NextWeapon();
    m_dropOnSwitch = 1;
    return;
  }
  // MakeWeapon leaves the new weapon unlisted, so ForgetWeapon can put it in the old one's place.
  // This way works with a full list too.
  CPlayerWeapon* fresh = MakeWeapon(typeId, rounds);
  if (fresh == nullptr) return;
  DiscardWeapon(old, fresh);
  if (primarySlot) {
    m_weaponSlot1 = fresh;
  } else {
    m_weaponSlot2 = fresh;
  }
}

void CPlayer::ReplaceGrenade(uint32_t typeId) {
  CPlayerWeapon* old = m_weaponSlot3;
  if (old == nullptr || old->TypeId() == typeId) return;
  const CWeapon* before = old->Weapon();
  // The counts are read before the old weapon goes. The new one is made with 0 rounds and then
  // given both, so a clip of 1 and a reserve of 3 carry over unchanged.
  const int16_t clip = before != nullptr ? before->Clip() : 0;
  const int16_t reserve = before != nullptr ? before->Reserve() : 0;
  if (old == m_currentWeapon) {
    CPlayerWeapon* fresh = AddWeapon(typeId, 0);
    if (fresh == nullptr) return;
    // As with the other slots, a grenade in hand can be replaced only if the list has room for
    // both.
    if (IndexOfWeapon(fresh) < 0) {
      fresh->Destroy(0);
      return;
    }
    fresh->Weapon()->SetClip(clip);
    fresh->Weapon()->SetReserve(reserve);
    m_pendingWeaponType = typeId;
    SelectThrownWeapon();
    m_dropOnSwitch = 1;
    return;
  }
  CPlayerWeapon* fresh = MakeWeapon(typeId, 0);
  if (fresh == nullptr) return;
  fresh->Weapon()->SetClip(clip);
  fresh->Weapon()->SetReserve(reserve);
  // The previous weapon is a weapon of slot 1 or 2; the grenade's replacement leaves it be.
  CPlayerWeapon* previous = m_previousWeapon;
  // This also redirects the list place, the slots and a switch in progress to the new weapon.
  DiscardWeapon(old, fresh);
  m_previousWeapon = previous == old ? fresh : previous;
  m_weaponSlot3 = fresh;
}

// ---- signals and hiding ----

void CPlayer::SignalA(int32_t value) {
  // Reaches listed weapons and the arms; a weapon that lives only in a slot gets no signal.
  // SignalB does the same.
  for (CPlayerWeapon* weapon : m_inventory) weapon->SignalA(value);
  if (m_arms != nullptr) m_arms->SignalA(value);
}

void CPlayer::SignalB(int32_t value) {
  for (CPlayerWeapon* weapon : m_inventory) weapon->SignalB(value);
  if (m_arms != nullptr) m_arms->SignalB(value);
}

// ---- the exchange for a weapon lying in the world ----

namespace {

constexpr uint8_t kExchangeableBit = PlayerWeaponFlag::kActionA;
constexpr uint32_t kPrimaryClassHash = 0x03eaa50au;
constexpr float kDropSpeed = 4.5f;
constexpr uint32_t kWeaponPickupKind = 4;

// A missing definition counts as not of the class, so the caller has to check separately whether
// the definitions were known.
bool InventoryHasPrimaryClass(const WeaponDefinition* definition) {
  return definition != nullptr && definition->weaponClassId == kPrimaryClassHash;
}

// Saturates instead of wrapping: 30000 and 5000 give 32767, and a negative sum gives 0.
int16_t InventorySaturatedSum(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int16_t>(std::clamp<int64_t>(sum, 0, std::numeric_limits<int16_t>::max()));
}

}  // namespace

// Everything that can fail is tested before the action is removed, so false leaves the pickup in
// the world. True means that the switch has been asked for, not that the new weapon is already in
// hand.
bool CPlayer::SwapForPickup(CSAEntry* entry) {
  CPlayerWeapon* inHand = m_currentWeapon;
  if (entry == nullptr || inHand == nullptr || (inHand->Flags() & kExchangeableBit) == 0) {
    return false;
  }
  CGameObject* target = entry->target.get();
  CStaticObject* pickup = target != nullptr ? target->AsStaticObject() : nullptr;
  if (pickup == nullptr) return false;
  // The pool fills this in for the pickup: word 0 is read as its rounds and word 1 as its weapon
  // type.
  StaticCollisionDescription info;
  SpawnedSlot* slot = SpawnedObjectPool::FindByObject(pickup, &info);
  if (slot == nullptr) return false;
  const uint32_t pickupType = info.words[1];
  const int32_t pickupAmmo = static_cast<int32_t>(info.words[0]);
  // The incoming weapon first: without one nothing changes, the action stays offered.
  CPlayerWeapon* incoming = FindWeapon(pickupType);
  if (incoming == nullptr) {
    // Made with 0 rounds because the pickup's rounds are added at the end, in the same way as for
    // a weapon the player already holds.
    incoming = AddWeapon(pickupType, 0);
    if (incoming == nullptr) return false;
    if (IndexOfWeapon(incoming) < 0) {
      // The switch finds the weapon by type in the list: one it could not find goes back.
      incoming->Destroy(0);
      return false;
    }
  }
  if (incoming == inHand) return false;
  // The entry is not used after this; the type and the rounds have been copied, and the pool slot
  // is held separately.
  RemoveCSA(entry->id);

  const bool handPrimary = InventoryHasPrimaryClass(inHand->Weapon() != nullptr
                                                        ? &inHand->Weapon()->Working()
                                                        : nullptr);
  const bool pickupPrimary = InventoryHasPrimaryClass(PlayerWeaponType::FindDefinition(pickupType));
  const bool definitionsKnown =
      inHand->Weapon() != nullptr && PlayerWeaponType::FindDefinition(pickupType) != nullptr;
  // The weapon in hand goes unless exactly one of the two weapons is of the class. Then a slot's
  // weapon goes: slot 1 if the one in hand is of the class, slot 2 if the pickup is.
  CPlayerWeapon* outgoing = inHand;
  if (definitionsKnown && handPrimary && !pickupPrimary) {
    outgoing = m_weaponSlot1;
  } else if (definitionsKnown && pickupPrimary && !handPrimary) {
    outgoing = m_weaponSlot2;
  }
  // An empty slot, or one that already has the incoming weapon, falls back to the weapon in hand.
  // So the outgoing weapon is never null and never the incoming one.
  if (outgoing == nullptr || outgoing == incoming) outgoing = inHand;

  if (CWeapon* gun = outgoing->Weapon()) {
    // All rounds move into the dropped pickup and the gun is emptied, so they do not exist twice:
    // a clip of 8 and a reserve of 40 drop as 48. With nothing left no pickup is spawned.
    const int16_t left = InventorySaturatedSum(gun->Clip(), gun->Reserve());
    gun->SetClip(0);
    gun->SetReserve(0);
    if (left > 0) {
      RQ::Vector3 velocity;
      // The drop starts at the weapon in hand even when a slot's weapon goes, and flies off along
      // the player's facing at kDropSpeed.
      const RQ::Matrix4& hand = inHand->WorldMatrix();
      const RQ::Matrix4& body = WorldMatrix();
      velocity.x = body.m[4] * kDropSpeed;
      velocity.y = body.m[5] * kDropSpeed;
      velocity.z = body.m[6] * kDropSpeed;
      SpawnedSlot* dropped =
          SpawnedObjectPool::Spawn(hand, static_cast<int32_t>(outgoing->TypeId()), false, true, 0,
                                   static_cast<uint32_t>(left), kWeaponPickupKind, false,
                                   &velocity, true);
      if (dropped != nullptr) dropped->description.words[1] = outgoing->TypeId();
    }
  }

  if (outgoing != inHand) {
    outgoing->SetShown(false);
    // The slot is noted before DiscardWeapon, which sets it to null; afterwards nothing would tell
    // which of the two it was. As the outgoing weapon is not the one in hand here, it came from
    // slot 1 or slot 2.
    CPlayerWeapon** held = outgoing == m_weaponSlot1 ? &m_weaponSlot1 : &m_weaponSlot2;
    DiscardWeapon(outgoing, nullptr);
    *held = incoming;
    AttachToArms(incoming);
    m_pendingWeaponType = incoming->TypeId();
    m_equipRequested = 1;
    // The outgoing weapon is already gone and the one in hand is to be kept, so the coming switch
    // must not drop it.
    m_dropOnSwitch = 0;
    NextWeapon();
  } else {
    // The weapon in hand is not destroyed here; it stays until the switch, which m_dropOnSwitch
    // marks to drop it.
    m_pendingWeaponType = incoming->TypeId();
    m_equipRequested = 1;
    m_dropOnSwitch = 1;
    NextWeapon();
  }

  if (CWeapon* gun = incoming->Weapon()) {
    // At least one full clip is given: a pickup of 3 rounds for a clip of 8 counts as 8, one of 48
    // stays 48.
    const int32_t rounds = std::max<int32_t>(pickupAmmo, gun->Working().clipSize);
    gun->AddAmmo(static_cast<int16_t>(std::clamp<int32_t>(rounds, 0, 32767)), true);
    incoming->Reload();
  }
  // Only a finished exchange gets here; each early return leaves the pickup in its pool slot.
  SpawnedObjectPool::Release(slot);
  return true;
}
