// What the off-line frame benchmarks arm their soldiers with: the skeleton their character
// record names, an enemy rifle and its bullet fed to the type handlers as a level stream would,
// and the weapon and projectile layers set up around them and taken down after.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_skeleton_records.h"
#include "anim/skeleton.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

// The soldier's skeleton: a root and the joints a soldier's grip and aim look up.
struct BenchSoldierSkeleton {
  BenchSoldierSkeleton() {
    static const char* const kJoints[] = {"JO_pelvis", "JO_lumbar1", "JO_thoracic", "JO_neck",
                                          "JO_head",   "lt_hand",    "rt_hand",     "JO_object_R"};
    std::vector<SkeletonJointDesc> descs{{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}}};
    for (int i = 0; i < static_cast<int>(sizeof kJoints / sizeof kJoints[0]); ++i) {
      descs.push_back({kJoints[i], i, {0, 0, 0, 1}, {0, 0, 0.15f}});
    }
    bytes = SkeletonBlock(descs);
    std::string error;
    skeleton = Kesta::Character::Skeleton::Relocate(ImageView(bytes.data(), bytes.size()), &error);
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton;
};

// An enemy rifle of the type (30 rounds a clip, bullets of the bullet type 6 ticks apart at
// 2 m a tick) and that bullet type with the given damage.
inline void BenchLoadRifle(uint32_t rifle, uint32_t bullet, float damage) {
  RQ::CResourceTypeHandler* enemy = EnemyWeaponType_Handler();
  if (enemy == nullptr) return;
  const uint32_t typeKey = RQ::NameKey("EnemyWeaponType").value;
  const RQ::TypeSummaryCount count{1, -1};
  enemy->OnTypeSummary(&typeKey, &count);
  enemy->OnEntryBegin(&typeKey, rifle);
  const float speed = 2.0f, spread = 0.01f;
  uint32_t speedBits = 0, spreadBits = 0;
  std::memcpy(&speedBits, &speed, 4);
  std::memcpy(&spreadBits, &spread, 4);
  const uint32_t fields[][2] = {{WeaponKey::kMuzzleSpeed, speedBits},
                                {WeaponKey::kRefireDelay, 6},
                                {WeaponKey::kMinSpread, spreadBits},
                                {WeaponKey::kClipSize, 30},
                                {WeaponKey::kMaxRounds, 120},
                                {EnemyWeaponKey::kBulletSingle, bullet}};
  for (const auto& f : fields) {
    const uint32_t record[4] = {f[0], 5, 4, f[1]};
    const auto* field = reinterpret_cast<const RQ::FieldRecord*>(record);
    enemy->OnField(&typeKey, rifle, &field);
  }
  enemy->OnEntryEnd(&typeKey, rifle);
  ProjectileManager& manager = ProjectileManager::Instance();
  manager.AllocBulletTypes(1);
  if (ProjectileBulletType* type = manager.BeginBulletType(bullet)) type->damage = damage;
}

// The type handlers, the rifle and the pools of projectiles and weapons.
inline void BenchWeapons_SetUp(uint32_t rifle, uint32_t bullet, float damage) {
  RQ::ResourceTypes_Init();
  ProjectileBulletType_Register(nullptr);
  ThrownBulletType_Register();
  WeaponTypes_Register();
  BenchLoadRifle(rifle, bullet, damage);
  ProjectileManager::Instance().CreatePools();
  Weapons_CreatePool();
}

// Their undoing, once the armed soldiers are gone and their releases flushed.
inline void BenchWeapons_TearDown() {
  ProjectileManager& manager = ProjectileManager::Instance();
  manager.DestroyPools();
  manager.ReleaseTypes();
  Weapons_DestroyPool();
  WeaponTypes_Release();
  WeaponTypes_Unregister();
  ThrownBulletType_Unregister();
  ProjectileBulletType_Unregister();
  RQ::ResourceTypes_Shutdown();
}
