#include "player/character/character_hooks.h"

namespace {
CharacterPoolSettingsSource gCharacterPoolSettingsSource = nullptr;
}  // namespace

void CharacterHooks_SetPoolSettingsSource(CharacterPoolSettingsSource source) {
  gCharacterPoolSettingsSource = source;
}

CharacterPoolSettings CharacterHooks_PoolSettings() {
  return gCharacterPoolSettingsSource != nullptr ? gCharacterPoolSettingsSource()
                                                 : CharacterPoolSettings();
}

bool CharacterHooks_HasPoolSettingsSource() { return gCharacterPoolSettingsSource != nullptr; }
