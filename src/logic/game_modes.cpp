#include "logic/game_modes.h"

// TODO(pending): the game modes.
int32_t ModeTimeOutWinner() { return 2; }

CObjectiveGameMode* CObjectiveGameMode::GetActive() { return nullptr; }

void CObjectiveGameMode::GetTimerTally(float tally[3]) { tally[0] = tally[1] = tally[2] = 0.0f; }
void CObjectiveGameMode::GetCounterTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }
void CObjectiveGameMode::GetHeldTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }
