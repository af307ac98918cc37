#include "weapons/weapon_types.h"

// TODO(pending): the weapon and projectile data types.
void WeaponTypes_Register() {}
void WeaponTypes_Unregister() {}
void ProjectileBulletType_Register(void*) {}
void ProjectileBulletType_Unregister() {}
void ThrownBulletType_Register() {}
void ThrownBulletType_Unregister() {}
