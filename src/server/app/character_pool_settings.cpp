#include "server/app/character_pool_settings.h"

#include "player/character/character_hooks.h"
#include "server/data/core_game.h"

namespace {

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

}  // namespace

void InstallCharacterPoolSettings() {
  CharacterHooks_SetPoolSettingsSource(&ServerCharacterPoolSettings);
}

void RemoveCharacterPoolSettings() { CharacterHooks_SetPoolSettingsSource(nullptr); }
