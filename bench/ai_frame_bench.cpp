// The AI system frame and the sound events on the server's empty audio layer, each as a share
// of a 1 ms goal (p50 and p99 of one call): AISystem_Update with 32 soldiers a side and every
// chatter flag pending (no voice event is accepted, so every flag is tried again each frame,
// the cost of flags that wait for ever), without squads and with a level's most squads (31 of
// 16 members, 40 route points each); the squad manager's update alone with those squads;
// SoundAliasEvent::Play of an alias the layer does not know, and an empty loop timed the same
// way as the floor of the measurement. Then the soldiers' decisions that only queue actions:
// FixedFireStep for 50 armed soldiers of the character factory with their full AI (two facing
// ranks, each tracking the enemy before it, each in a fixed-fire rig), and SoldierAI_MoveToPoint
// across an island of the data generator's firing range against the path computation alone.
// Last, the squads' decisions: the selector of the squad evaluators once for each of 31 squads
// whose tactical route holds 40 points, and ten tactical squads deciding a step along their path
// and laying out 16 members on the navigation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ai/ai_events.h"
#include "ai/ai_path.h"
#include "ai/ai_system.h"
#include "ai/fire_steps.h"
#include "ai/level_ai.h"
#include "ai/nav_regions.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_lists.h"
#include "ai/soldier_perception.h"
#include "ai/soldier_state_machine.h"
#include "ai/squad_manager.h"
#include "ai/squad_objective.h"
#include "ai/squad_evaluators.h"
#include "ai/squad_move_planner.h"
#include "ai/squad_objective_list.h"
#include "ai/nav_search.h"
#include "ai/nav_test_block.h"
#include "ai/squads.h"
#include "anim/anim_skeleton_records.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "audio/audio_system.h"
#include "audio/sound_events.h"
#include "bench_armed_soldiers.h"
#include "bench_timings.h"
#include "engine/name_hash.h"
#include "object/base/deferred_release.h"
#include "object/data/property_database.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/script_object.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "physics/world_physics.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/character_factory.h"
#include "system/memory_manager.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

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
  // With `tacticalFirst` the first squad is the tactical squad, whose route the evaluators read.
  explicit BenchSquads(bool tacticalFirst = false) {
    SquadManager_Create();
    ObjectiveLists_Ensure();
    for (int32_t s = 0; s < CSquadManager::kSquads; ++s) {
      const uint32_t id = tacticalFirst && s == 0 ? Crc32String("Tactical") : 0x5000u + static_cast<uint32_t>(s);
      CSquad* squad = SquadManager_Get()->CreateSquad(id, nullptr);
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

// The squad selector once for each of the level's most squads (31 of 16 member records, 40
// route points each), the first of them the tactical squad whose 40 points every evaluator
// walks: the scores of all five, their caches and the refresh that falls due about once a pass.
void BM_SquadSelector31Squads40RoutePoints(benchmark::State& state) {
  MemoryManager_Startup();
  AISystem_LevelInit("bench");
  {
    BenchSquads squads(true);
    int32_t applied = 0;
    TimeEach(state, [&applied] {
      CSquadManager* manager = SquadManager_Get();
      for (int32_t i = 0; i < manager->SquadCount(); ++i) applied += EvaluateSquad(manager->SquadAt(i), i, 2.0f, false);
    });
    benchmark::DoNotOptimize(applied);
    ReportSquads(state, squads);
    state.counters["tactical"] = SquadManager_Get()->TacticalSquad() != nullptr ? 1 : 0;
  }
  AISystem_LevelShutdown();
}
BENCHMARK(BM_SquadSelector31Squads40RoutePoints);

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


// Soldiers of the character factory with their full AI, armed with a rifle whose clip holds 30
// rounds, standing where they are put; the factory's world and pools live as long as this.
class BenchArmedSoldiers {
 public:
  static constexpr uint32_t kRifle = 0x2001;
  static constexpr uint32_t kBullet = 0x1001;

  explicit BenchArmedSoldiers(int pool) {
    SceneRoot::ResetScene();
    ::CreatePhysicsWorld(LevelWorldInfo());
    CreateFactory();
    CCharacterFactory& factory = *CCharacterFactory::Instance();
    AnimObjectRecord record;
    record.id = 2;
    record.skeleton = skeleton_.skeleton.get();
    factory.Records().Add(record);
    CharacterPoolSettings settings;
    settings.networked = false;
    settings.soldierPoolSize = pool;
    factory.SetUpPools(settings);
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    BenchWeapons_SetUp(kRifle, kBullet, 0.0f);
  }
  ~BenchArmedSoldiers() {
    SceneRoot::ResetScene();
    for (CCharacter* soldier : soldiers_) CCharacterFactory::Instance()->Destroy(soldier);
    DeferredRelease::FlushAll();
    BenchWeapons_TearDown();
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    AITrackedObjects_Release();
    SoldierAI_InstallMaker(nullptr);
    DestroyFactory();
    ::ReleasePhysicsWorld();
  }
  BenchArmedSoldiers(const BenchArmedSoldiers&) = delete;
  BenchArmedSoldiers& operator=(const BenchArmedSoldiers&) = delete;

  // A soldier of the team at the point, facing along +y turned by the heading; null when the
  // pool or its AI refused.
  CSoldier* Add(int32_t team, float x, float y, float heading) {
    CCharacter* made =
        CCharacterFactory::Instance()->Create(2, kCharacterKindSoldier, nullptr);
    if (made == nullptr) return nullptr;
    soldiers_.push_back(made);
    CSoldier* soldier = made->AsSoldier();
    if (soldier == nullptr) return nullptr;
    RQ::Matrix4 at;
    RQ::Matrix4::MakeRotationZ(heading, at);
    at.m[12] = x;
    at.m[13] = y;
    made->SetWorldMatrix(at);
    soldier->SetTeam(team);
    soldier->InitAI(0, 0);
    soldier->CreateWeapon(0, kRifle);
    soldier->AttachWeaponsToHands();
    return soldier->AI().GetSoldierAI() != nullptr ? soldier : nullptr;
  }

 private:
  BenchSoldierSkeleton skeleton_;
  std::vector<CCharacter*> soldiers_;
};

// 50 soldiers in two ranks 6 m apart facing each other, each tracking the enemy before it
// (seen now, visible) from a rig of the fixed-fire kind it holds; each measured call is the
// fixed-fire step of all 50, their stacks emptied between calls. The counters give how many
// soldiers the step sent to each of its ends on the last call: a burst, an aim hold (or the
// untimed idle), anything else (a turn, a reload).
void BM_FixedFireStep50Soldiers(benchmark::State& state) {
  MemoryManager_Startup();
  constexpr int kSoldiers = 50;
  BenchArmedSoldiers world(kSoldiers);
  RuntimeRigDefinition fixedFire;
  fixedFire.flags = 0x200000u;
  fixedFire.animGraph = 0x7C161A2Bu;
  std::vector<std::unique_ptr<CRuntimeRig>> rigs;
  std::vector<CSoldier*> soldiers;
  for (int i = 0; i < kSoldiers; ++i) {
    const int32_t team = 1 + i % 2;
    const float x = static_cast<float>(i / 2) * 1.5f - 18.0f;
    CSoldier* soldier = world.Add(team, x, team == 1 ? -3.0f : 3.0f, team == 1 ? 0.0f : 3.14159265f);
    if (soldier == nullptr) {
      state.SkipWithError("a soldier or its AI was refused");
      return;
    }
    soldiers.push_back(soldier);
    rigs.push_back(std::make_unique<CRuntimeRig>());
    CRuntimeRig* rig = rigs.back().get();
    rig->SetDefinition(&fixedFire);
    rig->SetTransform(soldier->WorldMatrix());
    soldier->AI().GetSoldierAI()->GetRigUser()->SetRig(rig);
  }
  for (int i = 0; i + 1 < kSoldiers; i += 2) {
    soldiers[i]->AI().GetSoldierAI()->Perception().Tracker().SetTarget(
        soldiers[i + 1]->GetAITrackable(), 1.0f, true, -1);
    soldiers[i + 1]->AI().GetSoldierAI()->Perception().Tracker().SetTarget(
        soldiers[i]->GetAITrackable(), 1.0f, true, -1);
  }
  BenchTimings seconds;
  int32_t bursts = 0, holds = 0, others = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (CSoldier* soldier : soldiers) {
      benchmark::DoNotOptimize(FixedFireStep(*soldier->AI().GetSoldierAI()->StateMachine()));
    }
    seconds.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    bursts = holds = others = 0;
    for (CSoldier* soldier : soldiers) {
      CAIActionStack& stack = *soldier->AI().GetSoldierAI()->GetActionStack();
      bool burst = false;
      for (int32_t level = 0; level < stack.Count(); ++level) {
        for (const CAIAction* a = stack.Level(level); a != nullptr; a = a->next) {
          burst = burst || a->GetTypeCode() == AIActionCode::kFireBurst;
        }
      }
      if (burst) {
        ++bursts;
      } else if (stack.GetFrontStateHash() == AIFireStepPose::kStandingIdle) {
        ++holds;
      } else {
        ++others;
      }
      stack.Clear();
    }
  }
  ReportShareOfOneMillisecond(state, seconds);
  state.counters["bursts"] = bursts;
  state.counters["holds"] = holds;
  state.counters["others"] = others;
  for (CSoldier* soldier : soldiers) soldier->AI().GetSoldierAI()->GetRigUser()->SetRig(nullptr);
}
BENCHMARK(BM_FixedFireStep50Soldiers);

// The firing range's navigation blob as tools/datagen writes it (empty when it could not run).
std::vector<uint8_t> BenchFiringRangeNavigation() {
  std::string root;
  std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
  for (std::filesystem::path at = path; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (std::filesystem::exists(at / "tools" / "datagen" / "__main__.py")) {
      root = at.string();
      break;
    }
  }
  const std::string command = "cd '" + root + "/tools' && /usr/bin/python3 -c "
                              "'from datagen import firing_range as f; print(f.nav_block().hex())'";
  std::string hex;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) hex.append(buffer, n);
    ::pclose(pipe);
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// One soldier on the firing range's first island moving 11 m across it, corner to corner: the
// whole move (the path, the leg, the ground probe, the locomotion action, its stack emptied
// between calls) against the path computation of the same request alone. No locomotion bank
// is loaded here, so the action's transition finds no table and is not planned: the planner's
// own cost is bench/locomotion_bench.cpp's.
void BM_MoveToPointOnTheFiringRange(benchmark::State& state) {
  const bool moveWhole = state.range(0) != 0;
  MemoryManager_Startup();
  const std::vector<uint8_t> nav = BenchFiringRangeNavigation();
  if (nav.size() < kFlexPropNavigationOffset + 24u) {
    state.SkipWithError("tools/datagen did not write the firing range");
    return;
  }
  NavRegionSection section;
  section.image = ImageView(nav.data(), nav.size());
  for (int i = 0; i < 3; ++i) {
    std::memcpy(&section.offsets[i], &nav[kFlexPropNavigationOffset + 8 * i], 4);
    std::memcpy(&section.counts[i], &nav[kFlexPropNavigationOffset + 8 * i + 4], 4);
  }
  std::string why;
  if (!NavRegions_Load(section, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  {
    BenchArmedSoldiers world(1);
    CSoldier* soldier = world.Add(1, -14.0f, -4.0f, 0.0f);
    CSoldierAI* ai = soldier != nullptr ? soldier->AI().GetSoldierAI() : nullptr;
    if (ai == nullptr) {
      state.SkipWithError("the soldier or its AI was refused");
    } else {
      const RQ::Vector3 goal(-6.0f, 4.0f, 0.0f);
      BenchTimings seconds;
      int32_t moved = 0;
      for (auto _ : state) {
        NavPathRequest q;
        const RQ::Vector3 feet = soldier->FootPosition();
        std::memcpy(q.start, &feet.x, sizeof q.start);
        std::memcpy(q.goal, &goal.x, sizeof q.goal);
        q.owner = ai;
        q.allowOffMesh = 1;
        const auto start = std::chrono::steady_clock::now();
        const bool done = moveWhole
                              ? SoldierAI_MoveToPoint(ai, goal, 4.0f, false, 3.4028235e38f, 100.0f)
                              : ai->GetPath()->Compute(q) == 1;
        seconds.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        moved += done ? 1 : 0;
        ai->GetActionStack()->Clear();
      }
      ReportShareOfOneMillisecond(state, seconds);
      state.counters["done"] = moved;
    }
  }
  NavScratchList_Clear();
  NavRegions_Free();
  NavSearchNodes_Reset();
}
BENCHMARK(BM_MoveToPointOnTheFiringRange)->Arg(0)->Arg(1)->ArgNames({"whole_move"});


// Ten tactical squads deciding their next step and laying out 16 members each, over a
// navigation grid of 20 x 20 cells of 4 m: for each squad the path from its planner to a target
// 60 m on (list B, as the decision computes it when the target moved), the two points along it
// one and two spacings on, and the formation grid with one nearest reachable point per cell
// candidate. The squads' own bookkeeping around these is left out.
void BM_TacticalSquads10DecideAndLayOut(benchmark::State& state) {
  MemoryManager_Startup();
  NavSearchNodes_Reset();
  NavTestBlock block = NavBuildGrid(NavGrid(20, 20));
  std::string why;
  if (!NavRegions_Load(block.section, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  struct Planner {
    RQ::Vector3 at;
    RQ::Vector3 target;
    CAIPath path;
  };
  std::vector<std::unique_ptr<Planner>> planners;
  for (int i = 0; i < 10; ++i) {
    auto p = std::make_unique<Planner>();
    p->at = RQ::Vector3(6.0f, 6.0f + 7.0f * static_cast<float>(i), 0.0f);
    p->target = RQ::Vector3(66.0f, 70.0f - 6.0f * static_cast<float>(i), 0.0f);
    planners.push_back(std::move(p));
  }
  int32_t slots = 0, paths = 0;
  TimeEach(state, [&] {
    for (auto& p : planners) {
      NavPathRequest request;
      std::memcpy(request.start, &p->at.x, sizeof request.start);
      std::memcpy(request.goal, &p->target.x, sizeof request.goal);
      request.allowOffMesh = 1;
      request.listSelector = 1;
      paths += p->path.Compute(request) == 1 ? 1 : 0;
      const RQ::Vector3 a = SquadPath_PointAlong(p->path, p->at, 16.0f, p->at);
      const RQ::Vector3 b = SquadPath_PointAlong(p->path, p->at, 8.0f, p->at);
      SquadFormationSlot out[kSquadFormationCells];
      slots += SquadFormation_Collect(b, RQ::Heading(a.x - b.x, a.y - b.y), 8.0f, 1, 16, &SquadFormation_NavSnap, out);
    }
  });
  state.counters["slots_per_pass"] = state.iterations() > 0 ? static_cast<double>(slots) / state.iterations() : 0.0;
  state.counters["paths_per_pass"] = state.iterations() > 0 ? static_cast<double>(paths) / state.iterations() : 0.0;
  planners.clear();
  NavScratchList_Clear();
  NavRegions_Free();
  NavSearchNodes_Reset();
}
BENCHMARK(BM_TacticalSquads10DecideAndLayOut);

}  // namespace
