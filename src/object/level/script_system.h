#pragma once

// The script system's start for a level, its per-frame step, its counters and its shutdown.

#include <cstdint>

// Timers never advance by more than this in one frame.
constexpr float kScriptStepMaxTicks = 6.0f;

// Once a frame with the frame's ticks: advances the timers (capped; a negative or NaN count
// is 0, since NaN would fire every timer), steps the volume trackers and the pending spawns and
// counts the script frame.
void ScriptSystem_Step(float ticks);
uint32_t ScriptSystem_FrameCount();

// The level's start before its data is bound: on a reload (of a running system) the live
// script objects go first and the "ScriptMemory" block is reused, else it is taken; the pool is
// laid out in it, timers stop, the frame counter is 3 and the factory map is built. The level
// code binds the level's database next, which builds the world. False when the block or the
// pool could not be had.
bool ScriptSystem_Init(bool reload);
bool ScriptSystem_IsStarted();
// Level unload: timers, script objects, spawns, the world, the pool, the block, the factory
// map, the subscriptions and the database, in that order.
void ScriptSystem_Shutdown();

// The soldier spawner's queue of held-back spawns lies above the script system: its frame step
// (the queue retried, far soldiers culled) and its clear at a start, reload and shutdown come
// through these (the composition root installs the spawner's). Unset, there is no queue.
struct ScriptSpawnQueueHooks {
  void (*step)() = nullptr;
  void (*clear)() = nullptr;
};
// Null restores the empty hooks. The table must outlive its use.
void ScriptSystem_InstallSpawnQueue(const ScriptSpawnQueueHooks* hooks);
const ScriptSpawnQueueHooks& ScriptSystem_SpawnQueue();
