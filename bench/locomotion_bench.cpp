// The locomotion planner's cost: 50 soldiers ordered at once, each planning a 12-point
// request, as a share of the 1 ms frame budget; and one frame of the stance switches and the
// aim mode of 50 moving soldiers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "anim/locomotion/locomotion_plan.h"
#include "bench_timings.h"
#include "system/memory_manager.h"

namespace {

namespace kc = Kesta::Character;

// Measures planning a movement request for each soldier, and the per-frame update of soldiers
// already planned. Both benchmarks start the memory manager before creating any transition, then
// build the same tuning table and seeded requests and run them against a stub controller. Each
// iteration is timed by hand with steady_clock into BenchTimings, from which LocoBenchShares
// derives the median and 99th percentile counters.
constexpr int kLocoBenchSoldiers = 50;

// Transitions come from the ANIM pool.
void LocoBenchStartMemory() {
  // The comma expression runs the startup and yields true, so the static's initialiser calls it
  // once however many benchmarks ask.
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
}

// Stands in for a soldier at the origin with no skeleton and no pending request. Only the heading
// can vary; the frame benchmark changes it on every iteration.
class LocoBenchController : public kc::LocomotionControllerView {
 public:
  bool GetPendingRequest(PendingRequest&) const override { return false; }
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  ::PlaybackTask::TaskRef CurrentPose() override { return {}; }
  void SetMovingSideways(bool) override {}
  void GetOwnerPosition(float out[3]) const override { std::fill(out, out + 3, 0.0f); }
  float GetOwnerHeading() const override { return heading; }
  float heading = 0.0f;
};

// Builds 26 entries: 2 turns, then for each of the two gaits 8 linear starts and ends (2 sides by
// 2 values of c by 2 kinds) and 4 single ones.
std::unique_ptr<kc::LocomotionTuning> LocoBenchTable() {
  auto table = std::make_unique<kc::LocomotionTuning>();
  table->m_walkSpeed = 1.6f;
  table->m_runSpeed = 4.0f;
  table->m_walkHalfStride = 0.8f;
  table->m_runHalfStride = 1.5f;
  // The state is filled in completely before AddEntry, because the pointer is moved from there and
  // s is empty afterwards.
  auto add = [&](uint32_t kind, uint32_t gait, uint32_t side, uint32_t c, uint32_t stance, float before, float after) {
    auto s = std::make_unique<kc::AnimState>(0, kind, gait, side, c, stance);
    s->lengthBefore = before;
    s->lengthAfter = after;
    table->AddEntry(std::move(s));
  };
  for (uint32_t side : {0u, 1u}) add(kc::kSegmentTurn, kc::kGaitRun, side, 0, 2, 0.6f, 0.6f);
  for (uint32_t gait : {kc::kGaitRun, kc::kGaitWalk}) {
    for (uint32_t side : {0u, 1u}) {
      for (uint32_t c : {0u, 1u}) {
        // A start has its whole length after and an end has it before, 0.8 in both cases, while
        // the turns above are split 0.6 and 0.6.
        add(kc::kSegmentLinearStart, gait, side, c, 2, 0.0f, 0.8f);
        add(kc::kSegmentLinearEnd, gait, side, c, 2, 0.8f, 0.0f);
      }
    }
    add(kc::kSegmentMove, gait, 0, 0, 2, 0, 0);
    add(kc::kSegmentMovePhaseAdjust, gait, 0, 0, 2, 0, 0);
    add(kc::kSegmentEntry, gait, 0, 0, 2, 0.0f, 0.5f);
    add(kc::kSegmentExit, gait, 0, 0, 2, 0.5f, 0.0f);
  }
  table->m_built = 1;
  return table;
}

struct LocoBenchRequest {
  kc::MoveTarget start, target;
  std::vector<kc::AimTarget> via;
};

std::vector<LocoBenchRequest> LocoBenchRequests() {
  // The fixed seed makes both benchmarks plan the same requests.
  std::mt19937 rng(50);
  std::uniform_real_distribution<float> step(-8.0f, 8.0f), unit(0.0f, 1.0f);
  std::vector<LocoBenchRequest> requests(kLocoBenchSoldiers);
  for (auto& r : requests) {
    float p[3] = {0, 0, 0};
    r.start = kc::MoveTarget(p);
    r.start.SetFacing(6.28f * unit(rng), 722);
    // Ten via points plus the start and the target make the 12 points. The position accumulates,
    // so each point lies at most 8 units per axis from the previous one, with the third coordinate
    // left at 0.
    for (int k = 0; k < 10; ++k) {
      p[0] += step(rng);
      p[1] += step(rng);
      r.via.emplace_back(p);
      // Via points 0, 3, 6 and 9 get a value between 1 and 5; the others keep what their
      // constructor set.
      if (k % 3 == 0) r.via.back().SetValue(1.0f + 4.0f * unit(rng));
    }
    p[0] += step(rng);
    p[1] += step(rng);
    r.target = kc::MoveTarget(p);
  }
  return requests;
}

// Timings are in seconds, so dividing by 0.001 gives a share of one millisecond: 0.00025 s reads
// as 0.25. With no samples, no counters are set.
void LocoBenchShares(benchmark::State& state, BenchTimings& timings) {
  if (timings.Empty()) return;
  state.counters["p50_of_1ms"] = timings.Percentile(0.5) / 0.001;
  state.counters["p99_of_1ms"] = timings.Percentile(0.99) / 0.001;
}

void BM_LocomotionPlanFiftySoldiers(benchmark::State& state) {
  LocoBenchStartMemory();
  const auto table = LocoBenchTable();
  const auto requests = LocoBenchRequests();
  LocoBenchController controller;
  BenchTimings timings;
  for (auto _ : state) {
    // Declared inside the loop but before the clock is read, so the transitions are released after
    // the sample is taken, and before the next iteration allocates again.
    std::vector<std::unique_ptr<kc::LocomotionTransition>> plans;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& r : requests) {
      plans.emplace_back(new kc::LocomotionTransition(*table));
      // Ends the run with an error before BeginLocomotion could be called through a null pointer.
      if (plans.back() == nullptr) {
        state.SkipWithError("the ANIM pool is exhausted");
        return;
      }
      plans.back()->BeginLocomotion(r.start, r.via, r.target, controller);
    }
    timings.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(plans.data());
  }
  LocoBenchShares(state, timings);
}
BENCHMARK(BM_LocomotionPlanFiftySoldiers);

