/*
 * Empty teardown and restart steps: calling them changes no state.
 */
#include "engine/level_engine.h"

void Platform_LevelEnd() {}
void NameRegistry_LevelEnd() {}
void Platform_LevelRestart() {}
