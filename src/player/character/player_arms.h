#pragma once

// The first-person arms object of a player, a character of the "PlayerWeapons" pool. Its
// type and animation playback are still to come.

#include <cstdint>

#include "player/character/character.h"

class CPlayerArms : public CCharacter {
 public:
  CPlayerArms() = default;
  ~CPlayerArms() override = default;

  CPlayerArms* AsPlayerArms() override { return this; }
  using CGameObject::AsPlayerArms;

  // TODO(pending): the arms object's own operations.
  virtual void SetArmsType(uint32_t typeId) { m_typeId = typeId; }
  virtual RQ::Vector3 GetLinearVelocity() const { return RQ::Vector3(0.0f, 0.0f, 0.0f); }

  uint32_t TypeId() const { return m_typeId; }

 private:
  uint32_t m_typeId = 0;
};
