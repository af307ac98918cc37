// A property read through a three-class chain against a binary search over one native sorted
// array of the same hashes, in one run. The block is built here word by word.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "object/data/property_database.h"

namespace {

constexpr int kClasses = 3;
constexpr int kEntriesPerClass = 8;

struct Fixture {
  std::vector<uint8_t> block;
  std::vector<uint32_t> hashes;  // every hash of the chain
  FlexPropDatabase database;
  FlexPropHandle instance = nullptr;

  void Put(uint32_t at, uint32_t value) { std::memcpy(block.data() + at, &value, 4); }

  Fixture() {
    std::mt19937 rng(7);
    // Strings: count, offsets, texts ("Root", "Middle", "Leaf", "obj").
    std::vector<uint8_t> strings(4 + 4 * 5);
    std::vector<uint32_t> offsets = {0};
    for (const char* text : {"Root", "Middle", "Leaf", "obj"}) {
      offsets.push_back(static_cast<uint32_t>(strings.size()));
      strings.insert(strings.end(), text, text + std::strlen(text) + 1);
    }
    const uint32_t classAt = kFlexPropHeaderSize;
    const uint32_t classSize = 16 + 12 * kEntriesPerClass;
    const uint32_t instanceAt = classAt + kClasses * classSize;
    const uint32_t instanceSize = 60 + 4 * kClasses * kEntriesPerClass;
    const uint32_t stringAt = instanceAt + instanceSize;
    block.assign(stringAt + strings.size(), 0);
    Put(0, 12);
    Put(0x40, classAt);
    Put(0x44, kClasses);
    Put(0x48, instanceAt);
    Put(0x4C, 1);
    Put(0x54, stringAt);
    uint32_t value = 0;
    for (int c = 0; c < kClasses; ++c) {
      const uint32_t at = classAt + c * classSize;
      Put(at, static_cast<uint32_t>(c + 1));
      Put(at + 4, classSize);
      Put(at + 8, c == 0 ? 0 : static_cast<uint32_t>(c));  // parent: the class before
      Put(at + 12, kEntriesPerClass);
      std::vector<uint32_t> own;
      for (int e = 0; e < kEntriesPerClass; ++e) own.push_back(static_cast<uint32_t>(rng()));
      std::sort(own.begin(), own.end(),
                [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b); });
      for (int e = 0; e < kEntriesPerClass; ++e) {
        Put(at + 16 + 12 * e, own[e]);
        Put(at + 20 + 12 * e, 3);
        Put(at + 24 + 12 * e, 4 * value++);
        hashes.push_back(own[e]);
      }
    }
    Put(instanceAt, 4);
    Put(instanceAt + 4, 3);  // the leaf
    Put(instanceAt + 8, instanceSize);
    Put(stringAt, 5);
    for (int i = 0; i < 5; ++i) Put(stringAt + 4 + 4 * i, offsets[i]);
    std::memcpy(block.data() + stringAt + 4 + 4 * 5, strings.data() + 24, strings.size() - 24);
    std::string error;
    if (!database.Load(block.data(), block.size(), nullptr, 0, &error)) std::abort();
    instance = database.Instance(0);
  }
};

// Root's hashes are the deepest: each read walks all three classes.
void BM_FlexPropFindThroughChain(benchmark::State& state) {
  Fixture f;
  // A miss walks the chain as well, but would not be the read this measures.
  for (int e = 0; e < kEntriesPerClass; ++e) {
    if (FlexProp_GetType(f.instance, f.hashes[e]) != 3) {
      state.SkipWithError("a root property is not found through the chain");
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FlexProp_GetInt(f.instance, f.hashes[i % kEntriesPerClass]));
    ++i;
  }
}
BENCHMARK(BM_FlexPropFindThroughChain);

void BM_NativeSortedArraySearch(benchmark::State& state) {
  Fixture f;
  std::vector<uint32_t> sorted = f.hashes;
  std::sort(sorted.begin(), sorted.end());
  std::size_t i = 0;
  for (auto _ : state) {
    const uint32_t key = f.hashes[i % kEntriesPerClass];
    benchmark::DoNotOptimize(std::lower_bound(sorted.begin(), sorted.end(), key));
    ++i;
  }
}
BENCHMARK(BM_NativeSortedArraySearch);

}  // namespace
