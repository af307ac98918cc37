#pragma once

// A soldier AI's senses: once per full update, whether an enemy is close enough to notice the
// soldier (the visible byte), which object it targets (its target tracker) and which danger
// is nearest; and two squad-wide facts, the squad's nearest enemy squad and the threat flags
// of the target's weapon, copied into every member. Every component is listed in one
// registry of 496 so that each can ask the others whether they notice its soldier. Main
// thread only.

#include <cstdint>

#include "ai/ai_target_tracker.h"
#include "engine/math/vector.h"

class CAIDanger;
class CGameObject;
class CPlayer;
class CSoldierAI;
class CSquad;

class CSoldierPerception {
 public:
  static constexpr int32_t kRegistrySize = 496;
  static constexpr float kVisibilityPeriod = 0.016683351f;
  static constexpr float kSensePeriod = 0.5005005f;
  static constexpr float kPlayerNoticeRange = 7.0f;
  static constexpr float kSoldierNoticeMin = 5.0f;
  static constexpr float kSoldierNoticeMax = 9.0f;
  // Threat flags from the target's weapon.
  static constexpr uint32_t kThreatRapidFire = 0x2;
  static constexpr uint32_t kThreatExplosive = 0x4;
  static constexpr uint32_t kThreatMounted = 0x8;

  CSoldierPerception();
  ~CSoldierPerception();
  CSoldierPerception(const CSoldierPerception&) = delete;
  CSoldierPerception& operator=(const CSoldierPerception&) = delete;

  void Init(CSoldierAI* ai, int32_t team, float targetRange, CAITrackedObject* trackable);
  // s in seconds; nothing before Init.
  void Update(float seconds);
  // A dead soldier senses nothing more.
  void Stop() { m_state = 1; }
  void RequestFullSense() {
    if (m_state != 1) m_state = 2;
  }
  // Fills the danger reference: with no kind, a "DemoCharge" in range first, else the nearest.
  void FindNearestDanger(const RQ::Vector3& position, uint32_t kind);
  void ComputeVisibility();
  void FindNearestEnemySquad();
  // The heading (radians, the engine's) from the soldier's squad's order position toward the
  // nearest enemy squad's, else toward the first player; the soldier's own heading without a
  // squad or without either.
  float SquadThreatHeading() const;
  void ClassifyTargetThreat();

  bool IsVisible() const { return m_visible != 0; }
  bool VisibilityDone() const { return m_visibilityDone != 0; }
  // The danger the last sensing pass found, while it is still listed; else null.
  const CAIDanger* Danger() const;
  bool HasDanger() const { return Danger() != nullptr; }
  uint32_t DangerKind() const;
  // Whether the tracker would take the object as a target: the current point of the squad's
  // route decides from the object's group list; without one every object is acceptable.
  bool Accepts(const CGameObject* object) const;
  int32_t State() const { return m_state; }
  uint32_t GetThreatFlags() const { return m_threatFlags; }
  bool HasThreatBit1() const { return (m_threatFlags & kThreatRapidFire) != 0; }
  bool HasThreatBit2() const { return (m_threatFlags & kThreatExplosive) != 0; }
  bool HasThreatBit3() const { return (m_threatFlags & kThreatMounted) != 0; }
  void OrThreatFlags(uint32_t flags) { m_threatFlags |= flags; }
  CSoldierAI* Owner() const { return m_ai; }
  CAITargetTracker& Tracker() { return m_tracker; }
  const CAITargetTracker& Tracker() const { return m_tracker; }
  int32_t RegistryIndex() const { return m_registryIndex; }
  // The owner's squad, or null (no membership, or a squad that names it no longer).
  CSquad* Squad() const;

  // Whether c's soldier, an enemy of a, notices a (a draw in [5, 9) against their distance);
  // a soldier that notices is itself noticed this frame.
  static bool SoldierNotices(CSoldierPerception& c, CSoldierAI& a);
  // Whether the living enemy player p is within 7.0 of this soldier.
  bool PlayerNotices(CPlayer& p);

  // The per-frame reset of every listed component's visibility-done byte.
  static void ResetFrameVisibility();
  static int32_t RegistryCount();
  static CSoldierPerception* RegistryEntry(int32_t i);

 private:
  int32_t m_state = 1;
  float m_senseTimer = kSensePeriod;
  CAITargetTracker m_tracker;
  const CAIDanger* m_danger = nullptr;
  CSoldierAI* m_ai = nullptr;
  int32_t m_registryIndex = -1;
  uint8_t m_visibilityDone = 0;
  uint8_t m_visible = 0;
  float m_visibilityTimer = kVisibilityPeriod;
  uint32_t m_threatFlags = 0;
};
