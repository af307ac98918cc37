/*
 * Resolves an item id by a fresh weapon-type lookup, caching nothing.
 */
#include "weapons/drop_items.h"

#include "weapons/player_weapon_types.h"

int32_t ResolveDropItemType(int32_t itemId) {
  return PlayerWeaponType::GetNetIndex(static_cast<uint32_t>(itemId));
}
