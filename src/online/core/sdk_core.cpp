#include "online/core/sdk_core.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/time_source.h"
#include "online/core/sdk_lock.h"

namespace {

constexpr int64_t kIdlePeriod = 50 * kNanosecondsPerMillisecond;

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
  std::mutex wakeMutex;  // with `wake`, lets SdkCoreDestroy end the idle thread's wait
  std::condition_variable wake;
  std::atomic<int32_t> running{-1};  // -1 not started, 1 in its loop, 0 left it
  int32_t priority = 0;
  std::thread idleThread;
};

SdkCoreState gCore;

void SdkIdleThread() {
  gCore.running.store(1);
  int64_t next = CurrentTimeSource().MonotonicNanoseconds();
  while (gCore.run.load()) {
    SdkThreadIdlePass();
    next += kIdlePeriod;
    // Passes missed while the clock jumped or the thread was held up are not made up.
    const int64_t now = CurrentTimeSource().MonotonicNanoseconds();
    if (next < now) next = now + kIdlePeriod;
    std::unique_lock<std::mutex> lock(gCore.wakeMutex);
    CurrentTimeSource().WaitUntil(lock, gCore.wake, next, [] { return !gCore.run.load(); });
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
  if (gCore.idleThread.joinable()) gCore.idleThread.join();
}

void SdkThreadIdleAdd(SdkThreadIdleFn callback, void* param) {
  if (callback == nullptr) return;
  SdkLockEnter(&gCore.idleLock);
  SdkThreadIdleList& list = gCore.idleList;
  if (list.count < kSdkThreadIdleEntries) list.entries[list.count++] = {callback, param};
  SdkLockLeave(&gCore.idleLock);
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

void SdkThreadIdlePass() {
  if (!SdkLockTry(&gCore.idleLock)) return;
  SdkThreadIdleList& list = gCore.idleList;
  int i = 0;
  while (i < list.count) {
    ThreadIdleEntry entry = list.entries[i];
    if (entry.callback != nullptr) {
      entry.callback(entry.param);
      ++i;
      continue;
    }
    const int last = list.count - 1;
    list.entries[i] = list.entries[last];
    list.entries[last] = {};
    list.count = last;
  }
  SdkLockLeave(&gCore.idleLock);
}
