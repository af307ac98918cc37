#pragma once

// The base of everything a weapon fires. The world update moves a projectile along its velocity
// each frame and casts the segment it flew through; the weapon code derives the bullet kinds.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/game_object.h"

class CThrownBullet;
class CProjectileBullet;

class CProjectile : public CGameObject {
 public:
  // The collision layer of a projectile that collides with nothing.
  static constexpr uint8_t kNoCollisionLayer = 255;

  CProjectile* AsProjectile() override { return this; }
  using CGameObject::AsProjectile;

  // Metres per tick.
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override {
    out = velocity_;
    return out;
  }
  void SetVelocity(const RQ::Vector3& velocity) { velocity_ = velocity; }

  uint8_t GetCollisionLayer() const override { return collisionLayer_; }
  void SetCollisionLayer(uint8_t layer) override { collisionLayer_ = layer; }

  // True while the projectile moves itself (a bullet casts its whole flight in its
  // post-physics pass): the world update then leaves it where it is.
  virtual bool IsHeld() const { return false; }
  virtual float GetDamage() const { return 0.0f; }
  // The damage against one avatar body, for the body's hit-zone test.
  virtual float GetAvatarDamage(const CAvatarBody* body) const {
    (void)body;
    return GetDamage();
  }
  virtual CGameObject* GetOwner() const { return nullptr; }
  // The body zone the projectile's hits name (the damage message's hit zone); -1 for none.
  int32_t GetHitZone() const { return hitZone_; }
  void SetHitZone(int32_t zone) { hitZone_ = zone; }
  // A target that lets the projectile go on past it calls this from its hit handling.
  virtual void PassThrough(ContactList& contact) { (void)contact; }
  virtual CThrownBullet* AsThrownBullet() { return nullptr; }
  virtual CProjectileBullet* AsProjectileBullet() { return nullptr; }

 private:
  RQ::Vector3 velocity_{0.0f, 0.0f, 0.0f};
  uint8_t collisionLayer_ = 0;
  int32_t hitZone_ = -1;
};
