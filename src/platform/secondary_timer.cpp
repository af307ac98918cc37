#include "platform/secondary_timer.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/event.h"
#include "platform/exit_callbacks.h"
#include "platform/print.h"
#include "platform/thread.h"

namespace {

constexpr int kSecondarySlots = 8;
constexpr int32_t kSecondaryThreadPriority = 1;

// One start of the secondary thread.
struct SecondaryRun {
  Event event{};
  PlatformThread thread{};
  std::atomic<bool> quit{false};
  bool endsItself = false;  // stopped from its own thread, which then frees the run
};

// Guards the callback table (packed at the front) and the starts and stops; recursive, so
// that a callback may add and remove callbacks.
std::recursive_mutex gSecondaryTableMutex;
TimerCallback gSecondaryCallbacks[kSecondarySlots] = {};

// The running start, signalled by the platform timer while set ("armed").
std::mutex gRunMutex;
SecondaryRun* gRun = nullptr;

SecondaryRun* CurrentRun() {
  std::lock_guard<std::mutex> lock(gRunMutex);
  return gRun;
}

void SecondaryThread(void* argument) {
  SecondaryRun* run = static_cast<SecondaryRun*>(argument);
  while (!run->quit) {
    EVENT_wait(&run->event);
    if (run->quit) break;
    std::lock_guard<std::recursive_mutex> lock(gSecondaryTableMutex);
    for (TimerCallback callback : gSecondaryCallbacks) {
      if (!callback) break;
      callback();
    }
  }
  if (run->endsItself) {
    EVENT_close(&run->event);
    delete run;
  }
}

void StopRun(SecondaryRun* run) {
  run->quit = true;
  EVENT_set(&run->event);
  if (THREAD_iscurrent(&run->thread)) {
    run->endsItself = true;
    THREAD_close(&run->thread);
    return;
  }
  THREAD_kill(&run->thread);
  EVENT_close(&run->event);
  delete run;
}

// Disarms the secondary timer; the caller stops the run it returns.
SecondaryRun* Disarm() {
  SecondaryRun* run = nullptr;
  {
    std::lock_guard<std::mutex> lock(gRunMutex);
    run = gRun;
    gRun = nullptr;
  }
  if (run) TimerSecondaryArmed(false);
  return run;
}

void SecondaryShutdown() {
  SecondaryRun* run = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(gSecondaryTableMutex);
    run = Disarm();
  }
  if (run) StopRun(run);
}

}  // namespace

void wininittimer() {
  std::lock_guard<std::recursive_mutex> lock(gSecondaryTableMutex);
  if (CurrentRun()) return;
  EXIT_add(SecondaryShutdown);
  SecondaryRun* run = new SecondaryRun;
  if (!EVENT_create(&run->event) ||
      !THREAD_createex(&run->thread, SecondaryThread, run, nullptr, 0, kSecondaryThreadPriority)) {
    PRINT_raise("wininittimer - FAILED TO CREATE SECONDARY TIMER`S THREAD.\n");
  }
  {
    std::lock_guard<std::mutex> armed(gRunMutex);
    gRun = run;
  }
  TimerSecondaryArmed(true);
}

void TIMER_addsecondary(TimerCallback callback) {
  if (!callback) return;
  std::lock_guard<std::recursive_mutex> lock(gSecondaryTableMutex);
  for (TimerCallback& slot : gSecondaryCallbacks) {
    if (slot == callback) return;
    if (!slot) {
      if (!CurrentRun()) wininittimer();
      slot = callback;
      return;
    }
  }
}

void TIMER_removesecondary(TimerCallback callback) {
  SecondaryRun* run = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(gSecondaryTableMutex);
    TimerCallback* end = gSecondaryCallbacks + kSecondarySlots;
    TimerCallback* found = std::find(gSecondaryCallbacks, end, callback);
    if (!callback || found == end) return;
    std::copy(found + 1, end, found);
    end[-1] = nullptr;
    if (!gSecondaryCallbacks[0]) run = Disarm();
  }
  // Stopped outside the table's lock: the thread may be waiting for it.
  if (run) StopRun(run);
}

void SecondaryTimerTick() {
  std::lock_guard<std::mutex> lock(gRunMutex);
  if (gRun) EVENT_set(&gRun->event);
}
