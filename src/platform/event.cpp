/*
 * Implements events as a flag under a mutex, with a condition variable for the sleepers. Poll and
 * both waits end in Take, which tests the flag and, for auto-reset, clears it under that mutex, so
 * one set lets at most one caller through. A signal set before anybody waits is kept, but two sets
 * before a take count as one.
 */
#include "platform/event.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "host/time_source.h"
#include "platform/timer.h"

struct EventState {
  explicit EventState(bool manual) : manualReset(manual) {}

  const bool manualReset;
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;

  // With the mutex held, after the wait saw the signal.
  bool Take() {
    if (!signalled) return false;
    if (!manualReset) signalled = false;
    return true;
  }
};

bool EVENT_create(Event* event, bool manualReset) {
  event->handle = new (std::nothrow) EventState(manualReset);
  return event->handle != nullptr;
}

void EVENT_set(Event* event) {
  EventState* state = event->handle;
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->signalled = true;
  // Every waiter looks: an auto-reset signal goes to the first that takes it.
  state->changed.notify_all();
}

void EVENT_reset(Event* event) {
  EventState* state = event->handle;
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->signalled = false;
}

bool EVENT_poll(Event* event) {
  EventState* state = event->handle;
  if (!state) return false;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->Take();
}

bool EVENT_wait(Event* event) {
  EventState* state = event->handle;
  if (!state) return false;
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers spurious wakes and a signal another waiter took first. The lock is held
  // from its last test on, so Take succeeds here.
  state->changed.wait(lock, [state] { return state->signalled; });
  return state->Take();
}

bool EVENT_waitticks(Event* event, uint32_t ticks) {
  EventState* state = event->handle;
  if (!state) return false;
  if (ticks == 0) return EVENT_poll(event);
  TimeSource& clock = CurrentTimeSource();
  // Fixed before the mutex is taken, so time spent getting the lock counts against the time-out.
  int64_t deadline = clock.MonotonicNanoseconds() + TIMER_tickstonanoseconds(ticks);
  std::unique_lock<std::mutex> lock(state->mutex);
  clock.WaitUntil(lock, state->changed, deadline, [state] { return state->signalled; });
  return state->Take();
}

void EVENT_close(Event* event) {
  delete event->handle;
  event->handle = nullptr;
}
