#pragma once

#include <cstdint>

// TODO(pending): the game modes of the level logic; declared with what the round clock asks.

// The time-out winner of game-mode codes 3 and 4.
int32_t ModeTimeOutWinner();

// The objective modes (codes 13, 14 and 15) give {limit, Allied value, Axis value}.
class CObjectiveGameMode {
 public:
  // The active objective mode; none when no such mode runs.
  static CObjectiveGameMode* GetActive();

  void GetTimerTally(float tally[3]);
  void GetCounterTally(int32_t tally[3]);
  void GetHeldTally(int32_t tally[3]);
};
