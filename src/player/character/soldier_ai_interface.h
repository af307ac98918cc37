#pragma once

// The soldier's AI as the soldier drives it: made once per soldier by the maker the AI layer
// installs, initialised with the soldier's squad and archetype, updated in full or reduced
// once a frame, handed every damage and float message, and asked for what the soldier's own
// update needs. Main thread only.

#include <cstdint>

class CGameObject;
class CMessage;
class CSoldier;
class CAITrackedObject;
class CDamageMessage;

class AIDamageRecord;
class CAIActionStack;
class CAIParamBlock;
class CAIPath;
class CSoldierAI;
class CSoldierRigUser;
class CTactic;
class SquadMember;
class TacticsList;
struct AIArchetype;
namespace RQ {
struct Vector3;
}

// What the rest of the game asks of a soldier's AI: the 39 operations in their slot order
// (Init to the destructor), then what the soldier's own code needs besides (its least
// behaviour answers them, and so does the full AI where nothing of its own maps onto them).
class CSoldierAIInterface {
 public:
  struct Status {
    uint32_t state = 0;
    float health = 100.0f;  // 0.0 or less: dead
    float fixedDamage = 0.0f;
    float value = 0.0f;    // the current record's value
    uint32_t kind = 0;     // the current record's kind
    uint8_t flagByte = 0;  // the current action record's flag
  };
  // Teams: 1 Allied, 2 Axis, 3 other; 255 not yet set (the full AI before its Init).
  static constexpr int32_t kTeamOther = 3;
  static constexpr int32_t kTeamUnset = 255;
  // The order mode spawning leaves: 2 for a squad point flagged 0x200, 3 for a bot.
  static constexpr uint32_t kOrderModeBot = 3;
  // The least record's full health.
  static constexpr float kLeastHealth = 100.0f;

  virtual void Init(CSoldier* owner, uint32_t squadHash, uint32_t archetypeKey) = 0;
  // dt in ticks of 1/59.94 s.
  virtual void Update(float ticks) = 0;
  virtual void UpdateReduced(float ticks) = 0;
  virtual void NoOp() = 0;
  virtual CSoldier* GetOwner() = 0;
  virtual CAIPath* GetPath() = 0;
  virtual const CAIPath* GetPath() const = 0;
  virtual TacticsList* GetTacticsList() = 0;
  virtual void SetTacticsList(TacticsList* list) = 0;
  virtual CAIActionStack* GetActionStack() = 0;
  virtual const CAIActionStack* GetActionStack() const = 0;
  virtual SquadMember* GetSquadMember() = 0;
  virtual CSoldierRigUser* GetRigUser() = 0;
  virtual AIDamageRecord* GetDamageRecord() = 0;
  virtual const AIDamageRecord* GetDamageRecord() const = 0;
  virtual CAIParamBlock* GetTimerBlock() = 0;
  virtual const AIArchetype* GetArchetype() = 0;
  virtual const CSoldierAI* GetSoldierAI() const { return nullptr; }
  virtual CSoldierAI* GetSoldierAI() { return nullptr; }
  virtual CSoldierAIInterface* GetOtherKindAI() { return nullptr; }
  virtual void ReportDeath(float delaySeconds) = 0;
  virtual void DestroyOwner() = 0;
  virtual void ResetActions() = 0;
  virtual uint32_t GetVariantKey() = 0;
  virtual void GetEffectivePosition(RQ::Vector3& out) = 0;
  virtual float GetSquadOrderDistanceSq() = 0;
  virtual void GetHeadPosition(RQ::Vector3& out) = 0;
  virtual CTactic* GetTacticsResult() = 0;
  virtual void SetCombatLevel(int32_t level) = 0;
  virtual int32_t GetCombatLevel() const = 0;
  virtual int32_t GetTeam() const = 0;
  virtual void SetWounded(bool wounded) = 0;
  virtual bool IsWounded() const = 0;
  virtual void OnKilled(bool killed) = 0;
  virtual bool IsDead() const = 0;
  virtual uint8_t GetArchetypeOption() const = 0;
  virtual bool IsNemesis() const = 0;
  virtual float GetDifficultyScalar() const = 0;
  virtual ~CSoldierAIInterface() = default;

