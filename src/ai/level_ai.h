#pragma once

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void AISystem_LevelInit();
void AI_LevelEnd();
void AI_Reset();
