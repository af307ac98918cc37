#pragma once

// A soldier's aimer: it follows the current target with a lagging aim (near targets faster),
// hands that aim to the weapon of a burst, starts and stops bursts on the soldier's weapons
// and answers the aiming questions of the tactics: within the cone, in front, a clear line of
// fire, a clear throwing arc. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

class CAITrackedObject;
class CGameObject;
class CSoldierAI;
class CWeapon;

// The AI's current target (its target tracker's), or null.
CAITrackedObject* AI_CurrentTarget(CSoldierAI* ai);
// The current target's aim point for the AI (its eye at the AI's head); false, and out
// untouched, without a target.
bool AI_TargetAimPoint(CSoldierAI* ai, RQ::Vector3* out);
// Where the AI shoots at its current target: its shot point for that elevation, seen from the
// AI's effective position; false, and out untouched, without a target.
bool AI_TargetShotPoint(CSoldierAI* ai, float elevation, RQ::Vector3* out);

class CAIAimer {
 public:
  // Half-angles of the aiming cone (the mounted-gun slot's is wider), the front test's cosine.
  static constexpr float kCone = 0.06981317f;
  static constexpr float kGunCone = 0.17453294f;
  static constexpr float kFrontCosine = 0.866f;
  static constexpr float kLineOfFireReach = 5.0f;
  static constexpr uint32_t kLineOfFireRay = 0x4001u;
  // The first aim at a target is off by up to this, in radians, each way.
  static constexpr float kFirstAimError = 0.05f;
  static constexpr uint32_t kMountedGunSlot = 2;
  // The weapon (type or class: the grenade's) held in the left hand, shown again when its
  // burst stops.
  static constexpr uint32_t kLeftHandWeapon = 0xED497BEAu;

  CAIAimer();
  virtual ~CAIAimer() = default;

  void SetOwner(CSoldierAI* ai) { m_ai = ai; }
  CSoldierAI* Owner() const { return m_ai; }

  // A burst of rounds on the weapon of the slot, aimed at the current target; nothing for an
  // empty slot. A blocked line of fire at the muzzle stops it at once.
  void StartBurst(uint32_t rounds, uint32_t weaponSlot, uint32_t mode);
  void StopFiring();
  // Whether the slot's weapon is ready to fire again (its refire timer has run out).
  bool IsWeaponIdle() const;
  // The weapon of the burst takes the aim and fires from the grip.
  void ApplyAimToWeapon();
  bool AimWithinCone() const;
  // Whether the target lies within 30 degrees of the soldier's facing, horizontally.
  bool TargetInFront(const CGameObject* target) const;
  // The first 5 m of the line; always clear above combat level 1.
  bool LineOfFireClear(const RQ::Vector3& from, const RQ::Vector3& to) const;
  // The throwing arc along the direction up to its top, in two rays on the AI's team's
  // thrown-object layer.
  bool ArcClear(const RQ::Vector3& from, const RQ::Vector3& direction, float speedFactor) const;

  // ticks of 1/59.94 s: the aim follows the target, then a running burst is watched.
  void Update(float ticks);
  void TrackTarget(float ticks);

  bool Bursting() const { return m_burst != 0; }
  uint32_t BurstFrames() const { return m_burstFrames; }
  uint32_t Rounds() const { return m_rounds; }
  uint32_t WeaponSlot() const { return m_weaponSlot; }
  uint32_t Mode() const { return m_mode; }
  bool KeepFlag() const { return m_keepFlag != 0; }
  void SetKeepFlag(bool on) { m_keepFlag = on ? 1 : 0; }
  // Where the aim starts: the grip's place.
  RQ::Vector3 Origin() const { return m_grip.Row(3); }
  const RQ::Matrix4& Grip() const { return m_grip; }
  const RQ::Vector3& AimDirection() const { return m_aimDirection; }
  float AimDistance() const { return m_aimDistance; }
  const RQ::Vector3& TargetDirection() const { return m_targetDirection; }
  void SetTargetDirection(const RQ::Vector3& d) { m_targetDirection = d; }
  void SetAimDirection(const RQ::Vector3& d) { m_aimDirection = d; }
  // The elevation the shot point is raised by (radians); nothing sets it yet.
  float Elevation() const { return m_elevation; }

 private:
  CWeapon* SlotWeapon() const;

  CSoldierAI* m_ai = nullptr;
  uint32_t m_burst = 0;
  uint32_t m_burstFrames = 0;
  uint32_t m_rounds = 0;
  uint32_t m_weaponSlot = 0;
  uint32_t m_mode = 0;
  uint8_t m_keepFlag = 0;
  float m_elevation = 0.0f;
  RQ::Matrix4 m_grip;
  RQ::Vector3 m_aimDirection{0.0f, 1.0f, 0.0f};
  float m_aimDistance = 1.0f;
  RQ::Vector3 m_targetDirection{0.0f, 1.0f, 0.0f};
};
