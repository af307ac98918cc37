#pragma once

// What weapons and projectiles ask of the layers above them: the game kind, the owner's player
// side, the network part and the AI. The player, net and server modules install their answers
// at start-up; the default is an off-line game whose owners are no players and which takes
// every shot.

#include <cstdint>

#include "engine/math/vector.h"

class CGameObject;

class WeaponServices {
 public:
  virtual ~WeaponServices() = default;

  // The settings' multiplayer bit: capacities and the projectile keys of enemy weapons.
  virtual bool IsMultiplayer() { return false; }
  // The settings' networked flag: pool sizes, seeded shots and network rounding.
  virtual bool IsNetworked() { return false; }
  // Game switch 1: players have infinite ammunition.
  virtual bool InfiniteAmmoSwitch() { return false; }
  // Game time in seconds (frames x 1/59.94).
  virtual double GameTimeSeconds() { return 0.0; }

  // The owner as a player (its AsPlayerBase), or null.
  virtual CGameObject* PlayerOf(CGameObject* owner);
  // The player's current spread half-angle in radians.
  virtual float PlayerSpread(CGameObject* player) {
    (void)player;
    return 0.0f;
  }
  // Clears the player's recoil-applied flag before a pellet.
  virtual void ClearRecoilApplied(CGameObject* player) { (void)player; }
  // An empty weapon's owner learns that ammunition arrived.
  virtual void AmmunitionArrived(CGameObject* player) { (void)player; }
  // The player's skin setting, for its render nodes.
  virtual uint8_t PlayerSkin(CGameObject* player) {
    (void)player;
    return 0;
  }
  // The statistics category of a weapon type (0..15; 2 is never counted).
  virtual int32_t WeaponStatCategory(uint32_t typeId) {
    (void)typeId;
    return 4;
  }
  // One shot added to the first statistics record (stat 0, the category's sub-entry, 1).
  virtual void CountShot(CGameObject* player, int32_t category) { (void)player, (void)category; }

  // The player has a network part (a networked player).
  virtual bool HasNetworkPart(CGameObject* player) {
    (void)player;
    return false;
  }
  // Rounds an origin and a direction to network precision.
  virtual void RoundShot(RQ::Vector3& origin, RQ::Vector3& direction, bool highPrecision) {
    (void)origin, (void)direction, (void)highPrecision;
  }
  virtual float RoundSpeed(float speed) { return speed; }
  // Records a seeded multi-pellet shot in the player's network part.
  virtual void RecordSeededShot(CGameObject* player, const RQ::Vector3& origin,
                                const RQ::Vector3& direction, uint32_t seed) {
    (void)player, (void)origin, (void)direction, (void)seed;
  }
  // Takes a bullet into the network part's pending-shot slots; false refuses it.
  virtual bool AcceptPendingShot(CGameObject* player, const RQ::Vector3& origin,
                                 const RQ::Vector3& direction) {
    (void)player, (void)origin, (void)direction;
    return true;
  }

  // The computer soldier's AI: whether it has one, its aim error and its mode value.
  virtual bool HasAI(CGameObject* owner) {
    (void)owner;
    return false;
  }
  virtual float AIAimError(CGameObject* owner) {
    (void)owner;
    return 0.0f;
  }
  virtual int32_t AIMode(CGameObject* owner) {
    (void)owner;
    return 2;
  }

  // A projectile bullet's presentation flag, for an owner that is a player: 0 when its
  // current weapon object is in state 3 or its flag bit 25 is set.
  virtual bool PlayerHidesTracer(CGameObject* player) {
    (void)player;
    return false;
  }
};

WeaponServices& CurrentWeaponServices();
// Null puts back the off-line default.
void SetWeaponServices(WeaponServices* services);
