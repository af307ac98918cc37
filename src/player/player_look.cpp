// The player's look: the body yaw that turns the world matrix, the view pitch with its recoil
// return and running re-centre, the weapon kick offsets and the sideways lean offset.

#include <algorithm>
#include <cmath>

#include "player/controller.h"
#include "player/player.h"
#include "player/player_base.h"
#include "player/player_services.h"
#include "player/player_tuning.h"

namespace {

// Either flag makes Look return at once.
constexpr uint32_t kLookBlockedFlag = 0x1000;
constexpr uint32_t kLookHeldFlag = 0x20;
constexpr float kLookPi = 3.14159265f;
constexpr float kLookTwoPi = 2.0f * kLookPi;
// SetYaw maps the mounted yaw to a gun aim where 60 degrees reads 0.75, so a yaw of 30 degrees
// gives 0.375.
constexpr float kLookGunYawRange = 60.0f * CPlayer::kDegreesToRadians;
// 40 degrees of pitch would read 1.0, but SetPitch stops the aim at 0.75, which is reached at 30
// degrees.
constexpr float kLookGunPitchRange = 40.0f * CPlayer::kDegreesToRadians;
constexpr float kLookGunAimLimit = 0.75f;

// The per-scheme tables; a scheme of 4 or more reads 1.0 in each.
struct LookScheme {
  float pitchFactor;
  float yawFactor;
  float turboThreshold;
  float turboAimingFactor;
  float turboFactor;
};
constexpr LookScheme kLookSchemes[4] = {
    {0.6f, 2.02f, 0.5f, 0.5f, 2.6f},
    {0.6f, 2.02f, 0.5f, 0.5f, 2.6f},
    {0.81f, 2.02f, 0.0f, 0.5f, 2.6f},
    {0.6f, 2.02f, 0.5f, 0.5f, 2.6f},
};
constexpr LookScheme kLookSchemeOther = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// The parameter is unsigned, so a negative number converted to it becomes large and takes the
// fallback row instead of indexing before the table.
const LookScheme& LookSchemeOf(uint32_t scheme) {
  return scheme < 4 ? kLookSchemes[scheme] : kLookSchemeOther;
}

// A non-finite sensitivity counts as 1.0.
float LookSensitivity(float value) {
  // Tested before the clamp, because std::max(0.25f, NaN) returns 0.25 and an infinite value would
  // end as 2.0.
  if (!std::isfinite(value)) return 1.0f;
  return std::min(2.0f, std::max(0.25f, value));
}

// Curve response of one axis, its sign kept.
float LookShape(float input, const TuningCurve& curve, float speed) {
  // The curve is read on the magnitude alone, so the sign is taken off first and put back on the
  // result.
  const float sign = input >= 0.0f ? 1.0f : -1.0f;
  const float clamped = std::min(1.0f, std::max(-1.0f, input));
  return sign * curve.EvaluateY(std::fabs(clamped)) * speed;
}

void LookRamp(float& value, float& ramp, float step) {
  if (ramp * value <= 0.0f) ramp = 0.0f;
  if (value > 0.0f) {
    value = std::min(value, ramp + step);
  } else if (value < 0.0f) {
    value = std::max(value, ramp - step);
  }
  ramp = value;
}

}  // namespace

