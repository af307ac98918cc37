#include "engine/level_engine.h"

// TODO(pending): nothing to start, reset or release yet.

void Platform_LevelEnd() {}
void NameRegistry_LevelEnd() {}
void Platform_LevelRestart() {}
