// How the three move inputs become this frame's displacement of the player's target position:
// the stance speeds, sprinting, the input held while in the air, the jump start, the movement
// bits the animation and weapon code read, footsteps, the move intensity and the stance
// capsules. The physics step then moves the proxy there.

#include <cmath>

#include "engine/name_hash.h"
#include "physics_kit/physics_kit.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"

namespace {

constexpr float kPlayerMoveSprintRate = 3.0f;  // sprint factor per second
// Together with the rate above, going from normal speed to double takes a third of a second.
constexpr float kPlayerMoveSprintMax = 2.0f;
constexpr float kPlayerMoveStepLength = 1.5f;
constexpr float kPlayerMoveFootstepAirTicks = 5.0f;
constexpr float kPlayerMoveIntensityRise = 0.075f;
constexpr float kPlayerMoveIntensityFall = 0.04f;
// Below it the first-person animations play at their own speed.
constexpr float kPlayerMoveIntensityRest = 0.01f;
constexpr float kPlayerMoveTicksPerSecond = 59.94f;
constexpr float kPlayerMoveNoSupport = 0.000001f;

// The horizontal part of a matrix row scaled to the length (a negative one reverses it).
RQ::Vector3 PlayerMoveAlong(float x, float y, float z, float length) {
  const float norm = std::sqrt(x * x + y * y + z * z);
  // A zero row has no direction, and dividing by its length would put NaN into the target
  // position.
  if (norm <= 0.0f) return RQ::Vector3(0.0f, 0.0f, 0.0f);
  const float k = length / norm;
  return RQ::Vector3(x * k, y * k, z * k);
}

}  // namespace

// Turns the inputs into speeds by stance, then applies air carry, movement flags, the aim
// slowdown, the jump and the weapon factors, and finally adds speed times dt along the body's
// axes. The order matters because m_prevMoveInput and the flags take the speeds before the later
// factors.
void CPlayer::Move(float forward, float strafe, float jump) {
  float a = forward, b = strafe, c = jump;
  // Leaves before m_strafeInput is reset, so that and the carried move keep their last values.
  if (m_isMultiplayer != 0 && (m_flags & PlayerFlag::kProne) != 0 && m_currentWeapon != nullptr &&
      (m_bodyFlagA != 0 || m_bodyFlagB != 0)) {
    return;
  }
  m_strafeInput = 0.0f;
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0) return;
  if ((m_flags & PlayerFlag::kDead) != 0) {
    a = b = c = 0.0f;
    m_pitchCentreTime = 0.0f;
    m_pitchCentreSpeed = 0.0f;
  } else if (a < 0.75f) {
    m_pitchCentreTime = 0.0f;
    m_pitchCentreSpeed = 0.0f;
  }
  const PlayerTuning& tuning = GetPlayerTuning();
  if ((m_flags & PlayerFlag::kCrouched) != 0) {
    a *= a < 0.0f ? tuning.crouchBackwardSpeed : tuning.crouchForwardSpeed;
    m_strafeInput = b;
    b *= tuning.crouchStrafeSpeed;
    c = 0.0f;
  } else if ((m_flags & PlayerFlag::kProne) != 0) {
    a *= a < 0.0f ? tuning.proneBackwardSpeed : tuning.proneForwardSpeed;
    m_strafeInput = b;
    b *= tuning.proneStrafeSpeed;
    c = 0.0f;
  } else {
    if (a < 0.0f) {
      a *= tuning.backwardSpeed;
    } else {
      // Sprinting ignores how far the stick is pushed: an input of 0.5 counts as 1.0.
      if (m_sprinting != 0 && a > 0.01f) a = 1.0f;
      // The factor applies even after the sprint has ended, so the speed eases down while
      // StopSprint lowers it. Backward movement does not get it.
      a = tuning.forwardSpeed * a * m_sprintFactor;
    }
    if (m_sprinting != 0) {
      b = 0.0f;
    } else {
      m_strafeInput = b;
      b *= tuning.strafeSpeed;
    }
    // A ground normal of almost zero length means nothing supports the player.
    if (m_groundNormal.LengthSq() < kPlayerMoveNoSupport) {
      // In the air the last input carries on; from a standstill the strafe is halved.
      if (std::fabs(m_prevMoveInput[0]) <= 0.01f && std::fabs(m_prevMoveInput[1]) <= 0.01f) {
        // Halved once, not on each airborne frame: a strafe of 4 becomes 2, is stored below, and
        // is then carried on as 2.
        b *= 0.5f;
      } else {
        a = m_prevMoveInput[0];
        b = m_prevMoveInput[1];
      }
    }
  }
  // Stored before the aim and weapon factors, so a speed carried through the air does not have
  // them applied again each frame.
  m_prevMoveInput[0] = a;
  m_prevMoveInput[1] = b;
  // Takes strafe first, then forward. Called before the aim slowdown so that slowing does not turn
  // a run into a walk.
  UpdateMovementFlags(b, a);
  if ((m_flags & PlayerFlag::kAimHeld) != 0) {
    a *= tuning.leanSpeedFactor;
    b *= tuning.leanSpeedFactor;
    c = 0.0f;
  }
  if ((m_flags & PlayerFlag::kHeldInPlace) == 0 && c > 0.0f) {
    if (TestFlags(PlayerFlag::kSupported) && IsOnGround()) {
      SetFlags(PlayerFlag::kInAir);
      PlaySoundCue(4);
      // The jump starts from the previous height, dropping any vertical change already made to the
      // target this frame.
      m_targetPosition.z = m_previousPosition.z;
      // The input merely triggers the jump; its strength has no effect on the speed.
      c = tuning.jumpSpeed;
      StartItemTimer();
      if (m_currentWeapon != nullptr) {
        m_currentWeapon->SendScriptMessage(
            static_cast<int32_t>(Crc32String("JumpReactionStart")), 0);
      }
      m_prevMoveInput[0] = a;
      m_prevMoveInput[1] = b;
    } else {
      c = 0.0f;
    }
  } else {
    c = 0.0f;
  }
  // Weapon factors slow the horizontal movement and leave the jump speed unchanged.
  const float weaponFactor = GetWeaponSpeedFactor();
  a *= weaponFactor;
  b *= weaponFactor;
  if (m_currentWeapon != nullptr) {
    const float moveFactor = GetCurrentWeaponMoveFactor();
    a *= moveFactor;
    b *= moveFactor;
  }
  const float dt = m_lastDt * kSecondsPerTick;
  const float* w = WorldMatrix().m;
  // Drops the row's vertical part and rescales the rest, so a tilted body neither climbs nor loses
  // speed.
  m_targetPosition += PlayerMoveAlong(w[4], w[5], 0.0f, dt * a);
  m_targetPosition += PlayerMoveAlong(w[0], w[1], 0.0f, dt * b);
  m_targetPosition += PlayerMoveAlong(w[8], w[9], w[10], dt * c);
}

