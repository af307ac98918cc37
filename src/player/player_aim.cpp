// The weapon spread, the scope's zoom steps, the raised sights, the item a level entity hands
// over and the facing test toward an object.

#include <algorithm>
#include <cmath>

#include "object/scene/lod_manager.h"
#include "physics/collision_queries.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "player/player_tuning.h"
#include "weapons/weapon.h"

namespace {

// With this mode aiming pins the spread to its minimum, and SetAiming also drives the squad, the
// level of detail and the slowed look.
constexpr uint32_t kScopeAimMode = 3;
constexpr uint32_t kNoAimMode = 0;
// The weapon's flag bits the sights read: it can raise its sights now; the sight picture is
// shown (the arms' animation sets it), which is also what lets a scope zoom.
constexpr uint16_t kWeaponCanSight = PlayerWeaponFlag::kActionA;
constexpr uint16_t kWeaponSightPicture = PlayerWeaponFlag::kFollowsEvent;
// Zooming is blocked while this flag of the player is set; nothing sets it yet.
constexpr uint32_t kZoomBlockedFlag = 0x40000000u;
constexpr uint32_t kLoopCue = 26;
constexpr float kNormalFieldOfView = 30.0f;
constexpr float kScopeZoomSpeed = 135.0f;
constexpr float kSightZoomSpeed = 45.0f;
// The gap between the two thresholds is a dead band: an aim value from 16 to 32 changes nothing,
// so an analog trigger resting near one threshold doesn't flip the sights.
constexpr uint8_t kRaiseAbove = 32;
constexpr uint8_t kLowerBelow = 16;
constexpr float kAimedLeanHeight = 0.6f;
constexpr float kSightNearPlane = 0.5f;
constexpr float kSightNearPlaneProbe = 2.0f;
constexpr uint32_t kViewRayFilter = 0x4001u;
constexpr int32_t kItemGameMode = 11;
constexpr int32_t kSwitchWeaponMessage = 6;
constexpr int32_t kItemRefusedMessage = 40;
constexpr uint8_t kItemFlagBits = PlayerWeaponFlag::kActionA | PlayerWeaponFlag::kActionB;

// A term built from a division by a zero rate or speed counts for nothing.
float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

// Both timers start together and UpdateWeaponSpread counts them down together. A strength of 1
// gives 0.2 s of added spread, and the slow recovery lasts for the 1.8 s left of the 2 s.
void CPlayer::SetBlastTimers(float strength) {
  m_blastRecoverTime = 2.0f * strength;
  m_blastTime = 0.2f * strength;
}

// Works out a wanted spread between a low and a high end that depend on stance and aiming, then
// moves m_weaponSpread part of the way there. Movement, blast, firing and being hit decide how far
// between the two ends the wanted value lies.
void CPlayer::UpdateWeaponSpread(float ticks) {
  const CWeapon* weapon = GetCurrentWeapon();
  if (m_currentWeapon == nullptr || weapon == nullptr) return;
  const float s = ticks * kSecondsPerTick;
  const WeaponDefinition& d = weapon->Working();
  // The firing block keeps the spread's maximum in valueZ and the spread a shot adds in
  // valueU; the weapon itself reads neither.
  const float minSpread = d.minSpread;
  const float maxSpread = d.valueZ;
  const float perShot = d.valueU;
  const bool aiming = (m_flags & PlayerFlag::kAimingDownSights) != 0;
  // Returning here skips the rest, so the blast timers and m_wasHit stay as they are until the
  // scope comes down.
  if (aiming && m_currentWeapon->AimMode() == kScopeAimMode) {
    m_weaponSpread = minSpread;
    return;
  }
  float lo = minSpread;
  float hi = maxSpread;
  // These stances quarter both ends, so the low end drops below the weapon's own minimum; the
  // final clamp still keeps the result at minSpread or above.
  if (m_stance == 0 || m_stance == 1) {
    lo *= 0.25f;
    hi *= 0.25f;
  }
  // Aiming shifts the range down by 40% of its width without narrowing it: 1 to 5 becomes -0.6 to
  // 3.4. A negative low end is harmless to the result because of the final clamp.
  if (aiming) {
    const float cut = 0.4f * (hi - lo);
    lo -= cut;
    hi -= cut;
  }
  // Movement: in the air, turning, walking.
  float m = (m_flags & PlayerFlag::kInAir) != 0 ? 0.8f : 0.0f;
  // Turning counts in proportion to the stance's look speed: a ratio of 1 gives 0.6. The stance is
  // clamped to 0 to 3 because it indexes the speed table, and a zero speed or frame time counts as
  // no turning.
  const float r = std::sqrt(m_pitchRate * m_pitchRate + m_yawRate * m_yawRate);
  if (r != 0.0f) {
    const int32_t stance = std::min(3, std::max(0, m_stance));
    m = std::max(m, FiniteOrZero(r / m_lookSpeedByStance[0][stance] / m_lastDt * 0.6f));
  }
  // The sources of movement compete through max and are not added up, so walking while in the air
  // still gives at least the 0.8 of the air and no sum of both.
  if ((m_flags & (PlayerFlag::kStrafing | PlayerFlag::kWalking | PlayerFlag::kRunning)) != 0) {
    const PlayerTuning& tuning = GetPlayerTuning();
    float forward = tuning.forwardSpeed;
    if ((m_flags & PlayerFlag::kCrouched) != 0) {
      forward = tuning.crouchForwardSpeed;
    } else if ((m_flags & PlayerFlag::kProne) != 0) {
      forward = tuning.proneForwardSpeed;
    }
    const float v = std::sqrt(m_velocity.x * m_velocity.x + m_velocity.y * m_velocity.y +
                              m_velocity.z * m_velocity.z);
    // The reference is the forward speed of the posture, scaled by the weapon's factor; moving at
    // exactly that speed gives 0.3.
    const float speed = GetWeaponSpeedFactor() * forward;
    m = std::max(m, FiniteOrZero(v * 59.94f / speed * 0.3f));
  }
  float target = m;
  // Read before the countdown, so the update in which the timer runs out still counts as part of
  // the blast.
  const bool blast = m_blastTime > 0.0f;
  if (blast) {
    m_blastTime -= s;
    target = m + 0.8f;
  }
  if ((weapon->FlagsA() & CWeapon::kFiredThisFrame) != 0) target += perShot;
  // The hit mark is used up here, so one hit widens the spread for a single update.
  if (m_wasHit != 0) {
    target += perShot;
    m_wasHit = 0;
  }
  // The target is a fraction of the range and may exceed 1. With ends 1 and 5, 0.3 gives 2.2, and
  // a blast on top makes 1.1 and so 5.4, which the clamp below limits to maxSpread.
  const float wanted = target * (hi - lo) + lo;
  float rate = 8.0f;
  // Once the blast itself is over, the spread closes in at a third of the normal rate until this
  // timer has run out too.
  if (m_blastRecoverTime > 0.0f) {
    m_blastRecoverTime -= s;
    if (!blast) rate = 2.6666667f;
  }
  // Closes a share of the gap that grows with the time step: at rate 8 and 0.05 s it is 40%. Steps
  // longer than 0.125 s would overshoot the wanted value, and the clamp then bounds the result.
  m_weaponSpread += (wanted - m_weaponSpread) * rate * s;
  m_weaponSpread = std::max(minSpread, std::min(maxSpread, m_weaponSpread));
}

namespace {

// What both zoom directions share: the step toward the limit, else the loop sound stops.
template <typename Step>
void ZoomStep(CPlayer& player, bool beforeLimit, Step step) {
  // The keep mark is renewed on each step, while the cue is requested only when m_loopSound is 0,
  // so holding the zoom doesn't start it again and again.
  if (beforeLimit) {
    step();
    player.m_loopSoundKeep = 1;
    if (player.m_loopSound == 0) player.PlaySoundCue(kLoopCue);
  } else if (player.m_loopSound != 0) {
    player.StopSoundCue(static_cast<int32_t>(kLoopCue));
    player.m_loopSound = 0;
  }
}

}  // namespace

// Narrows the view by 1 per call until it reaches the scope's narrow angle. When a condition fails
// it returns before ZoomStep, so the loop sound is not touched either.
void CPlayer::ZoomIn() {
  float narrow = 0.0f;
  float wide = 0.0f;
  if ((m_flags & PlayerFlag::kAimingDownSights) == 0 || (m_flags & kZoomBlockedFlag) != 0 ||
      !GetScopeAngles(&narrow, &wide) || (m_currentWeapon->Flags() & kWeaponSightPicture) == 0) {
    return;
  }
  ZoomStep(*this, m_fieldOfView > narrow, [this] { SetFieldOfView(m_fieldOfView - 1.0f); });
}

// The mirror of ZoomIn, under the same conditions: widens by 1 per call up to the scope's wide
// angle.
void CPlayer::ZoomOut() {
  float narrow = 0.0f;
  float wide = 0.0f;
  if ((m_flags & PlayerFlag::kAimingDownSights) == 0 || (m_flags & kZoomBlockedFlag) != 0 ||
      !GetScopeAngles(&narrow, &wide) || (m_currentWeapon->Flags() & kWeaponSightPicture) == 0) {
    return;
  }
  ZoomStep(*this, m_fieldOfView < wide, [this] { SetFieldOfView(m_fieldOfView + 1.0f); });
}

// Turns the analog aim value into raised or lowered sights. The value is stored even when the
// checks below refuse the change, and a refusal leaves the flags, the view and the lean height
// alone.
void CPlayer::SetAiming(uint8_t value) {
  m_aimingValue = value;
  CPlayerWeapon* held = m_currentWeapon;
  if ((m_flags & (PlayerFlag::kOnMountedGun | PlayerFlag::kNoInput | PlayerFlag::kSightsBlocked)) !=
          0 ||
      held == nullptr || held->AimMode() == kNoAimMode || m_sprinting != 0) {
    return;
  }
  PlayerServices& services = GetPlayerServices();
  // A lowered weapon counts as a released trigger, so raised sights come down through the ordinary
  // lowering branch although the input is still held.
  const uint8_t v = (m_flags & PlayerFlag::kWeaponLowered) != 0 ? 0 : value;
  const bool scope = held->AimMode() == kScopeAimMode;
  // With an instant view no gradual zoom is started; the block at the end sets the field of view
  // once the sight picture appears or goes.
  const bool instant = held->AimedViewWord() != 0;
  const float zoomed = held->ZoomedViewValue();
  CGameObject* camera = GetCamera();
  // Sights that are already up skip this branch, so the messages and zoom calls go out once per
  // raise.
  if (v > kRaiseAbove && (m_flags & PlayerFlag::kAimingDownSights) == 0) {
    if ((held->Flags() & kWeaponCanSight) != 0) {
      if (scope) {
        if (m_isMultiplayer == 0) services.SetSquadFollow(this, false);
        if (!instant) ZoomTo(zoomed, kScopeZoomSpeed);
        if (CLodManager* lod = CLodManager::Instance()) {
          if (camera != nullptr) lod->MarkZooming(camera);
        }
        m_lookSlowed = 1;
      } else if (!instant) {
        ZoomTo(zoomed, kSightZoomSpeed);
      }
      // The message goes out before kAimingDownSights is set. The weapon, the player's flag and
      // the body then change together, and lowering keeps the same order.
      SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kSightsUp),
                        reinterpret_cast<uintptr_t>(this));
      held->SetAimed(true);
      m_flags |= PlayerFlag::kAimingDownSights;
      SetBodySights(true);
    }
    // Set even when the weapon cannot raise its sights yet. As kAimingDownSights stays clear, the
    // next call with a high value tries again.
    m_flags |= PlayerFlag::kAimHeld;
  } else if (v < kLowerBelow) {
    if ((m_flags & PlayerFlag::kAimingDownSights) != 0) {
      if (scope) {
        if (m_isMultiplayer == 0) services.SetSquadFollow(this, true);
        if (CLodManager* lod = CLodManager::Instance()) {
          if (camera != nullptr) lod->ClearZooming(camera);
        }
        m_lookSlowed = 0;
      } else if (!instant) {
        ZoomTo(kNormalFieldOfView, kSightZoomSpeed);
      }
      // Remembers that the view still has to be put back; for instant sights that waits until the
      // arms drop the sight picture.
      m_sightOutPending = 1;
      SendScriptMessage(static_cast<int32_t>(PlayerStateEvent::kSightsDown), 0);
      held->SetAimed(false);
      m_flags &= ~PlayerFlag::kAimingDownSights;
      SetBodySights(false);
    }
    m_flags &= ~PlayerFlag::kAimHeld;
  }
  // Sights whose view changes at once follow the arms' sight picture.
  const bool picture = (held->Flags() & kWeaponSightPicture) != 0;
  // Repeated on each call while the sights are up, so the near plane follows what is in front:
  // with a hit within 1 unit the default plane is used, otherwise the sights' own.
  if ((m_flags & PlayerFlag::kAimingDownSights) != 0) {
    if (instant && picture) {
      m_fieldOfView = zoomed;
      if (camera != nullptr) {
        if (DistanceAlongView(kSightNearPlaneProbe) > 1.0f) {
          services.SetCameraNearPlane(camera, kSightNearPlane);
        } else {
          services.SetCameraDefaultNearPlane(camera);
        }
      }
    }
  } else if (m_sightOutPending != 0 && instant && !picture) {
    if (camera != nullptr) services.SetCameraDefaultNearPlane(camera);
    m_sightOutPending = 0;
    m_fieldOfView = kNormalFieldOfView;
  }
  // Follows the held trigger and not the sights, so the lean height is raised even while the
  // weapon cannot sight.
  m_leanHeight = (m_flags & PlayerFlag::kAimHeld) != 0 ? kAimedLeanHeight : 0.0f;
}

