#pragma once

// What a level's start, level change and teardown call here, in the order the level code's lists
// fix. The runtime rigs are prepared, reset and cleared here; TODO(pending): the rest of the
// AI's level work.

// Prepares the level's runtime rigs (the name is for the log line).
void AISystem_LevelInit(const char* levelName = nullptr);
// Level unload: the rigs and their records go.
void AI_LevelEnd();
// Level reset: the live rig collections and free-standing rigs go, with the game variables.
void AI_Reset();
