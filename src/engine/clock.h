#pragma once

#include <cstdint>

// The engine clock: the monotonic counter of CurrentTimeSource() divided down to at most
// about 1 MHz, in 64-bit ticks and in seconds since the clock started (at program start).
namespace RQ {

// How a counter of a given frequency is divided down.
struct ClockScale {
  uint32_t shift;         // bits the counter is shifted right
  uint64_t mask;          // all ones shifted right by `shift`
  uint64_t ticksPerSecond;
  double secondsPerTick;
};
ClockScale Clock_ScaleFor(uint64_t frequency);
// A shifted counter reading held at the previous result, so that the count never goes back.
// The shifted 64-bit counter cannot wrap within the mask: a lower reading is the counter
// stepping back, and carrying a whole turn of the mask for it would jump centuries ahead.
uint64_t Clock_NeverBack(uint64_t previous, uint64_t reading);

// (Re)starts the clock on the current time source: seconds count from now. Done before
// main; tests call it after installing their clock, before other threads read it.
void Clock_Init();

uint64_t Clock_GetTicks();
double Clock_GetSecondsPerTick();
double Clock_GetSeconds();
void Clock_Now(double* seconds);
// Stores the current seconds as the mark.
void Clock_Mark();
double Clock_GetMark();
// Seconds since t0.
void Clock_Since(double* seconds, double t0);

}  // namespace RQ
