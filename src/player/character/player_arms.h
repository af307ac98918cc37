#pragma once

// The first-person arms object of a player, a character of the "PlayerWeapons" pool. Its
// animation playback is still to come.

#include <cstdint>

#include "player/character/character.h"

struct PlayerArmsRecord;

class CPlayerArms : public CCharacter {
 public:
  CPlayerArms() = default;
  ~CPlayerArms() override = default;

  CPlayerArms* AsPlayerArms() override { return this; }
  using CGameObject::AsPlayerArms;

  // The light fade, and the arms' own animation unless a player with an index drives them.
  void Update(float dt) override;
  // The render node shows the arms unless they are hidden.
  void PostPhysicsUpdate(float dt) override;
  void SetHidden(bool hidden) { m_hidden = hidden; }
  bool IsHidden() const { return m_hidden; }

  // Keeps the arms type record of the id (none when no record has it).
  virtual void SetArmsType(uint32_t typeId);
  virtual RQ::Vector3 GetLinearVelocity() const { return RQ::Vector3(0.0f, 0.0f, 0.0f); }

  uint32_t TypeId() const { return m_typeId; }
  const PlayerArmsRecord* TypeRecord() const { return m_record; }

 private:
  uint32_t m_typeId = 0;
  const PlayerArmsRecord* m_record = nullptr;
  bool m_hidden = false;
};
