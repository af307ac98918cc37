// The hit zones' share of a 32-player frame alone (32 sets posed, 100 rays cast): p50 and p99
// of one frame as shares of a 1 ms goal, and how many of the rays strike a zone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "hit_zone_bench_part.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"

namespace {

void BM_HitZoneFrame(benchmark::State& state) {
  PhysicsKit::CreatePhysicsWorld();
  std::vector<double> seconds;
  int64_t struck = 0;
  {
    HitZoneBenchPart part;
    uint32_t frame = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      struck += part.Frame(frame++);
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  PhysicsKit::ReleasePhysicsWorld();
  if (seconds.empty()) return;
  const double frames = static_cast<double>(seconds.size());
  state.counters["struck_per_frame"] = static_cast<double>(struck) / frames;
  std::sort(seconds.begin(), seconds.end());
  state.counters["p50_of_1ms"] = seconds[seconds.size() / 2] / 0.001;
  const size_t p99 = std::min(seconds.size() - 1, seconds.size() * 99 / 100);
  state.counters["p99_of_1ms"] = seconds[p99] / 0.001;
}
BENCHMARK(BM_HitZoneFrame);

}  // namespace
