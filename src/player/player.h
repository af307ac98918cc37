#pragma once

#include <cstdint>

#include "engine/math/vector.h"
#include "object/game_object.h"
#include "player/character/character.h"

class CDamageMessage;
class NetAvatar;
struct PlayerSlot;

// TODO(pending): the player class. Declared with the operations the multiplayer rules call.

class CPlayer : public CGameObject {
 public:
  CPlayer* AsPlayer() override { return this; }

  // None while the player has no character.
  virtual CCharacter* GetCharacter();
  // The player's network part; none off-line.
  virtual NetAvatar* GetNetAvatar();
  // The player's local index.
  virtual int32_t GetIndex() const;
  // 1 Allied, 2 Axis, 3 every player for himself.
  int32_t GetTeam() const override;
  // The player behind a player is itself.
  int32_t GetPlayerTeam() const override { return GetTeam(); }
  // Above 0 while the player lives.
  virtual float GetHealth() const;
  virtual void RespawnNow();
  // Reset and respawn at a team round's start.
  virtual void ResetAndRespawn();
  // The direction the player's soldier faces.
  virtual RQ::Vector3 GetForward() const;
  // The damage of the player's current melee weapon.
  virtual float GetMeleeWeaponDamage() const;
  // The player's damage operation: the change of health (negative for damage) and the hit
  // that caused it. True when the health changed.
  virtual bool TakeDamage(float amount, const CDamageMessage& message);
};

// True while the player code ends its level: kills are not counted then.
bool PlayerCode_IsLevelEnding();
