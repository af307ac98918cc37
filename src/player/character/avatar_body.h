#pragma once

// The body of a player's soldier: the visible, animated and hit-testable skinned character
// that a player holds. It takes the hits of bullets by hit zone (damage to its player, the
// statistics of the shooter, the drop model knocked off); its own animation selection and aim
// are still to come: here it carries what the character factory gives it and what its player
// last asked of it.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "player/character/character.h"
#include "player/hit_zones.h"

class CWeapon;

class CAvatarBody : public CSkinnedCharacter {
 public:
  CAvatarBody() = default;
  ~CAvatarBody() override = default;

  // The weapon types whose hits on a body count once a quarter second.
  static constexpr uint32_t kRifleGrenadeType = 0x3d07d75cu;
  static constexpr uint32_t kSecondLimitedType = 0xf45e50d5u;
  static constexpr double kCountedHitWindow = 0.25;
  // The hit reaction's action.
  static constexpr int32_t kHitAction = 6;
  // In 100: a head hit knocks the drop model off below it.
  static constexpr int32_t kKnockOffChance = 60;
  static constexpr float kKnockOffFactor = 0.75f;

  CAvatarBody* AsAvatarBody() override { return this; }
  using CGameObject::AsAvatarBody;
  // Blasts reach the body when they may reach its player.
  bool IsDamageable() const override {
    CGameObject* owner = GetOwner();
    return owner != nullptr && owner->IsDamageable();
  }

  // A bullet's hit: tested against the hit zones, scaled by zone from the player tuning,
  // delivered to the body's player and counted for the shooter. The own player's bullets,
  // misses and covered zones fly on; a dead player's body takes nothing.
  void OnHitBy(CGameObject* source, ContactList& hit) override;

  // Throws the drop model off along the velocity's direction; false without one, once it is
  // lost, or when no thrown object results. The lost flag is the caller's.
  bool DropHeldItem(const RQ::Vector3& velocity);
  // DropHeldItem, then the drop model counts as lost whatever it answered.
  bool DropHeldItemOnce(const RQ::Vector3& velocity);
  bool DropModelLost() const { return m_dropModelLost != 0; }
  // The zone of the last hit; kHitZoneShapeNone before any (and after ClearActionKind).
  HitZoneIndex LastHitZone() const { return m_lastHitZone; }

  // TODO(pending): the avatar body's own operations: what each of these asks for is only
  // stored until the body's animation selection plays it.
  virtual bool GetAimPoint(RQ::Vector3& /*out*/) const { return false; }
  // Actions 2 and 5 (throws), 4, 6 (close hit), 7 (death), 8.
  virtual void SetAction(int32_t action) { m_action = action; }
  virtual void ClearActionKind() {
    m_action = 0;
    m_lastHitZone = kHitZoneShapeNone;
  }
  // TODO(pending): the animation selector plays the action on its layer; it only counts the
  // requests until the body's animation selection exists.
  void SelectAnimation(int32_t layer) {
    (void)layer;
    ++m_selections;
  }
  uint32_t Selections() const { return m_selections; }
  bool ActionStateByte() const { return m_actionStateByte != 0; }
  int32_t Action() const { return m_action; }
  virtual void SetLean(float leanB, float leanA) {
    m_leanB = leanB;
    m_leanA = leanA;
  }
  virtual void SetAimPoint(const RQ::Vector3& point) { m_aimPoint = point; }
  virtual void SetCrouching(bool crouching, bool force) {
    m_crouching = crouching ? 1 : 0;
    m_crouchForced = force ? 1 : 0;
  }
  bool IsCrouching() const { return m_crouching != 0; }
  virtual void SetPoseIndex(uint32_t index) { m_poseIndex = index; }
  uint32_t PoseIndex() const { return m_poseIndex; }
  virtual void SetPoseFlag(bool on) { m_poseFlag = on ? 1 : 0; }
  bool PoseFlag() const { return m_poseFlag != 0; }
  virtual void SetHeldWeapon(CWeapon* weapon) { m_heldWeapon = weapon; }
  CWeapon* HeldWeapon() const { return m_heldWeapon; }
  // The player the body stands for; gone when that object is deleted.
  virtual void SetOwner(CGameObject* owner) { m_owner = owner; }
  CGameObject* GetOwner() const { return m_owner.get(); }
  // The time its death still plays; 0 when it has played out (or never started).
  virtual float GetRemainingTime() const { return 0.0f; }
  virtual void SpareBodyHook1() {}
  virtual void SpareBodyHook2() {}

  // What the factory copies in from the body's record.
  void SetDropModel(uint32_t modelId) { m_dropModel = modelId; }
  uint32_t DropModel() const { return m_dropModel; }
  void SetBodyWords(const uint32_t (&words)[3]);
  const uint32_t* BodyWords() const { return m_bodyWords; }
  void SetVoiceSet(uint32_t voiceSet) { m_voiceSet = voiceSet; }
  uint32_t VoiceSet() const { return m_voiceSet; }

 private:
  uint32_t m_dropModel = 0;
  uint32_t m_bodyWords[3] = {0, 0, 0};
  uint32_t m_voiceSet = 0;
  int32_t m_action = 0;
  float m_leanB = 0.0f;
  float m_leanA = 0.0f;
  RQ::Vector3 m_aimPoint{0.0f, 0.0f, 0.0f};
  uint8_t m_crouching = 0;
  uint8_t m_crouchForced = 0;
  uint32_t m_poseIndex = 0;
  uint8_t m_poseFlag = 0;
  CWeapon* m_heldWeapon = nullptr;
  CWeakRef<CGameObject> m_owner;
  HitZoneIndex m_lastHitZone = kHitZoneShapeNone;
  uint8_t m_dropModelLost = 0;
  uint8_t m_actionStateByte = 0;
  uint32_t m_selections = 0;
};
