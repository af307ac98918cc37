// How steady the player's view is and how the weapon in hand slows it: the weapon class's
// speed factor, the field of view easing toward its target, and the figure-of-eight sway
// while looking through a scope.

#include <cmath>

#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/clearance_query.h"
#include "physics_kit/physics_kit.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/weapon.h"

namespace {

constexpr float kPlayerStanceSwayRest = 1.5707964f;  // pi / 2
constexpr float kPlayerStanceTwoPi = 6.2831855f;

// One angle for every player: sways of several scopes stay in step.
float gPlayerStanceSwayPhase = kPlayerStanceSwayRest;

}  // namespace

float CPlayer::GetScopeSwayPhase() { return gPlayerStanceSwayPhase; }
void CPlayer::SetScopeSwayPhase(float phase) { gPlayerStanceSwayPhase = phase; }

// An unlisted class gets 0.7, the slowest factor, so a new light weapon needs its own case here.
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
  // Empty hands do not slow the player.
  if (weapon == nullptr) return 1.0f;
  return WeaponSpeedFactorForClass(weapon->Working().weaponClassId);
}

// Moves the view by a rate per second until the target is reached; a rate of 0 means no change is
// under way. The sign of the rate picks the comparison: falling to a target of 20, a step from
// 20.3 to 19.8 is set to exactly 20 and the rate cleared.
void CPlayer::UpdateFieldOfView(float ticks) {
  if (m_fieldOfViewRate == 0.0f) return;
  m_fieldOfView += ticks * m_fieldOfViewRate * kSecondsPerTick;
  if ((m_fieldOfViewRate > 0.0f && m_fieldOfView >= m_fieldOfViewTarget) ||
      (m_fieldOfViewRate < 0.0f && m_fieldOfView <= m_fieldOfViewTarget)) {
    m_fieldOfView = m_fieldOfViewTarget;
    m_fieldOfViewRate = 0.0f;
  }
}

// Moves pitch and yaw along a small figure of eight, off-line only and only through a scope.
void CPlayer::ApplyWeaponSway(float ticks) {
  if (m_isMultiplayer != 0) return;
  float narrow = 0.0f, wide = 0.0f;
  if ((m_flags & PlayerFlag::kAimingDownSights) == 0 || !GetScopeAngles(&narrow, &wide)) {
    // At pi / 2 the cosine is 0, so both offsets are 0 and the next sway starts from the centre
    // without a jump.
    gPlayerStanceSwayPhase = kPlayerStanceSwayRest;
    return;
  }
  // A scope whose two angles agree has no range to ease over: it sways as at its narrowest.
  const float z = wide != narrow ? 1.0f - (m_fieldOfView - narrow) / (wide - narrow) : 1.0f;
  // With angles 10 and 30 and a view of 20, z is 0.5 and the amplitude 0.64. Prone (stance 0)
  // makes that 0.32, crouched (stance 1) 0.48.
  float amplitude = z * 0.08f + 0.6f;
  if (m_stance == 0) {
    amplitude *= 0.5f;
  } else if (m_stance == 1) {
    amplitude *= 0.75f;
  }
  if (gPlayerStanceSwayPhase > kPlayerStanceTwoPi) gPlayerStanceSwayPhase = 0.0f;
  // The amplitude scales the speed as well as the size, so a steadier stance also sways more
  // slowly.
  gPlayerStanceSwayPhase += ticks * kSecondsPerTick * amplitude * 0.35f;
  const float a = amplitude * 0.01f;
  const float s = std::sin(gPlayerStanceSwayPhase);
  const float c = std::cos(gPlayerStanceSwayPhase);
  // The divisor keeps the curve closed. At phase 0 the offsets are 0 and a / 2; at pi / 4 they are
  // a / 3 and about 0.24 a.
  const float dx = s * c * a / (s * s + 1.0f);
  const float dy = c * a * 0.5f / (s * s + 1.0f);
  // The last offset is added back before the new one is taken off, so the view carries one offset
  // at a time and does not drift as frames add up.
  m_pitch = m_pitch + m_swayX - dx;
  m_swayX = dx;
  m_yaw = m_yaw + m_swayY - dy;
  m_swayY = dy;
}

// ---- stance changes ----

