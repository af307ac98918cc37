#pragma once

// A player that is not the level's own: every operation of the player interface answers
// nothing, 0 or false until a kind fills it in. The server's avatar of a networked player is
// one; so is any stand-in that the rules must treat as a player.

#include <cstdint>

#include "object/scene/game_object.h"
#include "player/player_interface.h"

class CDamageMessage;
class CServerAvatar;
class CWeapon;

// The player operations with empty defaults.
class CAvatar : public PlayerInterface, public CGameObject {
 public:
  CAvatar() = default;
  ~CAvatar() override = default;

  // A networked player is not the local player class.
  CPlayer* AsPlayer() override { return nullptr; }
  CPlayerBase* AsPlayerBase() override { return this; }
  PlayerInterface* AsPlayerInterface() override { return this; }
  using CGameObject::AsPlayerInterface;
  bool IsDamageable() const override { return true; }
  CPlayer* GetLocalPlayer() override { return nullptr; }
  NetAvatar* GetNetAvatar() override { return nullptr; }
  CGameObject* GetPlayerObject() override { return this; }
  using PlayerInterface::GetPlayerObject;
  // The local player's layer: the weapon a networked player holds takes its projectile layer
  // from it, and only the players' bullets meet the bodies' hit zones.
  static constexpr uint8_t kPlayerCollisionLayer = 2;
  uint8_t GetCollisionLayer() const override { return kPlayerCollisionLayer; }

  void Spawn() override {}
  float GetHealth() const override { return 0.0f; }
  float GetMaxHealth() const override { return 0.0f; }
  bool SetHealth(float) override { return false; }
  // Negative amounts are damage.
  bool TakeDamage(float, const CDamageMessage&) override { return false; }
  bool AddHealth(float) override { return false; }
  bool TestFlags(uint32_t) const override { return false; }
  void SetFlags(uint32_t) override {}
  void ClearFlags(uint32_t) override {}
  CWeapon* GetCurrentWeapon() const override { return nullptr; }
  int32_t GetSlotIndex() const override { return 0; }
  int32_t GetTeam() const override { return 0; }
  virtual float GetDamageScale() const { return 0.0f; }
  virtual uint32_t GetUniform() const { return 0; }
  virtual CServerAvatar* AsServerAvatar() { return nullptr; }
};
