#pragma once

// The sending period of the benchmarks that pace real traffic. Run by hand they send for their
// full period, whatever the minimum time; a run that asks for less (--benchmark_min_time below
// the period, as a smoke run's 0 does) sends for that long, but at least kShortestTrafficMs, so
// that it still takes every path without waiting for figures nobody reads.
//
// Google Benchmark keeps its flags to itself, so the program's own main reads the one flag
// from the command line before benchmark::Initialize takes it, the way the library does: the
// last "--benchmark_min_time=SECONDS" wins, and BENCHMARK_MIN_TIME stands in when none is given.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace traffic_period {

constexpr int64_t kShortestTrafficMs = 200;

// Seconds; false when the text is not a whole number of seconds (a trailing "s" allowed).
inline bool ParseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || !(value >= 0) || !std::isfinite(value)) return false;
  if (*end == 's') ++end;
  if (*end != '\0') return false;
  *seconds = value;
  return true;
}

// The minimum time asked for, in seconds; negative when none is.
inline double RequestedMinTime(int argc, char** argv) {
  static const char kFlag[] = "--benchmark_min_time=";
  double seconds = -1;
  if (const char* environment = std::getenv("BENCHMARK_MIN_TIME")) {
    ParseSeconds(environment, &seconds);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      ParseSeconds(argv[i] + sizeof kFlag - 1, &seconds);
    }
  }
  return seconds;
}

// The period to send for, in milliseconds, for a benchmark whose full period is `fullMs`.
inline int64_t TrafficMilliseconds(double requestedMinTime, int64_t fullMs) {
  if (requestedMinTime < 0) return fullMs;
  const double askedMs = std::min(std::ceil(requestedMinTime * 1000.0), static_cast<double>(fullMs));
  return std::max(static_cast<int64_t>(askedMs), std::min(fullMs, kShortestTrafficMs));
}

}  // namespace traffic_period
