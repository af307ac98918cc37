#include "weapons/level_weapons.h"

#include "platform/print.h"

#include "weapons/first_person_anim.h"
#include "weapons/player_weapon_types.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {
// What the level's weapon tables and pools come to goes out on the "memory" channel.
constexpr int kWeaponsPrintChannel = 4;
}  // namespace

void Projectiles_LevelBegin() {
  ProjectileManager& manager = ProjectileManager::Instance();
  manager.CreatePools();
  Weapons_CreatePool();
  PRINT_print(kWeaponsPrintChannel,
              "Projectiles_LevelBegin - %d bullet types, %d thrown types, %d enemy weapons, %d "
              "weapon modifiers; pools of %d bullets and %d weapons\n",
              manager.BulletTypeCount(), manager.ThrownTypeCount(), EnemyWeaponType_Count(),
              WeaponModifierType_Count(), manager.BulletPool().Capacity(),
              WeaponPool().Capacity());
  if (PlayerWeaponType::GetCount() + PlayerArmsType::GetCount() > 0) {
    PRINT_print(kWeaponsPrintChannel,
                "Projectiles_LevelBegin - %d player weapon types and %d player arms types\n",
                PlayerWeaponType::GetCount(), PlayerArmsType::GetCount());
  }
}

void Projectiles_LevelEnd() {
  ProjectileManager& manager = ProjectileManager::Instance();
  manager.ResetPools();
  // The teardown runs this twice; the second finds nothing left to say.
  if (manager.BulletTypeCount() + manager.ThrownTypeCount() > 0) {
    PRINT_print(kWeaponsPrintChannel,
                "Projectiles_LevelEnd - %d bullet types and %d thrown types released\n",
                manager.BulletTypeCount(), manager.ThrownTypeCount());
  }
  manager.ReleaseTypes();
}

void Weapons_LevelEnd() {
  // Weapons point into the records: the pool goes first.
  Weapons_ResetPool();
  if (EnemyWeaponType_Count() + WeaponModifierType_Count() > 0) {
    PRINT_print(kWeaponsPrintChannel,
                "Weapons_LevelEnd - %d enemy weapons and %d weapon modifiers released\n",
                EnemyWeaponType_Count(), WeaponModifierType_Count());
  }
  WeaponTypes_Release();
  if (PlayerWeaponType::GetCount() + PlayerArmsType::GetCount() > 0) {
    PRINT_print(kWeaponsPrintChannel,
                "Weapons_LevelEnd - %d player weapon types and %d player arms types released\n",
                PlayerWeaponType::GetCount(), PlayerArmsType::GetCount());
  }
  PlayerWeaponType::FreeRecords();
  PlayerArmsType::FreeRecords();
}

// The weapon and arms objects are gone by now (the factory's pools went before): their masks
// name the level's skeleton blocks, which go next.
void WeaponObjects_LevelEnd() {
  ClearWeaponPartMasks();
  ClearArmsSpineMasks();
  FirstPersonAnim_ForgetAlerts();
}

// The arms are made again for the restarted level; the factory's reset that follows destroys
// the old ones before anything plays on them.
void PlayerArms_Reset() { ClearArmsSpineMasks(); }

void ProjectilesAndWeapons_Reset() {
  ProjectileManager::Instance().ResetPools();
  Weapons_ResetPool();
}
