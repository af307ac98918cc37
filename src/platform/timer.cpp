#include "platform/timer.h"

#include <algorithm>
#include <atomic>

#include "host/time_source.h"
#include "platform/exit_callbacks.h"
#include "platform/print.h"
#include "platform/secondary_timer.h"
#include "platform/sync_task.h"
#include "platform/thread.h"
#include "platform/tick_time.h"

namespace {

constexpr int32_t kHighestRate = 10000;
// The tick length is kept in milliseconds as a 16.16 fixed-point number, so that a rate
// that does not divide 1000 alternates between the two nearest lengths without drift.
constexpr uint32_t kMillisecondsFixed = 65536000;
constexpr uint32_t kOneMillisecondFixed = 0x10000;
constexpr int64_t kCatchUpLimitMilliseconds = 1000;
constexpr int32_t kTimerThreadPriority = 2;

std::atomic<int32_t> gRate{0};
std::atomic<int32_t> gRunning{0};
std::atomic<uint32_t> gTick{0};
std::atomic<uint32_t> gGlobalTick{0};
std::atomic<uint32_t> gPause{0};
std::atomic<uint32_t> gDeltaMark{0};
std::atomic<uint32_t> gAlarm{0};
std::atomic<TimerCallback> gTimerCallbacks[kTimerCallbackSlots] = {};
bool gCallbacksCleared = false;

// Set by TIMER_init before the thread starts; read by the thread only.
uint32_t gPeriod = 0;
// Counts the starts, so that a thread left to end by itself (stopped from its own tick)
// does not count on beside the next start's thread.
std::atomic<uintptr_t> gStart{0};
PlatformThread gTimerThread{};

int64_t NowMilliseconds() {
  return CurrentTimeSource().MonotonicNanoseconds() / kNanosecondsPerMillisecond;
}

void CountTick() {
  ++gTick;
  ++gGlobalTick;
  for (std::atomic<TimerCallback>& slot : gTimerCallbacks) {
    if (TimerCallback callback = slot.load()) callback();
  }
}

void TimerThread(void* start) {
  const uintptr_t ownStart = reinterpret_cast<uintptr_t>(start);
  int64_t nextDue = NowMilliseconds();
  uint32_t fraction = 0;
  for (;;) {
    uint32_t sum = gPeriod + fraction;
    nextDue += sum >> 16;
    fraction = sum & 0xFFFF;
    int64_t now = NowMilliseconds();
    if (now - nextDue > kCatchUpLimitMilliseconds) {
      // Too far behind: the lost time is skipped instead of being made up in a burst.
      nextDue = now + 1;
    }
    // A late tick follows the previous one after 1 ms, so that the count catches up.
    int64_t wakeAt = std::max(nextDue, now + 1);
    if (!THREAD_sleepuntil(wakeAt * kNanosecondsPerMillisecond) || !gRunning ||
        gStart != ownStart) {
      return;
    }
    if (gPause == 0) CountTick();
    SecondaryTimerTick();
  }
}

void WaitForTicks(uint32_t target) {
  while (!TickReached(gTick, target)) {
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
  gPeriod = period;
  gTick = 0;
  if (!gCallbacksCleared) {
    for (std::atomic<TimerCallback>& slot : gTimerCallbacks) slot = nullptr;
    gCallbacksCleared = true;
  }
  gRate = rate;
  gRunning = rate;
  void* start = reinterpret_cast<void*>(++gStart);
  if (!THREAD_createex(&gTimerThread, TimerThread, start, nullptr, 0, kTimerThreadPriority)) {
    gRate = 0;
    gRunning = 0;
    PRINT_raise("TIMER_init - FAILED TO CREATE TIMER THREAD.\n");
  }
  EXIT_add(TIMER_shutdown);
  return rate;
}

void TIMER_shutdown() {
  if (gRunning.exchange(0) != 0) {
    gRate = 0;
    if (THREAD_iscurrent(&gTimerThread)) {
      // Called from a tick callback (a fatal error there): the thread ends after it.
      THREAD_close(&gTimerThread);
    } else {
      THREAD_kill(&gTimerThread);
    }
  }
  gPause = 0;
}

uint32_t TIMER_gettick() { return gTick; }

uint32_t TIMER_getglobaltick() { return gGlobalTick; }

int32_t TIMER_getrate() { return gRate; }

int64_t TIMER_tickstonanoseconds(uint32_t ticks) {
  int32_t rate = gRate;
  if (rate <= 0) rate = kDefaultTimerRate;
  return static_cast<int64_t>(ticks) * kNanosecondsPerSecond / rate;
}

uint32_t TIMER_elapsed() {
  uint32_t now = gTick;
  return static_cast<uint32_t>(TicksSince(now, gDeltaMark.exchange(now)));
}

void TIMER_reset() {
  gTick = 0;
  gDeltaMark = 0;
  gAlarm = 0;
}

void TIMER_setalarm(uint32_t ticks) { gAlarm = gTick + ticks; }

bool TIMER_alarmdue() { return TickReached(gTick, gAlarm); }

uint32_t TIMER_waitalarm() {
  uint32_t alarm = gAlarm;
  WaitForTicks(alarm);
  return static_cast<uint32_t>(TicksSince(gTick, alarm));
}

void TIMER_delay(uint32_t ticks) { WaitForTicks(gTick + ticks); }

void TIMER_pause() { ++gPause; }

void TIMER_resume() {
  uint32_t count = gPause;
  while (count > 0 && !gPause.compare_exchange_weak(count, count - 1)) {
  }
}

void TIMER_setcallback(int slot, TimerCallback callback) {
  if (slot >= 0 && slot < kTimerCallbackSlots) gTimerCallbacks[slot] = callback;
}

void TIMER_setcounters(uint32_t tick, uint32_t globalTick) {
  gTick = tick;
  gGlobalTick = globalTick;
}
