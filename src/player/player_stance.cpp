// How steady the player's view is and how the weapon in hand slows it: the weapon class's
// speed factor, the field of view easing toward its target, and the figure-of-eight sway
// while looking through a scope.

#include <cmath>

#include "player/player.h"
#include "weapons/weapon.h"

namespace {

constexpr float kPlayerStanceSwayRest = 1.5707964f;  // pi / 2
constexpr float kPlayerStanceTwoPi = 6.2831855f;

// One angle for every player: sways of several scopes stay in step.
float gPlayerStanceSwayPhase = kPlayerStanceSwayRest;

}  // namespace

float CPlayer::GetScopeSwayPhase() { return gPlayerStanceSwayPhase; }
void CPlayer::SetScopeSwayPhase(float phase) { gPlayerStanceSwayPhase = phase; }

float CPlayer::WeaponSpeedFactorForClass(uint32_t classId) {
  switch (classId) {
    case kMountedGunClass:
    case 0x03eaa50au:
    case 0xed497beau:
      return 1.0f;
    case 0x51ce3554u:
      return 0.9f;
    case 0x985ed31cu:
      return 0.85f;
    case 0x8f243751u:
      return 0.8f;
    default:
      return 0.7f;
  }
}

float CPlayer::GetWeaponSpeedFactor() const {
  const CWeapon* weapon = GetCurrentWeapon();
  if (weapon == nullptr) return 1.0f;
  return WeaponSpeedFactorForClass(weapon->Working().weaponClassId);
}

void CPlayer::UpdateFieldOfView(float ticks) {
  if (m_fieldOfViewRate == 0.0f) return;
  m_fieldOfView += ticks * m_fieldOfViewRate * kSecondsPerTick;
  if ((m_fieldOfViewRate > 0.0f && m_fieldOfView >= m_fieldOfViewTarget) ||
      (m_fieldOfViewRate < 0.0f && m_fieldOfView <= m_fieldOfViewTarget)) {
    m_fieldOfView = m_fieldOfViewTarget;
    m_fieldOfViewRate = 0.0f;
  }
}

void CPlayer::ApplyWeaponSway(float ticks) {
  if (m_isMultiplayer != 0) return;
  float narrow = 0.0f, wide = 0.0f;
  if ((m_flags & PlayerFlag::kAimingDownSights) == 0 || !GetScopeAngles(&narrow, &wide)) {
    gPlayerStanceSwayPhase = kPlayerStanceSwayRest;
    return;
  }
  // A scope whose two angles agree has no range to ease over: it sways as at its narrowest.
  const float z = wide != narrow ? 1.0f - (m_fieldOfView - narrow) / (wide - narrow) : 1.0f;
  float amplitude = z * 0.08f + 0.6f;
  if (m_stance == 0) {
    amplitude *= 0.5f;
  } else if (m_stance == 1) {
    amplitude *= 0.75f;
  }
  if (gPlayerStanceSwayPhase > kPlayerStanceTwoPi) gPlayerStanceSwayPhase = 0.0f;
  gPlayerStanceSwayPhase += ticks * kSecondsPerTick * amplitude * 0.35f;
  const float a = amplitude * 0.01f;
  const float s = std::sin(gPlayerStanceSwayPhase);
  const float c = std::cos(gPlayerStanceSwayPhase);
  const float dx = s * c * a / (s * s + 1.0f);
  const float dy = c * a * 0.5f / (s * s + 1.0f);
  m_pitch = m_pitch + m_swayX - dx;
  m_swayX = dx;
  m_yaw = m_yaw + m_swayY - dy;
  m_swayY = dy;
}
