#include "ai/level_ai.h"

#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/data/game_vars.h"

// TODO(pending): the level start and end wait for the AI singletons.

void AISystem_LevelInit(const char* levelName) { RuntimeRig_PrepareAll(levelName); }

void AI_LevelEnd() {
  if (CRuntimeRigHandler* rigs = RuntimeRig_Handler()) rigs->Clear();
}

// The level's game variables go with its reset.
void AI_Reset() {
  if (CRuntimeRigHandler* rigs = RuntimeRig_Handler()) rigs->DestroyInstances();
  CGameVarStore::Reset();
}
