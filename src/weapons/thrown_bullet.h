#pragma once

// The thrown bullet: a grenade or charge that flies by its own velocity, bounces off what the
// world update's cast finds on its path, counts its fuse down and detonates into an explosion.
// Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_pool.h"
#include "object/base/weak_ref.h"
#include "object/entity/volume_tracker.h"
#include "object/scene/projectile.h"
#include "physics_kit/rigid_body.h"
#include "weapons/weapon_types.h"

constexpr int32_t kThrownPoolOffline = 16;
constexpr int32_t kThrownPoolNetworked = 32;
constexpr int32_t kThrownPoolSpare = 2;
// "NetGrenades" elements keep this much room beyond the plain bullet for the networked
// subclass's fields: its network part (64-bit pointers and the family's handler), its flags,
// the reporters and the thrower's join, in 96 bytes where the 32-bit layout kept 64.
constexpr size_t kNetThrownBulletExtra = 96;

// Seconds per tick (1 / 59.94).
constexpr float kThrownSecondsPerTick = 0.016683351f;
// The type ids of weapons whose throws carry the second damage kind.
constexpr uint32_t kThrownSecondKindWeaponA = 0x496337deu;
constexpr uint32_t kThrownSecondKindWeaponB = 0xfc4e1287u;
// The weapon class whose blasts name damage kinds 21 and 23.
constexpr uint32_t kWeaponClassCharge = 0x902bb5deu;
constexpr uint32_t kThrownBounceSound = 0x8e46bdffu;

// What the bullet asks of the player layer; the default is a world without players.
class ThrownBulletServices {
 public:
  virtual ~ThrownBulletServices() = default;
  // The type id of the owner's current weapon, when the owner is a player; else 0.
  virtual uint32_t CurrentWeaponTypeOf(CGameObject* owner) {
    (void)owner;
    return 0;
  }
  // The world matrix of the player's current weapon object and the player's camera position;
  // false when the owner is no player holding one.
  virtual bool HeldWeaponFrame(CGameObject* owner, RQ::Matrix4& weapon, RQ::Vector3& camera) {
    (void)owner, (void)weapon, (void)camera;
    return false;
  }
  // Game switch 4 of the settings: every thrown type bounces without loss.
  virtual bool LosslessBounceSwitch() { return false; }
  virtual void PlayBounceSound(CGameObject* bullet) { (void)bullet; }
};

ThrownBulletServices& CurrentThrownBulletServices();
// Null puts back the default.
void SetThrownBulletServices(ThrownBulletServices* services);

// What a live grenade tells the computer-controlled soldiers through the AI above this layer.
// Without hooks (a hosted game keeps none) no grenade warns anyone.
struct ThrownBulletDangerHooks {
  // The point the navigation gives as nearest to p; false when there is none.
  bool (*nearestNavPoint)(const RQ::Vector3& p, RQ::Vector3* out) = nullptr;
  // A grenade's danger, listed; null when none was posted.
  CObservable* (*postGrenadeDanger)(const RQ::Vector3& position, float radius, float seconds,
                                    CGameObject* grenade) = nullptr;
  void (*moveDanger)(CObservable* danger, const RQ::Vector3& position) = nullptr;
};
// Null removes them.
void ThrownBullet_InstallDangerHooks(const ThrownBulletDangerHooks* hooks);
const ThrownBulletDangerHooks* ThrownBullet_DangerHooks();

class CThrownBullet : public CProjectile, public CPooledObject {
 public:
  // Flags A.
  static constexpr uint8_t kLanded = 0x01;
  static constexpr uint8_t kTouched = 0x02;
  static constexpr uint8_t kFalls = 0x04;
  static constexpr uint8_t kDetonated = 0x08;
  static constexpr uint8_t kNoTimedFuse = 0x10;
  static constexpr uint8_t kDestroyed = 0x80;
  // Flags B.
  static constexpr uint8_t kTouchArmed = 0x01;
  static constexpr uint8_t kExplodesOnContact = 0x02;
  static constexpr uint8_t kSpins = 0x04;
  static constexpr uint8_t kFullDamageToThrower = 0x08;
  static constexpr uint8_t kSecondKind = 0x10;

