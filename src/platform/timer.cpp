#include "platform/timer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "host/time_source.h"
#include "platform/exit_callbacks.h"
#include "platform/print.h"
#include "platform/secondary_timer.h"
#include "platform/sync_task.h"
#include "platform/thread.h"
#include "platform/tick_time.h"

// The ticks fall due on a schedule kept under one mutex. While a tick callback or the
// secondary timer needs the thread, it wakes for every tick as a multimedia timer would;
// otherwise nothing but the count depends on the ticks, and whoever reads the count counts
// the ticks that fell due since, so that the thread only wakes once a second to notice lost
// time (the process stopped or starved for longer than the catch-up allows).

namespace {

constexpr int32_t kHighestRate = 10000;
// The tick length is kept in milliseconds as a 16.16 fixed-point number, so that a rate
// that does not divide 1000 alternates between the two nearest lengths without drift.
constexpr uint32_t kMillisecondsFixed = 65536000;
constexpr uint32_t kOneMillisecondFixed = 0x10000;
constexpr int64_t kCatchUpLimitMilliseconds = 1000;
// How long the thread sleeps while no one needs it on every tick.
constexpr int64_t kWatchMilliseconds = 1000;
constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();
constexpr int32_t kTimerThreadPriority = 2;

std::atomic<int32_t> gRate{0};
std::atomic<int32_t> gRunning{0};
std::atomic<uint32_t> gTick{0};
std::atomic<uint32_t> gGlobalTick{0};
std::atomic<uint32_t> gPause{0};
std::atomic<uint32_t> gDeltaMark{0};
std::atomic<uint32_t> gAlarm{0};
std::atomic<TimerCallback> gTimerCallbacks[kTimerCallbackSlots] = {};
std::atomic<bool> gSecondaryArmed{false};
bool gCallbacksCleared = false;

// The schedule, under gScheduleMutex. A tick is due at gDue (ms); the thread wakes for it at gWakeAt,
// which is later only while it catches up (1 ms after the previous tick).
std::mutex gScheduleMutex;
std::condition_variable gScheduleChanged;  // the thread's wake-ups and their acknowledgements
uint32_t gPeriod = 0;
int64_t gDue = 0;
uint32_t gFraction = 0;
int64_t gWakeAt = 0;
// Where the thread sleeps: on every tick (true) or until gWatch.
bool gThreadTicking = false;
int64_t gWatch = 0;
uint64_t gWakeRequests = 0;
uint64_t gWakeAcknowledged = 0;
// gWakeAt while the readers count the ticks; kNothingDue while the thread does, or stopped.
std::atomic<int64_t> gReaderDue{kNothingDue};

// Counts the starts, so that a thread left to end by itself (stopped from its own tick)
// does not count on beside the next start's thread.
std::atomic<uintptr_t> gStart{0};
PlatformThread gTimerThread{};

int64_t NowMilliseconds() {
  return CurrentTimeSource().MonotonicNanoseconds() / kNanosecondsPerMillisecond;
}

bool ThreadNeededOnEveryTick() {
  if (gSecondaryArmed) return true;
  for (std::atomic<TimerCallback>& slot : gTimerCallbacks) {
    if (slot.load()) return true;
  }
  return false;
}

void PublishLocked() {
  gReaderDue = gRunning != 0 && !gThreadTicking ? gWakeAt : kNothingDue;
}

bool CountLocked() {
  if (gPause != 0) return false;
  ++gTick;
  ++gGlobalTick;
  return true;
}

// The schedule after a tick, `now` being the time its work ended.
void ScheduleNextLocked(int64_t now) {
  uint32_t sum = gPeriod + gFraction;
  gDue += sum >> 16;
  gFraction = sum & 0xFFFF;
  if (now - gDue > kCatchUpLimitMilliseconds) {
    // Too far behind: the lost time is skipped instead of being made up in a burst.
    gDue = now + 1;
  }
  // A late tick follows the previous one after 1 ms, so that the count catches up.
  gWakeAt = std::max(gDue, now + 1);
}

// Counts the ticks due by `now` while the thread does not, as the thread would have: on time,
// unless it has overslept its watch by more than the catch-up limit; then the time since the
// watch counts as lost, as for a ticking thread that wakes that late.
void CountDueTicksLocked(int64_t now) {
  if (gRunning == 0 || gThreadTicking) return;
  if (now - gWatch > kCatchUpLimitMilliseconds) {
    while (gWakeAt <= gWatch) {
      CountLocked();
      ScheduleNextLocked(gWakeAt);
    }
    if (gWakeAt <= now) {
      CountLocked();
      ScheduleNextLocked(now);
    }
    gWatch = now + kWatchMilliseconds;
  }
  while (gWakeAt <= now) {
    CountLocked();
    ScheduleNextLocked(gWakeAt);
  }
  PublishLocked();
}

void CountDueTicks() {
  if (gReaderDue.load() > NowMilliseconds()) return;
  std::lock_guard<std::mutex> lock(gScheduleMutex);
  CountDueTicksLocked(NowMilliseconds());
}

// Makes the thread tick on every period from now on; returns once it does, so that the
// clock of a test sees it asleep until its next tick.
void WakeThreadForTicks() {
  std::unique_lock<std::mutex> lock(gScheduleMutex);
  CountDueTicksLocked(NowMilliseconds());
  if (gRunning == 0 || gThreadTicking || THREAD_iscurrent(&gTimerThread)) return;
  const uintptr_t start = gStart;
  const uint64_t request = ++gWakeRequests;
  gScheduleChanged.notify_all();
  gScheduleChanged.wait(lock, [&] {
    return gWakeAcknowledged >= request || gRunning == 0 || gStart != start;
  });
}

void TimerThread(void* start) {
  const uintptr_t ownStart = reinterpret_cast<uintptr_t>(start);
  std::unique_lock<std::mutex> lock(gScheduleMutex);
  for (;;) {
    if (gRunning == 0 || gStart != ownStart) return;
    int64_t now = NowMilliseconds();
    bool ticking = ThreadNeededOnEveryTick();
    if (ticking && now >= gWakeAt) {
      gThreadTicking = true;
      PublishLocked();
      bool counted = CountLocked();
      lock.unlock();
      if (counted) {
        for (std::atomic<TimerCallback>& slot : gTimerCallbacks) {
          if (TimerCallback callback = slot.load()) callback();
        }
      }
      SecondaryTimerTick();
      lock.lock();
      if (gRunning == 0 || gStart != ownStart) return;
      ScheduleNextLocked(NowMilliseconds());
      continue;
    }
    gThreadTicking = false;
    CountDueTicksLocked(now);
    gThreadTicking = ticking;
    if (!ticking) gWatch = now + kWatchMilliseconds;
    PublishLocked();
    gWakeAcknowledged = gWakeRequests;
    gScheduleChanged.notify_all();
    const uint64_t seen = gWakeRequests;
    int64_t deadline = ticking ? gWakeAt : gWatch;
    CurrentTimeSource().WaitUntil(lock, gScheduleChanged, deadline * kNanosecondsPerMillisecond, [&] {
      return gRunning == 0 || gStart != ownStart || gWakeRequests != seen;
    });
  }
}

void WaitForTicks(uint32_t target) {
  while (!TickReached(TIMER_gettick(), target)) {
    SYNCTASK_run(0);
    THREAD_sleep(0);
  }
}

}  // namespace