// Running starts at 80 percent of the forward speed, so with a speed of 5 it needs 4, in either
// direction. At most one of running, walking and idle is set; strafing without forward movement
// sets none of them.
void CPlayer::UpdateMovementFlags(float strafe, float forward) {
  const bool strafing = std::fabs(strafe) > 0.00001f;
  if (strafing) {
    SetFlags(PlayerFlag::kStrafing);
  } else {
    ClearFlags(PlayerFlag::kStrafing);
  }
  const float a = std::fabs(forward);
  if (a >= GetPlayerTuning().forwardSpeed * 0.8f) {
    ClearFlags(PlayerFlag::kWalking | PlayerFlag::kIdle);
    SetFlags(PlayerFlag::kRunning);
  } else if (a > 0.00001f) {
    ClearFlags(PlayerFlag::kRunning | PlayerFlag::kIdle);
    SetFlags(PlayerFlag::kWalking);
  } else {
    ClearFlags(PlayerFlag::kWalking | PlayerFlag::kRunning);
    if (strafing) {
      ClearFlags(PlayerFlag::kIdle);
    } else {
      SetFlags(PlayerFlag::kIdle);
    }
  }
}

// The first accepted call starts the sprint and later calls raise the factor. A refused call sets
// the latch, which blocks further attempts until StopSprint releases it, even if the stance or aim
// has changed meanwhile.
void CPlayer::Sprint() {
  const float dt = m_lastDt * kSecondsPerTick;
  m_sprintHold += dt;
  if (m_sprinting == 0) {
    if (m_sprintHold > 0.0f && m_stance == 2 && (m_flags & PlayerFlag::kAimingDownSights) == 0 &&
        m_sprintLatch == 0) {
      m_sprintHold = 0.0f;
      SetFlags(PlayerFlag::kSprinting);
      m_sprinting = 1;
      return;
    }
    m_sprintLatch = 1;
    return;
  }
  m_sprintFactor += dt * kPlayerMoveSprintRate;
  if (m_sprintFactor > kPlayerMoveSprintMax) m_sprintFactor = kPlayerMoveSprintMax;
  if (m_stamina <= 0.0f) {
    // StopSprint comes first because it may lower the factor or clear the latch. Setting both
    // afterwards ends the boost at once and prevents an immediate restart.
    StopSprint();
    m_sprintFactor = 1.0f;
    m_sprintLatch = 1;
  }
}

