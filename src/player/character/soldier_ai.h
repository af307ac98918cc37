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

// What the soldier's threat table holds: ten entries of a key (a tracked object) and an
// amount. An entry with a null key is free.
class SoldierThreatTable {
 public:
  static constexpr int32_t kEntries = 10;
  struct Entry {
    const CAITrackedObject* key = nullptr;
    float amount = 0.0f;
  };
  // Adds to the key's entry, else fills the first free one; nothing when full, and nothing
  // for a null key (it would pose as a free entry).
  void Add(const CAITrackedObject* key, float amount);
  const Entry& At(int32_t index) const { return m_entries[index]; }

 private:
  Entry m_entries[kEntries];
};

// The rig an AI occupies, as far as the soldier's proxy mode asks.
struct SoldierAIRig {
  uint32_t kind = 0;
  uint8_t flags = 0;
};

// The slots the soldier calls. Every slot has the least behaviour, so a soldier without the
// full AI still stands, takes damage and dies.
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
  // Teams: 1 Allied, 2 Axis, 3 other.
  static constexpr int32_t kTeamOther = 3;
  // The state word spawning leaves (2 or 3).
  static constexpr uint32_t kStateThree = 3;

  virtual ~CSoldierAIInterface() = default;

  virtual void Init(CSoldier* owner, uint32_t squadHash, uint32_t archetypeKey);
  virtual void Update(float ticks);
  virtual void UpdateReduced(float ticks);
  // The damage record's dispatch (damage and float messages), then the follow-up.
  virtual void OnMessage(const CMessage& message);
  virtual void SetCombatLevel(int32_t level) { m_combatLevel = level; }
  virtual int32_t GetCombatLevel() const { return m_combatLevel; }
  // The rig the AI occupies, or null.
  virtual const SoldierAIRig* GetRigUser() const { return nullptr; }
  virtual uint32_t GetArchetype() const { return m_archetype; }
  virtual void ResetActions() {}
  virtual void ClearPaths() {}
  virtual void RegisterTracked(CAITrackedObject* /*tracked*/) {}
  virtual void UnregisterTracked(CAITrackedObject* /*tracked*/) {}
  virtual int32_t GetTeam() const { return m_team; }
  virtual bool IsDead() const { return !(m_status.health > 0.0f); }
  virtual float GetDifficultyScalar() const { return 1.0f; }
  // The mode value: 2 by default.
  virtual int32_t GetPosture() const { return 2; }
  // Members of the AI's squad, by index; null past the end.
  virtual CSoldier* GetSquadMember(int32_t /*index*/) const { return nullptr; }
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

  Status& GetStatus() { return m_status; }
  const Status& GetStatus() const { return m_status; }
  void SetHitFlag() { m_hitFlag = 1; }
  bool HitFlag() const { return m_hitFlag != 0; }
  uint32_t GroupId() const { return m_groupId; }
  void SetGroupId(uint32_t id) { m_groupId = id; }
  void SetTeam(int32_t team) { m_team = team; }
  bool ArchetypeFlag() const { return m_archetypeFlag != 0; }
  void SetArchetypeFlag(bool on) { m_archetypeFlag = on ? 1 : 0; }
  SoldierThreatTable& Threats() { return m_threats; }
  // The damage record's least part: the amount (positive for damage) off the health, never
  // below 0; a negative one heals.
  void TakeDamage(float amount);
  uint32_t SquadHash() const { return m_squad; }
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
  SoldierThreatTable m_threats;
};

// TODO(pending): Soldier AI, actions and the action stack, tactic framework. The least AI: the
// team from the soldier's "Team" property, health 100 lowered by damage, the combat level;
// the rest inert.
class CSoldierAI : public CSoldierAIInterface {};

// The AI layer's maker of a soldier's AI and its release; unset, every soldier gets the
// least AI. The pair must outlive its use.
struct SoldierAIMaker {
  CSoldierAIInterface* (*make)(CSoldier* soldier) = nullptr;
  void (*release)(CSoldierAIInterface* ai) = nullptr;
};
void SoldierAI_InstallMaker(const SoldierAIMaker* maker);
const SoldierAIMaker* SoldierAI_Maker();
