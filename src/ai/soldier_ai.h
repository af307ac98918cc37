#pragma once

// The brain of every computer-controlled soldier: owned by the soldier (made by the maker this
// layer installs), initialised once from its archetype and squad, and stepped every frame by
// a full update (senses, tactics and actions) or a reduced one (health, hit reactions and
// queued actions). Tactics decide and only queue actions; the action stack does. Main thread
// only.

#include <cstdint>

#include "ai/ai_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/damage_record.h"
#include "ai/soldier_ai_parts.h"
#include "anim/runtime_rigs/rig_user.h"
#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "player/character/soldier_ai_interface.h"

class CSoldierStateMachine;
class TacticsList;

// The timer block: up to six timers in seconds under a key, with a saved copy the tactics list
// restores when a tactic that declined changed the key.
class CAIParamBlock {
 public:
  static constexpr int32_t kTimers = 6;
  virtual ~CAIParamBlock() = default;

  // A new key stores the key and count (at most 6) and zeroes those timers; the same key
  // leaves everything.
  void Reset(uint32_t key, uint32_t count);
  // dt in ticks.
  void Advance(float dt);
  void Save();
  void Restore();
  float Get(int32_t i) const { return InRange(i) ? m_timers[i] : 0.0f; }
  void Set(int32_t i, float value) {
    if (InRange(i)) m_timers[i] = value;
  }
  void Clear(int32_t i) { Set(i, 0.0f); }
  uint32_t GetKey() const { return m_key; }
  uint32_t Count() const { return m_count; }
  bool Saved() const { return m_saved != 0; }

 private:
  static bool InRange(int32_t i) { return i >= 0 && i < kTimers; }

  float m_timers[kTimers] = {};
  uint32_t m_count = 0;
  uint32_t m_key = 0;
  float m_savedTimers[kTimers] = {};
  uint32_t m_savedCount = 0;
  uint32_t m_savedKey = 0;
  uint8_t m_saved = 0;
};

class CSoldierAI : public CSoldierAIInterface, public CObservable {
 public:
  // Status bits.
  static constexpr uint8_t kWounded = 1u << 0;
  static constexpr uint8_t kDead = 1u << 1;
  static constexpr uint8_t kInCover = 1u << 2;
  // Properties of the owner's instance.
  static constexpr uint32_t kTeamProperty = 0x64d20921u;
  static constexpr uint32_t kOnlyPlayersDamageProperty = 0x71d2091bu;
  // The cover state a danger leaves, and the state of the front action that a wound keeps.
  static constexpr uint32_t kDangerCover = 0x08fc78a2u;
  static constexpr uint32_t kDangerSubCover = 0xaacc4466u;
  static constexpr uint32_t kKeptOnWoundState = 0xb7c04189u;
  // The reduced update lets the stack wait at most this (ticks) unless at combat level 0.
  static constexpr float kActionBacklogTicks = 30.0f;
  static constexpr float kWoundAttention = 50.0f;
  // What a death leaves: the soldier's state, and the message every subscriber gets.
  static constexpr uint32_t kDeadCharacterState = 19;
  static constexpr uint32_t kSoldierGoneMessage = 0x92E4C843u;
  // The test build's line on a soldier's updates comes after this many.
  static constexpr int32_t kReportedSteps = 120;

  CSoldierAI();
  ~CSoldierAI() override;

