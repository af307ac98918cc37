#pragma once

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void Projectiles_LevelBegin();
void Projectiles_LevelEnd();
void Weapons_LevelEnd();
// The weapon objects' level end.
void WeaponObjects_LevelEnd();
void PlayerArms_Reset();
void ProjectilesAndWeapons_Reset();
