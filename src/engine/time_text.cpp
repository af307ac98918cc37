/*
 * Turns a tick count into seconds and prints it in one of two forms, split at 60 seconds.
 */
#include "engine/time_text.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/math/scalar.h"

namespace {

constexpr float kMinutesPerSecond = 0.016666668f;

thread_local char tTimeText[32];

// Truncation toward zero that saturates instead of overflowing (a NaN gives 0).
int TruncToInt(float value) {
  if (std::isnan(value)) return 0;
  // The literal rounds to 2147483648.0f, so any float below it fits an int.
  if (value >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

const char* FormatTime(float ticks) {
  const float seconds = ticks * RQ::kSecondsPerTick;
  const int whole = TruncToInt(seconds) % 60;
  if (seconds < 60.0f) {
    // Takes the whole seconds out first, leaving one digit: 750 ticks are about 12.51 s, 125.1 -
    // 120 truncates to 5, and the text is "12.5".
    const int tenths = TruncToInt(seconds * 10.0f - static_cast<float>(whole * 10));
    std::snprintf(tTimeText, sizeof tTimeText, "%d.%d", whole, tenths);
  } else {
    std::snprintf(tTimeText, sizeof tTimeText, "%d:%02d", TruncToInt(seconds * kMinutesPerSecond),
                  whole);
  }
  return tTimeText;
}
