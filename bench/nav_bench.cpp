// The path search over a generated block of 44 x 44 square regions of 4 m (1,936 regions,
// portals between all neighbours, cost multipliers between 1 and 3 so that routes bend):
// NavSearch from a corner region to points across the block, against a plain A* over the same
// region graph (std::priority_queue, steps between portal midpoints, the same multipliers);
// then the nearest-region search from points on and beside the block. The rig collection over
// the regions against its linear scan is bench/rig_bench.cpp's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/nav_test_block.h"
#include "engine/random.h"
#include "system/memory_manager.h"

namespace {

constexpr int32_t kSide = 44;
constexpr float kCell = 4.0f;

struct NavBenchWorld {
  NavBenchWorld() {
    MemoryManager_Startup();
    NavSearchNodes_Reset();
    std::mt19937 rng(44);
    std::uniform_real_distribution<float> multiplier(1.0f, 3.0f);
    costs.resize(kSide * kSide);
    for (float& c : costs) c = multiplier(rng);
    NavTestGrid grid = NavGrid(kSide, kSide);
    grid.size = kCell;
    grid.cost_at = [this](int32_t x, int32_t y) { return costs[static_cast<size_t>(y * kSide + x)]; };
    block = NavBuildGrid(grid);
    std::string why;
    if (!NavRegions_Load(block.section, &why)) std::fprintf(stderr, "nav_bench: %s\n", why.c_str());
    // Goals spread over the block, each the middle of a cell.
    for (int i = 0; i < 64; ++i) {
      const int32_t x = static_cast<int32_t>(rng() % kSide), y = static_cast<int32_t>(rng() % kSide);
      goals.push_back({(static_cast<float>(x) + 0.5f) * kCell, (static_cast<float>(y) + 0.5f) * kCell});
    }
  }
  std::vector<float> costs;
  NavTestBlock block;
  std::vector<std::pair<float, float>> goals;
};

NavBenchWorld& World() {
  static NavBenchWorld world;
  return world;
}

void BM_NavSearch(benchmark::State& state) {
  NavBenchWorld& w = World();
  NavNodeList list;
  size_t i = 0, found = 0;
  double cost = 0.0;
  RandomSetState(kRandomInitialState);
  for (auto _ : state) {
    const auto& goal = w.goals[i++ % w.goals.size()];
    const float s[3] = {2.0f, 2.0f, 0.0f}, g[3] = {goal.first, goal.second, 0.0f};
    CNavGoToPositionPolicy policy(s, g, 100000.0f, nullptr);
    if (NavPath_Find(&list, &policy, false) == 1) {
      ++found;
      cost += list.tail->g;
    }
    NavNodeList_Clear(&list);
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
  state.counters["cost"] = benchmark::Counter(cost, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NavSearch);

// The comparison: A* over the cells with a binary heap of std::priority_queue, entering a cell
// at the midpoint of the side it shares with the previous one.
void BM_NavPlainAStar(benchmark::State& state) {
  NavBenchWorld& w = World();
  const int32_t n = kSide * kSide;
  std::vector<float> g(static_cast<size_t>(n));
  std::vector<uint8_t> closed(static_cast<size_t>(n));
  std::vector<float> entryX(static_cast<size_t>(n)), entryY(static_cast<size_t>(n));
  size_t i = 0;
  double cost = 0.0;
  for (auto _ : state) {
    const auto& goal = w.goals[i++ % w.goals.size()];
    const int32_t target = static_cast<int32_t>(goal.second / kCell) * kSide + static_cast<int32_t>(goal.first / kCell);
    std::fill(g.begin(), g.end(), INFINITY);
    std::fill(closed.begin(), closed.end(), 0);
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    g[0] = 0.0f;
    entryX[0] = entryY[0] = 2.0f;
    open.push({std::hypot(goal.first - 2.0f, goal.second - 2.0f), 0});
    while (!open.empty()) {
      const int32_t c = open.top().second;
      open.pop();
      if (closed[static_cast<size_t>(c)] != 0) continue;
      closed[static_cast<size_t>(c)] = 1;
      if (c == target) break;
      const int32_t x = c % kSide, y = c / kSide;
      const int32_t nx[4] = {x, x + 1, x, x - 1}, ny[4] = {y - 1, y, y + 1, y};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= kSide || ny[k] >= kSide) continue;
        const int32_t m = ny[k] * kSide + nx[k];
        if (closed[static_cast<size_t>(m)] != 0) continue;
        const float ex = (static_cast<float>(x + nx[k]) + 1.0f) * 0.5f * kCell;
        const float ey = (static_cast<float>(y + ny[k]) + 1.0f) * 0.5f * kCell;
        const float mx = nx[k] == x ? ex : static_cast<float>(x > nx[k] ? x : nx[k]) * kCell;
        const float my = ny[k] == y ? ey : static_cast<float>(y > ny[k] ? y : ny[k]) * kCell;
        const float step = w.costs[static_cast<size_t>(c)] * std::hypot(mx - entryX[static_cast<size_t>(c)], my - entryY[static_cast<size_t>(c)]);
        if (g[static_cast<size_t>(c)] + step < g[static_cast<size_t>(m)]) {
          g[static_cast<size_t>(m)] = g[static_cast<size_t>(c)] + step;
          entryX[static_cast<size_t>(m)] = mx;
          entryY[static_cast<size_t>(m)] = my;
          open.push({g[static_cast<size_t>(m)] + std::hypot(goal.first - mx, goal.second - my), m});
        }
      }
    }
    cost += g[static_cast<size_t>(target)];
  }
  state.counters["cost"] = benchmark::Counter(cost, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NavPlainAStar);

void BM_NavFindNearestRegion(benchmark::State& state) {
  World();
  std::mt19937 rng(7);
  // On the block and up to 20 m beside it.
  std::uniform_real_distribution<float> coord(-20.0f, kSide * kCell + 20.0f), height(-2.0f, 4.0f);
  std::vector<std::array<float, 3>> points(1024);
  for (auto& p : points) p = {coord(rng), coord(rng), height(rng)};
  size_t i = 0, found = 0;
  for (auto _ : state) {
    std::array<float, 3> p = points[i++ % points.size()];
    if (NavRegions_FindNearestRegion(p.data()) != nullptr) ++found;
    benchmark::DoNotOptimize(p);
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NavFindNearestRegion);

}  // namespace