  // --- the interface ---
  void Init(CSoldier* owner, uint32_t squadHash, uint32_t archetypeKey) override;
  void Update(float ticks) override;
  void UpdateReduced(float ticks) override;
  void NoOp() override {}
  CSoldier* GetOwner() override { return m_owner; }
  CAIPath* GetPath() override { return &m_path; }
  const CAIPath* GetPath() const override { return &m_path; }
  TacticsList* GetTacticsList() override { return m_tacticsList; }
  void SetTacticsList(TacticsList* list) override { m_tacticsList = list; }
  CAIActionStack* GetActionStack() override { return &m_actions; }
  const CAIActionStack* GetActionStack() const override { return &m_actions; }
  SquadMember* GetSquadMember() override { return m_squadMember; }
  // The record of the squad held under the id replaces the current one, which leaves its
  // squad and is freed; an id no squad has leaves the AI in none.
  void JoinSquad(uint32_t squadHash);
  CSoldierRigUser* GetRigUser() override { return &m_rigUser; }
  AIDamageRecord* GetDamageRecord() override { return &m_damage; }
  const AIDamageRecord* GetDamageRecord() const override { return &m_damage; }
  CAIParamBlock* GetTimerBlock() override { return &m_timers; }
  const AIArchetype* GetArchetype() override { return m_archetypeRecord; }
  const CSoldierAI* GetSoldierAI() const override { return this; }
  CSoldierAI* GetSoldierAI() override { return this; }
  void ReportDeath(float delaySeconds) override;
  // A player watching the soldier (the scene's first, with a body) looks elsewhere; the
  // soldier is destroyed two frames on, once.
  void DestroyOwner() override;
  void ResetActions() override;
  uint32_t GetVariantKey() override { return 0; }
  void GetEffectivePosition(RQ::Vector3& out) override;
  float GetSquadOrderDistanceSq() override;
  void GetHeadPosition(RQ::Vector3& out) override;
  CTactic* GetTacticsResult() override { return m_tacticsResult; }
  void SetCombatLevel(int32_t level) override;
  int32_t GetCombatLevel() const override { return m_combatLevel; }
  int32_t GetTeam() const override { return m_team; }
  void SetWounded(bool wounded) override;
  bool IsWounded() const override { return (m_statusBits & kWounded) != 0; }
  void OnKilled(bool killed) override;
  bool IsDead() const override { return (m_statusBits & kDead) != 0; }
  // The owner's instance name for the log ("" without one).
  const char* OwnerName() const;
  uint8_t GetArchetypeOption() const override;
  bool IsNemesis() const override;
  float GetDifficultyScalar() const override { return m_difficulty * m_difficultyMultiplier; }

  // --- what the soldier asks besides, from the damage record ---
  void OnMessage(const CMessage& message) override;
  uint32_t DamageState() const override { return m_damage.state; }
  void SetDamageState(uint32_t state) override { m_damage.state = state; }
  uint32_t OrderMode() const override { return orderMode; }
  void SetOrderMode(uint32_t mode) override { orderMode = mode; }
  float Health() const override { return m_damage.health; }
  float RecordValue() const override { return m_damage.healthRatio; }
  uint32_t RecordKind() const override { return m_damage.lastDamage.kind; }
  const CDamageMessage* LastDamage() const override { return &m_damage.lastDamage; }
  bool RecordFlagged() const override {
    return (m_damage.flags & AIDamageRecord::kBecameCritical) != 0;
  }
  int32_t GetPosture() const override { return static_cast<int32_t>(posture); }

  // --- its own seven ---
  CAIFireControl* GetFireControl() { return &m_fireControl; }
  void SetMountedFire(bool on, float aimX, float aimY) override;
  void SetInCover(bool inCover);
  bool IsInCover() const { return (m_statusBits & kInCover) != 0; }
  bool CanBecomeCritical() const;
  ScriptObject* GetOwnerInstance() const { return m_ownerInstance; }
  const RQ::Vector3& GetOwnerPosition();
  RQ::Vector3 GetOwnerBodyPoint() const;

  // Enemies: neither team 0, and either 3 or they differ.
  static bool AreEnemyTeams(int32_t a, int32_t b);
  bool IsEnemyTeam(int32_t other) const { return AreEnemyTeams(m_team, other); }

  CSoldierPerception& Perception() { return m_perception; }
  CSoldierStateMachine* StateMachine() const { return m_stateMachine; }
  float Difficulty() const { return m_difficulty; }
  void SetDifficultyMultiplier(float m) { m_difficultyMultiplier = m; }
  float FullBacklog() const { return m_fullBacklog; }
  float ActionBacklog() const { return m_actionBacklog; }
  // Full and reduced updates given (frozen ones too): what the test build reports.
  int32_t FullUpdates() const { return m_updates; }
  int32_t ReducedUpdates() const { return m_reducedUpdates; }
  uint32_t ArchetypeKeyUsed() const { return m_archetypeKey; }
  // The hits the damage record counted over the soldier's life.
  uint32_t DeathHits() const { return m_hitsTaken + m_damage.hitsThisFrame; }