void CPlayer::StopSprint() {
  ClearFlags(PlayerFlag::kSprinting);
  m_sprintHold = 0.0f;
  m_sprinting = 0;
  // The latch is cleared on a call that finds the factor already at 1, so after a boosted sprint
  // it takes at least one more call.
  if (m_sprintFactor > 1.0f) {
    m_sprintFactor -= m_lastDt * kSecondsPerTick * kPlayerMoveSprintRate;
    if (m_sprintFactor < 1.0f) m_sprintFactor = 1.0f;
  } else {
    m_sprintLatch = 0;
  }
}

void CPlayer::UpdateFootsteps(float /*ticks*/) {
  RQ::Vector3 position;
  GetPosition(position);
  const RQ::Vector3 d = position - m_stepPosition;
  if (d.Length() < kPlayerMoveStepLength) return;
  // Updated before the air test, so distance covered in the air is used up and does not cause a
  // step on landing.
  m_stepPosition = position;
  if (!(m_airTime < kPlayerMoveFootstepAirTicks)) return;
  RQ::Vector3 velocity;
  GetVelocity(velocity);
  const float s = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
  // A horizontal speed of 0.1 gives 0.4, which is passed on as 0.6 and 1.2.
  const float loudness = s * 10.0f * 0.4f;
  GetPlayerServices().PlayMovementSound(this, 8 - m_stance, m_surfaceType, 1.0f - loudness,
                                        loudness + 0.8f);
}

void CPlayer::UpdateMoveIntensity() {
  const float forwardSpeed = GetPlayerTuning().forwardSpeed;
  float divisor = forwardSpeed;
  // Doubled to match the sprint maximum of 2: moving at the forward speed times the weapon's move
  // factor gives a target of 0.5, and twice that gives 1.
  if (m_currentWeapon != nullptr) divisor = GetCurrentWeaponMoveFactor() * forwardSpeed * 2.0f;
  float h = std::sqrt(m_velocity.x * m_velocity.x + m_velocity.y * m_velocity.y);
  if ((m_flags & (PlayerFlag::kHeavyGravity | PlayerFlag::kNoInput)) != 0) h = 0.0f;
  // A divisor of 0 (a tuning or weapon without the value) asks for no intensity.
  float target = divisor != 0.0f && std::isfinite(divisor) ? h * kPlayerMoveTicksPerSecond / divisor
                                                           : 0.0f;
  // Written this way so that NaN also becomes 0.
  if (!(target > 0.0f)) target = 0.0f;
  if (target > 1.0f) target = 1.0f;
  if (m_moveIntensity < target) {
    // Fixed steps per call, without dt: rising from 0 to 1 takes 14 calls and falling back takes
    // about 25. The clamps stop either step from passing the target.
    m_moveIntensity += kPlayerMoveIntensityRise;
    if (m_moveIntensity > target) m_moveIntensity = target;
  } else if (m_moveIntensity > target) {
    m_moveIntensity -= kPlayerMoveIntensityFall;
    if (m_moveIntensity < target) m_moveIntensity = target;
  }
}

// An intensity of 0.5 plays at 0.75 speed and full intensity at 1.0.
float CPlayer::ApplyMoveIntensity() {
  // At rest the first-person animations play at their own rate; moving, up to it from half.
  SetWeaponAnimationSpeed(m_moveIntensity < kPlayerMoveIntensityRest ? 1.0f
                                                                      : (m_moveIntensity + 1.0f) * 0.5f);
  return m_moveIntensity;
}

PhysicsKit::Shape* CPlayer::CreateStanceShape(int32_t stance) const {
  float h = 0.3f;
  switch (stance) {
    case 0: h = 0.4f; break;
    case 1: h = 0.74f; break;
    case 2: h = 1.35f; break;
    default: h = 0.3f; break;
  }
  float x = 0.0f, y = 0.0f;
  // While the aim is held the upper end leans toward the mount position and the foot stays put.
  // Offsets under 0.05 are dropped, so a tiny difference leaves the capsule upright.
  if ((m_flags & PlayerFlag::kAimHeld) != 0) {
    RQ::Vector3 position;
    GetPosition(position);
    x = m_mountMatrix.m[12] - position.x;
    y = m_mountMatrix.m[13] - position.y;
    if (x > -0.05f && x < 0.05f) x = 0.0f;
    if (y > -0.05f && y < 0.05f) y = 0.0f;
  }
  return PhysicsKit::MakeCapsule({0.0f, 0.0f, 0.3f}, {x, y, h}, 0.3f);
}
