// The per-frame costs of the object layer against as many plain virtual calls: Schedule and
// Tick with 2,000 objects waiting, and UpdateWorldMatrix over a tree of 500 objects; a named
// pool's Allocate and Release by hint and by scan against the memory pools' PoolAlloc; 512 and
// 2,000 scene operations produced and flushed; one detail evaluation of 200 clients. Each
// runs a fixed number of iterations.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"
#include "object/scene/scene_root.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

constexpr int kWaiting = 2000;
constexpr int kTreeSize = 500;

void StartMemory() { static const bool started = (MemoryManager_Startup(), true); (void)started; }

class Counted : public CObjectRoot {
 public:
  void OnReleased() override { ++releases; }
  int releases = 0;
};

// 2,000 objects wait 1,000,000 frames; each iteration schedules one more with delay 1 and ticks,
// which counts every node down and releases the newcomer.
void BM_ScheduleAndTick(benchmark::State& state) {
  StartMemory();
  DeferredRelease::Init();
  std::vector<Counted> waiting(kWaiting);
  for (Counted& object : waiting) object.Destroy(1000000);
  Counted newcomer;
  for (auto _ : state) {
    newcomer.Destroy(1);
    DeferredRelease::Tick();
  }
  benchmark::DoNotOptimize(newcomer.releases);
  DeferredRelease::FlushAll();
  state.SetItemsProcessed(state.iterations() * (kWaiting + 1));
}
BENCHMARK(BM_ScheduleAndTick)->Iterations(2000);

// The same number of virtual calls as the tick makes decisions, for scale.
class Callee {
 public:
  virtual ~Callee() = default;
  virtual void Step() { ++steps; }
  int steps = 0;
};

void BM_PlainVirtualCalls(benchmark::State& state) {
  std::vector<std::unique_ptr<Callee>> callees;
  for (int i = 0; i < kWaiting + 1; ++i) callees.push_back(std::make_unique<Callee>());
  for (auto _ : state) {
    for (auto& callee : callees) callee->Step();
  }
  benchmark::DoNotOptimize(callees.front()->steps);
  state.SetItemsProcessed(state.iterations() * (kWaiting + 1));
}
BENCHMARK(BM_PlainVirtualCalls)->Iterations(2000);

// A tree of 500 objects, three children to a parent, the modes alternating.
void BM_UpdateWorldMatrix(benchmark::State& state) {
  StartMemory();
  std::vector<std::unique_ptr<CGameObject>> objects;
  objects.push_back(std::make_unique<CGameObject>());
  CGameObject* root = objects.front().get();
  while (static_cast<int>(objects.size()) < kTreeSize) {
    auto object = std::make_unique<CGameObject>();
    CGameObject* parent = objects[(objects.size() - 1) / 3].get();
    object->QueueSetParent(parent, static_cast<int32_t>(objects.size() % 2), true);
    RQ::Matrix4 local;
    RQ::Matrix4::MakeRotationZ(0.01f * static_cast<float>(objects.size()), local);
    local.m[12] = 1.0f;
    object->SetLocalMatrix(local);
    objects.push_back(std::move(object));
  }
  for (auto _ : state) {
    root->UpdateWorldMatrix();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTreeSize);
}
BENCHMARK(BM_UpdateWorldMatrix)->Iterations(2000);

void BM_PlainVirtualCallsForTheTree(benchmark::State& state) {
  std::vector<std::unique_ptr<Callee>> callees;
  for (int i = 0; i < kTreeSize; ++i) callees.push_back(std::make_unique<Callee>());
  for (auto _ : state) {
    for (auto& callee : callees) callee->Step();
  }
  benchmark::DoNotOptimize(callees.front()->steps);
  state.SetItemsProcessed(state.iterations() * kTreeSize);
}
BENCHMARK(BM_PlainVirtualCallsForTheTree)->Iterations(2000);

// A pooled object of a projectile's size.
class PooledBody : public CGameObject, public CPooledObject {
 public:
  float payload[16] = {};
};

constexpr int32_t kPoolCapacity = 256;