  // --- what the soldier asks besides ---
  // The damage record's dispatch (damage and float messages), then the follow-up.
  virtual void OnMessage(const CMessage& message);
  // The status the soldier reads: the damage record's where the AI has one.
  virtual uint32_t DamageState() const { return m_status.state; }
  virtual void SetDamageState(uint32_t state) { m_status.state = state; }
  // The least AI keeps the spawner's order mode in its status word; the full AI has a field.
  virtual uint32_t OrderMode() const { return m_status.state; }
  virtual void SetOrderMode(uint32_t mode) { m_status.state = mode; }
  virtual float Health() const { return m_status.health; }
  virtual float FixedDamage() const { return m_status.fixedDamage; }
  virtual float RecordValue() const { return m_status.value; }
  virtual uint32_t RecordKind() const { return m_status.kind; }
  virtual bool RecordFlagged() const { return m_status.flagByte != 0; }
  // The last damage that counted, where the AI keeps one (a death's cause for its spawner).
  virtual const CDamageMessage* LastDamage() const { return nullptr; }
  virtual void ClearPaths() {}
  virtual void RegisterTracked(CAITrackedObject* /*tracked*/) {}
  virtual void UnregisterTracked(CAITrackedObject* /*tracked*/) {}
  // The mode value: 2 by default.
  virtual int32_t GetPosture() const { return 2; }
  // The soldiers of the AI's squad, by index; null past the end.
  virtual CSoldier* GetSquadSoldier(int32_t /*index*/) const { return nullptr; }
  virtual void SetSpecialMode(int32_t mode) { m_specialMode = mode; }
  virtual int32_t SpecialMode() const { return m_specialMode; }
  // Voice event 1 and the words of message 0x8C29DA54.
  virtual void SetOrderWords(uint32_t a, uint32_t b);
  virtual void ClearOrderFlag() { m_orderFlag = 0; }
  virtual void React() {}
  // What the full AI has beyond the slots of its data: the highlight query, the record's
  // blend weight and the kind word.
  virtual bool WantsHighlight() const { return false; }
  virtual void SetBlendWeight(float weight) { m_blendWeight = weight; }
  virtual float BlendWeight() const { return m_blendWeight; }
  virtual uint32_t KindWord() const { return 0; }
  virtual void ClearHighlight() {}
  // Mounted fire along the aim (x, y) on a gun, and its end: the full AI's fire control takes
  // it; the last call is kept here.
  virtual void SetMountedFire(bool on, float aimX, float aimY) {
    m_mountedFire = on ? 1 : 0;
    m_mountedAim[0] = aimX;
    m_mountedAim[1] = aimY;
  }
  bool MountedFire() const { return m_mountedFire != 0; }
  float MountedAim(int index) const { return m_mountedAim[index & 1]; }

  // The least behaviour's own record, which the queries above read unless overridden.
  Status& GetStatus() { return m_status; }
  const Status& GetStatus() const { return m_status; }
  void SetHitFlag() { m_hitFlag = 1; }
  bool HitFlag() const { return m_hitFlag != 0; }
  uint32_t GroupId() const { return m_groupId; }
  void SetGroupId(uint32_t id) { m_groupId = id; }
  void SetTeam(int32_t team) { m_team = team; }
  bool ArchetypeFlag() const { return m_archetypeFlag != 0; }
  void SetArchetypeFlag(bool on) { m_archetypeFlag = on ? 1 : 0; }
  // The least record: the amount (positive for damage) off the health, never below 0; a
  // negative one heals.
  void TakeDamage(float amount);
  uint32_t SquadHash() const { return m_squad; }
  uint32_t ArchetypeKey() const { return m_archetype; }
  uint32_t OrderWord(int index) const { return m_orderWords[index & 1]; }
  uint8_t OrderFlag() const { return m_orderFlag; }
  int32_t UpdateCount() const { return m_updates; }
  int32_t ReducedCount() const { return m_reducedUpdates; }

