#include "weapons/level_weapons.h"

// TODO(pending): nothing to start, reset or release yet.

void Projectiles_LevelBegin() {}
void Projectiles_LevelEnd() {}
void Weapons_LevelEnd() {}
void WeaponObjects_LevelEnd() {}
void PlayerArms_Reset() {}
void ProjectilesAndWeapons_Reset() {}
