#include "player/level_players.h"

#include "player/character/character_hooks.h"
#include "player/character_factory.h"

// The factory's pools follow the level: made at its load, emptied at a reset, freed at its end.
void CharacterFactory_PreparePools() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) {
    factory->SetUpPools(CharacterHooks_PoolSettings());
  }
}
void CharacterFactory_ReleasePools() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
}
void CharacterFactory_Reset() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ResetPools();
}
// TODO(pending): the factory's level ends release what later character kinds hold.
void CharacterFactory_LevelEnd() {}
void CharacterFactory_FinalLevelEnd() {}

// TODO(pending): the character kinds that keep level state of their own (soldiers, arms).
void Characters_PreparePools() {}
void Characters_LevelEnd() {}
void Characters_Reset() {}

// TODO(pending): nothing to start, reset or release yet.
void LocalPlayer_Create(int32_t) {}
void SinglePlayer_Create(int32_t) {}
void MainCamera_ClearController() {}
void LocalPlayer_LevelEnd(int32_t) {}
void Player_FinalSetup(int32_t) {}
void Controller_AssignPort(int32_t, int32_t) {}
