#pragma once

// What a level's start, level change and teardown call here, in the order the level code's
// lists fix: the projectile and weapon pools are made at the start, emptied at a restart and
// at the end, when the type tables are released too.

void Projectiles_LevelBegin();
void Projectiles_LevelEnd();
void Weapons_LevelEnd();
// The weapon and arms objects' level end: their joint masks and the missing-state lines
// printed are forgotten. A restart forgets the arms' masks.
void WeaponObjects_LevelEnd();
void PlayerArms_Reset();
void ProjectilesAndWeapons_Reset();
