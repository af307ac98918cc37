#pragma once

// The script system's per-frame step and its counters. Its start and shutdown, which the level
// code runs, are declared with the other level steps (object/level_world.h).

#include <cstdint>

// Timers never advance by more than this in one frame.
constexpr float kScriptStepMaxTicks = 6.0f;

// Once a frame with the frame's ticks: advances the timers (capped; a negative or NaN count
// is 0, since NaN would fire every timer), steps the volume trackers and counts the script
// frame.
void ScriptSystem_Step(float ticks);
uint32_t ScriptSystem_FrameCount();
