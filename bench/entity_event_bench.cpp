// The entity framework's per-frame costs, each as a share of a 30 Hz frame (33.3 ms): a send
// to one id among 500 subscriptions, a broadcast to 500 receivers, and a timer pass over 1,000
// running timers of which 10 run out, beside a plain virtual call to each of the receivers.
// One iteration is one frame's worth.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "system/memory_manager.h"

namespace {

constexpr int kReceivers = 500;
constexpr int kTimers = 1000;
constexpr int kExpiring = 10;

void StartMemory() { static const bool started = (MemoryManager_Startup(), true); (void)started; }

// Seconds per iteration over the budget of 1/30 s.
void CountFrameShare(benchmark::State& state) {
  state.counters["frame_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class GroupReceiver : public CEventReceiver {
 public:
  explicit GroupReceiver(uint32_t group) : group_(group) {}
  void HandleEvent(const CMessage&) override { ++calls; }
  int32_t GetSubscriptionCount() const override { return 1; }
  uint32_t GetSubscriptionId(int32_t) const override { return group_; }
  int calls = 0;

 private:
  uint32_t group_;
};

std::vector<std::unique_ptr<GroupReceiver>> SubscribeReceivers() {
  std::vector<std::unique_ptr<GroupReceiver>> receivers;
  for (int i = 0; i < kReceivers; ++i) {
    receivers.push_back(std::make_unique<GroupReceiver>(static_cast<uint32_t>(1 + i % 100)));
    SubscribeEvent(receivers.back().get());
  }
  return receivers;
}

// 500 subscriptions over 100 groups; the send goes to one group of 5.
void BM_SendToOneIdAmong500(benchmark::State& state) {
  StartMemory();
  auto receivers = SubscribeReceivers();
  CEvent event(0x1234, 1);
  event.AddRecipient(42);
  for (auto _ : state) SendEvent(event);
  benchmark::DoNotOptimize(receivers[41]->calls);
  CountFrameShare(state);
  ClearAllSubscriptions();
}
BENCHMARK(BM_SendToOneIdAmong500);

void BM_BroadcastTo500(benchmark::State& state) {
  StartMemory();
  auto receivers = SubscribeReceivers();
  CEvent event(0x1234, 0);
  for (auto _ : state) SendEvent(event);
  benchmark::DoNotOptimize(receivers[0]->calls);
  state.SetItemsProcessed(state.iterations() * kReceivers);
  CountFrameShare(state);
  ClearAllSubscriptions();
}
BENCHMARK(BM_BroadcastTo500);

// The scale for the broadcast: one virtual call to each receiver.
void BM_PlainLoopOver500Receivers(benchmark::State& state) {
  std::vector<std::unique_ptr<GroupReceiver>> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(std::make_unique<GroupReceiver>(1));
  const CSimpleMessage message(0x1234);
  for (auto _ : state) {
    for (auto& receiver : receivers) receiver->HandleEvent(message);
  }
  benchmark::DoNotOptimize(receivers[0]->calls);
  state.SetItemsProcessed(state.iterations() * kReceivers);
  CountFrameShare(state);
}
BENCHMARK(BM_PlainLoopOver500Receivers);

// A target that starts its timer again, so that every frame 10 of the 1,000 run out.
class Restarter : public CEventReceiver {
 public:
  void HandleEvent(const CMessage&) override { timer.StartTimer(1.0f, 7, nullptr); }
  CEventTimer timer;
};

void BM_AdvanceTimers1000With10Expiring(benchmark::State& state) {
  StartMemory();
  GroupReceiver idle(1);
  std::vector<CEventTimer> waiting(kTimers - kExpiring);
  for (CEventTimer& timer : waiting) timer.StartTimer(1.0e30f, 1, &idle);
  std::vector<Restarter> expiring(kExpiring);
  for (Restarter& r : expiring) r.timer.StartTimer(1.0f, 7, &r);
  for (auto _ : state) AdvanceTimers(1.0f);
  benchmark::DoNotOptimize(waiting[0]);
  state.SetItemsProcessed(state.iterations() * kTimers);
  CountFrameShare(state);
  StopAllTimers();
}
BENCHMARK(BM_AdvanceTimers1000With10Expiring);

// The scale for the timer pass: one virtual call per timer.
void BM_PlainLoopOver1000Receivers(benchmark::State& state) {
  std::vector<std::unique_ptr<GroupReceiver>> receivers;
  for (int i = 0; i < kTimers; ++i) receivers.push_back(std::make_unique<GroupReceiver>(1));
  const CSimpleMessage message(0x1234);
  for (auto _ : state) {
    for (auto& receiver : receivers) receiver->HandleEvent(message);
  }
  benchmark::DoNotOptimize(receivers[0]->calls);
  state.SetItemsProcessed(state.iterations() * kTimers);
  CountFrameShare(state);
}
BENCHMARK(BM_PlainLoopOver1000Receivers);

}  // namespace
