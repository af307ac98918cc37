/*
 * Turns the tracker's current target into a smoothed firing direction and drives bursts with it.
 * Each Update first runs TrackTarget, which refreshes the grip, the exact aim with its distance,
 * and the lagging target direction; then it watches a running burst. StartBurst chooses the slot
 * that stopping, the idle test and the hand-over of the aim work on afterwards. The owner has to
 * be set first: without one no weapon is found and tracking returns at once. The line and arc
 * tests cast rays and change nothing in the aimer.
 */
#include "ai/ai_aimer.h"

#include <algorithm>
#include <cmath>

#include "ai/ai_random.h"
#include "ai/soldier_ai.h"
#include "object/entity/ai_tracked_objects.h"
#include "physics/collision_queries.h"
#include "player/character/soldier.h"
#include "weapons/weapon.h"

namespace {

constexpr float kAimerTickSeconds = 0.016683351f;
// Compared with squared lengths, so a vector shorter than 0.001 counts as having no direction.
constexpr float kNearZeroSq = 0.000001f;
// Blend rates of the aim, per second: at the target and at the tracker's range.
constexpr float kNearRate = 8.0f;
constexpr float kFarRate = 3.0f;
// A throw at speed factor 1 leaves at 7.5 m/s and falls at 9.8 m/s^2.
constexpr float kThrowSpeed = 7.5f;
// 1 / 9.8: an upward speed times this is the time in seconds to the top of an arc.
constexpr float kInverseGravity = 0.10204081f;
constexpr float kHalfGravity = 4.9f;
// The thrown-object layers of the two sides, as ray words.
constexpr uint32_t kAxisArcLayer = 10;
constexpr uint32_t kAlliedArcLayer = 11;

bool AimerFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The horizontal unit direction from a to b; false when they stand one above the other.
bool HorizontalDirection(const RQ::Vector3& from, const RQ::Vector3& to, RQ::Vector3* out) {
  RQ::Vector3 d(to.x - from.x, to.y - from.y, 0.0f);
  // Tested before normalizing, which would divide by a length of about zero.
  if (!AimerFinite(d) || d.LengthSq() < kNearZeroSq) return false;
  d.Normalize();
  *out = d;
  return true;
}

bool SegmentClear(const RQ::Vector3& from, const RQ::Vector3& to, const void* ignore,
                  uint32_t rayWord) {
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {to.x, to.y, to.z};
  return !PhysicsRayCast(a, b, ignore, nullptr, nullptr, rayWord);
}

}  // namespace

// Takes a null AI, so a target found here also proves to the two point functions below that ai is
// not null.
CAITrackedObject* AI_CurrentTarget(CSoldierAI* ai) {
  return ai != nullptr ? ai->Perception().Tracker().GetTarget() : nullptr;
}

bool AI_TargetAimPoint(CSoldierAI* ai, RQ::Vector3* out) {
  CAITrackedObject* target = AI_CurrentTarget(ai);
  if (target == nullptr) return false;
  RQ::Vector3 eye(0.0f, 0.0f, 0.0f);
  ai->GetHeadPosition(eye);
  target->GetAimPoint(0.0f, eye, out);
  return true;
}

bool AI_TargetShotPoint(CSoldierAI* ai, float elevation, RQ::Vector3* out) {
  CAITrackedObject* target = AI_CurrentTarget(ai);
  if (target == nullptr) return false;
  RQ::Vector3 from(0.0f, 0.0f, 0.0f);
  ai->GetEffectivePosition(from);
  target->GetShotPoint(elevation, from, out);
  return true;
}

// Until a target has been tracked, the identity grip makes Origin() the world's zero point.
CAIAimer::CAIAimer() { m_grip.Identity(); }

CWeapon* CAIAimer::SlotWeapon() const {
  CSoldier* soldier = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  return soldier != nullptr ? soldier->GetWeapon(static_cast<int32_t>(m_weaponSlot)) : nullptr;
}

