// How the weapon in the player's hands changes: the requests that pick the wanted weapon, the
// switch through the player's state machine (the old weapon put away, the exchange, the new
// one brought up) and the field-of-view change of the sights.

#include <cstdint>

#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "weapons/weapon.h"

namespace {

constexpr int32_t kMarkedPlayerGameMode = 11;
constexpr int32_t kSwitchRequestMessage = 0x6;
constexpr int32_t kPutAwayMessage = 0xD;
constexpr int32_t kBringUpMessage = 0xE;
constexpr int32_t kItemLetGoMessage = 2;
constexpr uint32_t kNoSightsWeaponType = 0x6D3C2D50u;
constexpr float kSwitchZoomTarget = 30.0f;
constexpr float kSwitchZoomSpeed = 45.0f;
constexpr uint32_t kScopeAimMode = 3;

bool WeaponReady(const CPlayerWeapon* weapon) {
  return weapon != nullptr && (weapon->Flags() & PlayerWeaponFlag::kActionB) != 0;
}

void WeaponUnlimitedOff(CPlayerWeapon* weapon) {
  CWeapon* gun = weapon != nullptr ? weapon->Weapon() : nullptr;
  if (gun == nullptr || gun->Working().weaponClassId == kWeaponClassMountedGun) return;
  gun->SetUnlimitedAmmo(false);
}

}  // namespace

// ---- the requests ----

void CPlayer::NextWeapon() {
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0 || m_currentWeapon == nullptr) return;
  PlayerServices& services = GetPlayerServices();
  if (m_currentWeapon == m_itemWeapon && services.GetGameMode() == kMarkedPlayerGameMode) return;
  if (GetHealth() <= 0.0f) return;
  CPlayerWeapon* wanted = nullptr;
  if (m_pendingWeaponType != 0) {
    wanted = FindWeapon(m_pendingWeaponType);
    if (wanted != nullptr) m_previousWeapon = wanted;
  } else {
    wanted = NextSlotWeapon(m_currentWeapon);
  }
  if (wanted != nullptr) SendScriptMessage(kSwitchRequestMessage, reinterpret_cast<uintptr_t>(wanted));
}

void CPlayer::SelectThrownWeapon() {
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0 || m_currentWeapon == nullptr) return;
  PlayerServices& services = GetPlayerServices();
  if (m_currentWeapon == m_itemWeapon && services.GetGameMode() == kMarkedPlayerGameMode) return;
  if (m_weaponSlot3 == nullptr) return;
  CPlayerWeapon* wanted = nullptr;
  if (m_pendingWeaponType != 0) {
    wanted = FindWeapon(m_pendingWeaponType);
    m_pendingWeaponType = 0;
  } else if (m_currentWeapon != m_weaponSlot3) {
    const CWeapon* thrown = m_weaponSlot3->Weapon();
    if (thrown == nullptr || thrown->Clip() < 1) return;
    wanted = m_weaponSlot3;
    if (m_currentWeapon != m_weaponSlot4 && m_currentWeapon != m_itemWeapon) {
      m_previousWeapon = m_currentWeapon;
    }
  } else {
    wanted = m_previousWeapon == m_weaponSlot3 ? m_weaponSlot1 : m_previousWeapon;
  }
  if (wanted != nullptr) SendScriptMessage(kSwitchRequestMessage, reinterpret_cast<uintptr_t>(wanted));
}

// ---- the switch, as the state machine runs it ----

bool CPlayer::AcceptWeaponSwitch(CPlayerWeapon* wanted) {
  // A weapon the player does not hold (gone since the request was sent) is never taken up.
  if (!IsHeldWeapon(wanted)) return false;
  // The gun's weapon is not listed: a player with one weapon must still take it up, and put
  // it down again when he leaves the gun.
  if (WeaponReady(m_currentWeapon)) {
    return m_inventory.size() > 1 ||
           (m_mountedGunWeapon != nullptr &&
            (wanted == m_mountedGunWeapon || m_currentWeapon == m_mountedGunWeapon));
  }
  if (wanted == m_itemWeapon) {
    ReleaseItem(wanted);
    return false;
  }
  if ((m_flags & PlayerFlag::kSwitchingWeapon) != 0 && m_pendingWeaponType == 0) {
    SwitchWeaponState* state = PlayerSwitchState(*this);
    CPlayerWeapon* next = NextSlotWeapon(wanted);
    // A step onto nothing keeps the target the switch already has.
    if (state != nullptr && next != nullptr) state->m_toWeapon = next;
  }
  return false;
}

