#include "server/level/world_lifecycle.h"

#include "server/match/core_game.h"

// TODO(pending): world start-up, level change and teardown.
void StartWorld() {}
void ReloadLevel() {}
void TeardownWorld(bool) {}
void RecordMissionResult(int32_t, int32_t) {}
void UpdateMissionRecord() {}
void CCoreGame::CloseLevel() {}
