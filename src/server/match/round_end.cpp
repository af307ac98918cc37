#include "server/match/round_end.h"

#include "server/match/core_game_settings.h"

// TODO(pending): round end, level change and map cycle.
void EndRound(int32_t, CGameObject*, float, uint8_t, uint8_t, uint8_t) {}
bool IsRoundEndPending() { return false; }
void ClearRoundEndPending() {}
void PrepareNextLevel() {}

void MapCycle::AdvanceByWinner() {}
void MapCycle::AdvanceNext() {}
void LoadSharedModeXml(MapCycle&) {}
