#pragma once

#include <cstddef>
#include <cstdint>

// Platform threads over pthreads. Priorities are the platform's -3 (idle) to 3 (time
// critical); they are recorded, not applied (raising them needs privileges). Times are in
// timer ticks (the platform timer's rate, 100 per second while it is stopped).

struct ThreadControl;  // shared by a thread record and its running thread

// Plain data, so that it may live in zeroed memory; a zeroed record holds no thread.
struct PlatformThread {
  uint32_t reserved;
  ThreadControl* handle;
  uint32_t id;
};

// Record values that stand for a thread without one of its own: null is the main thread
// (the one that called THREAD_init), THREAD_CURRENT the calling thread.
inline PlatformThread* const THREAD_CURRENT = reinterpret_cast<PlatformThread*>(~uintptr_t{0});

using ThreadEntry = void (*)();
using ThreadEntryWithArgument = void (*)(void* argument);
// Called with 1 before and 0 after each thread creation.
using ThreadHook = void (*)(uint32_t creating);

// Records the calling thread as the main thread; later calls change nothing.
void THREAD_init();

// Start a thread and return once it runs its entry; false when it could not be created.
// The stack memory is not used here (the system provides a stack of the given size; 0 is
// the default).
bool THREAD_create(PlatformThread* thread, ThreadEntry entry, void* stackMemory,
                   std::size_t stackSize, int32_t priority);
bool THREAD_createex(PlatformThread* thread, ThreadEntryWithArgument entry, void* argument,
                     void* stackMemory, std::size_t stackSize, int32_t priority);
// Replaces the thread-creation hook (null restores the default, which does nothing);
// returns the previous one.
ThreadHook THREAD_sethook(ThreadHook hook);

// Sleeps for ticks (0 yields the processor) or milliseconds; a stop request (THREAD_kill)
// ends the sleep early.
void THREAD_sleep(uint32_t ticks);
void THREAD_sleepms(uint32_t milliseconds);
// Sleeps until an absolute time of CurrentTimeSource(); false when a stop request ended it.
bool THREAD_sleepuntil(int64_t deadlineNanoseconds);
// Sleeps until THREAD_wake wakes the calling thread, a stop request or an absolute time of
// CurrentTimeSource(); true when woken by THREAD_wake. A wake given while the thread did not
// wait here ends its next wait at once. The sleeps above are not ended by a wake.
bool THREAD_waitwake(int64_t deadlineNanoseconds);
// Wakes the thread from THREAD_waitwake (or its next one).
void THREAD_wake(PlatformThread* thread);
// Whether THREAD_kill has asked the calling thread to stop.
bool THREAD_stoprequested();

int32_t THREAD_getpriority(PlatformThread* thread);
void THREAD_setpriority(PlatformThread* thread, int32_t priority);

bool THREAD_iscurrent(PlatformThread* thread);
// True once the thread has ended; false while it runs or when the record holds no thread.
bool THREAD_isdone(PlatformThread* thread);
// Waits until the thread has ended or ticks have passed (0: no limit); returns
// THREAD_isdone.
bool THREAD_wait(PlatformThread* thread, uint32_t ticks);

// A thread is never terminated from outside: THREAD_kill asks it to stop, wakes it from
// THREAD_sleep, waits until it has ended and closes its record. A thread blocked on an event
// must be woken by the event's owner. On the calling thread (THREAD_CURRENT or its own
// record) it ends that thread, like THREAD_exit. The main thread (null) is not killed.
void THREAD_kill(PlatformThread* thread);
// Lets go of the record; a thread still running runs on by itself.
void THREAD_close(PlatformThread* thread);
// Ends the calling thread.
[[noreturn]] void THREAD_exit();
