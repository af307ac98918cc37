// The AI system frame and the sound events on the server's empty audio layer, each as a share
// of a 1 ms goal (p50 and p99 of one call): AISystem_Update with 32 soldiers a side and every
// chatter flag pending (no voice event is accepted, so every flag is tried again each frame,
// the cost of flags that wait for ever), SoundAliasEvent::Play of an alias the layer does not
// know, and an empty loop timed the same way as the floor of the measurement.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ai/ai_events.h"
#include "ai/ai_system.h"
#include "ai/level_ai.h"
#include "ai/soldier_lists.h"
#include "audio/audio_system.h"
#include "audio/sound_events.h"
#include "bench_timings.h"
#include "object/scene/game_object.h"
#include "player/character/soldier.h"
#include "system/memory_manager.h"

namespace {

constexpr uint32_t kEveryFlag = AIEVT_ALLIED_ESPT | AIEVT_AXIS_ESPT | AIEVT_ALLIED_RALY |
                                AIEVT_ALLIED_PTDM | AIEVT_ALLIED_MCIN | AIEVT_ALLIED_MCRS |
                                AIEVT_ALLIED_GDST | AIEVT_NEAREST_WRNW | AIEVT_ALLIED_MMGS |
                                AIEVT_ALLIED_DAMB | AIEVT_ALLIED_EKLD | AIEVT_NEAREST_2SWN |
                                AIEVT_ALLIED_PGRD | AIEVT_AXIS_MCIN | AIEVT_AXIS_MCRS;

class FrameBenchSoldier : public CGameObject {
 public:
  FrameBenchSoldier(float x, float y, int32_t team) {
    SetPosition(RQ::Vector3(x, y, 0.0f));
    ai.SetTeam(team);
  }
  CSoldierLeastAI* GetAI() override { return &ai; }
  CSoldierLeastAI ai;
};

// The game's own voice call (which accepts nothing yet), no roll that drops a flag, and a
// first player farther than 50 units from every soldier, so the speaker search walks them all.
class EveryFlagWaits : public AIEventServices {
 public:
  int32_t RandomPercent() override { return 0; }
  bool FirstPlayerPosition(RQ::Vector3* position) override {
    *position = RQ::Vector3(-500.0f, 0.0f, 0.0f);
    return true;
  }
};

void ReportShareOfOneMillisecond(benchmark::State& state, BenchTimings& seconds) {
  if (seconds.Empty()) return;
  state.counters["p50_of_1ms"] = seconds.Percentile(0.5) / 0.001;
  state.counters["p99_of_1ms"] = seconds.Percentile(0.99) / 0.001;
}

template <typename F>
void TimeEach(benchmark::State& state, F&& step) {
  BenchTimings seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    step();
    seconds.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ReportShareOfOneMillisecond(state, seconds);
}

void BM_AISystemUpdate32ASideEveryFlagPending(benchmark::State& state) {
  MemoryManager_Startup();
  AISystem_LevelInit("bench");
  EveryFlagWaits services;
  AIEvents_SetServices(&services);
  std::vector<std::unique_ptr<FrameBenchSoldier>> soldiers;
  for (int32_t i = 0; i < 32; ++i) {
    for (int32_t team : {1, 2}) {
      soldiers.push_back(std::make_unique<FrameBenchSoldier>(static_cast<float>(i) * 3.0f,
                                                             static_cast<float>(team) * 10.0f, team));
      SoldierLists_Add(soldiers.back().get(), team);
    }
  }
  AIEventFlags_Set(kEveryFlag);
  TimeEach(state, [] { AISystem_Update(2.0f); });
  state.counters["flags_pending"] = static_cast<double>(__builtin_popcount(AIEvents_State().flags));
  AIEvents_SetServices(nullptr);
  AISystem_LevelShutdown();
}
BENCHMARK(BM_AISystemUpdate32ASideEveryFlagPending);

void BM_SoundAliasEventPlayOnTheEmptyLayer(benchmark::State& state) {
  MemoryManager_Startup();
  SoundEvents_InitAll();
  RQAudio_CreateSystem();
  uint32_t handles = 0;
  TimeEach(state, [&handles] {
    SoundAliasEvent event(0x834C2AB6u);
    handles += event.Play();
  });
  benchmark::DoNotOptimize(handles);
  RQAudio_DeleteSystem();
  SoundEvents_ShutdownAll();
}
BENCHMARK(BM_SoundAliasEventPlayOnTheEmptyLayer);

void BM_EmptyLoop(benchmark::State& state) {
  uint32_t counter = 0;
  TimeEach(state, [&counter] { benchmark::DoNotOptimize(++counter); });
}
BENCHMARK(BM_EmptyLoop);

}  // namespace
