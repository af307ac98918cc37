#pragma once

// The first-person weapon object a player carries, a character of the "PlayerWeapons" pool.
// Its recoil and script messages are still to come.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/props/mesh_actor.h"
#include "player/character/character.h"

struct PlayerWeaponRecord;
class CStaticObject;

class CPlayerWeapon : public CCharacter {
 public:
  CPlayerWeapon() = default;
  // The weapon's mesh actor goes back to its pool with the weapon.
  ~CPlayerWeapon() override;

  CPlayerWeapon* AsPlayerWeapon() override { return this; }
  using CGameObject::AsPlayerWeapon;

  // Releases the muzzle-flash object with the weapon.
  void Destroy(int32_t delayFrames) override;

  // Binds the weapon to its type record (an id without a record binds nothing) and keeps the
  // record's handling, muzzle and ejection values; a record naming a mesh-actor type gets its
  // actor under the weapon.
  virtual void SetWeaponType(uint32_t typeId);
  // A mesh actor of the source's mesh-actor type, under the weapon, in place of an earlier
  // one: not spawned, not releasing itself (it goes with the weapon). None when the source
  // names no type, the level holds no record of it, or the "MeshActors" pool is full.
  void AttachMeshActor(const PlayerWeaponRecord& source);
  // The index of its weapon type record; -1 while there is none.
  virtual int32_t GetTypeIndex();
  virtual int32_t GetTypeIndex() const;
  virtual float GetRecoil() const { return 0.0f; }

  uint32_t TypeId() const { return m_typeId; }
  const PlayerWeaponRecord* TypeRecord() const { return m_record; }
  int32_t DisplayNameId() const { return m_displayNameId; }
  const char* Name() const { return m_name; }
  // The name hashes of the name and of the name followed by "Hands": they select the
  // weapon's and the arms' animations.
  uint32_t NameHash() const { return m_nameHash; }
  uint32_t HandsNameHash() const { return m_handsNameHash; }
  uint32_t AimMode() const { return m_aimMode; }
  float ZoomedViewValue() const { return m_zoomedView; }
  const float* SwayValues() const { return m_sway; }
  float AimValueA() const { return m_aimValueA; }
  float AimValueB() const { return m_aimValueB; }
  float AimValueBCopy() const { return m_aimValueBCopy; }
  float HandlingScaleA() const { return m_handlingScaleA; }
  float HandlingScaleB() const { return m_handlingScaleB; }
  const uint32_t* MuzzleParticles() const { return m_muzzleParticles; }
  uint32_t MuzzleParticleCount() const { return m_muzzleParticleCount; }
  CStaticObject* MuzzleFlash() const { return m_muzzleFlash; }
  uint32_t MuzzleLight() const { return m_muzzleLight; }
  uint32_t EjectObjectType() const { return m_ejectObjectType; }
  uint32_t LastShotEjectObjectType() const { return m_lastShotEjectObjectType; }
  // Minimum and maximum linear velocity, minimum and maximum rotation.
  const RQ::Vector3* EjectRanges() const { return m_ejectRanges; }
  uint32_t MeshActorId() const { return m_meshActorId; }
  // Null when the weapon has none, also once the level's end has taken it back.
  CMeshActor* MeshActor() const { return m_meshActor.get(); }
  uint32_t ValueI() const { return m_valueI; }
  uint32_t StateWord() const { return m_stateWord; }
  bool TypeFlag() const { return m_typeFlag; }

 private:
  void ReleaseMuzzleFlash();
  void ReleaseMeshActor();

  uint32_t m_typeId = 0;
  const PlayerWeaponRecord* m_record = nullptr;
  int32_t m_displayNameId = 0;
  char m_name[32] = {};
  uint32_t m_nameHash = 0;
  uint32_t m_handsNameHash = 0;
  uint32_t m_aimMode = 0;
  float m_zoomedView = 30.0f;
  float m_sway[5] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  float m_aimValueA = 0.0f;
  float m_aimValueB = 0.0f;
  float m_aimValueBCopy = 0.0f;
  float m_handlingScaleA = 1.0f;
  float m_handlingScaleB = 1.0f;
  const uint32_t* m_muzzleParticles = nullptr;
  uint32_t m_muzzleParticleCount = 0;
  CStaticObject* m_muzzleFlash = nullptr;
  uint32_t m_muzzleLight = 0;
  uint32_t m_ejectObjectType = 0;
  uint32_t m_lastShotEjectObjectType = 0;
  RQ::Vector3 m_ejectRanges[4];
  uint32_t m_meshActorId = 0;
  CWeakRef<CMeshActor> m_meshActor;
  uint32_t m_valueI = 0;
  uint32_t m_stateWord = 0;
  bool m_typeFlag = false;
};
