#pragma once

// The computer-controlled soldier of games that are not networked. It takes the hits of
// bullets by hit zone (its AI's damage, the shooter's statistics and feats, the drop model
// knocked off) and thrown projectiles' touches; its AI, its own attachments and the rest of
// its behaviour are still to come. The dedicated server never makes one: its pool exists only
// off-line.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/entity/event_receiver.h"
#include "player/character/character.h"

class CAITrackedObject;
namespace Kesta {
namespace Character {
class SoldierAnimController;
}  // namespace Character
}  // namespace Kesta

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

// TODO(pending): the soldier AI. What the hit response reads and writes of it is declared
// here with least behaviour: the status block, the hit flag, the group, the combat level, the
// team, the archetype flag and the threat table. Its damage record is only the status
// health, which a damage message lowers by its amount.
class CSoldierAI {
 public:
  // Teams: 1 Allied, 2 Axis, 3 other.
  static constexpr int32_t kTeamOther = 3;
  // The state word spawning leaves (2 or 3).
  static constexpr uint32_t kStateThree = 3;

  struct Status {
    uint32_t state = 0;
    float health = 100.0f;  // 0.0 or less: dead
    float fixedDamage = 0.0f;
  };

  Status& GetStatus() { return m_status; }
  const Status& GetStatus() const { return m_status; }
  bool IsDead() const { return !(m_status.health > 0.0f); }
  void SetHitFlag() { m_hitFlag = 1; }
  bool HitFlag() const { return m_hitFlag != 0; }
  uint32_t GroupId() const { return m_groupId; }
  void SetGroupId(uint32_t id) { m_groupId = id; }
  int32_t GetCombatLevel() const { return m_combatLevel; }
  void SetCombatLevel(int32_t level) { m_combatLevel = level; }
  int32_t GetTeam() const { return m_team; }
  void SetTeam(int32_t team) { m_team = team; }
  bool ArchetypeFlag() const { return m_archetypeFlag != 0; }
  void SetArchetypeFlag(bool on) { m_archetypeFlag = on ? 1 : 0; }
  SoldierThreatTable& Threats() { return m_threats; }
  // The damage record's least part: the amount (positive for damage) off the health, never
  // below 0; a negative one heals.
  void TakeDamage(float amount);

 private:
  Status m_status;
  uint8_t m_hitFlag = 0;
  uint32_t m_groupId = 0;
  int32_t m_combatLevel = 0;
  int32_t m_team = kTeamOther;
  uint8_t m_archetypeFlag = 0;
  SoldierThreatTable m_threats;
};

class CSoldier : public CCharacter {
 public:
  // The skeleton scale every soldier is given.
  static constexpr float kSkeletonScale = 1.092f;
  // What a hit does to the soldier's counters: the window that counts hits together, the hold
  // of a lowered combat level, the threat of a shooter whose bullet missed.
  static constexpr float kHitCountWindow = 0.25f;
  static constexpr float kCombatHoldTicks = 29.97f;
  static constexpr float kMissThreat = 25.0f;
  // Weapons of this category count once a quarter second.
  static constexpr int32_t kLimitedCategory = 8;
  static constexpr double kCountedHitWindow = 0.25;
  // The damage every bullet does with the one-shot switch on.
  static constexpr float kOneShotDamage = 1000.0f;
  // A kill farther than this (squared) is a far one.
  static constexpr float kFarKillSquared = 900.0f;
  // The player state flag under which a soldier's hits go uncounted.
  static constexpr uint32_t kUncountedFlag = 0x2000;
  // Voice events.
  static constexpr int32_t kVoiceHit = 0;
  static constexpr int32_t kVoiceKilledAllied = 8;
  static constexpr int32_t kVoiceKilledAxis = 17;

  CSoldier();
  // Deletes the owned prop.
  ~CSoldier() override;

  CSoldier* AsSoldier() override { return this; }
  using CGameObject::AsSoldier;
  CSoldierAI* GetAI() override { return &m_ai; }
  CEventReceiver* GetEventReceiver() override { return &m_receiver; }

  // TODO(pending): the soldier's own update; here the character's, then the hit-count window
  // runs down by the ticks.
  void Update(float dt) override;
  // A bullet's hit by zone, or a thrown projectile's touch.
  void OnHitBy(CGameObject* source, ContactList& hit) override;

