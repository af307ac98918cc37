#pragma once

// What the thrown-bullet and explosion tests share: a thrown type made around each test, the
// Bullet world with the game's filter, owned boxes, recording targets and services, and a
// touch built by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "weapon_fixture.h"
#include "weapons/explosion.h"
#include "weapons/thrown_bullet.h"

namespace thrownbullettest {

constexpr uint32_t kThrownTypeId = 0x701;

// A damageable object that records what a blast gives it.
class BlastTarget : public CGameObject {
 public:
  explicit BlastTarget(uint8_t layer = 1) : layer_(layer) {}
  bool IsDamageable() const override { return damageable; }
  void ApplyDamage(CDamageMessage& message) override {
    amounts.push_back(message.amount);
    shapeKeys.push_back(message.surface);
    kinds.push_back(message.kind);
  }
  void ApplyImpulse(const RQ::Vector3& direction, float magnitude, float second) override {
    pushes.push_back(direction);
    magnitudes.push_back(magnitude);
    seconds.push_back(second);
  }
  uint8_t GetCollisionLayer() const override { return layer_; }

  bool damageable = true;
  std::vector<float> amounts;
  std::vector<uint32_t> shapeKeys;
  std::vector<uint32_t> kinds;
  std::vector<RQ::Vector3> pushes;
  std::vector<float> magnitudes;
  std::vector<float> seconds;

 private:
  uint8_t layer_;
};

class RecordingThrownServices : public ThrownBulletServices {
 public:
  void PlayBounceSound(CGameObject*) override { ++sounds; }
  bool LosslessBounceSwitch() override { return lossless; }
  int sounds = 0;
  bool lossless = false;
};

class ThrownTest : public weapontest::WeaponTest {
 protected:
  void SetUp() override {
    WeaponTest::SetUp();
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.AllocThrownTypes(1);
    type = manager.BeginThrownType(kThrownTypeId);
    ASSERT_NE(type, nullptr);
    type->minThrowSpeed = 0.0f;
    type->maxThrowSpeed = 10.0f;
    SetThrownBulletServices(&thrownServices);
  }
  void TearDown() override {
    SetThrownBulletServices(nullptr);
    WeaponTest::TearDown();
    PhysicsKit::ReleasePhysicsWorld();
  }

  static void Own(PhysicsKit::Collidable* body, CGameObject* owner) {
    body->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
  }
  // A fixed box on layer `layer`, owned by `owner` when given.
  static PhysicsKit::Collidable* Box(const PhysicsKit::Vec3& half, const PhysicsKit::Vec3& at,
                                     CGameObject* owner, uint32_t layer = 1,
                                     PhysicsKit::Quat rotation = PhysicsKit::Quat{}) {
    PhysicsKit::Collidable* body = PhysicsKit::AddBox(half, at, rotation, 0.0f, layer);
    if (owner != nullptr) Own(body, owner);
    return body;
  }
  // A thrown bullet of the test type from `at` along +y, layer 9, then given `velocity`.
  CThrownBullet* Throw(const RQ::Vector3& at, const RQ::Vector3& velocity,
                       uint32_t weaponClass = 3, CGameObject* owner = nullptr) {
    CProjectile* p = ProjectileManager::Instance().Fire(
        kThrownTypeId, weaponClass, false, at, RQ::Vector3(0, 1, 0), 1.0f, 9, 1.0f, owner,
        kProjectileNewNetworkId);
    EXPECT_NE(p, nullptr);
    CThrownBullet* t = p != nullptr ? p->AsThrownBullet() : nullptr;
    if (t != nullptr) {
      t->SetPosition(at);
      t->SetVelocity(velocity);
    }
    return t;
  }
  // One touch of `other` with the normal n, as the world update's cast hands it over.
  static void Touch(CThrownBullet* bullet, CGameObject* other, const RQ::Vector3& n) {
    ContactList contact;
    contact.firstObject = other;
    contact.secondObject = static_cast<CGameObject*>(bullet);
    RQ::Vector3 at;
    bullet->GetPosition(at);
    contact.AddContact(n, at, 0.0f);
    bullet->OnContact(contact);
    contact.Clear();
  }
  static RQ::Vector3 Velocity(const CThrownBullet* t) {
    RQ::Vector3 v;
    t->GetVelocity(v);
    return v;
  }
  static bool Destroyed(const CThrownBullet* t) {
    return (t->FlagsA() & CThrownBullet::kDestroyed) != 0;
  }
  static int32_t ThrownInUse() { return ProjectileManager::Instance().ThrownPool().Used(); }

  ThrownBulletType* type = nullptr;
  RecordingThrownServices thrownServices;
};

}  // namespace thrownbullettest
