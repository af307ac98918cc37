#pragma once

#include <cstdint>

class CGameObject;

// TODO(pending): round end, level change and map cycle. Declared with what the frame, the
// main loop and the per-session reset call; the round-end module fills them in.

// Ends the round: chooses the next map and schedules the round end after the delay in ticks.
void EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks, uint8_t freeze,
              uint8_t outcome, uint8_t explicitLevel);
// A round end has been scheduled and its delay has not run out.
bool IsRoundEndPending();
void ClearRoundEndPending();
// Makes the level of the next lobby map current (networked sessions).
void PrepareNextLevel();