  // Throws the drop model off along the velocity's direction and marks it lost; false without
  // one, once it is lost, or when no thrown object results.
  bool DropHeldItem(const RQ::Vector3& velocity);
  // A static object of the model hung at the joint. TODO(pending): the soldier's own
  // attachment records; until then it refuses every object, so nothing is hung.
  bool AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash) {
    return CharacterAttachModel(*this, modelId, jointName, markerHash);
  }

  // The first player's position, kept for the AI; without a first player or a trackable part
  // of it the kept value stays. Copied to out.
  void CacheTargetPlayerPosition(RQ::Vector3& out);
  const RQ::Vector3& CachedTargetPosition() const { return m_cachedTargetPosition; }

  CSoldierAI& AI() { return m_ai; }
  bool DropModelLost() const { return m_dropModelLost != 0; }
  float HitCountWindow() const { return m_hitCountWindow; }
  int32_t WindowHitCount() const { return m_windowHitCount; }
  float CombatHoldTimer() const { return m_combatHoldTimer; }

  // What the factory copies in from the soldier's record.
  void SetNameKey(uint32_t key) { m_nameKey = key; }
  uint32_t NameKey() const { return m_nameKey; }
  void SetRecordId(uint32_t id) { m_recordId = id; }
  uint32_t RecordId() const { return m_recordId; }
  void SetDropModel(uint32_t modelId) { m_dropModel = modelId; }
  uint32_t DropModel() const { return m_dropModel; }
  void SetBodyWords(const uint32_t (&words)[3]);
  const uint32_t* BodyWords() const { return m_bodyWords; }
  void SetSoldierWords(const uint32_t (&words)[2]);
  const uint32_t* SoldierWords() const { return m_soldierWords; }
  void SetVoiceSet(uint32_t voiceSet) { m_voiceSet = voiceSet; }
  uint32_t VoiceSet() const { return m_voiceSet; }
  // The spawner object that made the soldier (not owned; null for one no spawner made) and the
  // item it drops when it dies, as the soldier spawner gives them.
  void SetSpawner(CGameObject* spawner) { m_pSpawner = spawner; }
  CGameObject* Spawner() const { return m_pSpawner; }
  void SetOnDeathDrop(uint32_t itemId) { m_onDeathDrop = itemId; }
  uint32_t OnDeathDrop() const { return m_onDeathDrop; }
  // The owned prop: kept hidden, deleted with the soldier.
  void SetOwnedProp(uint32_t modelId, CGameObject* prop);
  uint32_t OwnedPropModel() const { return m_ownedPropModel; }
  CGameObject* OwnedProp() const { return m_pOwnedProp; }
  // The skeleton data the animation controller was set up from.
  void SetControllerSkeleton(const Kesta::Character::Skeleton* skeleton) {
    m_pControllerSkeleton = skeleton;
  }
  const Kesta::Character::Skeleton* ControllerSkeleton() const { return m_pControllerSkeleton; }

  // The flags the soldier's animation events set for its AI.
  void SetAnimEventFlag(bool on) { m_animEventFlag = on ? 1 : 0; }
  bool AnimEventFlag() const { return m_animEventFlag != 0; }
  void SetSecondAnimFlag(bool on) { m_secondAnimFlag = on ? 1 : 0; }
  bool SecondAnimFlag() const { return m_secondAnimFlag != 0; }
  // TODO(pending): Soldier AI, actions and the action stack, tactic framework: the controller the soldier's own update builds; null
  // until then (not owned).
  void SetAnimController(Kesta::Character::SoldierAnimController* controller) {
    m_pAnimController = controller;
  }
  Kesta::Character::SoldierAnimController* AnimController() const { return m_pAnimController; }

 private:
  // The soldier's receiver part: damage messages go to its AI.
  class Receiver final : public CEventReceiver {
   public:
    explicit Receiver(CSoldier* owner) : m_owner(owner) {}
    void HandleEvent(const CMessage& message) override;

   private:
    CSoldier* m_owner;
  };

  // A thrown projectile's touch: a message of no damage, and the soldier's voice.
  void TakeThrownTouch(CGameObject* shooter);

  uint32_t m_nameKey = 0;
  uint32_t m_recordId = 0;
  uint32_t m_dropModel = 0;
  uint32_t m_bodyWords[3] = {0, 0, 0};
  uint32_t m_soldierWords[2] = {0, 0};
  uint32_t m_voiceSet = 0;
  CGameObject* m_pSpawner = nullptr;
  uint32_t m_onDeathDrop = 0;
  RQ::Vector3 m_cachedTargetPosition{0.0f, 0.0f, 0.0f};
  uint32_t m_ownedPropModel = 0;
  CGameObject* m_pOwnedProp = nullptr;
  const Kesta::Character::Skeleton* m_pControllerSkeleton = nullptr;
  CSoldierAI m_ai;
  Receiver m_receiver;
  uint8_t m_dropModelLost = 0;
  float m_hitCountWindow = 0.0f;
  int32_t m_windowHitCount = 0;
  float m_combatHoldTimer = 0.0f;
  uint8_t m_animEventFlag = 0;
  uint8_t m_secondAnimFlag = 0;
  Kesta::Character::SoldierAnimController* m_pAnimController = nullptr;
};