namespace {

constexpr int32_t kPlayerStanceUpMessage = 0x4a729f20;
constexpr int32_t kPlayerStanceDownMessage = static_cast<int32_t>(0xd4944351u);
constexpr int32_t kPlayerStanceChangedMessage = 0x10;
constexpr int32_t kPlayerStanceProneToCrouchSound = 18;

// One change of stance, where 0 is prone, 1 crouched and 2 standing.
struct PlayerStanceRow {
  int32_t to, from;
  const char* clip;
  int32_t cue;  // -1: the movement sound instead
  int32_t message;
  float moveCodeDelay;
};

// Each ordered pair of different stances from 0 to 2 has one row, so their order does not matter.
const PlayerStanceRow kPlayerStanceRows[] = {
    {2, 0, "Spine_ProneToStand", 4, kPlayerStanceUpMessage, 0.9f},
    {2, 1, "Spine_CrouchToStand", 2, kPlayerStanceUpMessage, 1.5f},
    {1, 2, "Spine_StandToCrouch", 0, kPlayerStanceDownMessage, 0.9f},
    {1, 0, "Spine_ProneToCrouch", -1, kPlayerStanceUpMessage, 0.9f},
    {0, 2, "Spine_StandToProne", 1, kPlayerStanceDownMessage, 0.9f},
    {0, 1, "Spine_CrouchToProne", 3, kPlayerStanceDownMessage, 0.9f},
};

// The player's own phantom and hit proxy, other players, grenades and pickups never block.
bool PlayerStanceSkip(void* context, const PhysicsKit::Collidable* other) {
  const auto* player = static_cast<const CPlayer*>(context);
  // A hit may be on a child shape; its root is the one that names the owner.
  const PhysicsKit::Collidable* root = other->root != nullptr ? other->root : other;
  const auto* owner = static_cast<const CGameObject*>(root->Owner());
  // A collidable without an owner still blocks.
  if (owner == nullptr) return false;
  if (owner == static_cast<const CGameObject*>(player)) return true;
  if (owner == const_cast<CPlayer*>(player)->GetHitProxy()) return true;
  const uint8_t layer = owner->GetCollisionLayer();
  return layer == 2 || layer == 9 || layer == 10 || layer == 11 || layer == 13;
}

}  // namespace

// Tests the shape where the phantom stands now, under the phantom's own filter word. Without a
// phantom there is nothing to test, and the shape counts as fitting.
bool CPlayer::StanceShapeFits(PhysicsKit::Shape* shape) const {
  if (m_proxy == nullptr || m_proxy->ShapePhantom() == nullptr) return true;
  const PhysicsKit::Collidable* phantom = m_proxy->ShapePhantom();
  return !PhysicsKit::ShapePenetratesAny(shape, phantom->Position(), phantom->Rotation(),
                                         phantom->filterWord, &PlayerStanceSkip,
                                         const_cast<CPlayer*>(this));
}

// Tries the new shape first and changes state only once it fits or is forced, so a refused change
// leaves the player as it was. True means that the stance is now the one asked for.
bool CPlayer::ChangeStance(int32_t stance, bool force) {
  // While kAimHeld is set, a request for the present stance goes on to the fit test and can return
  // true with nothing changed.
  if ((m_flags & PlayerFlag::kAimHeld) == 0 && stance == m_stance) return false;
  if ((m_flags & (PlayerFlag::kOnMountedGun | PlayerFlag::kStanceLocked)) != 0) return false;
  // Stance 3 is only recorded: shape, flags and animation stay, and the result is false. Leaving 3
  // later matches no row below, so it plays no clip or cue.
  if (stance == 3) {
    m_stance = 3;
    return false;
  }
  PhysicsKit::Shape* shape = CreateStanceShape(stance);
  if (!force && !StanceShapeFits(shape)) {
    PhysicsKit::RemoveReference(shape);
    return false;
  }
  if (stance == m_stance) {
    PhysicsKit::RemoveReference(shape);
    return true;
  }
  // m_proxyShape takes over the reference from CreateStanceShape. The earlier exits release it
  // themselves, so a new exit must do so too.
  PhysicsKit::RemoveReference(m_proxyShape);
  m_proxyShape = shape;
  if (m_proxy != nullptr && m_proxy->ShapePhantom() != nullptr) {
    PhysicsKit::SetPhantomShape(m_proxy->ShapePhantom(), shape);
  }
  const int32_t old = m_stance;
  // The crouched and prone flags are handled by separate chains because one change can touch both:
  // from 0 to 1 the first sets kCrouched and the second clears kProne.
  if (old == 1) {
    m_flags &= ~PlayerFlag::kCrouched;
  } else if (stance == 1) {
    m_flags |= PlayerFlag::kCrouched;
    m_flags &= ~PlayerFlag::kSprinting;
    m_sprinting = 0;
    m_sprintFactor = 1.0f;
    m_sprintLatch = 1;
  }
  if (old == 0) {
    m_flags &= ~PlayerFlag::kProne;
  } else if (stance == 0) {
    m_flags |= PlayerFlag::kProne;
  }
  for (const PlayerStanceRow& row : kPlayerStanceRows) {
    if (row.to != stance || row.from != old) continue;
    PlayStanceSpine(row.clip);
    if (row.cue >= 0) {
      PlaySoundCue(row.cue);
    } else {
      GetPlayerServices().PlayMovementSound(this, kPlayerStanceProneToCrouchSound, m_surfaceType,
                                            1.0f, 1.0f);
    }
    if (m_currentWeapon != nullptr) m_currentWeapon->SendScriptMessage(row.message, 0);
    m_moveCodeDelay = row.moveCodeDelay;
    break;
  }
  // The stance is written before the changed message and SetBodyStance, so whoever reads it from
  // there on sees the new value.
  m_stance = stance;
  if (m_currentWeapon != nullptr) m_currentWeapon->SendScriptMessage(kPlayerStanceChangedMessage, 0);
  SetBodyStance(stance);
  return true;
}