int32_t TIMER_init(int32_t frequency) {
  TIMER_shutdown();
  int32_t rate = frequency == 0 ? kDefaultTimerRate : frequency;
  if (rate < 1 || rate > kHighestRate) {
    PRINT_raise("TIMER_init - BAD TIMER FREQUENCY SPECIFIED %d\n", frequency);
  }
  uint32_t period = kMillisecondsFixed / static_cast<uint32_t>(rate);
  if (period < kOneMillisecondFixed) {
    PRINT_raise("TIMER_init - MULTIMEDIA TIMER CANNOT SUPPORT THIS FREQUENCY.\n");
  }
  if (!gCallbacksCleared) {
    for (std::atomic<TimerCallback>& slot : gTimerCallbacks) slot = nullptr;
    gCallbacksCleared = true;
  }
  void* start = nullptr;
  {
    std::lock_guard<std::mutex> lock(gScheduleMutex);
    int64_t now = NowMilliseconds();
    gPeriod = period;
    gTick = 0;
    gDue = now;
    gFraction = 0;
    ScheduleNextLocked(now);
    gThreadTicking = false;
    gWatch = now + kWatchMilliseconds;
    gRate = rate;
    gRunning = rate;
    start = reinterpret_cast<void*>(++gStart);
    PublishLocked();
  }
  if (!THREAD_createex(&gTimerThread, TimerThread, start, nullptr, 0, kTimerThreadPriority)) {
    {
      std::lock_guard<std::mutex> lock(gScheduleMutex);
      gRate = 0;
      gRunning = 0;
      PublishLocked();
    }
    PRINT_raise("TIMER_init - FAILED TO CREATE TIMER THREAD.\n");
  }
  EXIT_add(TIMER_shutdown);
  return rate;
}

