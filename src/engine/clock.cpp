#include "engine/clock.h"

#include <algorithm>
#include <atomic>

#include "host/time_source.h"

namespace RQ {
namespace {

constexpr uint64_t kCounterFrequency = kNanosecondsPerSecond;  // the time source counts ns
constexpr uint64_t kHighestTickRate = 0xFFFFF;

ClockScale gScale{};
uint64_t gStartTicks = 0;
std::atomic<uint64_t> gLastTicks{0};
std::atomic<bool> gStarted{false};
std::atomic<double> gMark{0.0};

void EnsureStarted() {
  if (!gStarted.load(std::memory_order_acquire)) Clock_Init();
}

uint64_t ReadTicks() {
  uint64_t previous = gLastTicks.load();
  for (;;) {
    // Read after `previous`, so that it is never older than the reading stored there.
    uint64_t reading =
        static_cast<uint64_t>(CurrentTimeSource().MonotonicNanoseconds()) >> gScale.shift;
    uint64_t ticks = Clock_NeverBack(previous, reading);
    if (gLastTicks.compare_exchange_weak(previous, ticks)) return ticks;
  }
}

// Pins the start to program start: readers before main see time from there too.
const bool gStartedBeforeMain = (Clock_Init(), true);

}  // namespace

ClockScale Clock_ScaleFor(uint64_t frequency) {
  ClockScale scale{0, ~uint64_t{0}, frequency, 0.0};
  while (scale.ticksPerSecond > kHighestTickRate) {
    scale.ticksPerSecond >>= 1;
    scale.mask >>= 1;
    ++scale.shift;
  }
  // Exact, rather than one over the truncated rate.
  if (frequency != 0) {
    scale.secondsPerTick = static_cast<double>(uint64_t{1} << scale.shift) / static_cast<double>(frequency);
  }
  return scale;
}

uint64_t Clock_NeverBack(uint64_t previous, uint64_t reading) { return std::max(previous, reading); }

void Clock_Init() {
  gScale = Clock_ScaleFor(kCounterFrequency);
  gLastTicks = 0;
  gStartTicks = ReadTicks();
  gStarted.store(true, std::memory_order_release);
}

uint64_t Clock_GetTicks() {
  EnsureStarted();
  return ReadTicks();
}

double Clock_GetSecondsPerTick() {
  EnsureStarted();
  return gScale.secondsPerTick;
}

double Clock_GetSeconds() {
  EnsureStarted();
  return static_cast<double>(ReadTicks() - gStartTicks) * gScale.secondsPerTick;
}

void Clock_Now(double* seconds) { *seconds = Clock_GetSeconds(); }

void Clock_Mark() { gMark = Clock_GetSeconds(); }

double Clock_GetMark() { return gMark; }

void Clock_Since(double* seconds, double t0) { *seconds = Clock_GetSeconds() - t0; }

}  // namespace RQ