// The weapon is looked up before anything is stored, so a call for an empty slot leaves the
// present burst as it was.
void CAIAimer::StartBurst(uint32_t rounds, uint32_t weaponSlot, uint32_t mode) {
  CSoldier* soldier = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  CWeapon* weapon =
      soldier != nullptr ? soldier->GetWeapon(static_cast<int32_t>(weaponSlot)) : nullptr;
  if (weapon == nullptr) return;
  m_weaponSlot = weaponSlot;
  m_rounds = rounds;
  m_mode = mode;
  m_burst = 1;
  m_burstFrames = 0;
  // The weapon holds the count of rounds still to fire; Update ends the burst when it reads 0
  // there.
  weapon->SetBurstCount(static_cast<int32_t>(rounds));
  if (weaponSlot != kMountedGunSlot) m_keepFlag = 0;

  // A weapon whose projectile is not a bullet counts as thrown: it keeps the lagging aim, the
  // soldier is not turned, and the test at the muzzle is left out.
  const bool thrown = weapon->Working().projectileIsBullet == 0;
  RQ::Vector3 target;
  if (!thrown && AI_TargetShotPoint(m_ai, m_elevation, &target)) {
    RQ::Vector3 d = target - Origin();
    if (AimerFinite(d) && d.LengthSq() > 0.0f) {
      d.Normalize();
      // Drops the lag: a bullet burst starts exactly on the target, and tracking blends on from
      // this direction.
      m_targetDirection = d;
      const RQ::Vector3 forward = soldier->WorldMatrix().Row(1);
      RQ::Vector3 flat;
      // A target straight above or below gives no facing to turn to.
      if (RQ::Dot(forward, d) < kFrontCosine &&
          HorizontalDirection(RQ::Vector3(0.0f, 0.0f, 0.0f), d, &flat)) {
        soldier->SetHeading(RQ::Heading(flat.x, flat.y));
      }
    }
    // The weapon has no spread of its own for the AI to narrow with distance.
  }

  // The weapon must have the new origin and direction before it is set firing, and before the
  // muzzle and fire direction are read back from it below.
  ApplyAimToWeapon();
  weapon->SetFireState(kWeaponFireAutomatic, 0.0f, -1.0f);
  if (!thrown) {
    const RQ::Vector3 from = weapon->MuzzlePosition();
    const RQ::Vector3 direction = weapon->FireDirection();
    if (!ArcClear(from, direction, 1.0f)) StopFiring();
  }
}

// The burst counters are cleared even when the slot has no weapon, so Bursting() is false after
// each call.
void CAIAimer::StopFiring() {
  if (CWeapon* weapon = SlotWeapon()) {
    weapon->SetBurstCount(0);
    weapon->SetFireState(kWeaponFireHolding, weapon->ThrowStrength(), -1.0f);
    weapon->OnFireStateChanged();
    if (weapon->TypeId() == kLeftHandWeapon || weapon->Working().weaponClassId == kLeftHandWeapon) {
      // m_ai cannot be null here, as SlotWeapon found the weapon through it.
      if (CSoldier* soldier = m_ai->GetOwner()) soldier->SetLeftHandObjectVisible(true);
    }
  }
  m_burst = 0;
  m_burstFrames = 0;
  m_rounds = 0;
}

// An empty slot counts as idle, so a caller waiting for the weapon is not held up by one that is
// gone.
bool CAIAimer::IsWeaponIdle() const {
  const CWeapon* weapon = SlotWeapon();
  return weapon == nullptr || !(weapon->RefireTimer() > 0.0f);
}

// Direction and origin are checked separately; one that is not finite is not handed over, and the
// other still is.
void CAIAimer::ApplyAimToWeapon() {
  CWeapon* weapon = SlotWeapon();
  if (weapon == nullptr) return;
  if (AimerFinite(m_targetDirection)) weapon->SetFireDirection(m_targetDirection);
  const RQ::Vector3 origin = Origin();
  if (AimerFinite(origin)) weapon->SetFirePosition(origin);
}

// Measures the angle between the lagging and the exact aim. Zero vectors are what TrackTarget
// leaves without a target, so they answer false.
bool CAIAimer::AimWithinCone() const {
  if (m_targetDirection.LengthSq() < kNearZeroSq || m_aimDirection.LengthSq() < kNearZeroSq ||
      !(m_aimDistance > 0.0f)) {
    return false;
  }
  // Rounding can push the dot product of two equal directions just above 1, where acos gives NaN
  // and a perfect aim would fail the test. The clamp prevents that.
  const float cosine = std::min(1.0f, std::max(-1.0f, RQ::Dot(m_targetDirection, m_aimDirection)));
  const float cone = m_weaponSlot == kMountedGunSlot ? kGunCone : kCone;
  return std::acos(cosine) <= cone;
}

bool CAIAimer::TargetInFront(const CGameObject* target) const {
  const CSoldier* soldier = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  if (soldier == nullptr || target == nullptr) return false;
  const RQ::Vector3 from = soldier->FootPosition();
  const RQ::Vector3 to = target->WorldMatrix().Row(3);
  RQ::Vector3 flat;
  if (!HorizontalDirection(from, to, &flat)) return false;
  // The cosine falls as the angle grows: a target 25 degrees off gives 0.906 and passes, one 35
  // degrees off gives 0.819 and fails.
  return RQ::Dot(flat, soldier->WorldMatrix().Row(1)) > kFrontCosine;
}

bool CAIAimer::LineOfFireClear(const RQ::Vector3& from, const RQ::Vector3& to) const {
  if (m_ai != nullptr && m_ai->GetCombatLevel() > 1) return true;
  RQ::Vector3 end = to;
  RQ::Vector3 d = to - from;
  const float length = d.Length();
  // For a target 20 m away the factor is 5 / 20 = 0.25, so the ray ends 5 m along the line.
  // Shorter lines keep their own end.
  if (length > kLineOfFireReach) end = from + d * (kLineOfFireReach / length);
  const void* ignore = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  return SegmentClear(from, end, ignore, kLineOfFireRay);
}

