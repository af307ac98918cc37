#pragma once

// The projectile manager and the projectile bullet. The manager keeps the two projectile type
// tables that the data types fill, makes the projectile pools at level load and launches what a
// weapon fires. A projectile bullet lives for exactly one post-physics pass: it casts its whole
// flight as one ray, hands the hits to what it struck, nearest first, until one stops it, and
// destroys itself. Main thread only.

#include <cstddef>
#include <cstdint>

#include "engine/math/vector.h"
#include "loading/resourcemanager/record_table.h"
#include "object/base/object_pool.h"
#include "object/base/weak_ref.h"
#include "object/scene/projectile.h"
#include "physics_kit/physics_kit.h"
#include "weapons/weapon_types.h"

constexpr int32_t kBulletPoolNetworked = 256;
constexpr int32_t kBulletPoolOffline = 64;
constexpr int32_t kBulletPoolSpare = 20;
// The cast starts this far behind the bullet's origin.
constexpr float kBulletCastPullBack = 0.25f;
// Asks the manager for a new network id.
constexpr uint32_t kProjectileNewNetworkId = 0xffffff;

class CProjectileBullet final : public CProjectile, public CPooledObject {
 public:
  CProjectileBullet() = default;
  ~CProjectileBullet() override = default;

  // Set-up of a pooled bullet; keepOutOfScene leaves it out of the scene.
  void Launch(uint32_t typeId, uint32_t weaponClass, ProjectileBulletType* type,
              const RQ::Vector3& origin, const RQ::Vector3& direction, float speed,
              uint8_t layer, float throwStrength, CGameObject* owner, bool keepOutOfScene);

  // The game object's destruction, then dead and out of the scene.
  void Destroy(int32_t delayFrames) override;
  // Stopped, then back to the pool.
  void OnReleased() override;
  void Update(float dt) override;
  // keep-going 0, then the struck object's OnHitBy with the bullet and the contact.
  void OnContact(ContactList& contact) override;
  void PostPhysicsUpdate(float dt) override;
  // The pool wants the element back: gone a tick later.
  void Reclaim() override { Destroy(1); }

  void Stop() override;
  float GetDamage() const override;
  CGameObject* GetOwner() const override { return owner_.get(); }
  CProjectileBullet* AsProjectileBullet() override { return this; }
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override;
  void PassThrough(ContactList& contact) override;
  // Writes the type record's damage: every bullet of the type changes.
  void SetDamage(float value) override;
  // The bullet casts its whole flight itself: the world update never moves it.
  bool IsHeld() const override { return true; }
  virtual void SetFlag(uint8_t value) { spareFlag_ = value; }

  // The flight as one ray through the world, its hits handed over nearest first.
  void CastFlight();

  const ProjectileBulletType* TypeRecord() const { return type_; }
  float Age() const { return age_; }
  float Speed() const { return speed_; }
  float Timer() const { return timer_; }
  int32_t HitIndex() const { return hitIndex_; }
  // The cast's hits while it runs, else null.
  const PhysicsKit::AllHitsRayCollector* HitCollector() const { return collector_; }
  bool PresentationFlag() const { return presentation_ != 0; }
  bool IsStopped() const { return stopped_ != 0; }
  bool IsDead() const { return dead_ != 0; }
  bool KeepGoing() const { return keepGoing_ != 0; }
  bool CastDone() const { return castDone_ != 0; }
  uint8_t SpareFlag() const { return spareFlag_; }
  const RQ::Vector3& PreviousPosition() const { return previous_; }
  const RQ::Vector3& EndPoint() const { return end_; }
  const RQ::Vector3& StartPosition() const { return start_; }
  const RQ::Vector3& VisibleStart() const { return visibleStart_; }
  void SetVisibleStart(const RQ::Vector3& p) { visibleStart_ = p; }
  const RQ::Vector3& ReferencePoint() const { return reference_; }
  void SetReferencePoint(const RQ::Vector3& p) { reference_ = p; }
  // The two cast ends of the flight as launched.
  RQ::Vector3 CastFrom() const;
  RQ::Vector3 CastTo() const;