 protected:
  CSoldier* m_owner = nullptr;
  Status m_status;
  uint8_t m_hitFlag = 0;
  uint32_t m_groupId = 0;
  int32_t m_combatLevel = 0;
  int32_t m_team = kTeamOther;
  uint8_t m_archetypeFlag = 0;
  uint32_t m_squad = 0;
  uint32_t m_archetype = 0;
  int32_t m_specialMode = 0;
  uint32_t m_orderWords[2] = {0, 0};
  uint8_t m_orderFlag = 1;
  float m_blendWeight = 0.0f;
  int32_t m_updates = 0;
  int32_t m_reducedUpdates = 0;
  uint8_t m_mountedFire = 0;
  float m_mountedAim[2] = {0.0f, 0.0f};
};

// The least AI, which a soldier holds while no maker is installed (the full one, CSoldierAI,
// is the AI layer's): the team from the soldier, health 100 lowered by damage (the record's
// value its share left), the combat level, counted updates; the rest inert.
class CSoldierLeastAI : public CSoldierAIInterface {
 public:
  void Init(CSoldier* owner, uint32_t squadHash, uint32_t archetypeKey) override;
  void Update(float) override { ++m_updates; }
  void UpdateReduced(float) override { ++m_reducedUpdates; }
  void NoOp() override {}
  CSoldier* GetOwner() override { return m_owner; }
  CAIPath* GetPath() override { return nullptr; }
  const CAIPath* GetPath() const override { return nullptr; }
  TacticsList* GetTacticsList() override { return nullptr; }
  void SetTacticsList(TacticsList*) override {}
  CAIActionStack* GetActionStack() override { return nullptr; }
  const CAIActionStack* GetActionStack() const override { return nullptr; }
  SquadMember* GetSquadMember() override { return nullptr; }
  CSoldierRigUser* GetRigUser() override { return nullptr; }
  AIDamageRecord* GetDamageRecord() override { return nullptr; }
  const AIDamageRecord* GetDamageRecord() const override { return nullptr; }
  CAIParamBlock* GetTimerBlock() override { return nullptr; }
  const AIArchetype* GetArchetype() override { return nullptr; }
  void ReportDeath(float) override {}
  void DestroyOwner() override {}
  void ResetActions() override {}
  uint32_t GetVariantKey() override { return 0; }
  void GetEffectivePosition(RQ::Vector3& out) override;
  float GetSquadOrderDistanceSq() override { return 0.0f; }
  void GetHeadPosition(RQ::Vector3& out) override;
  CTactic* GetTacticsResult() override { return nullptr; }
  void SetCombatLevel(int32_t level) override { m_combatLevel = level; }
  int32_t GetCombatLevel() const override { return m_combatLevel; }
  int32_t GetTeam() const override { return m_team; }
  void SetWounded(bool) override {}
  bool IsWounded() const override { return false; }
  void OnKilled(bool) override {}
  bool IsDead() const override { return !(m_status.health > 0.0f); }
  uint8_t GetArchetypeOption() const override { return 0; }
  bool IsNemesis() const override { return false; }
  float GetDifficultyScalar() const override { return 1.0f; }
};

// The AI layer's maker of a soldier's AI and its release; unset, every soldier gets the
// least AI (CSoldierLeastAI). The pair must outlive its use.
struct SoldierAIMaker {
  CSoldierAIInterface* (*make)(CSoldier* soldier) = nullptr;
  void (*release)(CSoldierAIInterface* ai) = nullptr;
};
void SoldierAI_InstallMaker(const SoldierAIMaker* maker);
const SoldierAIMaker* SoldierAI_Maker();
