#pragma once

// The base of everything a weapon fires. The world update moves a projectile along its velocity
// each frame and casts the segment it flew through, unless the projectile holds itself (a
// bullet casts its whole flight in its post-physics pass); the weapon layer derives the kinds.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/scene/game_object.h"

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

  // The projectile's own operations.
  // Lifetime 0 and no collision layer.
  virtual void Stop();
  using CGameObject::SpareHook;
  virtual void SpareHook(uintptr_t value) { (void)value; }
  virtual float GetDamage() const { return 0.0f; }
  virtual CGameObject* GetOwner() const { return nullptr; }
  virtual CThrownBullet* AsThrownBullet() { return nullptr; }
  virtual CProjectileBullet* AsProjectileBullet() { return nullptr; }
  // A target that lets the projectile go on past it calls this from its hit handling.
  virtual void PassThrough(ContactList& contact) { (void)contact; }
  virtual void SetDamage(float value) { (void)value; }
  virtual void SetRadius(float value) { (void)value; }
  virtual void SetParameter(int32_t index, float value) { (void)index, (void)value; }

  // True while the projectile moves itself: the world update then leaves it where it is.
  virtual bool IsHeld() const { return false; }
  // The damage against one avatar body, for the body's hit-zone test.
  virtual float GetAvatarDamage(const CAvatarBody* body) const {
    (void)body;
    return GetDamage();
  }
  // The body zone the projectile's hits name (the damage message's hit zone); -1 for none.
  int32_t GetHitZone() const { return hitZone_; }
  void SetHitZone(int32_t zone) { hitZone_ = zone; }

  // The firing weapon's class.
  uint32_t WeaponClass() const { return weaponClass_; }
  // Ticks left.
  float Lifetime() const { return lifetime_; }
  // The type record's word, carried and not read.
  uint32_t TypeWord() const { return typeWord_; }

 protected:
  uint32_t weaponClass_ = 0;
  float lifetime_ = 0.0f;
  uint32_t typeWord_ = 0;

 private:
  RQ::Vector3 velocity_{0.0f, 0.0f, 0.0f};
  uint8_t collisionLayer_ = 0;
  int32_t hitZone_ = -1;
};
