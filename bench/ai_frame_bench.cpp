// The AI system frame and the sound events on the server's empty audio layer, each as a share
// of a 1 ms goal (p50 and p99 of one call): AISystem_Update with 32 soldiers a side and every
// chatter flag pending (no voice event is accepted, so every flag is tried again each frame,
// the cost of flags that wait for ever), without squads and with a level's most squads (31 of
// 16 members, 40 route points each); the squad manager's update alone with those squads;
// SoundAliasEvent::Play of an alias the layer does not know, and an empty loop timed the same
// way as the floor of the measurement.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "ai/ai_events.h"
#include "ai/ai_system.h"
#include "ai/level_ai.h"
#include "ai/soldier_lists.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective.h"
#include "ai/squad_objective_list.h"
#include "ai/squads.h"
#include "audio/audio_system.h"
#include "audio/sound_events.h"
#include "bench_timings.h"
#include "object/entity/script_object.h"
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

// The level's most squads under the manager: 31 of the gathering kind, each with 16 member
// records and 40 route points, its first point current. The records name no soldier and the
// points no placed object (no volume to test), so that the frame's own work is timed: each
// behaviour's update, the current point's arrival test, the team counts and the evaluators'
// budgeted loop.
class BenchSquads {
 public:
  BenchSquads() {
    SquadManager_Create();
    ObjectiveLists_Ensure();
    for (int32_t s = 0; s < CSquadManager::kSquads; ++s) {
      CSquad* squad = SquadManager_Get()->CreateSquad(0x5000u + static_cast<uint32_t>(s), nullptr);
      if (squad == nullptr) continue;
      squad->SetBehaviour(2);
      for (int32_t m = 0; m < CSquad::kMembers; ++m) {
        if (squad->AddMember(nullptr) != nullptr) ++members;
      }
      for (int32_t p = 0; p < SquadObjectiveList::kCapacity; ++p) {
        scripts_.push_back(std::make_unique<ScriptObject>());
        CSquadObjective* point = new (std::nothrow) CSquadObjective(scripts_.back().get());
        if (point == nullptr) continue;
        points_.push_back(point);
        squad->Objectives().AddPoint(point);
      }
      squad->Objectives().Select(0);
      ++squads;
    }
  }
  ~BenchSquads() {
    for (CSquadObjective* point : points_) delete point;
    for (int32_t i = 0; i < SquadManager_Get()->SquadCount(); ++i) {
      CSquad* squad = SquadManager_Get()->SquadAt(i);
      while (squad->MemberCount() > 0) squad->Member(0)->LeaveSquad();
    }
    SquadManager_Delete();
  }
  int32_t squads = 0;
  int32_t members = 0;
  int32_t Points() const { return static_cast<int32_t>(points_.size()); }

 private:
  std::vector<std::unique_ptr<ScriptObject>> scripts_;
  std::vector<CSquadObjective*> points_;
};

void ReportSquads(benchmark::State& state, const BenchSquads& squads) {
  state.counters["squads"] = squads.squads;
  state.counters["members"] = squads.members;
  state.counters["points"] = squads.Points();
}

// 32 soldiers a side in the team lists, every chatter flag pending, then the timed frames.
void AIFrame32ASide(benchmark::State& state, bool withSquads) {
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
  {
    std::unique_ptr<BenchSquads> squads = withSquads ? std::make_unique<BenchSquads>() : nullptr;
    TimeEach(state, [] { AISystem_Update(2.0f); });
    if (squads != nullptr) ReportSquads(state, *squads);
  }
  state.counters["flags_pending"] = static_cast<double>(__builtin_popcount(AIEvents_State().flags));
  AIEvents_SetServices(nullptr);
  AISystem_LevelShutdown();
}

void BM_AISystemUpdate32ASideEveryFlagPending(benchmark::State& state) {
  AIFrame32ASide(state, false);
}
BENCHMARK(BM_AISystemUpdate32ASideEveryFlagPending);

void BM_AISystemUpdate32ASideWith31Squads(benchmark::State& state) { AIFrame32ASide(state, true); }
BENCHMARK(BM_AISystemUpdate32ASideWith31Squads);

void BM_SquadManagerUpdate31Squads16Members40Points(benchmark::State& state) {
  MemoryManager_Startup();
  AISystem_LevelInit("bench");
  {
    BenchSquads squads;
    TimeEach(state, [] { SquadManager_Get()->Update(2.0f); });
    ReportSquads(state, squads);
  }
  AISystem_LevelShutdown();
}
BENCHMARK(BM_SquadManagerUpdate31Squads16Members40Points);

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
