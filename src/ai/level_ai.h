#pragma once

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

// Prepares the level's runtime rigs (the name is for the log line).
void AISystem_LevelInit(const char* levelName = nullptr);
// Level unload: the rigs and their records go.
void AI_LevelEnd();
// Level reset: the live rig collections and free-standing rigs go, with the game variables.
void AI_Reset();
