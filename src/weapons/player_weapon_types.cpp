#include "weapons/player_weapon_types.h"

// TODO(pending): the player weapon and arms types.
const WeaponDefinition* PlayerWeaponType::FindDefinition(uint32_t) { return nullptr; }
void PlayerWeaponType::Register() {}
void PlayerWeaponType::Unregister() {}
void PlayerWeaponType::BuildIdIndex() {}
void PlayerArmsType::Register() {}
void PlayerArmsType::Unregister() {}