void BM_LocomotionFrameFiftySoldiers(benchmark::State& state) {
  LocoBenchStartMemory();
  const auto table = LocoBenchTable();
  const auto requests = LocoBenchRequests();
  LocoBenchController controller;
  std::vector<std::unique_ptr<kc::LocomotionTransition>> plans;
  // Planning happens once here, outside the timed loop, so the samples hold only frame updates.
  for (const auto& r : requests) {
    plans.emplace_back(new kc::LocomotionTransition(*table));
    if (plans.back() == nullptr) {
      state.SkipWithError("the ANIM pool is exhausted");
      return;
    }
    plans.back()->BeginLocomotion(r.start, r.via, r.target, controller);
    plans.back()->SetAimEnabled(true);
    const float aim[3] = {5.0f, 5.0f, 1.0f};
    plans.back()->SetAimPoint(aim);
  }
  BenchTimings timings;
  float distance = 0.0f;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    distance += 0.1f;
    // The growing distance doubles as the heading, so the soldiers keep turning while their aim
    // point stays fixed. At 0.1 per frame and 30 frames a second, this is 3 units a second.
    controller.heading = distance;
    for (auto& plan : plans) {
      // The distance is set directly on each plan, before UpdateStances, and is the same for all
      // soldiers.
      plan->m_distance = distance;
      plan->UpdateStances(1.0f / 30.0f);
      kc::UpdateAim(plan->m_aim, 1.0f / 30.0f, controller);
    }
    timings.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  LocoBenchShares(state, timings);
}
BENCHMARK(BM_LocomotionFrameFiftySoldiers);

}  // namespace