// Returns the full range when the ray hits nothing, so a caller cannot tell that from a hit at the
// very end. A hit at fraction 0.25 of range 2 gives 0.5.
float CPlayer::DistanceAlongView(float range) const {
  // The camera's position row and its forward row.
  const float* e = ViewPlacement().m;
  const float from[3] = {e[12], e[13], e[14]};
  const float to[3] = {e[12] + e[4] * range, e[13] + e[5] * range, e[14] + e[6] * range};
  float fraction = 1.0f;
  if (!PhysicsRayCast(from, to, this, &fraction, nullptr, kViewRayFilter)) return range;
  return range * fraction;
}

// Loads the weapon already waiting in m_itemWeapon and asks for the switch to it. The holder stays
// recorded in m_itemHolder only if the item is accepted.
void CPlayer::TakeHeldItem(CGameObject* holder) {
  m_itemHolder = holder;
  if ((m_flags & PlayerFlag::kOnMountedGun) == 0 && m_currentWeapon != nullptr &&
      m_deathLatched == 0 && m_itemWeapon != nullptr && m_itemWeapon->Weapon() != nullptr) {
    CWeapon* item = m_itemWeapon->Weapon();
    PlayerServices& services = GetPlayerServices();
    if (services.GetGameMode() == kItemGameMode) {
      m_itemWeapon->SetFlagBits(kItemFlagBits, false);
      int32_t count = 0;
      if (services.GetModeItemCount(&count)) {
        // A count of 0 gives an empty reserve, never a negative one.
        item->SetReserve(static_cast<int16_t>(std::max(0, std::min(count - 1, 0x7FFF))));
        item->SetFlagsA(CWeapon::kEndlessReserve, false);
      } else {
        // Without a count the reserve is marked endless.
        item->SetReserve(1);
        item->SetFlagsA(CWeapon::kEndlessReserve, true);
      }
    } else {
      item->SetReserve(0);
    }
    item->SetClip(1);
    // Sent after the clip and reserve are set, so the weapon is already loaded when the switch is
    // requested.
    SendScriptMessage(kSwitchWeaponMessage, reinterpret_cast<uintptr_t>(m_itemWeapon));
    return;
  }
  // Refused (also without an item weapon to take it): the holder hears of it.
  if (holder != nullptr) {
    holder->SendScriptMessage(kItemRefusedMessage, reinterpret_cast<uintptr_t>(m_scriptHolder));
  }
  m_itemHolder = nullptr;
}

// The facing value is the cosine of the angle to the object: 1 straight ahead, 0 to the side, -1
// behind. Either output may be null, and a null object leaves both unwritten.
void CPlayer::DirectionAndDistanceTo(CGameObject* object, float* facing, float* distanceSq) const {
  if (object == nullptr) return;
  RQ::Vector3 there;
  RQ::Vector3 here;
  object->GetPosition(there);
  GetPosition(here);
  RQ::Vector3 d(there.x - here.x, there.y - here.y, there.z - here.z);
  const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
  // At the same position there is no direction to normalise; the vector stays zero and the facing
  // comes out as 0.
  if (squared != 0.0f) {
    const float length = std::sqrt(squared);
    d = RQ::Vector3(d.x / length, d.y / length, d.z / length);
  }
  const RQ::Vector3 forward = GetForward();
  if (facing != nullptr) *facing = d.x * forward.x + d.y * forward.y + d.z * forward.z;
  if (distanceSq != nullptr) *distanceSq = squared;
}