// Each axis passes through the curve, turbo, flick damping, gun or sight scaling, the ramp, aim
// assist and sensitivity, in that order, before SetYaw and SetPitch integrate it. In the
// two-element arrays index 0 is yaw and index 1 is pitch.
void CPlayer::Look(float pitchInput, float yawInput) {
  // Leaving here also skips SetPitch, so this call neither applies a pending recoil kick nor
  // returns an earlier one.
  if ((m_flags & (kLookBlockedFlag | kLookHeldFlag)) != 0 || m_lookAtTimer > 0.0f) return;
  const float dt = m_lastDt * kSecondsPerTick;
  const LookScheme& scheme = LookSchemeOf(Controller::Get().Configuration());
  const PlayerTuning& tuning = GetPlayerTuning();
  // The stance indexes the speed table, so values outside 0 to 3 use the nearest entry.
  const int32_t stance = std::min(3, std::max(0, m_stance));
  const float slowed = m_lookSlowed != 0 ? 0.8f : 1.0f;

  float p = LookShape(pitchInput, tuning.lookPitchCurve,
                      m_lookSpeedByStance[1][stance] * scheme.pitchFactor * slowed);
  float q = LookShape(yawInput, tuning.lookYawCurve,
                      m_lookSpeedByStance[0][stance] * scheme.yawFactor * slowed);
  // Turning sideways past a fifth of full deflection restarts the wait for the pitch re-centre.
  // The raw input is tested, so curve and scheme do not move this threshold.
  if (std::fabs(std::min(1.0f, std::max(-1.0f, yawInput))) > 0.2f) {
    m_pitchCentreTime = 0.0f;
    m_pitchCentreSpeed = 0.0f;
  }

  // Turbo turn after the yaw has stayed at full deflection.
  const CInputHandler* input = GetInput();
  float hold = input != nullptr ? input->GetYawHoldTime() : 0.0f;
  // A threshold of 0 switches turbo off, as in the third scheme row.
  if (hold > 0.0f && scheme.turboThreshold > 0.0f) {
    // Halving the hold time doubles the wait: with a threshold of 0.5, turbo while aiming needs a
    // hold of more than 1.0. The shortened value is also what the flick test below sees.
    if ((m_flags & PlayerFlag::kAimingDownSights) != 0) hold *= scheme.turboAimingFactor;
    if (hold > scheme.turboThreshold) q *= scheme.turboFactor;
  }

  // A sudden flick is halved in its first frame.
  const float dp = std::fabs(p) - std::fabs(m_lookPrevInput[1]);
  const float dq = std::fabs(q) - std::fabs(m_lookPrevInput[0]);
  // Stored before the halving, so the damping lasts one frame. If q jumps from 0 to 2.0 it is cut
  // to 1.0, and on the next frame the difference is 0 and the full 2.0 passes.
  m_lookPrevInput[0] = q;
  m_lookPrevInput[1] = p;
  if (hold <= 0.1f) {
    if (dp > 0.75f) p *= 0.5f;
    if (dq > 0.75f) q *= 0.5f;
  }

  // The gun is tested first, so aiming while mounted uses the fixed 0.35 and not the field of
  // view.
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0) {
    p *= 0.35f;
    q *= 0.35f;
  } else if ((m_flags & PlayerFlag::kAimingDownSights) != 0) {
    // The turn rate follows the field of view: 60 gives a factor of 0.98 and 30 gives 0.49, so a
    // narrow view turns more slowly.
    const float factor = m_fieldOfView * 0.016333334f;
    p *= factor;
    q *= factor;
  }

  // The limit is a change of rate per second: reaching 2.4 from rest takes a full second in scheme
  // 2 and 0.4 seconds in the others.
  const float rampStep = (Controller::Get().Configuration() == 2 ? 2.4f : 6.0f) * dt;
  // The ramp remembers the value before aim assist, so a correction made there is not limited and
  // does not feed into the next frame's ramp.
  LookRamp(q, m_lookRamp[0], rampStep);
  LookRamp(p, m_lookRamp[1], rampStep);

  PlayerServices& services = GetPlayerServices();
  if (services.GetControlSwitches().aimAssist) {
    if (p == 0.0f && q == 0.0f) {
      // The ring's newest entry is the last frame's input: the stick has just come back.
      const float* newest = m_aimInputRing[m_aimInputIndex % 3];
      if ((newest[0] != 0.0f || newest[1] != 0.0f) && !IsAimAssistBlocked()) {
        FindAimAssistTarget();
      }
    } else {
      // A moving stick drops the target; a new one is sought when the stick returns to rest.
      m_aimTarget = nullptr;
    }
    ApplyAimAssist(&q, &p, dt);
  }

  const float yawSensitivity = LookSensitivity(GetYawSensitivity());
  const float pitchSensitivity = LookSensitivity(GetPitchSensitivity());
  SetYaw(yawSensitivity * q * m_lookSpeed);
  SetPitch(pitchSensitivity * p * m_lookSpeed);
}