  // Plain fields the tactics and the actions read and write.
  uint32_t coverState[2] = {0, 0};
  uint8_t coverByte = 0;
  uint8_t reloadWanted = 0;
  uint8_t grenadeByte = 0;
  uint8_t squadFlag = 0;
  uint32_t posture = 2;
  uint32_t orderMode = 0;
  int32_t burstMin = 0;
  int32_t burstMax = 0;
  float grenadeIntervalMin = -1.0f;
  float grenadeIntervalMax = -1.0f;
  float grenadeRange = 0.0f;

 private:
  // The damage record's view of this AI.
  class DamageHost final : public AIDamageRecordHost {
   public:
    explicit DamageHost(CSoldierAI& ai) : m_ai(ai) {}
    int32_t GetCombatLevel() const override { return m_ai.m_combatLevel; }
    uint32_t GetTeam() const override { return static_cast<uint32_t>(m_ai.m_team); }
    bool OccupiesRig() const override { return m_ai.m_rigUser.GetRig() != nullptr; }
    bool IsNemesisOf(const CGameObject* player) const override;
    void SetWounded(bool wounded) override { m_ai.SetWounded(wounded); }
    void OnKilled(bool killed) override { m_ai.OnKilled(killed); }
    void DestroyOwner() override { m_ai.DestroyOwner(); }
    CLodClient* GetAIComponent() override { return nullptr; }

   private:
    CSoldierAI& m_ai;
  };
  // The rig user's view of this AI.
  class RigOwner final : public CRigUserOwner {
   public:
    explicit RigOwner(CSoldierAI& ai) : m_ai(ai) {}
    void OnRigLost() override {}
    // The AI's interface, which the rig's listeners read.
    uintptr_t GetIdentity() override {
      return reinterpret_cast<uintptr_t>(static_cast<CSoldierAIInterface*>(&m_ai));
    }
    CGameObject* GetGameObject() override;
    // The proxy stands upright: its direction is the world's up.
    bool GetProxyDirection(float* out3) override;
    void ClearRigFlags() override {}

   private:
    CSoldierAI& m_ai;
  };

  // Heal or bleed a critical soldier, then the frame counts cleared; s in seconds.
  void DamageStep(float seconds);
  void ApplyDamageMessage(const CMessage& message);
  void RunHitReaction();
  void CreditKill(const CDamageMessage& last);
  void ReportSteps() const;
  void ReportHit(const CDamageMessage& damage) const;

  CSoldierStateMachine* m_stateMachine = nullptr;
  CAIParamBlock m_timers;
  ScriptObject* m_ownerInstance = nullptr;
  const AIArchetype* m_archetypeRecord = nullptr;
  SquadMember* m_squadMember = nullptr;
  RQ::Vector3 m_lastPosition{0.0f, 0.0f, 0.0f};
  CAIPath m_path;
  TacticsList* m_tacticsList = nullptr;
  CTactic* m_tacticsResult = nullptr;
  CSoldierPerception m_perception;
  CAIFireControl m_fireControl;
  CSoldierRigUser m_rigUser;
  DamageHost m_damageHost{*this};
  RigOwner m_rigOwner{*this};
  AIDamageRecord m_damage;
  CAIActionStack m_actions;
  float m_difficulty = 0.0f;
  float m_difficultyMultiplier = 1.0f;
  float m_fullBacklog = 0.0f;
  float m_actionBacklog = 0.0f;
  uint8_t m_statusBits = 0;
  uint8_t m_ownerDestroyed = 0;
  uint32_t m_archetypeKey = 0;
  uint32_t m_hitsTaken = 0;
};

// Whether the rig (a cover rig) faces the threat of the soldier's squad within 65 degrees when
// it links to rigs on both sides, else 35; the rig's flags may bar the soldier's team (bit 28
// team 2, bit 29 team 1, bit 30 any other), and a current target must lie in its cone too.
bool RigFacesTarget(CRuntimeRig* const* rigHolder, CSoldierAI* ai);
// The rig faces the point: in mode 1 within 65 degrees (linked on both sides) or 35, in any
// other mode 80 or 60.
bool RigFacesPoint(const CRuntimeRig& rig, const RQ::Vector3& point, int32_t mode);

// The maker the soldier gets its AI from (the AI pool); installed at start-up.
const SoldierAIMaker& SoldierAI_AIMaker();
// How many full AIs live now.
int32_t SoldierAI_LiveCount();
