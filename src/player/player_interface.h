#pragma once

// What the game's rules ask of any player, local or networked. The level's own player
// (`CPlayer`) and a networked player's server avatar (`CAvatar` and its server kind) both give
// it, so that game modes, objectives, damage and scoring treat a remote player like any other.
// Reach it from a game object with `AsPlayerInterface`. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "player/player_base.h"

class CCharacter;
class CDamageMessage;
class CGameObject;
class CPlayer;
class CWeapon;
class NetAvatar;

class PlayerInterface : public CPlayerBase {
 public:
  ~PlayerInterface() override = default;

  // The local player behind the interface; null for a networked player, so that logic that
  // goes through it acts only on a local player.
  virtual CPlayer* GetLocalPlayer() = 0;
  // The network part whose net id messages carry; null for a player that has none.
  virtual NetAvatar* GetNetAvatar() = 0;
  // The player's game-object part (never null).
  virtual CGameObject* GetPlayerObject() = 0;
  const CGameObject* GetPlayerObject() const {
    return const_cast<PlayerInterface*>(this)->GetPlayerObject();
  }

  virtual void Spawn() = 0;
  virtual float GetHealth() const = 0;
  virtual float GetMaxHealth() const = 0;
  // True when the health changed.
  virtual bool SetHealth(float value) = 0;
  // Damage with its record from the rules (amount negative for damage); true when applied.
  virtual bool TakeDamage(float amount, const CDamageMessage& message) = 0;
  // A signed change of the health; true when it changed.
  virtual bool AddHealth(float delta) = 0;
  virtual bool TestFlags(uint32_t mask) const = 0;
  virtual void SetFlags(uint32_t mask) = 0;
  virtual void ClearFlags(uint32_t mask) = 0;
  virtual CWeapon* GetCurrentWeapon() const = 0;
  // The weapons of the three inventory slots; a networked player has none.
  virtual CWeapon* GetSlotWeapon1() const { return nullptr; }
  virtual CWeapon* GetSlotWeapon2() const { return nullptr; }
  virtual CWeapon* GetSlotWeapon3() const { return nullptr; }
  // The index 0-31 that the per-player tables (score records, respawn timers, the scene's
  // player table) use.
  virtual int32_t GetSlotIndex() const = 0;
  // 1 Allied, 2 Axis; 3 in games without teams.
  virtual int32_t GetTeam() const = 0;
  // A local player's camera; null for a networked player (he is shown no texts).
  virtual CGameObject* GetCamera() const { return nullptr; }
  // The countdown the player's HUD shows, in seconds (0 hides it). Nothing is drawn on this
  // server, and a networked player's HUD is his console's: nothing for either.
  virtual void SetHudTimer(float /*seconds*/) {}
  virtual bool HasBomb() const { return false; }
  virtual void SetBombCarrier(bool /*on*/) {}
  virtual bool IsFlagCarrier() const { return false; }
  virtual void SetFlagCarrier(bool /*on*/) {}
  virtual uint32_t GetGameStateWord() const { return 0; }
  virtual void SetGameStateWord(uint32_t /*word*/) {}
  // Where a carrier is to take what he carries (a mode's key and the place); nothing here.
  virtual void SetObjectiveTarget(uint32_t /*key*/, const RQ::Vector3& /*at*/) {}

  // --- What the multiplayer rules call ---
  // The body the others see, as a character; null without one.
  virtual CCharacter* GetCharacter() { return nullptr; }
  // Back into the round at once (the respawn queue's release).
  virtual void RespawnNow() {}
  virtual void ResetAndRespawn() { RespawnNow(); }
  // The damage of a melee strike of the current weapon.
  virtual float GetMeleeWeaponDamage() const { return 0.0f; }
  RQ::Vector3 GetPlayerPosition() const;
  // The direction the player faces: the second row of the game object's world matrix.
  virtual RQ::Vector3 GetPlayerForward() const;
  const char* GetPlayerName() const;
};
