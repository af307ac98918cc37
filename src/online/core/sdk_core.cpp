#include "online/core/sdk_core.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/time_source.h"
#include "online/core/sdk_lock.h"

namespace {

constexpr int64_t kIdlePeriod = 50 * kNanosecondsPerMillisecond;
// The longest the thread sleeps while nothing is due, so that it looks again now and then.
constexpr int64_t kLongestSkip = 60 * kNanosecondsPerSecond;
constexpr int64_t kEveryPass = std::numeric_limits<int64_t>::min();
constexpr int64_t kNeverDue = std::numeric_limits<int64_t>::max();

struct ThreadIdleEntry {
  SdkThreadIdleFn callback;
  void* param;
};

// Entries stay packed at the front; a removal only clears its entry. Guarded by the idle
// lock.
struct SdkThreadIdleList {
  ThreadIdleEntry entries[kSdkThreadIdleEntries];
  int count;
};

struct SdkCoreState {
  SdkLock idleLock;
  SdkThreadIdleList idleList{};
  std::atomic<bool> run{false};
  std::mutex wakeMutex;  // with `wake`, ends the idle thread's wait
  std::condition_variable wake;
  // Under wakeMutex: a wake waits to be taken in; the thread sleeps between passes; the wakes
  // asked for and those the sleeping thread has taken in (with `acknowledged`).
  bool wakeRequested = false;
  bool sleeping = false;
  uint64_t wakeRequests = 0;
  uint64_t wakesTaken = 0;
  std::condition_variable acknowledged;
  std::atomic<int32_t> running{-1};  // -1 not started, 1 in its loop, 0 left it
  int32_t priority = 0;
  std::thread idleThread;
};

SdkCoreState gCore;

// What the callback now running on this thread said of its next work: kEveryPass (nothing
// said), a clock time (nanoseconds), or kNeverDue.
thread_local int64_t tCallbackDue = kEveryPass;
// The clock when the pass on this thread began, against which ticks are read.
thread_local int64_t tPassStart = 0;

// One pass; the clock time at which the list next has work: kEveryPass when a callback wants
// every pass (or the pass was skipped), kNeverDue when none has any.
int64_t RunPass() {
  if (!SdkLockTry(&gCore.idleLock)) return kEveryPass;
  tPassStart = CurrentTimeSource().MonotonicNanoseconds();
  int64_t due = kNeverDue;
  SdkThreadIdleList& list = gCore.idleList;
  int i = 0;
  while (i < list.count) {
    ThreadIdleEntry entry = list.entries[i];
    if (entry.callback != nullptr) {
      tCallbackDue = kEveryPass;
      entry.callback(entry.param);
      due = std::min(due, tCallbackDue);
      ++i;
      continue;
    }
    const int last = list.count - 1;
    list.entries[i] = list.entries[last];
    list.entries[last] = {};
    list.count = last;
  }
  tCallbackDue = kEveryPass;
  SdkLockLeave(&gCore.idleLock);
  return due;
}

// The first time of the grid through `point` (spaced by the period) at or after `at`.
int64_t GridAtOrAfter(int64_t point, int64_t at) {
  if (point >= at) return point - (point - at) / kIdlePeriod * kIdlePeriod;
  return point + (at - point + kIdlePeriod - 1) / kIdlePeriod * kIdlePeriod;
}

void SdkIdleThread() {
  gCore.running.store(1);
  int64_t next = CurrentTimeSource().MonotonicNanoseconds();
  while (gCore.run.load()) {
    {
      // A wake asked for before this pass is served by it.
      std::lock_guard<std::mutex> lock(gCore.wakeMutex);
      gCore.wakeRequested = false;
    }
    const int64_t due = RunPass();
    next += kIdlePeriod;
    // Passes missed while the clock jumped or the thread was held up are not made up.
    const int64_t now = CurrentTimeSource().MonotonicNanoseconds();
    if (next < now) next = now + kIdlePeriod;
    // The passes with nothing to do are skipped; the next one keeps to the grid.
    int64_t wakeAt = next;
    if (due != kEveryPass) {
      wakeAt = GridAtOrAfter(next, std::max(next, std::min(due, now + kLongestSkip)));
    }
    std::unique_lock<std::mutex> lock(gCore.wakeMutex);
    gCore.sleeping = true;
    for (;;) {
      // The wakes asked for so far are taken in once the thread sleeps on the clock again with
      // its new time, so that the clock's owner finds it there.
      CurrentTimeSource().WaitUntil(lock, gCore.wake, wakeAt, [] {
        if (!gCore.run.load() || gCore.wakeRequested) return true;
        if (gCore.wakesTaken != gCore.wakeRequests) {
          gCore.wakesTaken = gCore.wakeRequests;
          gCore.acknowledged.notify_all();
        }
        return false;
      });
      if (!gCore.wakeRequested) break;
      gCore.wakeRequested = false;
      // Back to the first pass of the grid that has not passed yet, never sooner than a
      // period after the last one. The clock is read with the wake lock let go.
      lock.unlock();
      const int64_t woken = CurrentTimeSource().MonotonicNanoseconds();
      lock.lock();
      wakeAt = std::min(wakeAt, GridAtOrAfter(next, std::max(woken, next)));
    }
    gCore.sleeping = false;
    gCore.wakesTaken = gCore.wakeRequests;
    gCore.acknowledged.notify_all();
    next = wakeAt;
  }
  gCore.running.store(0);
}

}  // namespace

