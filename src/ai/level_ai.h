#pragma once

// The AI's share of a level's course: its set-up in the level-load step "AI", its release at
// the level's unload and its restart when the level is reloaded within a session. Main
// thread only.

// Everything AI-wide a level needs, then the level's runtime rigs prepared (the name is for
// the log lines); the chatter flags and counters start from zero.
void AISystem_LevelInit(const char* levelName = nullptr);
// Everything the level made goes; both soldier lists are emptied and their storage freed.
void AISystem_LevelShutdown();
// The level starts again from what is loaded: squads, objectives, regions, game variables,
// tracked objects and rig instances start afresh, both soldier lists are emptied (their
// storage kept). The chatter flags and counters stay.
void AISystem_LevelRestart();
// Both soldier lists emptied and freed, axis first.
void AISystem_ReleaseSoldierLists();