 private:
  ProjectileBulletType* type_ = nullptr;
  CWeakRef<CGameObject> owner_;
  float age_ = 0.0f;
  float speed_ = 0.0f;
  float spare_ = 0.0f;
  float timer_ = 0.0f;
  int32_t hitIndex_ = -1;
  uint8_t presentation_ = 0;
  uint8_t stopped_ = 0;
  uint8_t dead_ = 0;
  uint8_t keepGoing_ = 1;
  uint8_t spareFlag_ = 0;
  uint8_t castDone_ = 0;
  RQ::Vector3 previous_{0.0f, 0.0f, 0.0f};
  RQ::Vector3 end_{0.0f, 0.0f, 0.0f};
  RQ::Vector3 start_{0.0f, 0.0f, 0.0f};
  RQ::Vector3 visibleStart_{0.0f, 0.0f, 0.0f};
  RQ::Vector3 reference_{0.0f, 0.0f, 0.0f};
  const PhysicsKit::AllHitsRayCollector* collector_ = nullptr;
};

class CThrownBullet;

// Builds the thrown bullet of a networked game into a free "NetGrenades" element: with a fresh
// network id for kProjectileNewNetworkId, else under the id a launch message named. The network
// layer installs it at start-up; without it the pool holds plain bullets. It always builds.
using NetThrownBulletMaker = CThrownBullet* (*)(void* body, size_t bodySize, uint32_t networkId);
void InstallNetThrownBulletMaker(NetThrownBulletMaker maker);
NetThrownBulletMaker InstalledNetThrownBulletMaker();

class ProjectileManager {
 public:
  // The one manager, made before main.
  static ProjectileManager& Instance();

  // Launches a projectile; null for a type without a record or a full pool. The weapon has
  // used its round either way.
  CProjectile* Fire(uint32_t typeId, uint32_t weaponClass, bool isBullet,
                    const RQ::Vector3& origin, const RQ::Vector3& direction, float speed,
                    uint8_t layer, float throwStrength, CGameObject* owner, uint32_t networkId);

  ProjectileBulletType* FindBulletType(uint32_t id);
  ThrownBulletType* FindThrownBulletType(uint32_t id);

  // Level load: "ProjectileBullets", 256 in a networked game, else 64, recycling from
  // (capacity - 20) / capacity; "NetGrenades" (32) in a networked game, else "ThrownBullets"
  // (16), recycling from (capacity - 2) / capacity.
  void CreatePools();
  // Level unload: every element released.
  void ResetPools();
  void DestroyPools();
  // Level unload: both tables emptied.
  void ReleaseTypes();
  // n more records with defaults (a type summary); records already made stay where they are.
  void AllocBulletTypes(int32_t n) { bulletTypes_.AddRecords(n); }
  void AllocThrownTypes(int32_t n) { thrownTypes_.AddRecords(n); }
  // The next record given the id, or null when every announced record is used. A record is
  // counted when its entry begins.
  ProjectileBulletType* BeginBulletType(uint32_t id) { return bulletTypes_.BeginCounted(id); }
  ThrownBulletType* BeginThrownType(uint32_t id) { return thrownTypes_.BeginCounted(id); }
  // Record i of those begun so far, or null.
  ProjectileBulletType* BulletTypeAt(int32_t index) { return bulletTypes_.At(index); }
  ThrownBulletType* ThrownTypeAt(int32_t index) { return thrownTypes_.At(index); }
  // The tables themselves, for their handlers.
  RecordTable<ProjectileBulletType>& BulletTypes() { return bulletTypes_; }
  RecordTable<ThrownBulletType>& ThrownTypes() { return thrownTypes_; }

  int32_t BulletTypeCount() const { return bulletTypes_.Count(); }
  int32_t BulletTypeCapacity() const { return bulletTypes_.Capacity(); }
  int32_t ThrownTypeCount() const { return thrownTypes_.Count(); }
  int32_t ThrownTypeCapacity() const { return thrownTypes_.Capacity(); }
  const ObjectPool& BulletPool() const { return bulletPool_; }
  const ObjectPool& ThrownPool() const { return thrownPool_; }
  bool PoolsCreated() const { return poolsCreated_ != 0; }

 private:
  RecordTable<ProjectileBulletType> bulletTypes_{"ProjectileBulletType"};
  RecordTable<ThrownBulletType> thrownTypes_{"ThrownBulletType"};
  ObjectPool bulletPool_;
  ObjectPool thrownPool_;
  uint8_t poolsCreated_ = 0;
  // The thrown pool is the networked game's "NetGrenades".
  uint8_t thrownNetworked_ = 0;
};