// The program's clock, so that tests may run it forward; it serves before the core exists
// too.
uint32_t GetSdkTick() {
  return static_cast<uint32_t>(CurrentTimeSource().MonotonicNanoseconds() /
                               kNanosecondsPerMillisecond);
}
uint32_t NetConnTick() { return GetSdkTick(); }

int32_t SdkCoreCreate(int32_t priority) {
  if (gCore.idleThread.joinable()) return 0;
  SdkLockEnter(&gCore.idleLock);
  gCore.idleList = SdkThreadIdleList{};
  SdkLockLeave(&gCore.idleLock);
  // The locks are ready from their construction; another thread may hold the global one.
  gCore.running.store(-1);
  gCore.priority = priority;
  {
    std::lock_guard<std::mutex> lock(gCore.wakeMutex);
    gCore.wakeRequested = false;
  }
  gCore.run.store(true);
  try {
    gCore.idleThread = std::thread(SdkIdleThread);
  } catch (const std::system_error&) {
    gCore.run.store(false);
    return -1;
  }
  return 0;
}

void SdkCoreDestroy() {
  {
    std::lock_guard<std::mutex> lock(gCore.wakeMutex);
    gCore.run.store(false);
  }
  gCore.wake.notify_all();
  gCore.acknowledged.notify_all();
  if (gCore.idleThread.joinable()) gCore.idleThread.join();
}

void SdkThreadIdleAdd(SdkThreadIdleFn callback, void* param) {
  if (callback == nullptr) return;
  SdkLockEnter(&gCore.idleLock);
  SdkThreadIdleList& list = gCore.idleList;
  if (list.count < kSdkThreadIdleEntries) list.entries[list.count++] = {callback, param};
  SdkLockLeave(&gCore.idleLock);
  SdkThreadIdleWake();  // the new callback has said nothing yet: it wants the next pass
}

void SdkThreadIdleDel(SdkThreadIdleFn callback, void* param) {
  if (callback == nullptr) return;
  SdkLockEnter(&gCore.idleLock);
  SdkThreadIdleList& list = gCore.idleList;
  for (int i = 0; i < list.count; ++i) {
    if (list.entries[i].callback == callback && list.entries[i].param == param) {
      list.entries[i] = {};
      break;
    }
  }
  SdkLockLeave(&gCore.idleLock);
}

void SdkThreadIdleWait() {
  SdkLockEnter(&gCore.idleLock);
  SdkLockLeave(&gCore.idleLock);
}

void SdkThreadIdlePass() { RunPass(); }

void SdkThreadIdleNextDue(uint32_t tick) {
  // The tick is read against the pass's own reading of the clock, wrap-safe.
  const int64_t startTick = tPassStart / kNanosecondsPerMillisecond;
  const int32_t ahead = static_cast<int32_t>(tick - static_cast<uint32_t>(startTick));
  const int64_t at = ahead <= 0 ? tPassStart : (startTick + ahead) * kNanosecondsPerMillisecond;
  tCallbackDue = tCallbackDue == kEveryPass ? at : std::min(tCallbackDue, at);
}

void SdkThreadIdleNothingDue() {
  if (tCallbackDue == kEveryPass) tCallbackDue = kNeverDue;
}

void SdkThreadIdleWake() {
  std::unique_lock<std::mutex> lock(gCore.wakeMutex);
  gCore.wakeRequested = true;
  const uint64_t request = ++gCore.wakeRequests;
  gCore.wake.notify_all();
  // A sleeping thread takes the wake in before this returns, so that a test's clock finds it
  // asleep again until its new pass. It needs no lock of the library for that; a thread in a
  // pass takes it in afterwards.
  gCore.acknowledged.wait(lock, [request] {
    return !gCore.sleeping || gCore.wakesTaken >= request || !gCore.run.load();
  });
}
