#pragma once

#include <cstdint>

// The main loop's flag block. Other modules steer the loop only through these flags and the
// level list. Main thread only.
struct GameLoopFlags {
  uint8_t inFrameLoop = 0;
  uint8_t idle = 0;  // the current level is the idle level: the lobby phase
  uint8_t levelEnded = 0;
  uint8_t exitRequested = 0;  // leave the current phase
  uint8_t levelChangeRequested = 0;
  uint8_t reload = 0;
  uint8_t pendingOutcome = 0;
  uint8_t quit = 0;  // end the program after the current phase
  // Counts down, in ticks of 1/59.94 s like every game delay, to a delayed level end; the
  // pending outcome goes into the settings when it fires.
  float pendingLevelEndDelayTicks = 0.0f;

  void SetExitRequested(uint8_t value) { exitRequested = value; }
  // A level that ends in single player also records the mission's result.
  void SetLevelEnded(uint8_t value);
};

GameLoopFlags& GetGameLoopFlags();
