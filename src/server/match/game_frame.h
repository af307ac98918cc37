#pragma once

#include <cstdint>

// The round values of the running level.
struct RoundState {
  // Counted down by the frames; -1.0 after a time-out, 0 while the round has no time limit.
  float timeLeftTicks = 0.0f;
  // How many of the four countdown cues (61, 31, 11 and 6 seconds left) have played.
  int32_t countdownStage = 0;
};

RoundState& GetRoundState();

// A time-out ends the round after this delay: 2 seconds.
constexpr float kTimeOutRoundEndDelayTicks = 119.88f;

// One frame: the network tick, game time, the round rules, the world update, then the pacing
// to 30 frames per second and the tick tasks.
void UpdateGameFrame();

// The per-session services, created at each session start.
void ResetMPSession();
