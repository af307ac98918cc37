#pragma once

#include <cstdint>

// The table of tick-scheduled tasks, run from the main loop and from waits on the main
// thread. Ticks are the platform timer's global tick count.

// Called with the run's argument and how many ticks late the task runs.
using SyncTask = uint32_t (*)(uintptr_t argument, uint32_t lateTicks);

constexpr int kSyncTaskSlots = 16;
constexpr int32_t kSyncTaskEveryRun = -1;
constexpr int32_t kSyncTaskEveryTick = 0;

void SYNCTASK_init();
// Period kSyncTaskEveryRun: at every run; kSyncTaskEveryTick: at most once a tick; otherwise
// in ticks. The first run is due after `delay` ticks. A task already present is rescheduled
// in its slot. A full table is a fatal error.
void SYNCTASK_add(SyncTask task, int32_t period, uint32_t delay);
void SYNCTASK_remove(SyncTask task);
// Runs the due tasks; returns the OR of their results.
uint32_t SYNCTASK_run(uintptr_t argument);
// Runs again and again until a run returns non-zero or the ticks have passed; returns that
// result.
uint32_t SYNCTASK_runfor(uint32_t ticks);
