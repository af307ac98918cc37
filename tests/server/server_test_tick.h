#pragma once

#include <cstdint>

#include "host/time_source.h"
#include "support/online_test_support.h"

namespace server_test {

// Sets the online library's tick (GetSdkTick) to `tick` on the program's manual clock. The
// clock only moves forward: a value below the current one is reached across the tick's wrap,
// as the real tick reaches it.
inline void SetSdkTickForward(online_test::ManualClock& clock, uint32_t tick) {
  const uint64_t nowMs =
      static_cast<uint64_t>(clock.clock().MonotonicNanoseconds() / kNanosecondsPerMillisecond);
  clock.SetMilliseconds(nowMs + static_cast<uint32_t>(tick - static_cast<uint32_t>(nowMs)));
}

}  // namespace server_test
