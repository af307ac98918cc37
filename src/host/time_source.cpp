#include "host/time_source.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

SystemTimeSource gSystemTimeSource;
std::atomic<TimeSource*> gCurrentTimeSource{&gSystemTimeSource};

int64_t ToNanoseconds(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

}  // namespace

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
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

int64_t SystemTimeSource::UtcSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

ManualTimeSource::ManualTimeSource(int64_t start, int64_t utcSeconds)
    : now_(start), utcAtStart_(utcSeconds), start_(start) {}

int64_t ManualTimeSource::MonotonicNanoseconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualTimeSource::SleepUntil(int64_t deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t generation = wakeGeneration_;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline || wakeGeneration_ != generation; });
  --sleepers_;
}

int64_t ManualTimeSource::UtcSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return utcAtStart_ + (now_ - start_) / kNanosecondsPerSecond;
}

void ManualTimeSource::Advance(int64_t nanoseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += nanoseconds;
  changed_.notify_all();
}

void ManualTimeSource::Set(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (now > now_) now_ = now;  // a monotonic clock never goes back
  changed_.notify_all();
}

void ManualTimeSource::SetUtcSeconds(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  utcAtStart_ = seconds - (now_ - start_) / kNanosecondsPerSecond;
}

void ManualTimeSource::WakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++wakeGeneration_;
  changed_.notify_all();
}

int ManualTimeSource::Sleepers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepers_;
}

void ManualTimeSource::WaitForSleepers(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

TimeSource& CurrentTimeSource() { return *gCurrentTimeSource.load(std::memory_order_acquire); }

void SetTimeSource(TimeSource* source) {
  gCurrentTimeSource.store(source ? source : &gSystemTimeSource, std::memory_order_release);
}
