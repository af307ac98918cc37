// CRC-32 throughput against zlib's crc32 on the same buffers, and hash-table insert and find.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/hash_table.h"
#include "engine/name_hash.h"
#include "host/time_source.h"
#include "system/memory_manager.h"

namespace {

// Times CRC-32 and the hash table on input that is the same in every run, since the generator's
// seed is fixed and the table keys come from numbered names. Buffers and keys are made before the
// timed loops. The CRC tests run the two implementations apart and then side by side, where their
// results are also compared. The table tests first start the memory manager, then time filling a
// table and looking up its keys separately.
std::string RandomBuffer(std::size_t size) {
  std::mt19937 rng(1);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

void BM_Crc32Ours(benchmark::State& state) {
  const std::string data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Update(data.data(), data.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Ours)->Arg(16)->Arg(4096)->Arg(1 << 20);

void BM_Crc32Zlib(benchmark::State& state) {
  const std::string data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Zlib)->Arg(16)->Arg(4096)->Arg(1 << 20);

// Both in one run, alternating, so that the ratio sees the same machine state.
void BM_Crc32RatioToZlib(benchmark::State& state) {
  const std::string data = RandomBuffer(static_cast<std::size_t>(state.range(0)));
  TimeSource& clock = CurrentTimeSource();
  int64_t ours = 0;
  int64_t theirs = 0;
  for (auto _ : state) {
    const int64_t start = clock.MonotonicNanoseconds();
    // Both start from 0 over the same bytes, so the two results must be equal. The middle clock
    // reading ends one interval and starts the other, leaving no gap between them.
    const uint32_t a = Crc32Update(data.data(), data.size(), 0);
    const int64_t middle = clock.MonotonicNanoseconds();
    const uLong b =
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const int64_t end = clock.MonotonicNanoseconds();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    if (a != b) state.SkipWithError("CRC-32 differs from zlib");
    ours += middle - start;
    theirs += end - middle;
  }
  // A ratio of summed times, not a mean of ratios: 30 ms against 40 ms gives 0.75, and below 1
  // means ours is faster. If the clock saw no time pass for zlib, it reports 0 instead of dividing
  // by zero.
  state.counters["ours_over_zlib_time"] =
      theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : 0.0;
}
BENCHMARK(BM_Crc32RatioToZlib)->Arg(4096)->Arg(1 << 20);

// Hash tables take their slots from the named pools.
void StartMemory() { static const bool started = (MemoryManager_Startup(), true); (void)started; }

std::vector<uint32_t> Keys(std::size_t count) {
  std::vector<uint32_t> keys;
  for (std::size_t i = 0; i < count; ++i)
    keys.push_back(Crc32String(("name_" + std::to_string(i)).c_str()));
  return keys;
}

void BM_HashTableInsert(benchmark::State& state) {
  StartMemory();
  const std::vector<uint32_t> keys = Keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A new table each time, so that every pass inserts into an empty one. Its creation and
    // destruction fall inside the timed loop and count towards the cost per item.
    std::unique_ptr<HashTable> table(HashTable::Create(1, 17));
    for (uint32_t key : keys) benchmark::DoNotOptimize(table->Insert(HashSlot{key, 1, key, 0}));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashTableInsert)->Arg(400)->Arg(10000);

void BM_HashTableFind(benchmark::State& state) {
  StartMemory();
  const std::vector<uint32_t> keys = Keys(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<HashTable> table(HashTable::Create(1, 17));
  // Filled once, outside the timing. Every key looked up below was passed to Insert here, so
  // lookups of keys never inserted are not measured.
  for (uint32_t key : keys) table->Insert(HashSlot{key, 1, key, 0});
  for (auto _ : state) {
    for (uint32_t key : keys) benchmark::DoNotOptimize(table->Find(key));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashTableFind)->Arg(400)->Arg(10000);

}  // namespace
