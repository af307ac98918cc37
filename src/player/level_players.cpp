#include "player/level_players.h"

// TODO(pending): nothing to start, reset or release yet.

void CharacterFactory_PreparePools() {}
void Characters_PreparePools() {}
void Characters_LevelEnd() {}
void CharacterFactory_LevelEnd() {}
void CharacterFactory_ReleasePools() {}
void CharacterFactory_FinalLevelEnd() {}
void CharacterFactory_Reset() {}
void Characters_Reset() {}
void LocalPlayer_Create(int32_t) {}
void SinglePlayer_Create(int32_t) {}
void MainCamera_ClearController() {}
void LocalPlayer_LevelEnd(int32_t) {}
void Player_FinalSetup(int32_t) {}
void Controller_AssignPort(int32_t, int32_t) {}
