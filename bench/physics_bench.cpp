// The game's collision rules, and a ray through a world of 200 bodies: PhysicsRayCast with the
// rules installed against the world update's plain all-hits cast with every hit taken. Then the
// characters' share of a 32-player frame: the players' proxies, the ground followers and the
// hit zones (posed, then struck by bullet rays), p50 and p99 against a 1 ms budget.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench_timings.h"
#include "hit_zone_bench_part.h"
#include "physics/character_proxy.h"
#include "physics/collision_filter.h"
#include "physics/collision_queries.h"
#include "physics/world_physics.h"
#include "physics_kit/character_proxy_kit.h"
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

// --- A 32-player frame's characters

constexpr float kBenchFrameSeconds = 1.0f / 30.0f;
constexpr float kBenchFrameTicks = 2.0f;  // ticks of 1/59.94 s in a frame
constexpr int kBenchPlayers = 32;
constexpr int kBenchFollowers = 50;
constexpr int kBenchFloorBoxes = 200;

// A player's proxy as the player builds it, walking a circle of its own.
struct BenchPlayer {
  BenchPlayer(const PhysicsKit::Vec3& at, float phase)
      : listener(PhysicsKit::GetWorldInfo().gravity, nullptr), phase(phase) {
    PhysicsKit::Shape* capsule = PhysicsKit::MakeCapsule({0, 0, 1.5f}, {0, 0, 0.3f}, 0.3f);
    phantom = PhysicsKit::AddShapePhantom(capsule, at, {}, CharacterProxy::kWordMode1);
    PhysicsKit::RemoveReference(capsule);
    PhysicsKit::SlidingShapeProxyInfo info;
    info.position = at;
    info.shapePhantom = phantom;
    info.keepDistance = 0.1f;
    info.keepContactTolerance = 0.1f;
    proxy.reset(PhysicsKit::SlidingShapeProxy::Create(info));
    proxy->AddListener(&listener);
  }
  void Frame(int frame) {
    const float angle = phase + 0.05f * frame;
    PhysicsKit::Vec3 v = proxy->Velocity();
    v.x = 4.0f * std::cos(angle);
    v.y = 4.0f * std::sin(angle);
    v.z += PhysicsKit::kGravityZ * kBenchFrameSeconds;
    proxy->SetVelocity(v);
    proxy->Integrate(kBenchFrameSeconds, {0, 0, PhysicsKit::kGravityZ});
    PhysicsKit::Vec3 normal;
    benchmark::DoNotOptimize(proxy->CheckSupport({0, 0, -1}, &normal));
  }
  PlayerProxyListener listener;
  PhysicsKit::Collidable* phantom = nullptr;
  std::unique_ptr<PhysicsKit::SlidingShapeProxy> proxy;
  float phase;
};

// A computer soldier strolling over the floor under the ground follower.
struct BenchFollower {
  explicit BenchFollower(int index) : index(index) {
    proxy.Create(nullptr, 3);
    proxy.SetDriver(gGroundFollowDriver, 1);
  }
  void Frame(int frame) {
    const float t = 0.02f * frame + index;
    const PhysicsKit::Vec3 target{15.0f * std::cos(t * 0.3f), 15.0f * std::sin(t * 0.2f), 0.5f};
    proxy.Drive(kBenchFrameTicks, target);
  }
  CharacterProxy proxy;
  int index;
};

// A floor with 200 boxes on it, in the level's world with the game's rules; static geometry
// takes word 0, which every layer meets.
void BenchCharacterWorld() {
  static const bool started = [] {
    MemoryManager_Startup();
    InstallPhysicsAllocHooks();
    return true;
  }();
  benchmark::DoNotOptimize(started);
  ::CreatePhysicsWorld(LevelWorldInfo());
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  std::mt19937 rng(51);
  std::uniform_real_distribution<float> place(-20.0f, 20.0f);
  std::uniform_real_distribution<float> size(0.2f, 1.0f);
  for (int i = 0; i < kBenchFloorBoxes; ++i) {
    const float h = size(rng);
    PhysicsKit::AddBox({size(rng), size(rng), h}, {place(rng), place(rng), h}, {}, 0.0f, 0);
  }
}

void BenchReportPercentiles(benchmark::State& state, BenchTimings& seconds) {
  if (seconds.Empty()) return;
  const double p50 = seconds.Percentile(0.5);
  const double p99 = seconds.Percentile(0.99);
  state.counters["p50_of_1ms"] = p50 / 0.001;
  state.counters["p99_of_1ms"] = p99 / 0.001;
}

// One frame of every character: the stages run in this order, each timed with the rest.
struct BenchCharacterFrame {
  BenchCharacterFrame() {
    for (int i = 0; i < kBenchPlayers; ++i) {
      players.push_back(std::make_unique<BenchPlayer>(
          PhysicsKit::Vec3{-16.0f + i, 0.0f, 0.2f}, 0.3f * static_cast<float>(i)));
    }
    for (int i = 0; i < kBenchFollowers; ++i) {
      followers.push_back(std::make_unique<BenchFollower>(i));
    }
  }
  ~BenchCharacterFrame() {
    for (auto& player : players) {
      player->proxy.reset();
      PhysicsKit::RemoveBody(player->phantom);
    }
  }
  void Run(int frame) {
    for (auto& player : players) player->Frame(frame);
    for (auto& follower : followers) follower->Frame(frame);
    struck += hitZones.Frame(static_cast<uint32_t>(frame));
  }
  std::vector<std::unique_ptr<BenchPlayer>> players;
  std::vector<std::unique_ptr<BenchFollower>> followers;
  // 32 hit-zone sets posed from their skeletons, then 100 bullet rays through the zones.
  HitZoneBenchPart hitZones;
  int64_t struck = 0;
};

void BM_CharacterFrame(benchmark::State& state) {
  BenchCharacterWorld();
  BenchTimings seconds;
  {
    BenchCharacterFrame characters;
    int frame = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      characters.Run(frame++);
      seconds.Add(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      PhysicsKit::StepPhysicsWorld(kBenchFrameSeconds);
    }
    if (frame > 0) {
      state.counters["rays_struck_per_frame"] = static_cast<double>(characters.struck) / frame;
    }
  }
  BenchReportPercentiles(state, seconds);
  ReleasePhysicsWorld();
}
BENCHMARK(BM_CharacterFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