// An element released and taken again: the release leaves the hint on it.
void BM_PoolAllocateReleaseByHint(benchmark::State& state) {
  StartMemory();
  ObjectPool pool;
  pool.Create("BenchHint", sizeof(PooledBody), kPoolCapacity, 0.0f);
  PooledBody* object = nullptr;
  for (auto _ : state) {
    pool.CreateObject(&object);
    pool.Release(object);
  }
  benchmark::DoNotOptimize(object);
}
BENCHMARK(BM_PoolAllocateReleaseByHint)->Iterations(100000);

// A full pool with elements 0 and 255 released: the first allocation takes element 0 by the
// hint, the second scans every header to find element 255.
void BM_PoolAllocateReleaseHintThenScan(benchmark::State& state) {
  StartMemory();
  ObjectPool pool;
  pool.Create("BenchScan", sizeof(PooledBody), kPoolCapacity, 0.0f);
  PooledBody* first = nullptr;
  PooledBody* last = nullptr;
  for (int32_t i = 0; i < kPoolCapacity; ++i) {
    PooledBody* object = nullptr;
    pool.CreateObject(&object);
    if (i == 0) first = object;
    if (i == kPoolCapacity - 1) last = object;
  }
  for (auto _ : state) {
    pool.Release(first);
    pool.Release(last);
    pool.CreateObject(&first);
    pool.CreateObject(&last);
  }
  benchmark::DoNotOptimize(last);
}
BENCHMARK(BM_PoolAllocateReleaseHintThenScan)->Iterations(100000);

// The same pair of blocks from the GAME memory pool, for scale.
void BM_PoolAllocFree(benchmark::State& state) {
  StartMemory();
  for (auto _ : state) {
    void* a = PoolAlloc(kPoolGame, "BenchPoolAlloc", static_cast<int32_t>(sizeof(PooledBody)), 0,
                        16, 0);
    void* b = PoolAlloc(kPoolGame, "BenchPoolAlloc", static_cast<int32_t>(sizeof(PooledBody)), 0,
                        16, 0);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    PoolFree(kPoolGame, a);
    PoolFree(kPoolGame, b);
  }
}
BENCHMARK(BM_PoolAllocFree)->Iterations(100000);

// One deferral window: n attaches queued and flushed, then n detaches queued and flushed.
void BM_SceneOperationsProducedAndFlushed(benchmark::State& state) {
  StartMemory();
  const auto count = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<CGameObject>> objects;
  for (int i = 0; i < count; ++i) objects.push_back(std::make_unique<CGameObject>());
  for (auto _ : state) {
    SceneRoot::BeginDeferral();
    for (auto& object : objects) QueueAttach(object.get(), nullptr);
    SceneRoot::FlushSceneOps();
    SceneRoot::BeginDeferral();
    for (auto& object : objects) QueueDetach(object.get());
    SceneRoot::FlushSceneOps();
  }
  state.SetItemsProcessed(state.iterations() * count * 2);
  SceneRoot::ResetScene();
}
BENCHMARK(BM_SceneOperationsProducedAndFlushed)->Arg(512)->Arg(2000)->Iterations(200);

class BenchClient : public CLodClient {
 public:
  explicit BenchClient(float x, float y) : position_(x, y, 0.0f) {}
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = position_;
    return out;
  }

 private:
  RQ::Vector3 position_;
};

// 200 clients spread over 0 to 140 m of one camera; every update evaluates.
void BM_LodEvaluation(benchmark::State& state) {
  StartMemory();
  CGameObject camera;
  QueueAddCamera(&camera);
  CLodManager::Create(true);
  CLodManager* manager = CLodManager::Instance();
  std::vector<std::unique_ptr<BenchClient>> clients;
  for (int i = 0; i < CLodManager::kMaxClients; ++i) {
    clients.push_back(std::make_unique<BenchClient>(0.7f * static_cast<float>(i), 3.0f));
    manager->Register(clients.back().get());
  }
  for (auto _ : state) manager->Update(30.0f);
  benchmark::DoNotOptimize(clients.front()->mainLevel);
  state.SetItemsProcessed(state.iterations() * CLodManager::kMaxClients);
  clients.clear();
  CLodManager::Destroy();
  SceneRoot::ResetScene();
}
BENCHMARK(BM_LodEvaluation)->Iterations(2000);

}  // namespace
