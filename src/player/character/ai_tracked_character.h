#pragma once

// The tracked kinds of the characters the AI sees: a computer-controlled soldier (through its
// AI) and the level's player. Both register. Score: the distance term and the weapon bonus,
// then the rig rules. An attack sends the owner a directed damage message; a soldier also
// gives its attacker attention. The group list is the owner's level object's "Group". Main
// thread only.

#include <cstdint>

#include "object/entity/ai_tracked_objects.h"

class CSoldier;
class CPlayer;
class CWeapon;
class CRigUser;

// The shared rig rule: +200 unless the observer sits in a cover rig that faces the point within
// the cone of that cosine.
float AITracked_CoverRule(const CAITrackedObject& observer, const RQ::Vector3& point, float cosine);

class CAITrackedCharacter final : public CAITrackedObject {
 public:
  explicit CAITrackedCharacter(CSoldier* owner);

  void GetPosition(RQ::Vector3* out) const override;
  void GetAimPoint(float askerAimAngle, const RQ::Vector3& askerEye,
                   RQ::Vector3* out) const override;
  // The eye joint raised by the distance times the sine of the shooter's elevation.
  void GetShotPoint(float shooterAimAngle, const RQ::Vector3& shooterEye,
                    RQ::Vector3* out) const override;
  int32_t GetSide() const override;
  float GetHealth() const override;
  float Score(const CAITrackedObject& observer) const override;
  // A directed damage message from the attacker at its position, facing (0, 1, 0); then 500
  // attention to the attacker's own tracked object.
  void OnAttacked(CGameObject* attacker, float amount) override;
  int32_t GetCombatLevel() const override;
  const FlexPropList* GetGroupList() const override;
  CRigUser* GetRigUser() const override;
  bool GetRig(uint32_t* kind, RQ::Vector3* position, RQ::Vector3* forward,
              bool* hasRigUser) const override;
  bool GetWeapon(uint32_t* weaponClass, uint32_t* weaponType) const override;
  CGameObject* GetOwner() const override;

  CSoldier* Soldier() const { return m_owner; }

 private:
  CSoldier* m_owner;
};

class CAITrackedPlayer final : public CAITrackedObject {
 public:
  explicit CAITrackedPlayer(CPlayer* owner);

  void GetPosition(RQ::Vector3* out) const override;
  void GetAimPoint(float askerAimAngle, const RQ::Vector3& askerEye,
                   RQ::Vector3* out) const override;
  // As the character's, from the player's eye joint.
  void GetShotPoint(float shooterAimAngle, const RQ::Vector3& shooterEye,
                    RQ::Vector3* out) const override;
  int32_t GetSide() const override;
  float GetHealth() const override;
  float Score(const CAITrackedObject& observer) const override;
  // A directed damage message at the player's position, along the (unnormalised) way from the
  // attacker to the player; no attention.
  void OnAttacked(CGameObject* attacker, float amount) override;
  const FlexPropList* GetGroupList() const override;
  CRigUser* GetRigUser() const override;
  bool GetRig(uint32_t* kind, RQ::Vector3* position, RQ::Vector3* forward,
              bool* hasRigUser) const override;
  bool GetWeapon(uint32_t* weaponClass, uint32_t* weaponType) const override;
  CGameObject* GetOwner() const override;

 private:
  CPlayer* m_owner;
};

// The weapon's class word and type; false for none.
bool AITracked_WeaponWords(const CWeapon* weapon, uint32_t* weaponClass, uint32_t* weaponType);
// The rig the user sits in: its kind, position and forward axis; false without one.
bool AITracked_RigOf(const CRigUser* user, uint32_t* kind, RQ::Vector3* position,
                     RQ::Vector3* forward);
