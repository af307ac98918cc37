#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

// The one clock of the program. Every module that reads time or sleeps on a deadline goes
// through CurrentTimeSource(), so that tests can run time forward without sleeping.
class TimeSource {
 public:
  virtual ~TimeSource() = default;

  // Nanoseconds on a monotonic scale with an arbitrary origin; never decreases.
  virtual int64_t MonotonicNanoseconds() = 0;

  // Blocks the caller until MonotonicNanoseconds() >= deadline (an absolute time, so that
  // periodic callers do not drift).
  virtual void SleepUntil(int64_t deadline) = 0;

  // Seconds since 1970-01-01 UTC.
  virtual int64_t UtcSeconds() = 0;

  // Waits on `cv` (its mutex held by `lock`) until `ready()` holds or the clock reaches the
  // absolute `deadline`; returns ready() with the lock held again. Whoever makes ready() true
  // notifies `cv` under that mutex. The default polls the clock every millisecond of real
  // time, which serves any clock; the two clocks below wait exactly.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         int64_t deadline, const std::function<bool()>& ready);

  void SleepFor(int64_t nanoseconds) { SleepUntil(MonotonicNanoseconds() + nanoseconds); }
};

// CLOCK_MONOTONIC, clock_nanosleep with TIMER_ABSTIME and CLOCK_REALTIME.
class SystemTimeSource final : public TimeSource {
 public:
  int64_t MonotonicNanoseconds() override;
  void SleepUntil(int64_t deadline) override;
  int64_t UtcSeconds() override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 int64_t deadline, const std::function<bool()>& ready) override;
};

// A clock that moves only when told to. Sleepers wake when Advance() or Set() passes their
// deadline, or when WakeAll() is called (so that a thread being stopped can notice it).
// WaitUntil callers count as sleepers too.
class ManualTimeSource final : public TimeSource {
 public:
  explicit ManualTimeSource(int64_t start = 0, int64_t utcSeconds = 1'700'000'000);
  // Wakes every sleeper and waits until each has left this clock, so that a thread left to
  // end by itself never touches a clock that is gone.
  ~ManualTimeSource() override;

  int64_t MonotonicNanoseconds() override;
  void SleepUntil(int64_t deadline) override;
  int64_t UtcSeconds() override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 int64_t deadline, const std::function<bool()>& ready) override;

  void Advance(int64_t nanoseconds);
  void Set(int64_t now);
  void SetUtcSeconds(int64_t seconds);
  void WakeAll();
  // Number of threads blocked in SleepUntil right now.
  int Sleepers();
  // The earliest deadline of the threads sleeping right now; -1 when none sleeps.
  int64_t EarliestDeadline();
  // Waits (in real time) until at least `count` threads sleep on this clock.
  void WaitForSleepers(int count);
  // Waits (in real time) until at least `count` threads sleep and every sleeper's deadline is
  // still ahead of the clock: the threads that time woke have done their work and gone back
  // to sleep. (A WaitUntil sleeper woken by its condition is not known to the clock.)
  void WaitForSleepersAhead(int count);

 private:
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mutex;
  };

  void EnterSleep(int64_t deadline);
  void LeaveSleep(int64_t deadline);
  // Wakes the WaitUntil sleepers so that they look at the clock again.
  void NotifyWaiters();

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_;
  int64_t utcAtStart_;
  int64_t start_;
  uint64_t wakeGeneration_ = 0;
  int sleepers_ = 0;
  int inside_ = 0;  // threads within SleepUntil or WaitUntil, to their last touch of this clock
  std::multiset<int64_t> deadlines_;  // of the sleepers, under mutex_

  // Lock order: a waiter's own mutex before mutex_; waitersMutex_ before a waiter's mutex.
  std::mutex waitersMutex_;
  std::vector<Waiter*> waiters_;
};

TimeSource& CurrentTimeSource();
// Installs a clock for tests; nullptr restores the system clock. Not for use while other
// threads read the clock.
void SetTimeSource(TimeSource* source);

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
