#pragma once

#include <cstdint>

// The bottom of the online library: its millisecond tick, its idle thread and the list of
// thread-side idle callbacks that the idle thread runs every 50 ms. A pass in which no
// callback has anything to do is skipped: a callback that knows when it next has work says so
// during its pass (SdkThreadIdleNextDue), and the thread sleeps over the passes before the
// earliest such tick, keeping their 50 ms grid. A callback that says nothing is run on every
// pass.

// Milliseconds of the library's clock; unsigned 32-bit, so it wraps after 49.7 days.
uint32_t GetSdkTick();
uint32_t NetConnTick();

// Starts the idle thread (the priority is recorded, not applied). 0, or -1 when the thread
// cannot be started. Nothing happens while it runs. The core keeps no count of its users:
// the socket layer is its only one, and SdkCoreDestroy stops the thread for everyone.
int32_t SdkCoreCreate(int32_t priority);
// Asks the idle thread to stop and joins it.
void SdkCoreDestroy();

using SdkThreadIdleFn = void (*)(void* param);

constexpr int kSdkThreadIdleEntries = 32;

// Appends the pair unless the callback is null or all entries are used.
void SdkThreadIdleAdd(SdkThreadIdleFn callback, void* param);
// Clears the first entry holding exactly that pair; the next pass closes the gap.
void SdkThreadIdleDel(SdkThreadIdleFn callback, void* param);
// Returns once no thread-side pass is running.
void SdkThreadIdleWait();
// One thread-side pass; skipped when another thread holds the idle lock.
void SdkThreadIdlePass();

// Said by a thread-side callback during its pass: it has nothing to do before the library
// tick `tick` (a tick already reached means the next pass). Said several times, the earliest
// holds.
void SdkThreadIdleNextDue(uint32_t tick);
// Said by a thread-side callback during its pass: it has nothing to do until someone calls
// SdkThreadIdleWake.
void SdkThreadIdleNothingDue();
// Work came due sooner than a callback said: the idle thread runs the next pass of its grid.
// A sleeping thread has taken the wake in when this returns.
void SdkThreadIdleWake();
