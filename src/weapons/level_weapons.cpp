#include "weapons/level_weapons.h"

#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

void Projectiles_LevelBegin() {
  ProjectileManager::Instance().CreatePools();
  Weapons_CreatePool();
}

void Projectiles_LevelEnd() {
  ProjectileManager& manager = ProjectileManager::Instance();
  manager.ResetPools();
  manager.ReleaseTypes();
}

void Weapons_LevelEnd() {
  // Weapons point into the records: the pool goes first.
  Weapons_ResetPool();
  WeaponTypes_Release();
}

// TODO(pending): the player's weapon and arms objects.
void WeaponObjects_LevelEnd() {}
void PlayerArms_Reset() {}

void ProjectilesAndWeapons_Reset() {
  ProjectileManager::Instance().ResetPools();
  Weapons_ResetPool();
}
