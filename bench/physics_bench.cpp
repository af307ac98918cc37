// The game's collision rules, and a ray through a world of 200 bodies: PhysicsRayCast with the
// rules installed against the world update's plain all-hits cast with every hit taken.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "physics/collision_filter.h"
#include "physics/collision_queries.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "system/memory_manager.h"

namespace {

std::vector<uint32_t> BenchWords() {
  std::mt19937 rng(50);
  std::vector<uint32_t> words;
  for (int i = 0; i < 1024; ++i) {
    uint32_t word = rng() % 32;
    if (i % 7 == 0) word |= (rng() % 4) << 16;        // a system group
    if (i % 11 == 0) word = 0x80000000u | (rng() & 0x77);  // category form
    if (i % 13 == 0) word = 255;
    words.push_back(word);
  }
  return words;
}

void BM_PairRule(benchmark::State& state) {
  const std::vector<uint32_t> words = BenchWords();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CGameCollisionFilter::PairCollides(words[i & 1023], words[(i * 7 + 3) & 1023]));
    ++i;
  }
}
BENCHMARK(BM_PairRule);

void BM_RayRule(benchmark::State& state) {
  const std::vector<uint32_t> words = BenchWords();
  const uint32_t rays[] = {0x4001, 0x4004, 0x4007, 5, 19};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CGameCollisionFilter::RayHits(rays[i % 5], words[i & 1023]));
    ++i;
  }
}
BENCHMARK(BM_RayRule);

// 200 boxes along a line, nine in ten of layer 8 (which a layer-5 ray passes through), on the
// kit's memory as the server gives it.
void BenchWorld() {
  static const bool started = [] {
    MemoryManager_Startup();
    InstallPhysicsAllocHooks();
    return true;
  }();
  benchmark::DoNotOptimize(started);
  ::CreatePhysicsWorld(LevelWorldInfo());
  for (int i = 0; i < 200; ++i) {
    const uint32_t layer = i % 10 == 9 ? 1 : 8;
    PhysicsKit::AddBox({0.4f, 0.4f, 0.4f}, {float(i), 0, 0}, {}, 0.0f, layer);
  }
}

void BM_PhysicsRayCastFiltered(benchmark::State& state) {
  BenchWorld();
  const float from[3] = {-1, 0, 0};
  const float to[3] = {201, 0, 0};
  for (auto _ : state) {
    float fraction = 1.0f;
    benchmark::DoNotOptimize(PhysicsRayCast(from, to, nullptr, &fraction, nullptr, 5));
    benchmark::DoNotOptimize(fraction);
  }
  ReleasePhysicsWorld();
}
BENCHMARK(BM_PhysicsRayCastFiltered);

void BM_AllHitsCastUnfiltered(benchmark::State& state) {
  BenchWorld();
  PhysicsKit::SetRayFilter(nullptr);
  PhysicsKit::AllHitsRayCollector hits;
  for (auto _ : state) {
    PhysicsKit::CastRay({-1, 0, 0}, {201, 0, 0}, 5, hits, true);
    benchmark::DoNotOptimize(hits.Count());
  }
  ReleasePhysicsWorld();
  InstallGameCollisionFilter();
}
BENCHMARK(BM_AllHitsCastUnfiltered);

}  // namespace