void CPlayer::BeginWeaponSwitch(CPlayerWeapon* /*from*/, CPlayerWeapon* /*to*/) {
  SetFlags(PlayerFlag::kFireNotAllowed);
  m_flags |= PlayerFlag::kSwitchingWeapon;
  if ((m_flags & PlayerFlag::kAimingDownSights) != 0) {
    ZoomTo(kSwitchZoomTarget, kSwitchZoomSpeed);
    if (m_currentWeapon != nullptr) m_currentWeapon->SetAimed(false);
    m_flags &= ~PlayerFlag::kAimingDownSights;
  }
  if (m_currentWeapon != nullptr) m_currentWeapon->SendScriptMessage(kPutAwayMessage, 0);
}

void CPlayer::ExchangeWeapons(CPlayerWeapon* /*from*/, CPlayerWeapon* to) {
  if (m_currentWeapon == nullptr) return;
  m_flags &= ~PlayerFlag::kSwitchingWeapon;
  m_pendingWeaponType = 0;
  m_currentWeapon->SetShown(false);
  SetCurrentWeapon(to);
  // Without a target the weapon that went down comes back up.
  CPlayerWeapon* held = m_currentWeapon;
  if (held == nullptr) return;
  held->SetShown(true);
  if (m_arms != nullptr) m_arms->SetScriptHolder(held->Script());
  held->SendScriptMessage(kBringUpMessage, 0);
}

void CPlayer::FinishWeaponSwitch(CPlayerWeapon* /*to*/) {
  CPlayerWeapon* held = m_currentWeapon;
  if (held == nullptr || (m_flags & PlayerFlag::kAimingDownSights) == 0) return;
  if (held->TypeId() == kNoSightsWeaponType) {
    m_flags &= ~PlayerFlag::kAimingDownSights;
    return;
  }
  held->SetAimed(true);
  ZoomTo(held->ZoomedViewValue(), kSwitchZoomSpeed);
}

void CPlayer::RedrawPutAwayWeapon() {
  m_flags &= ~PlayerFlag::kSwitchingWeapon;
  if (m_currentWeapon != nullptr) m_currentWeapon->SendScriptMessage(kBringUpMessage, 0);
}

// ---- the exchange ----

void CPlayer::SetCurrentWeapon(CPlayerWeapon* weapon) {
  if (weapon == nullptr) return;
  CPlayerWeapon* old = m_currentWeapon;
  WeaponUnlimitedOff(old);
  if (m_mountedGunWeapon != nullptr && m_mountedGunWeapon != weapon) {
    CPlayerWeapon* gun = m_mountedGunWeapon;
    ForgetWeapon(gun, nullptr);
    if (old == gun) old = nullptr;
    gun->Destroy(0);
  }
  const bool inSlot = weapon == m_weaponSlot1 || weapon == m_weaponSlot2 ||
                      weapon == m_weaponSlot3 || weapon == m_weaponSlot4 || weapon == m_itemWeapon;
  if (weapon != old) {
    const bool oldWasItem = old != nullptr && old == m_itemWeapon;
    if (m_dropOnSwitch != 0 && old != nullptr) {
      m_dropOnSwitch = 0;
      // The new weapon takes the dropped one's slots, unless it has a slot of its own.
      ForgetWeapon(old, inSlot ? nullptr : weapon);
      old->Destroy(1);
      old = nullptr;
    }
    if (m_arms != nullptr) weapon->QueueAttachToPoint(m_arms, 0, kWeaponAttachJoint);
    SetBodyWeapon(weapon->Weapon());
    if (oldWasItem && GetPlayerServices().GetGameMode() != kMarkedPlayerGameMode &&
        m_itemHolder != nullptr) {
      m_itemHolder->SendScriptMessage(kItemLetGoMessage, 0);
      m_itemHolder = nullptr;
    }
  }
  if (!inSlot && old != nullptr) {
    if (m_weaponSlot1 == old) {
      m_weaponSlot1 = weapon;
    } else if (m_weaponSlot2 == old) {
      m_weaponSlot2 = weapon;
    } else if (m_weaponSlot3 == old) {
      m_weaponSlot3 = weapon;
    }
  }
  m_currentWeapon = weapon;
  if (weapon == m_weaponSlot1 || weapon == m_weaponSlot2) m_previousWeapon = weapon;
  m_equipRequested = 0;
  WeaponUnlimitedOff(weapon);
}

void CPlayer::ZoomTo(float target, float speed) {
  if (m_fieldOfView == target) return;
  m_fieldOfViewTarget = target;
  m_fieldOfViewRate = m_fieldOfView > target ? -speed : speed;
}

// ---- what the movement, the view and the level scripts read of the weapon in hand ----

float CPlayer::GetCurrentWeaponMoveFactor() const {
  return m_currentWeapon != nullptr ? m_currentWeapon->HandlingScaleA() : 1.0f;
}

bool CPlayer::GetScopeAngles(float* narrow, float* wide) const {
  if (m_currentWeapon == nullptr || m_currentWeapon->AimMode() != kScopeAimMode) return false;
  if (narrow != nullptr) *narrow = m_currentWeapon->AimValueA();
  if (wide != nullptr) *wide = m_currentWeapon->AimValueB();
  return true;
}