// Without limits the wrap removes one turn at most, which holds the yaw within two pi either way
// as long as one call turns less than a full circle. The same heading can therefore be stored as
// two values, such as 270 and -90 degrees.
void CPlayer::SetYaw(float rate) {
  m_yawRate = rate;
  m_yaw += m_lastDt * rate * kSecondsPerTick;
  if (m_yawLimited != 0) {
    m_yaw = std::min(m_yawMax, std::max(m_yawMin, m_yaw));
  } else if (m_yaw > kLookTwoPi) {
    m_yaw -= kLookTwoPi;
  } else if (m_yaw < -kLookTwoPi) {
    m_yaw += kLookTwoPi;
  }
  // On a gun the yaw steers the gun aim and the body matrix keeps the seat orientation set by
  // MountGun.
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0) {
    m_gunAimX = m_yaw / kLookGunYawRange * kLookGunAimLimit;
    return;
  }
  const float c = std::cos(m_yaw);
  const float s = std::sin(m_yaw);
  RQ::Matrix4 world = WorldMatrix();
  // The rows are right, forward and up, so a yaw of 0 faces along +Y. The loop stops after twelve
  // values to leave the position row as it was.
  const float rows[12] = {c, s, 0.0f, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  for (int i = 0; i < 12; ++i) world.m[i] = rows[i];
  SetWorldMatrix(world);
}

void CPlayer::SetPitch(float rate) {
  const float dt = m_lastDt * kSecondsPerTick;
  m_pitchRateInput = rate;
  float d = dt * rate;
  if (m_recoilOffset > 0.0f) {
    // Looking down by hand pays off recoil still to be returned, so it is not taken back twice.
    // With 0.10 outstanding and an input of -0.04, 0.06 is left.
    m_recoilOffset = std::max(0.0f, m_recoilOffset + std::min(d, 0.0f));
    const float ret = -std::min(m_recoilOffset, m_recoilReturnSpeed * dt);
    d += ret;
    m_recoilOffset += ret;
  }
  // The kick is a whole angle, not a rate, so it is added without dt and cleared to count once.
  const float kick = m_recoilKick;
  if (kick > 0.0f) {
    d += kick;
    m_recoilKick = 0.0f;
  }
  float pitch = m_pitch + d;
  if (m_pitchLimited != 0) pitch = std::min(m_pitchMax, std::max(m_pitchMin, pitch));
  const float a = pitch - m_pitch;
  // What the pitch limit removed from the requested change. With a kick of 0.05, no other input
  // and 0.02 of room, a is 0.02 and cut is 0.03, so 0.02 is added to the recoil offset.
  const float cut = d > 0.0f ? d - a : a - d;
  // Only the part of the kick that raised the view is returned later.
  if (a > 0.0f && kick > 0.0f) m_recoilOffset += std::min(kick, std::max(0.0f, kick - cut));

  const bool centring = GetPlayerServices().GetControlSwitches().pitchAutoCentre &&
                        (m_flags & PlayerFlag::kAimingDownSights) == 0 && a == 0.0f &&
                        m_pitch != 0.0f && m_aimPointValid == 0;
  if (!centring) {
    m_pitchCentreTime = 0.0f;
    m_pitchCentreSpeed = 0.0f;
    m_pitch += a;
    // A life's first frame has no time: its rate is 0, not 0/0.
    m_pitchRate = dt > 0.0f ? a / dt : 0.0f;
  } else {
    m_pitchCentreTime += dt;
    // While idle the pitch stays put and the centring speed decays by 1 per second.
    if ((m_flags & PlayerFlag::kIdle) != 0) {
      m_pitchCentreSpeed = std::max(0.0f, m_pitchCentreSpeed - dt);
    } else if (m_pitchCentreTime > 0.3f) {
      const float rest = kPitchRest;
      m_pitchRest = rest;
      const float limit = m_pitch > rest ? m_pitchMax : m_pitchMin;
      const float span = limit - rest;
      // The fraction of the way from rest to the limit on this side. Halfway gives a wanted speed
      // of 1.1, and a zero span gives the minimum of 0.2.
      const float f = span != 0.0f ? std::fabs((m_pitch - rest) / span) : 0.0f;
      const float wanted = f * 1.8f + 0.2f;
      // Speeding up is limited to 1 per second, while slowing down is immediate, so the view eases
      // in as it nears rest.
      if (wanted > m_pitchCentreSpeed) {
        m_pitchCentreSpeed = std::min(wanted, m_pitchCentreSpeed + dt);
      } else {
        m_pitchCentreSpeed = wanted;
      }
      const float step = m_pitchCentreSpeed * dt;
      if (m_pitch > rest) {
        // Clamping to rest keeps a large step from overshooting and swinging back on the next
        // frame.
        m_pitch = std::max(rest, m_pitch - step);
        m_pitchRate = -step;
      } else if (m_pitch < rest) {
        m_pitch = std::min(rest, m_pitch + step);
        m_pitchRate = step;
      } else {
        m_pitchRate = 0.0f;
      }
    }
  }
  if ((m_flags & PlayerFlag::kOnMountedGun) != 0) {
    m_gunAimY = std::min(kLookGunAimLimit,
                         std::max(-kLookGunAimLimit, m_pitch / kLookGunPitchRange));
  }
}

