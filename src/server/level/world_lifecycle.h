#pragma once

#include <cstdint>

// TODO(pending): world start-up, level change and teardown, and the single-player mission
// bookkeeping. Declared with what the main loop calls.

// Builds the world and loads the current level, blocking, with the loading view.
void StartWorld();
// A level change inside a session: the world is rebuilt without reloading its data.
void ReloadLevel();
// Tears the world down after a session; told whether the next level was chosen without
// leaving the lobby game.
void TeardownWorld(bool nextLevelChosen);
// The single-player result of (campaign, mission), then the difficulty's mission record.
void RecordMissionResult(int32_t campaign, int32_t mission);
void UpdateMissionRecord();
