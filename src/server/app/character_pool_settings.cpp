#include "server/app/character_pool_settings.h"

#include "server/data/core_game.h"

CharacterPoolSettings ServerCharacterPoolSettings() {
  CharacterPoolSettings settings;
  settings.networked = GetCoreGame().IsNetworked();
  // The common data carries the three sizes under keys that no record of ours names yet:
  // 0 keeps each pool's default until they are read.
  settings.soldierPoolSize = 0;
  settings.avatarBodyPoolSize = 0;
  settings.playerWeaponPoolSize = 0;
  return settings;
}
