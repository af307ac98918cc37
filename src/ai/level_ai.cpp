#include "ai/level_ai.h"

#include "object/game_vars.h"

// TODO(pending): the level start and end wait for the AI singletons.

void AISystem_LevelInit() {}
void AI_LevelEnd() {}
// The level's game variables go with its reset.
void AI_Reset() { CGameVarStore::Reset(); }
