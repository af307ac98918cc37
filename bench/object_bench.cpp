// The per-frame costs of the object layer against as many plain virtual calls: Schedule and
// Tick with 2,000 objects waiting, and UpdateWorldMatrix over a tree of 500 objects. Built,
// not run by CI; one run each.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "object/deferred_release.h"
#include "object/game_object.h"
#include "system/memory_manager.h"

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

}  // namespace