void TIMER_shutdown() {
  bool wasRunning = false;
  {
    std::lock_guard<std::mutex> lock(gScheduleMutex);
    // The ticks due so far stay counted, as they would have been by a ticking thread.
    CountDueTicksLocked(NowMilliseconds());
    wasRunning = gRunning.exchange(0) != 0;
    if (wasRunning) gRate = 0;
    PublishLocked();
    gScheduleChanged.notify_all();
  }
  if (wasRunning) {
    if (THREAD_iscurrent(&gTimerThread)) {
      // Called from a tick callback (a fatal error there): the thread ends after it.
      THREAD_close(&gTimerThread);
    } else {
      THREAD_kill(&gTimerThread);
    }
  }
  gPause = 0;
}

uint32_t TIMER_gettick() {
  CountDueTicks();
  return gTick;
}

uint32_t TIMER_getglobaltick() {
  CountDueTicks();
  return gGlobalTick;
}

int32_t TIMER_getrate() { return gRate; }

int64_t TIMER_tickstonanoseconds(uint32_t ticks) {
  int32_t rate = gRate;
  if (rate <= 0) rate = kDefaultTimerRate;
  return static_cast<int64_t>(ticks) * kNanosecondsPerSecond / rate;
}

uint32_t TIMER_elapsed() {
  uint32_t now = TIMER_gettick();
  return static_cast<uint32_t>(TicksSince(now, gDeltaMark.exchange(now)));
}

void TIMER_reset() {
  std::lock_guard<std::mutex> lock(gScheduleMutex);
  CountDueTicksLocked(NowMilliseconds());
  gTick = 0;
  gDeltaMark = 0;
  gAlarm = 0;
}

void TIMER_setalarm(uint32_t ticks) { gAlarm = TIMER_gettick() + ticks; }

bool TIMER_alarmdue() { return TickReached(TIMER_gettick(), gAlarm); }

uint32_t TIMER_waitalarm() {
  uint32_t alarm = gAlarm;
  WaitForTicks(alarm);
  return static_cast<uint32_t>(TicksSince(TIMER_gettick(), alarm));
}

void TIMER_delay(uint32_t ticks) { WaitForTicks(TIMER_gettick() + ticks); }

// The ticks due before a pause or a resume count by the state before it.
void TIMER_pause() {
  std::lock_guard<std::mutex> lock(gScheduleMutex);
  CountDueTicksLocked(NowMilliseconds());
  ++gPause;
}

void TIMER_resume() {
  std::lock_guard<std::mutex> lock(gScheduleMutex);
  CountDueTicksLocked(NowMilliseconds());
  uint32_t count = gPause;
  while (count > 0 && !gPause.compare_exchange_weak(count, count - 1)) {
  }
}

void TIMER_setcallback(int slot, TimerCallback callback) {
  if (slot < 0 || slot >= kTimerCallbackSlots) return;
  gTimerCallbacks[slot] = callback;
  if (callback) WakeThreadForTicks();
}

void TIMER_setcounters(uint32_t tick, uint32_t globalTick) {
  std::lock_guard<std::mutex> lock(gScheduleMutex);
  CountDueTicksLocked(NowMilliseconds());
  gTick = tick;
  gGlobalTick = globalTick;
}

void TimerSecondaryArmed(bool armed) {
  gSecondaryArmed = armed;
  if (armed) WakeThreadForTicks();
}