bool CAIAimer::ArcClear(const RQ::Vector3& from, const RQ::Vector3& direction,
                        float speedFactor) const {
  const RQ::Vector3 v = direction * (speedFactor * kThrowSpeed);
  // The rise ends when gravity has used up the upward speed. Thrown at 45 degrees with factor 1,
  // v.z is 5.30 m/s and t is 0.54 s; the top lies 1.43 m above the start, and the point at half
  // that time is already 1.08 m up.
  const float t = v.z * kInverseGravity;
  const auto at = [&](float s) {
    RQ::Vector3 p = from + v * s;
    p.z -= kHalfGravity * s * s;
    return p;
  };
  const RQ::Vector3 top = at(t);
  const RQ::Vector3 half = at(t * 0.5f);
  const int32_t team = m_ai != nullptr ? m_ai->GetTeam() : 0;
  // Teams 2 and 3 share one layer; every other team number, and the 0 used without an AI, takes
  // the other.
  const uint32_t layer = team == 2 || team == 3 ? kAxisArcLayer : kAlliedArcLayer;
  const void* ignore = m_ai != nullptr ? m_ai->GetOwner() : nullptr;
  return SegmentClear(from, half, ignore, layer) && SegmentClear(half, top, ignore, layer);
}

void CAIAimer::Update(float ticks) {
  // Comes first so that a thrown weapon, refreshed further down, gets this update's aim and not
  // the last one's.
  TrackTarget(ticks);
  if (m_burst != 1) return;
  CWeapon* weapon = SlotWeapon();
  if (weapon == nullptr) {
    StopFiring();
    return;
  }
  // Only a thrown weapon that is ready again has its aim refreshed here; a bullet weapon gets no
  // new direction from this function.
  if (!(weapon->RefireTimer() > 0.0f) && weapon->Working().projectileIsBullet == 0) {
    ApplyAimToWeapon();
  }
  // Counts calls, not ticks: an update of two ticks adds 1.
  ++m_burstFrames;
  if (weapon->BurstCount() <= 0 || weapon->Clip() <= 0) {
    StopFiring();
    return;
  }
  // Reached only with rounds left in both the burst and the clip.
  if ((weapon->FlagsA() & CWeapon::kReloading) != 0) weapon->SetFlagsA(CWeapon::kReloading, false);
}

void CAIAimer::TrackTarget(float ticks) {
  if (m_ai == nullptr || m_ai->IsDead()) return;
  if (AI_CurrentTarget(m_ai) == nullptr) {
    m_aimDirection = RQ::Vector3(0.0f, 0.0f, 0.0f);
    m_aimDistance = 0.0f;
    // The zero direction also marks that there is no aim yet: the next target found takes the
    // first-aim branch below and does not blend from an old direction.
    m_targetDirection = RQ::Vector3(0.0f, 0.0f, 0.0f);
    return;
  }
  if (CSoldier* soldier = m_ai->GetOwner()) {
    // Without a gripped weapon the aim starts at the head, not at a grip from long ago.
    if (!soldier->GetGripWorldMatrix(m_grip)) {
      RQ::Vector3 head = soldier->FootPosition();
      m_ai->GetHeadPosition(head);
      m_grip = soldier->WorldMatrix();
      // The orientation stays the soldier's; only the translation row is replaced by the head's
      // place.
      m_grip.m[12] = head.x;
      m_grip.m[13] = head.y;
      m_grip.m[14] = head.z;
    }
  }
  RQ::Vector3 point;
  AI_TargetShotPoint(m_ai, m_elevation, &point);
  RQ::Vector3 d = point - Origin();
  // Keeps the last usable aim and distance when the shot point or the grip is not finite.
  if (!AimerFinite(d)) return;
  // Normalizes d in place and returns its former length, so the distance has to be taken before d
  // is stored as the direction.
  m_aimDistance = d.NormalizeGetLength();
  m_aimDirection = d;

  if (m_targetDirection.LengthSq() < kNearZeroSq) {
    // Two independent errors, one around the vertical and one around the X axis. At 20 m, 0.05
    // radians is about 1 m to the side.
    const float a = AIRandom_RangeFloat(-kFirstAimError, kFirstAimError);
    const float b = AIRandom_RangeFloat(-kFirstAimError, kFirstAimError);
    RQ::Vector2 planar(m_aimDirection.x, m_aimDirection.y);
    planar.Rotate(a);
    RQ::Vector3 first(planar.x, planar.y, m_aimDirection.z);
    first.RotateX(b);
    m_targetDirection = first;
    return;
  }
  const float seconds = ticks * kAimerTickSeconds;
  // The rate falls in a straight line with distance: 8 at no distance, 5.5 at half the range, 3 at
  // the full range.
  const float range = m_ai->Perception().Tracker().MaximumRange();
  // Without a range the aim is on the target at once.
  const float rate =
      range > 0.0f ? kFarRate + (kNearRate - kFarRate) * (1.0f - m_aimDistance / range) : 0.0f;
  m_targetDirection.x = BlendToward(m_aimDirection.x, rate, m_targetDirection.x, seconds);
  m_targetDirection.y = BlendToward(m_aimDirection.y, rate, m_targetDirection.y, seconds);
  m_targetDirection.z = BlendToward(m_aimDirection.z, rate, m_targetDirection.z, seconds);
}
