#pragma once

// The times of a benchmark's iterations, kept as a uniform sample of at most 8192 of them, so
// that a run of millions of iterations holds a list of fixed size: global new serves it from
// the EXTERN pool, whose 2 MB a list of every iteration outgrows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

class BenchTimings {
 public:
  BenchTimings() { kept_.reserve(kCapacity); }
  void Add(double seconds) {
    ++seen_;
    if (kept_.size() < kCapacity) {
      kept_.push_back(seconds);
      return;
    }
    const uint64_t slot = std::uniform_int_distribution<uint64_t>(0, seen_ - 1)(rng_);
    if (slot < kCapacity) kept_[slot] = seconds;
  }
  bool Empty() const { return kept_.empty(); }
  // The time at the fraction (0.5: the median) of the sample.
  double Percentile(double fraction) {
    if (kept_.empty()) return 0.0;
    std::sort(kept_.begin(), kept_.end());
    const auto at = static_cast<size_t>(static_cast<double>(kept_.size()) * fraction);
    return kept_[std::min(kept_.size() - 1, at)];
  }

 private:
  static constexpr size_t kCapacity = 8192;
  std::vector<double> kept_;
  uint64_t seen_ = 0;
  std::mt19937_64 rng_{8192};
};