  CThrownBullet() = default;
  ~CThrownBullet() override;

  // The projectile's operations.
  void Stop() override;
  float GetDamage() const override { return type_ != nullptr ? type_->damage : 0.0f; }
  CGameObject* GetOwner() const override { return owner_.get(); }
  CThrownBullet* AsThrownBullet() override { return this; }
  // The nudge off the surface; the rest of the bounce is skipped.
  void PassThrough(ContactList& contact) override;
  // These write the type record: every bullet of the type changes.
  void SetDamage(float value) override;
  void SetRadius(float value) override;
  void SetParameter(int32_t index, float value) override;

  // Its own four.
  virtual void Launch(uint32_t typeId, uint32_t weaponClass, ThrownBulletType* type,
                      const RQ::Vector3& origin, const RQ::Vector3& direction, float speed,
                      uint8_t layer, float throwStrength, CGameObject* owner, bool unused);
  bool SpareQuery() const override { return true; }
  virtual void Detonate();
  // A velocity that game code gives the bullet in flight (an impulse, a generator's throw);
  // the bullet's own flight sets its velocity directly. A networked bullet decides it with
  // its owner.
  virtual void SetVelocity(const RQ::Vector3& velocity) { CProjectile::SetVelocity(velocity); }

  // The game object's.
  void Destroy(int32_t delayFrames) override;
  void OnReleased() override;
  void Update(float dt) override;
  // The bounce.
  void OnContact(ContactList& contact) override;
  // Shot by a bullet, off-line: it goes off.
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  void PostPhysicsUpdate(float dt) override;
  bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const override;
  CGameObject* GetPlacedObject() override { return nullptr; }
  // velocity += direction x magnitude x 0.025.
  void ApplyImpulse(const RQ::Vector3& direction, float magnitude, float second) override;
  bool IsDamageable() const override { return true; }
  void Reclaim() override { Destroy(1); }

  // Only a type with a timed fuse takes it.
  void SetFuseTime(float ticks);

  float Fuse() const { return lifetime_; }
  uint8_t FlagsA() const { return flagsA_; }
  uint8_t FlagsB() const { return flagsB_; }
  void SetFlagsB(uint8_t bits, bool on) {
    flagsB_ = on ? static_cast<uint8_t>(flagsB_ | bits) : static_cast<uint8_t>(flagsB_ & ~bits);
  }
  const ThrownBulletType* TypeRecord() const { return type_; }
  const RQ::Vector3& SurfaceNormal() const { return surfaceNormal_; }
  const RQ::Vector3& Angles() const { return angles_; }
  const RQ::Vector3& AngularVelocity() const { return angularVelocity_; }
  uint32_t Parameter(int32_t index) const { return parameters_[index & 7]; }
  int32_t CarriedWord() const { return carriedWord_; }
  CGameObject* Model() const { return model_.get(); }
  bool HasModelPhantom() const { return modelPhantom_.HasPhantom(); }
  // The danger this grenade posted, while it is listed.
  CObservable* Danger() const { return danger_.get(); }

 private:
  // Once at rest by the navigation with fuse left, the soldiers are warned; the warning
  // follows the grenade until it expires or the list is cleared.
  void WarnSoldiers();

  // The model's spin response to a surface of normal n.
  void TurnToward(const RQ::Vector3& n);
  RQ::Matrix4 ModelMatrix() const;

  RQ::Vector3 surfaceNormal_{0.0f, 0.0f, 0.0f};
  RQ::Vector3 angles_{0.0f, 0.0f, 0.0f};
  RQ::Vector3 angularVelocity_{0.0f, 0.0f, 0.0f};
  CVolumeTracker tracker_;
  ThrownBulletType* type_ = nullptr;
  CWeakRef<CGameObject> owner_;
  CWeakRef<CGameObject> light_;
  uint8_t flagsA_ = 0;
  uint8_t flagsB_ = 0;
  uint32_t parameters_[8] = {};
  CWeakRef<CGameObject> model_;
  PhantomRef modelPhantom_;
  int32_t carriedWord_ = 0;
  CWeakRef<CObservable> danger_;
  bool dangerPosted_ = false;
};
