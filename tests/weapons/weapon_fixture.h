/*
 * Puts the global state that weapons and projectiles run against into a known form around each
 * test, and lets tests build a weapon and look at what it fired. Weapon code reaches the test
 * through the installed services pointer: a test sets fields of services, drives the weapon made
 * by Make, then reads the recorded calls or the bullets in the manager's pool. Setup installs the
 * services before the pools are made, and teardown lets go of objects before it destroys the pools
 * they live in. A derived fixture has to call this SetUp before its own work.
 */
#pragma once

// What the weapon and projectile tests share: services with every answer settable and every
// call recorded, an owner that records its script messages, a weapon built in a test pool
// from a definition, and the projectile manager's pool and one bullet type made and
// released around each test.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/random.h"
#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"
#include "weapons/weapon_types.h"

namespace weapontest {

constexpr uint32_t kBulletTypeId = 0x501;
constexpr uint32_t kWeaponTypeId = 0x601;

class RecordingServices : public WeaponServices {
 public:
  bool IsMultiplayer() override { return multiplayer; }
  bool IsNetworked() override { return networked; }
  bool InfiniteAmmoSwitch() override { return infiniteSwitch; }
  double GameTimeSeconds() override { return seconds; }
  float PlayerSpread(CGameObject*) override { return playerSpread; }
  void ClearRecoilApplied(CGameObject*) override { ++recoilClears; }
  void AmmunitionArrived(CGameObject* player) override { arrived.push_back(player); }
  int32_t WeaponStatCategory(uint32_t) override { return category; }
  void CountShot(CGameObject*, int32_t c) override { counted.push_back(c); }
  bool HasNetworkPart(CGameObject*) override { return networkPart; }
  void RecordSeededShot(CGameObject*, const RQ::Vector3&, const RQ::Vector3&,
                        uint32_t seed) override {
    seededShots.push_back(seed);
  }
  // Each accepted shot uses up one slot and none is refilled here, so a test that wants a refusal
  // sets pendingSlots low; at 0 the answer is false.
  bool AcceptPendingShot(CGameObject*, const RQ::Vector3&, const RQ::Vector3&) override {
    if (pendingSlots <= 0) return false;
    --pendingSlots;
    return true;
  }
  bool HasAI(CGameObject*) override { return hasAI; }
  float AIAimError(CGameObject*) override { return aimError; }
  int32_t AIMode(CGameObject*) override { return aiMode; }

  bool multiplayer = false;
  bool networked = false;
  bool infiniteSwitch = false;
  double seconds = 0.0;
  float playerSpread = 0.0f;
  int recoilClears = 0;
  std::vector<CGameObject*> arrived;
  int32_t category = 4;
  std::vector<int32_t> counted;
  bool networkPart = false;
  std::vector<uint32_t> seededShots;
  int pendingSlots = 1000;
  bool hasAI = false;
  float aimError = 0.0f;
  int32_t aiMode = 2;
};

// A holder; a player when `player` is set (it then answers the player-base query).
class RecordingOwner : public CGameObject {
 public:
  explicit RecordingOwner(bool isPlayer = false, uint8_t layer = 2)
      : player(isPlayer), layer(layer) {}
  void SendScriptMessage(int32_t messageId, uintptr_t) override { messages.push_back(messageId); }
  uint8_t GetCollisionLayer() const override { return layer; }
  // The cast changes only the pointer's type. The object is no real player base, so the answer
  // serves for null checks and comparison, not for calls.
  CPlayerBase* AsPlayerBase() override {
    return player ? reinterpret_cast<CPlayerBase*>(this) : nullptr;
  }
  int Count(int32_t id) const {
    int n = 0;
    for (int32_t m : messages) n += m == id ? 1 : 0;
    return n;
  }

  bool player;
  uint8_t layer;
  std::vector<int32_t> messages;
};

// A rifle: clip 10, 100 rounds, refire 6 ticks, one bullet a pull.
inline WeaponDefinition RifleDefinition() {
  WeaponDefinition d;
  d.typeId = kWeaponTypeId;
  d.clipSize = 10;
  d.refireDelay = 6;
  d.heatPerShot = 0.0f;
  d.heatLimit = 1.0f;
  d.muzzleSpeed = 2.0f;
  d.projectileTypeId = kBulletTypeId;
  d.weaponClassId = 3;
  d.minSpread = 0.0f;
  d.pelletsPerShot = 1;
  d.maxRounds = 100;
  return d;
}

class WeaponTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    // CreatePools goes by the networked answer, so the services have to be installed first. A test
    // that changes networked later has to call CreatePools again.
    SetWeaponServices(&services);
    // A fixed starting state gives each test the same random sequence, whatever ran before it.
    RandomSetState(kRandomInitialState);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    manager.AllocBulletTypes(1);
    manager.BeginBulletType(kBulletTypeId);
    pool_.Create("TestWeapons", sizeof(CWeapon), 8, 0.0f);
  }
  void TearDown() override {
    // Objects waiting for release go first, while the pools that hold them and the services are
    // still there.
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    pool_.Destroy();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    SetWeaponServices(nullptr);
  }

  CWeapon* Make(const WeaponDefinition& definition, int16_t ammunition,
                CGameObject* owner = nullptr) {
    // The weapon gets a pointer to this stored copy, so the caller's definition may change or go
    // out of scope afterwards.
    definitions_.push_back(definition);
    WeaponCreateInfo info;
    info.typeId = definition.typeId;
    info.definition = &definitions_.back();
    info.owner = owner;
    info.ammunition = ammunition;
    CWeapon* weapon = nullptr;
    pool_.CreateObject(&weapon, info);
    EXPECT_NE(weapon, nullptr);
    if (weapon != nullptr) weapon->SetFireDirection(RQ::Vector3(0.0f, 1.0f, 0.0f));
    return weapon;
  }
  // This is the number of elements in use, so a bullet that has gone back to the pool no longer
  // counts.
  static int32_t BulletsLaunched() { return ProjectileManager::Instance().BulletPool().Used(); }
  // The launched bullets in launch order.
  static std::vector<CProjectileBullet*> Bullets() {
    std::vector<CProjectileBullet*> out;
    const ObjectPool& pool = ProjectileManager::Instance().BulletPool();
    // Slots are read from index 0 up, and those without a header or an object are passed over as
    // unused.
    for (int32_t i = 0; i < pool.Capacity(); ++i) {
      PoolElementHeader* header = pool.Header(i);
      if (header == nullptr || header->m_pObject == nullptr) continue;
      out.push_back(dynamic_cast<CProjectileBullet*>(header->m_pObject));
    }
    return out;
  }

  RecordingServices services;
  // Definitions never move: weapons point at them.
  std::deque<WeaponDefinition> definitions_;
  ObjectPool pool_;
};

}  // namespace weapontest
