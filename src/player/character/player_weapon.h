#pragma once

// The first-person weapon object a player carries, a character of the "PlayerWeapons" pool.
// Its type, recoil and script messages are still to come.

#include <cstdint>

#include "player/character/character.h"

class CPlayerWeapon : public CCharacter {
 public:
  CPlayerWeapon() = default;
  ~CPlayerWeapon() override = default;

  CPlayerWeapon* AsPlayerWeapon() override { return this; }
  using CGameObject::AsPlayerWeapon;

  // TODO(pending): the weapon object's own operations.
  virtual void SetWeaponType(uint32_t typeId) { m_typeId = typeId; }
  // The index of its weapon type record; -1 while there is none.
  virtual int32_t GetTypeIndex() { return -1; }
  virtual int32_t GetTypeIndex() const { return -1; }
  virtual float GetRecoil() const { return 0.0f; }

  uint32_t TypeId() const { return m_typeId; }

 private:
  uint32_t m_typeId = 0;
};
