// Manning and leaving a mounted gun: the seat, the weapon made for the gun, the view held to
// the gun's arc and the view saved for the way back.

#include "object/entity/event_receiver.h"
#include "object/entity/message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "physics_kit/physics_kit.h"
#include "player/character/player_weapon.h"
#include "player/context_actions.h"
#include "player/player.h"
#include "player/player_state.h"
#include "weapons/weapon.h"

namespace {

constexpr uint32_t kGunRayFilter = 0x4001;
constexpr uint32_t kDismountRayFilter = 0x13;
constexpr float kSeatRayAbove = 0.5f;
constexpr float kSeatRayBelow = 2.0f;
constexpr float kSeatBack = 0.75f;
constexpr float kDismountBack = 1.5f;
constexpr float kDismountRayUp = 0.5f;
constexpr int16_t kGunRounds = 10000;
// In degrees the view starts at -2.5 and may move between -15 and 17.
constexpr float kGunPitch = -0.04363323f;
constexpr float kGunPitchMin = -0.261799f;
constexpr float kGunPitchMax = 0.296706f;
constexpr float kGunDegreesToRadians = 0.0174533f;
constexpr int32_t kStanding = 2;
constexpr uint32_t kGunViewMode = 1;

// Writes the position row alone, so the rotation copied from the gun survives.
void SetRowPosition(RQ::Matrix4& m, const RQ::Vector3& p) {
  m.m[12] = p.x;
  m.m[13] = p.y;
  m.m[14] = p.z;
}

// An event receiver takes precedence, and the script object is told when there is none, so the gun
// hears of it once. A null gun is accepted because DismountGun may find it gone.
void SendUserLeft(CGameObject* gun) {
  if (gun == nullptr) return;
  if (CEventReceiver* receiver = gun->GetEventReceiver()) {
    receiver->HandleEvent(CSimpleMessage(kMountedGunUserLeft));
    return;
  }
  ScriptObject* script = gun->GetScriptObjectRef();
  ScriptObject_SendMessage(&script, static_cast<int32_t>(kMountedGunUserLeft), 0, 0);
}

}  // namespace

// The hit point is written only when the ray is blocked; on a clear ray the caller's variable
// keeps its old value.
bool CPlayer::IsRayClear(const RQ::Vector3& from, const RQ::Vector3& to,
                         RQ::Vector3* hitPoint) const {
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  if (!PhysicsKit::CastRayClosest(PhysicsKit::Vec3{from.x, from.y, from.z},
                                  PhysicsKit::Vec3{to.x, to.y, to.z}, kGunRayFilter, true,
                                  &hit)) {
    return true;
  }
  if (hitPoint != nullptr) *hitPoint = from + (to - from) * hit.fraction;
  return false;
}

