#pragma once

#include <cstdint>

class CGameObject;

// The round rules that no single game mode owns: the time-out winner and the living-team test.
// The kill and point bookkeeping are operations of CCoreGame.

struct TimeOutResult {
  int32_t team = 0;             // 0 none, 1 Allied, 2 Axis
  CGameObject* winner = nullptr;  // the winning player in a game without teams
};

// Team game: by the mode or by the team scores. Otherwise the player with the greatest score
// minus deaths wins; a shared greatest value gives no winner.
TimeOutResult DecideTimeOutWinner();

// True when no player of the team has health above 0; false while the round waits for both
// sides.
bool IsTeamWithoutLivingPlayer(int32_t team);
