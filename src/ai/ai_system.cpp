#include "ai/ai_system.h"

#include "object/game_vars.h"

// TODO(pending): the AI data types, squad manager and AI singletons.
void AISystem_Init() { CGameVarStore::Init(); }
void AISystem_Shutdown() { CGameVarStore::Shutdown(); }