// Moves the player to the seat, arms the gun's weapon, saves the view and replaces its limits, and
// then requests the switch. Both early returns come before any change of stance, position or view.
bool CPlayer::MountGun(uint32_t gunWeaponTypeId, const RQ::Matrix4& gun) {
  if (!CanUseMountedGun()) return false;
  // Made first: without a weapon for the gun nothing may change.
  CPlayerWeapon* weapon = MakeWeapon(gunWeaponTypeId, kGunRounds);
  if (weapon == nullptr) return false;
  if ((m_flags & PlayerFlag::kCrouched) != 0) ChangeStance(kStanding, false);

  RQ::Vector3 position;
  GetPosition(position);
  // The seat takes x and y from the gun but the height from the player.
  RQ::Vector3 seat(gun.m[12], gun.m[13], position.z);
  if ((m_flags & PlayerFlag::kSupported) == 0) {
    RQ::Vector3 floor;
    // The ray starts above the feet so that a floor level with them is still hit. It is 2.5 long,
    // so a fraction of 0.2 lands exactly at the player's height. If nothing is hit the seat keeps
    // that height.
    const RQ::Vector3 above(position.x, position.y, position.z + kSeatRayAbove);
    const RQ::Vector3 below(position.x, position.y, position.z - kSeatRayBelow);
    if (!IsRayClear(above, below, &floor)) seat.z = floor.z;
  }
  // Backs off along the gun's forward row so the player stands behind the gun and not inside it.
  seat -= gun.Row(1) * kSeatBack;
  RQ::Matrix4 placed = gun;
  SetRowPosition(placed, seat);
  SetWorldMatrix(placed);
  ResetPhysicsPosition();
  if (CGameObject* camera = GetCamera()) camera->SetLocalMatrix(placed);
  // From here Move returns early and SetYaw steers the gun aim without turning the body.
  SetFlags(PlayerFlag::kOnMountedGun);

  weapon->Weapon()->SetClip(kGunRounds);
  weapon->Weapon()->SetReserve(1);
  m_mountedGunWeapon = weapon;
  AttachToArms(weapon);
  weapon->SetAimed(true);

  // Saved before the switch request below, because WeaponForDismount starts from this weapon. The
  // view values likewise have to be copied before the gun's values overwrite them.
  m_weaponBeforeGun = m_currentWeapon;
  m_savedPitch = m_pitch;
  m_savedYaw = m_yaw;
  m_savedPitchMin = m_pitchMin;
  m_savedPitchMax = m_pitchMax;
  m_savedYawMin = m_yawMin;
  m_savedYawMax = m_yawMax;
  m_savedPitchLimitsOn = m_pitchLimited;
  m_savedYawLimited = m_yawLimited;

  m_pitch = kGunPitch;
  // While mounted the yaw is measured from the gun's own direction, so 0 looks straight along it.
  m_yaw = 0.0f;
  m_pitchMin = kGunPitchMin;
  m_pitchMax = kGunPitchMax;
  m_pitchLimited = 1;
  float rightArc = 0.0f;
  float leftArc = 0.0f;
  // This reads m_mountedGun, which is not set in this method. If it is empty here both arcs stay 0
  // and the yaw is pinned at 0.
  GetMountedGunArcs(&rightArc, &leftArc);
  // Arcs are positive degrees to either side: a left arc of 30 and a right arc of 45 give limits
  // of about -0.52 and 0.79 radians.
  m_yawMin = -leftArc * kGunDegreesToRadians;
  m_yawMax = rightArc * kGunDegreesToRadians;
  m_yawLimited = 1;
  for (int i = 0; i < 4; ++i) m_gunView[i] = 0.0f;
  m_viewMode = kGunViewMode;

  // Sent last, so whoever handles the request finds the seat, weapon and view limits already in
  // place.
  SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kSwitchRequest),
                    reinterpret_cast<uintptr_t>(weapon));
  return true;
}

// Both pointers must be valid, as they are written before any check. The receiver fills the query
// during HandleEvent, and a gun without a receiver leaves 0 for both.
void CPlayer::GetMountedGunArcs(float* right, float* left) const {
  *right = 0.0f;
  *left = 0.0f;
  CGameObject* gun = m_mountedGun.get();
  CEventReceiver* receiver = gun != nullptr ? gun->GetEventReceiver() : nullptr;
  if (receiver == nullptr) return;
  CGunArcQuery query;
  receiver->HandleEvent(query);
  *right = query.right;
  *left = query.left;
}

// Prefers the weapon held before mounting if it still exists and is still carried, then slot 1,
// then slot 2. The gun's own weapon is excluded each time; null means there is nothing to go back
// to.
CPlayerWeapon* CPlayer::WeaponForDismount() const {
  CGameObject* kept = m_weaponBeforeGun.get();
  CPlayerWeapon* before = kept != nullptr ? kept->AsPlayerWeapon() : nullptr;
  // A drop-on-switch at the mount destroyed it (or handed its place to the gun's weapon).
  if (before != nullptr && before != m_mountedGunWeapon && IsHeldWeapon(before)) return before;
  if (m_weaponSlot1 != nullptr && m_weaponSlot1 != m_mountedGunWeapon) return m_weaponSlot1;
  if (m_weaponSlot2 != nullptr && m_weaponSlot2 != m_mountedGunWeapon) return m_weaponSlot2;
  return nullptr;
}

