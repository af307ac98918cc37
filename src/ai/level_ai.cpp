#include "ai/level_ai.h"

// TODO(pending): nothing to start, reset or release yet.

void AISystem_LevelInit() {}
void AI_LevelEnd() {}
void AI_Reset() {}