// Replaces a kick still waiting for SetPitch instead of adding to it. Stance and aiming multiply:
// crouched and aiming gives 0.5 * 0.75 = 0.375 of the kick, and any reduction also makes the
// return a quarter faster.
void CPlayer::ApplyRecoil(float kick, float returnSpeed) {
  float f = 1.0f;
  if ((m_flags & PlayerFlag::kCrouched) != 0) {
    f = 0.5f;
  } else if ((m_flags & PlayerFlag::kProne) != 0) {
    f = 0.25f;
  }
  if ((m_flags & PlayerFlag::kAimingDownSights) != 0) f *= 0.75f;
  m_recoilKick = f * kick;
  m_recoilApplied = 1;
  m_recoilReturnSpeed = f < 1.0f ? returnSpeed * 1.25f : returnSpeed;
}

void CPlayer::SetWeaponKick(float vAdd, float vReturn, float hAdd, float hReturn) {
  m_weaponKickVAdd = vAdd;
  m_weaponKickVReturn = vReturn;
  m_weaponKickHAdd = hAdd;
  m_weaponKickHReturn = hReturn;
}

// The vertical kick is one-sided and the horizontal one signed, so they decay differently. Both
// are limited first and then moved toward 0 without crossing it. The two add values are cleared at
// the end, while the return speeds are kept.
void CPlayer::UpdateWeaponKick(float dt) {
  const PlayerTuning& tuning = GetPlayerTuning();
  if (m_weaponKickV > 0.0f) {
    m_weaponKickV = std::min(std::max(0.0f, tuning.weaponKickLimitV), m_weaponKickV);
    m_weaponKickV = std::max(0.0f, m_weaponKickV - m_weaponKickVReturn * dt);
  }
  if (m_weaponKickH != 0.0f) {
    const float limit = std::fabs(tuning.weaponKickLimitH);
    m_weaponKickH = std::min(limit, std::max(-limit, m_weaponKickH));
    const float step = std::fabs(m_weaponKickHReturn * dt);
    if (m_weaponKickH > 0.0f) {
      m_weaponKickH = std::max(0.0f, m_weaponKickH - step);
    } else {
      m_weaponKickH = std::min(0.0f, m_weaponKickH + step);
    }
  }
  m_weaponKickVAdd = 0.0f;
  m_weaponKickHAdd = 0.0f;
}

void CPlayer::ApplyLeanOffset(RQ::Matrix4& view) const {
  const float lean = m_leanAmount;
  const float height = m_leanHeight;
  const bool prone = (m_flags & PlayerFlag::kProne) != 0;
  const bool crouched = (m_flags & PlayerFlag::kCrouched) != 0;
  const float size = std::fabs(lean) * (prone ? 0.5f : 1.0f);
  // The sideways shift follows the sign of the lean and the drop does not: a lean of -1 gives -0.5
  // and -0.1, halved when prone.
  const float ox = (lean < 0.0f ? -0.5f : 0.5f) * size;
  const float oz = -0.1f * size;
  // A standing lean keeps its height: the lean height is never below 0.
  float z = 0.0f;
  if (crouched) {
    z = height * 0.5f;
  } else if (prone && height > 0.0f) {
    z = height * 0.25f;
  }
  const float angle = 0.1f * lean;
  RQ::Matrix4 roll;
  RQ::Matrix4::MakeRotationY(angle, roll);
  // The roll comes first because the offsets below run along the rolled axes. A lean of 1 rolls by
  // 0.1 radians, about 5.7 degrees.
  RQ::Matrix4::Product(roll, view, view);
  const RQ::Vector3 x = view.Row(0);
  const RQ::Vector3 zAxis = view.Row(2);
  view.m[12] += ox * x.x + oz * zAxis.x + z * std::sin(angle);
  view.m[13] += ox * x.y + oz * zAxis.y;
  view.m[14] += ox * x.z + oz * zAxis.z + z * std::cos(angle);
}
