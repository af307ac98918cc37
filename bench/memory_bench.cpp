// Allocation and release through the pools against malloc and free. Each run times a batch
// through the pools and the same batch through the C runtime; "ratio" is pools / runtime
// (below 1: the pools are faster).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "system/memory_manager.h"

namespace {

// Within the item counts of the classes measured, so that no item request spills.
constexpr int kBatch = 64;

struct Pools {
  Pools() : manager(heaps, MemoryManager::Backing::kPools) { manager.Startup(); }
  PlatformHeaps heaps;
  MemoryManager manager;
};

Pools& SharedPools() {
  static Pools pools;
  return pools;
}

template <class Allocate, class Release>
double TimeBatch(std::vector<void*>& blocks, Allocate allocate, Release release) {
  const auto start = std::chrono::steady_clock::now();
  for (void*& block : blocks) {
    block = allocate();
    benchmark::DoNotOptimize(block);
  }
  // Free in a different order than taken, as real owners do.
  for (int i = 0; i < kBatch; i += 2) release(blocks[i]);
  for (int i = 1; i < kBatch; i += 2) release(blocks[i]);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
      .count();
}

void PoolsAgainstMalloc(benchmark::State& state, uint32_t pool, int32_t size) {
  MemoryManager& manager = SharedPools().manager;
  std::vector<void*> blocks(kBatch);
  double poolNanoseconds = 0;
  double runtimeNanoseconds = 0;
  for (auto _ : state) {
    poolNanoseconds += TimeBatch(
        blocks, [&] { return manager.Alloc(pool, "bench", size, 0, 0, 0); },
        [&](void* block) { manager.Free(pool, block); });
    runtimeNanoseconds += TimeBatch(
        blocks, [&] { return std::malloc(static_cast<std::size_t>(size)); },
        [](void* block) { std::free(block); });
  }
  const double pairs = double(state.iterations()) * kBatch;
  state.counters["pool_ns"] = poolNanoseconds / pairs;
  state.counters["malloc_ns"] = runtimeNanoseconds / pairs;
  state.counters["ratio"] = poolNanoseconds / runtimeNanoseconds;
}

// 32 and 80 bytes: GAME small-object items. 4096 and 65536: its heap.
BENCHMARK_CAPTURE(PoolsAgainstMalloc, small_item_32, kPoolGame, 32);
BENCHMARK_CAPTURE(PoolsAgainstMalloc, small_item_80, kPoolGame, 80);
BENCHMARK_CAPTURE(PoolsAgainstMalloc, heap_4096, kPoolGame, 4096);
BENCHMARK_CAPTURE(PoolsAgainstMalloc, heap_65536, kPoolGame, 65536);
BENCHMARK_CAPTURE(PoolsAgainstMalloc, locked_system_item_48, kPoolSystem, 48);

}  // namespace
