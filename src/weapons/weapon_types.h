#pragma once

// TODO(pending): the weapon and projectile data types; declared for the start-up and shutdown lists.
// "EnemyWeaponType", "WeaponModifierType" and the tunable modifier types.
void WeaponTypes_Register();
void WeaponTypes_Unregister();
// The context is a level-loading object that is kept and never read.
void ProjectileBulletType_Register(void* context);
void ProjectileBulletType_Unregister();
void ThrownBulletType_Register();
void ThrownBulletType_Unregister();
