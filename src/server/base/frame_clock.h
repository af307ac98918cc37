#pragma once

#include <cstdint>

#include "engine/math/scalar.h"

// Game time is counted in ticks of 1/59.94 s. A frame starts no earlier than 33.333332 ms
// after the previous one began, so that at most 30 frames run per second; the next frame
// advances game time by the time the last one really took.

using RQ::kSecondsPerTick;
using RQ::kTicksPerSecond;
constexpr float kTicksPerMinute = 3596.4f;
constexpr int64_t kFramePeriodNanoseconds = 33'333'332;
// A frame that took no measurable time still advances the game by this much.
constexpr double kMinFrameSeconds = 0.00001;
constexpr float kFullRateFrameDelta = 2.0f;

// Frame phases read by other modules.
constexpr int32_t kPhaseFrameUpdate = 2;
constexpr int32_t kPhaseFrameTimed = 3;

// Records the frame start on the engine clock and sets the frame delta to 2.0 ticks.
void StartFrameClock();
// Sleeps until 33.333332 ms have passed since the frame start (on CurrentTimeSource(), to an
// absolute deadline); returns at once when that time has already passed.
void PaceFrame();
// The elapsed engine-clock time since the frame start becomes the next frame's delta in
// ticks; the frame starts again now.
void MeasureFrameDelta();

float GetFrameDelta();
// The engine clock's seconds when the current frame started.
double GetFrameStartSeconds();

// The counters of the running level: frames and game time (the sum of all frame deltas).
uint32_t GetFrameCount();
void CountFrame();
double GetGameTimeTicks();
void AdvanceGameTime(float deltaTicks);
// Both counters back to 0, when a world starts.
void ResetGameTime();
// Game time in seconds.
double GetGameTimeSeconds();

int32_t GetGamePhase();
void SetGamePhase(int32_t phase);
