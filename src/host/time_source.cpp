/*
 * Supplies the process-wide clock, either the system's or one that moves only when told to;
 * deadlines are absolute monotonic nanoseconds in both. In the manual clock a thread registers as
 * a sleeper and blocks until Advance or Set reaches its deadline or the wake generation is raised.
 * There mutex_ guards the time and the sleeper counts, and waitersMutex_ the list of callers'
 * condition variables. Locks nest in the order waitersMutex_, a waiter's own mutex, mutex_.
 */
#include "host/time_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace {

SystemTimeSource gSystemTimeSource;
std::atomic<TimeSource*> gCurrentTimeSource{&gSystemTimeSource};

int64_t ToNanoseconds(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

}  // namespace

// Looks at the clock again about every millisecond, even if nobody notifies cv. The condition is
// tested first, so it wins over a deadline already passed.
bool TimeSource::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           int64_t deadline, const std::function<bool()>& ready) {
  while (!ready()) {
    if (MonotonicNanoseconds() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

int64_t SystemTimeSource::MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ToNanoseconds(ts);
}

void SystemTimeSource::SleepUntil(int64_t deadline) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
  ts.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
  if (ts.tv_nsec < 0) {  // deadlines before the clock's origin are already due
    return;
  }
  // The deadline is absolute, so a sleep resumed after a signal does not run longer.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

bool SystemTimeSource::WaitUntil(std::unique_lock<std::mutex>& lock,
                                 std::condition_variable& cv, int64_t deadline,
                                 const std::function<bool()>& ready) {
  // steady_clock reads CLOCK_MONOTONIC, the scale of MonotonicNanoseconds().
  const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadline)};
  return cv.wait_until(lock, until, ready);
}

int64_t SystemTimeSource::UtcSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

ManualTimeSource::ManualTimeSource(int64_t start, int64_t utcSeconds)
    : now_(start), utcAtStart_(utcSeconds), start_(start) {}

ManualTimeSource::~ManualTimeSource() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (inside_ > 0) {
    // Woken again and again: a thread may come back to sleep after the first wake.
    ++wakeGeneration_;
    changed_.notify_all();
    lock.unlock();
    NotifyWaiters();
    lock.lock();
    changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return inside_ == 0; });
  }
}

int64_t ManualTimeSource::MonotonicNanoseconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualTimeSource::EnterSleep(int64_t deadline) {
  ++sleepers_;
  deadlines_.insert(deadline);
  changed_.notify_all();
}

void ManualTimeSource::LeaveSleep(int64_t deadline) {
  --sleepers_;
  // Erasing through the iterator removes a single entry; erasing by value would also drop equal
  // deadlines of other sleepers.
  deadlines_.erase(deadlines_.find(deadline));
  changed_.notify_all();
}

void ManualTimeSource::SleepUntil(int64_t deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++inside_;
  // WakeAll frees those asleep at the time; a later sleep starts from the new generation and waits
  // again.
  uint64_t generation = wakeGeneration_;
  EnterSleep(deadline);
  changed_.wait(lock, [&] { return now_ >= deadline || wakeGeneration_ != generation; });
  LeaveSleep(deadline);
  --inside_;
}

bool ManualTimeSource::WaitUntil(std::unique_lock<std::mutex>& lock,
                                 std::condition_variable& cv, int64_t deadline,
                                 const std::function<bool()>& ready) {
  // The caller's mutex is let go while this waiter registers, so that the lock order
  // (waitersMutex_ before a waiter's mutex) holds.
  Waiter self{&cv, lock.mutex()};
  lock.unlock();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++inside_;
  }
  {
    std::lock_guard<std::mutex> guard(waitersMutex_);
    // Listed before EnterSleep counts it, so whoever sees the sleeper and then advances the clock
    // also notifies this cv.
    waiters_.push_back(&self);
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    generation = wakeGeneration_;
    EnterSleep(deadline);
  }
  lock.lock();
  auto timeIsUp = [&] {
    // Runs with the caller's mutex held, which is why NotifyWaiters must not be called under
    // mutex_.
    std::lock_guard<std::mutex> guard(mutex_);
    return now_ >= deadline || wakeGeneration_ != generation;
  };
  while (!ready() && !timeIsUp()) cv.wait(lock);
  lock.unlock();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    LeaveSleep(deadline);
  }
  {
    std::lock_guard<std::mutex> guard(waitersMutex_);
    // self lives on this stack frame, so its pointer has to leave the list before the return.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Last use of the members: the destructor may finish once this reaches zero.
    --inside_;
    changed_.notify_all();
  }
  lock.lock();
  // Asked again because the mutex was free in between; true is possible even after the deadline.
  return ready();
}

void ManualTimeSource::NotifyWaiters() {
  std::lock_guard<std::mutex> guard(waitersMutex_);
  for (Waiter* waiter : waiters_) {
    // Taking the waiter's mutex closes the gap between its look at the clock and its wait.
    std::lock_guard<std::mutex> waiterGuard(*waiter->mutex);
    waiter->cv->notify_all();
  }
}

int64_t ManualTimeSource::UtcSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return utcAtStart_ + (now_ - start_) / kNanosecondsPerSecond;
}

void ManualTimeSource::Advance(int64_t nanoseconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += nanoseconds;
    changed_.notify_all();
  }
  NotifyWaiters();
}

void ManualTimeSource::Set(int64_t now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (now > now_) now_ = now;  // a monotonic clock never goes back
    changed_.notify_all();
  }
  NotifyWaiters();
}

void ManualTimeSource::SetUtcSeconds(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Shifts the base, not the clock: 2.5 s after the start, setting 1000 stores 998, and UtcSeconds
  // gives 998 + 2 = 1000.
  utcAtStart_ = seconds - (now_ - start_) / kNanosecondsPerSecond;
}

void ManualTimeSource::WakeAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakeGeneration_;
    changed_.notify_all();
  }
  NotifyWaiters();
}

int ManualTimeSource::Sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

int64_t ManualTimeSource::EarliestDeadline() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deadlines_.empty() ? -1 : *deadlines_.begin();
}

void ManualTimeSource::WaitForSleepers(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

void ManualTimeSource::WaitForSleepersAhead(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    // A sleeper whose time has come stays counted until it runs. With now_ and a deadline both at
    // 10 this keeps waiting, until that thread has left and, if the count needs it, sleeps again
    // with a later deadline.
    return sleepers_ >= count && (deadlines_.empty() || *deadlines_.begin() > now_);
  });
}

TimeSource& CurrentTimeSource() { return *gCurrentTimeSource.load(std::memory_order_acquire); }

// The source is not owned and must stay alive while in use.
void SetTimeSource(TimeSource* source) {
  gCurrentTimeSource.store(source ? source : &gSystemTimeSource, std::memory_order_release);
}
