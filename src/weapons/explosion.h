#pragma once

// An explosion is a descriptor built on the stack, applied once with Explode and thrown away:
// every damageable object whose body overlaps the sphere gets the occlusion test, the damage
// by distance, the push and, in a hosted game, the server's credit. What it does to players
// and soldiers is asked of the layer above through ExplosionServices. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CDamageMessage;
class CGameObject;
class CExplosion;

// The blast's collision filter word and its probes' ray filter word.
constexpr uint32_t kExplosionFilterWord = 20;
constexpr uint32_t kExplosionProbeFilterWord = 0x4001;
// Damage kinds a thrown bullet's blast names.
constexpr int32_t kExplosionKindNone = -1;
// Score statistics the server's credit counts.
constexpr int32_t kExplosionStatHit = 1;
constexpr int32_t kExplosionStatKill = 3;
constexpr int32_t kExplosionStatDeath = 10;
// A soldier's hit, credited to the throwing player, counts in this category.
constexpr int32_t kExplosionSoldierHitCategory = 6;

// The blast's side of players and soldiers, answered by the player layer; the default is a
// world without either.
class ExplosionServices {
 public:
  virtual ~ExplosionServices() = default;

  virtual bool IsMultiplayer() { return false; }
  virtual bool IsNetworked() { return false; }
  // The network server flag; an off-line game is its own server.
  virtual bool IsNetworkServer() { return true; }
  virtual bool IsTeamGame() { return false; }

  // The target as a player (an avatar body as its owning player in multiplayer), or null.
  virtual CGameObject* PlayerOf(CGameObject* target) {
    (void)target;
    return nullptr;
  }
  // The target as a computer soldier, or null.
  virtual CGameObject* SoldierOf(CGameObject* target) {
    (void)target;
    return nullptr;
  }
  // A player's (network) health or a soldier's health.
  virtual float HealthOf(CGameObject* victim) {
    (void)victim;
    return 0.0f;
  }
  virtual int32_t TeamOf(CGameObject* player) {
    (void)player;
    return 0;
  }
  // Into the victim's message sink (its script holder).
  virtual void Deliver(CGameObject* victim, CDamageMessage& message);
  // The player or soldier lets go of what it holds; a soldier's is tossed from `from`.
  virtual void DropHeldItem(CGameObject* victim, const CExplosion& blast, const RQ::Vector3& d,
                            float r, const RQ::Vector3& from) {
    (void)victim, (void)blast, (void)d, (void)r, (void)from;
  }
  // The player's current weapon's statistics category.
  virtual int32_t WeaponCategoryOf(CGameObject* player) {
    (void)player;
    return 4;
  }
  // One statistic of a player (the stat table and the score report's counter).
  virtual void Credit(CGameObject* player, int32_t stat, int32_t category) {
    (void)player, (void)stat, (void)category;
  }
  // The soldier's head joint's height above its position.
  virtual float HeadHeightOf(CGameObject* soldier) {
    (void)soldier;
    return 1.6f;
  }
  // Camera shake, blast timers and shell shock of a player whose view is live.
  virtual void PlayerEffects(CGameObject* player, int32_t shakeKind, float r) {
    (void)player, (void)shakeKind, (void)r;
  }
};

ExplosionServices& CurrentExplosionServices();
// Null puts back the default.
void SetExplosionServices(ExplosionServices* services);

class CExplosion {
 public:
  // Size class 0, nothing placed, no radius, no damage.
  CExplosion() = default;
  virtual ~CExplosion() = default;

  // The sized explosions 1..5 (any other size: 5 m, 100).
  static CExplosion CExplosionOfSize(int32_t sizeClass, const RQ::Vector3& position);
  static float ExplosionRadiusForSize(int32_t sizeClass);

  // Applies it to everything damageable that its sphere touches.
  void Explode();
  // Applies it to one object, whose body is at targetPosition.
  virtual void Apply(CGameObject* target);

  bool IsOccluded(CGameObject* target) const;
  // A nearest-hit probe from the explosion's point plus explosionOffset to the target's point
  // plus targetOffset; true when blocked.
  bool ProbeLine(const RQ::Vector3& explosionOffset, const RQ::Vector3& targetOffset) const;
  static void PushObject(CGameObject* object, const RQ::Vector3& d, float strength);

  // The damage at r, the distance over the radius.
  float DamageAt(float r) const;

  int32_t sizeClass = 0;
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  RQ::Vector3 targetPosition{0.0f, 0.0f, 0.0f};
  uint32_t spareWord = 0;
  float radius = 0.0f;
  float damage = 0.0f;
  int32_t damageKind = kExplosionKindNone;
  CGameObject* instigator = nullptr;
  int32_t shakeKind = 0;
  uint32_t shapeKey = 0;
  uint8_t fullDamageToInstigator = 0;
  uint8_t credited = 0;

 private:
  void ApplyToPlayer(CGameObject* player, CDamageMessage& message, const RQ::Vector3& d, float r);
  void ApplyToSoldier(CGameObject* soldier, CDamageMessage& message, const RQ::Vector3& d,
                      float r);
};
