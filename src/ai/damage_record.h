#pragma once

// The damage record each computer-controlled soldier keeps inside its AI: the soldier's health
// and state, a copy of the last damage message that counted, the last float message, and the
// tally of hits that decides when further friendly hits stop counting. The record decides
// what a damage or float message does to the soldier; it reaches the soldier only through
// the interface below. Main thread only.

#include <cstdint>

#include "object/entity/damage_message.h"

class CGameObject;
class CLodClient;

// The soldier AI as its damage record sees it.
class AIDamageRecordHost {
 public:
  virtual ~AIDamageRecordHost();
  // 0 to 3; above 1 the AI ignores most damage, at 3 it reports its lethal hits.
  virtual int32_t GetCombatLevel() const = 0;
  virtual uint32_t GetTeam() const = 0;
  // The AI's rig user occupies a rig: the soldier cannot fall critical there.
  virtual bool OccupiesRig() const = 0;
  // The AI is this player's nemesis: the player's hits on it never stop counting.
  virtual bool IsNemesisOf(const CGameObject* player) const = 0;
  virtual void SetWounded(bool wounded) = 0;
  virtual void OnKilled(bool killed) = 0;
  // Releases the soldier the AI belongs to.
  virtual void DestroyOwner() = 0;
  // The owner soldier's AI component (its detail registration); null for none, as on this
  // server.
  virtual CLodClient* GetAIComponent() = 0;
};

class AIDamageRecord {
 public:
  enum State : uint32_t { kHealthy = 0, kHurt = 1, kCritical = 2, kDead = 3 };

  // Flag bits.
  static constexpr uint32_t kSetUp = 1u << 0;
  static constexpr uint32_t kIgnoresDamage = 1u << 1;
  static constexpr uint32_t kOnlyPlayersDamage = 1u << 2;
  static constexpr uint32_t kMayBecomeCritical = 1u << 5;
  static constexpr uint32_t kTakesOwnTeamDamage = 1u << 6;
  static constexpr uint32_t kBecameCritical = 1u << 7;
  static constexpr uint32_t kIgnoresFurtherHits = 1u << 8;

  // Health ratios: above the first the soldier is healthy, above the second hurt.
  static constexpr float kHealthyRatio = 0.7f;
  static constexpr float kHurtRatio = 0.3f;
  // Friendly hits stop counting once the tally reaches this.
  static constexpr float kFriendlyHitLimit = 4.0f;
  // Team code of a soldier hostile to every team.
  static constexpr uint32_t kTeamHostileToAll = 3;

  AIDamageRecord() = default;

  // Marks the record set up, with that maximum, and gives it the start health.
  void Setup(AIDamageRecordHost& ai, float newMaxHealth, float startHealth);
  // What a message does to the soldier; nothing before Setup.
  void OnDamage(const CDamageMessage& message, AIDamageRecordHost& ai);
  // Keeps the message and changes the health by its value; nothing before Setup.
  void OnFloat(const CFloatMessage& message, AIDamageRecordHost& ai);
  // Health changed by delta within 0 and the maximum, then the state from the ratio.
  void ApplyHealthChange(float delta, AIDamageRecordHost& ai);
  // The AI's per-update reset: the two frame counters (the tally and its limit stay).
  void ClearFrameCounts();

  CDamageMessage lastDamage;  // the last message that counted
  CFloatMessage lastFloat;    // the last float message
  uint32_t state = kHealthy;
  uint32_t flags = 0;
  uint32_t hitsThisFrame = 0;
  uint32_t secondFrameCount = 0;
  float maxHealth = 0.0f;
  float health = 0.0f;
  float healthRatio = 0.0f;
  float hitTally = 0.0f;

 private:
  void CountHit(const CDamageMessage& message);
  void CountFriendlyHit(const CDamageMessage& message, const AIDamageRecordHost& ai);
  // Wounded, killed, owner released: once per life of the record, whatever lethal messages
  // follow.
  void ReportLethal(AIDamageRecordHost& ai);

  bool lethalReported_ = false;
};
