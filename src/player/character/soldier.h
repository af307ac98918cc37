#pragma once

// The computer-controlled soldier of games that are not networked. Its behaviour (AI, hits,
// its own attachments and drops) is still to come; here it carries what the character factory
// gives it. The dedicated server never makes one: its pool exists only off-line.

#include <cstdint>

#include "player/character/character.h"

class CSoldier : public CCharacter {
 public:
  // The skeleton scale every soldier is given.
  static constexpr float kSkeletonScale = 1.092f;

  CSoldier() = default;
  // Deletes the owned prop.
  ~CSoldier() override;

  CSoldier* AsSoldier() override { return this; }
  using CGameObject::AsSoldier;

  // TODO(pending): the soldier's own operations.

  // The first player's position, kept for the AI; without a first player or a trackable part
  // of it the kept value stays. Copied to out.
  void CacheTargetPlayerPosition(RQ::Vector3& out);
  const RQ::Vector3& CachedTargetPosition() const { return m_cachedTargetPosition; }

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
  // The owned prop: kept hidden, deleted with the soldier.
  void SetOwnedProp(uint32_t modelId, CGameObject* prop);
  uint32_t OwnedPropModel() const { return m_ownedPropModel; }
  CGameObject* OwnedProp() const { return m_pOwnedProp; }
  // The skeleton data the animation controller was set up from.
  void SetControllerSkeleton(const Kesta::Character::Skeleton* skeleton) {
    m_pControllerSkeleton = skeleton;
  }
  const Kesta::Character::Skeleton* ControllerSkeleton() const { return m_pControllerSkeleton; }

 private:
  uint32_t m_nameKey = 0;
  uint32_t m_recordId = 0;
  uint32_t m_dropModel = 0;
  uint32_t m_bodyWords[3] = {0, 0, 0};
  uint32_t m_soldierWords[2] = {0, 0};
  uint32_t m_voiceSet = 0;
  RQ::Vector3 m_cachedTargetPosition{0.0f, 0.0f, 0.0f};
  uint32_t m_ownedPropModel = 0;
  CGameObject* m_pOwnedProp = nullptr;
  const Kesta::Character::Skeleton* m_pControllerSkeleton = nullptr;
};
