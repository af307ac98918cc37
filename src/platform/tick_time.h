#pragma once

// The questions every caller asks of a 32-bit tick counter that wraps: the online library's
// millisecond tick (GetSdkTick) and the platform timer's 100 Hz ticks (TIMER_gettick). A
// counter's value is only ever compared through these, so that the wrap (every 49.7 days of
// milliseconds, every 497 days of 100 Hz ticks) changes no answer: they hold while the two
// ticks compared lie less than half the counter's range apart.

#include <cstdint>

#include "platform/sequence_order.h"

// True once `now` has reached `deadline`: the deadline's own tick counts as reached.
constexpr bool TickReached(uint32_t now, uint32_t deadline) {
  return SequenceDiff(now, deadline) >= 0;
}

// The ticks from `since` to `now`; negative while `since` still lies ahead of `now`.
constexpr int32_t TicksSince(uint32_t now, uint32_t since) { return SequenceDiff(now, since); }

// A tick at which something happened, or "not yet" (design: never tick 0 for that).
class TickStamp {
 public:
  constexpr TickStamp() = default;
  static constexpr TickStamp At(uint32_t tick) { return TickStamp(tick); }

  constexpr bool IsSet() const { return set_; }
  // The tick; only meaningful while IsSet().
  constexpr uint32_t Tick() const { return tick_; }
  void Set(uint32_t tick) {
    tick_ = tick;
    set_ = true;
  }
  void Clear() { *this = TickStamp(); }

  // As TickReached, taking the stamp as a deadline; false while not set.
  constexpr bool Reached(uint32_t now) const { return set_ && TickReached(now, tick_); }
  // True once `span` ticks or more have passed since the stamp; false while not set.
  constexpr bool Elapsed(uint32_t now, uint32_t span) const {
    return set_ && TicksSince(now, tick_) >= 0 &&
           static_cast<uint32_t>(TicksSince(now, tick_)) >= span;
  }

 private:
  constexpr explicit TickStamp(uint32_t tick) : tick_(tick), set_(true) {}

  uint32_t tick_ = 0;
  bool set_ = false;
};