void CPlayer::DismountGun(bool forced) {
  if ((m_flags & PlayerFlag::kOnMountedGun) == 0) return;
  // An unforced dismount waits until the gun's weapon carries this flag, and a forced one ignores
  // it.
  if (!forced && (m_mountedGunWeapon == nullptr ||
                  (m_mountedGunWeapon->Flags() & PlayerWeaponFlag::kActionA) == 0)) {
    return;
  }
  CGameObject* gun = m_mountedGun.get();
  if (gun != nullptr) {
    RQ::Matrix4 transform = gun->WorldMatrix();
    RQ::Vector3 position;
    GetPosition(position);
    RQ::Vector3 place(transform.m[12], transform.m[13], position.z);
    place -= transform.Row(1) * kDismountBack;
    SetRowPosition(transform, place);
    SetWorldMatrix(transform);
    PhysicsKit::AllHitsRayCollector::Hit hit{};
    // Probes upward in case the new place lies slightly under a surface. A hit at fraction 0.4
    // lifts the player by 0.2, and no hit leaves the height alone.
    if (PhysicsKit::CastRayClosest(PhysicsKit::Vec3{place.x, place.y, place.z},
                                   PhysicsKit::Vec3{place.x, place.y, place.z + kDismountRayUp},
                                   kDismountRayFilter, true, &hit)) {
      SetPosition(RQ::Vector3(place.x, place.y, place.z + kDismountRayUp * hit.fraction));
    }
    ResetPhysicsPosition();
    if (CGameObject* camera = GetCamera()) camera->SetLocalMatrix(transform);
  } else {
    // With the gun gone there is no place to step back to, so the player stays where he is.
    ResetPhysicsPosition();
  }

  m_yaw = m_savedYaw;
  m_pitch = m_savedPitch;
  m_pitchMin = m_savedPitchMin;
  m_pitchMax = m_savedPitchMax;
  m_yawMin = m_savedYawMin;
  m_yawMax = m_savedYawMax;
  m_pitchLimited = m_savedPitchLimitsOn != 0 ? 1 : 0;
  m_yawLimited = m_savedYawLimited != 0 ? 1 : 0;
  for (float& value : m_gunView) value = 0.0f;
  // SetYaw turns the body again from here, rebuilding the matrix from the restored yaw on its next
  // call.
  ClearFlags(PlayerFlag::kOnMountedGun);

  CPlayerWeapon* before = WeaponForDismount();
  // The unforced path leaves the weapon change to a switch request. The forced path does it here:
  // it stops and hides the held weapon, tells the gun, and puts the earlier weapon in hand
  // directly.
  if (!forced) {
    if (before != nullptr) {
      SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kSwitchRequest),
                        reinterpret_cast<uintptr_t>(before));
    }
  } else {
    if (CPlayerWeapon* held = m_currentWeapon) {
      held->SetFlagBits(PlayerWeaponFlag::kShown | PlayerWeaponFlag::kActionB, false);
      if (CWeapon* weapon = held->Weapon()) {
        weapon->SetBurstCount(0);
        weapon->SetFireState(kWeaponFireHolding, weapon->ThrowStrength(), -1.0f);
      }
      held->SetFlagBits(PlayerWeaponFlag::kHeldHidden, true);
    }
    SendUserLeft(gun);
    if (before != nullptr) {
      SetCurrentWeapon(before);
      before->SetFlagBits(PlayerWeaponFlag::kShown | PlayerWeaponFlag::kHeldHidden, true);
      if (m_arms != nullptr) m_arms->SetScriptHolder(before->Script());
    }
  }
  // Cleared at the end because the steps above still need the gun.
  m_mountedGun = nullptr;
  m_viewMode = 0;
}
