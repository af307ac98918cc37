// Rig searches over 2,000 rigs linked into a navigation block of 100 x 100 square regions of
// 4 m (400 x 400): the search along the regions at radii 5, 15 and 40, uncached and answered
// from the cache, against a linear scan of every live rig with the same distance test (the
// search finds fewer: its cost is the path along the regions, within 1.5 radii); then a user
// occupying the rigs around one and the nearest entry point of a rig with eight points.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/nav_test_block.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/resource_types.h"
#include "system/memory_manager.h"

namespace {

// Times rig searches and rig user operations against one shared world, which RigBench() builds on
// first use, before the timed loop of whichever benchmark asks first. The world's constructor
// feeds a rig definition through the handler's loading callbacks, prepares it, and scatters rigs
// made from it over the navigation grid. The search benchmarks fill a RigQuery through
// RigBenchQuery, so the search and the linear scan see the same series of centres. The user
// benchmarks step through the rigs in turn.
constexpr int kRigBenchCount = 2000;
constexpr float kRigBenchExtent = 400.0f;

struct RigBenchWorld {
  RigBenchWorld() {
    MemoryManager_Startup();
    RQ::ResourceTypes_Init();
    NavTestGrid grid = NavGrid(100, 100);
    // Half the extent is taken off so that the grid runs from -200 to 200 on both axes, the same
    // range the random rig positions are drawn from.
    grid.originX = grid.originY = -kRigBenchExtent / 2;
    block = NavBuildGrid(grid);
    std::string why;
    if (!NavRegions_Load(block.section, &why)) std::fprintf(stderr, "rig_bench: %s\n", why.c_str());
    NavRegions_InstallRigLink();
    RuntimeRig_RegisterTypes();
    handler = RuntimeRig_Handler();
    // One definition of radius 4 with eight entry points round it.
    const uint32_t def = RigTypeKey::kDefinition, entry = RigTypeKey::kEntry;
    // These counts must agree with what is fed below: one definition and eight entry points.
    const RQ::TypeSummaryCount one{1, -1}, eight{8, -1};
    handler->OnTypeSummary(&def, &one);
    handler->OnTypeSummary(&entry, &eight);
    handler->OnEntryBegin(&def, 1);
    Feed(def, 1, RigField::kEntryCount, RQ::kFieldTypeUIntArray, 8);
    float radius = 4.0f;
    uint32_t radiusWord;
    // A field value travels as a 32-bit word, so the float's bits are copied; converting the
    // number would send the integer 4 instead of 0x40800000.
    std::memcpy(&radiusWord, &radius, 4);
    Feed(def, 1, RigField::kRadius, RQ::kFieldTypeFloatArray, radiusWord);
    handler->OnEntryEnd(&def, 1);
    for (uint32_t i = 0; i < 8; ++i) {
      handler->OnEntryBegin(&entry, 10 + i);
      // The value 1 is the id under which the definition was fed, which ties each point to it.
      Feed(entry, 10 + i, RigField::kDefinition, RQ::kFieldTypeIntArray, 1);
      handler->OnEntryEnd(&entry, 10 + i);
      RuntimeRigPoint& p = handler->FindDefinition(1)->entries[i];
      // 0.785 is about an eighth of a full turn in radians, so the points stand round a circle of
      // radius 1; point 2, at 1.57, lands near (0, 1).
      p.position[0] = std::cos(0.785f * i);
      p.position[1] = std::sin(0.785f * i);
    }
    // Runs once the definition and its points are complete, and before the first CreateRig.
    handler->PrepareRigs();
    std::mt19937 rng(64);
    std::uniform_real_distribution<float> at(-kRigBenchExtent / 2, kRigBenchExtent / 2);
    for (int i = 0; i < kRigBenchCount; ++i) {
      CRuntimeRig* rig = handler->CreateRig(1);
      rig->position[0] = at(rng);
      rig->position[1] = at(rng);
      // The position is filled in first, so the rig is registered at its final place.
      RegisterInGrid(rig);
      rigs.push_back(rig);
    }
  }
  // Lays one field out as four words and hands it over as a list of one record pointer. The words
  // live on this stack frame, so the record is valid only during the OnField call.
  void Feed(uint32_t type, uint32_t id, uint32_t key, uint32_t fieldType, uint32_t value) {
    const uint32_t words[4] = {key, fieldType, 4, value};
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(words);
    handler->OnField(&type, id, &record);
  }
  NavTestBlock block;
  CRuntimeRigHandler* handler = nullptr;
  std::vector<CRuntimeRig*> rigs;
};

// The world is built once and kept for the whole run, so whatever one benchmark changes in it is
// still there for the next.
RigBenchWorld& RigBench() {
  static RigBenchWorld world;
  return world;
}

// Spreads the centres by stepping 37 and 53 modulo 300: query 1 is at (-113, -97), query 10 at
// (-80, 80). Centres stay between -150 and 149, so even a circle of radius 40 lies inside the
// grid.
void RigBenchQuery(RigQuery* q, float radius, int i, bool cacheable) {
  q->centre[0] = static_cast<float>((i * 37) % 300 - 150);
  q->centre[1] = static_cast<float>((i * 53) % 300 - 150);
  q->radius = radius;
  q->outerRadius = 1.5f * radius;  // the longest path along the regions
  q->kind = RigName::kAllRigs;
  q->cacheable = cacheable ? 1 : 0;
}

void BM_RigFindRigsUncached(benchmark::State& state) {
  RigBenchWorld& world = RigBench();
  const float radius = static_cast<float>(state.range(0));
  int i = 0;
  uint64_t found = 0;
  for (auto _ : state) {
    RigQuery q;
    RigBenchQuery(&q, radius, i++, false);
    RigQuery* answer = world.handler->FindRigs(&q);
    // A null answer counts as nothing found.
    found += answer != nullptr ? answer->count : 0;
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RigFindRigsUncached)->Arg(5)->Arg(15)->Arg(40);

void BM_RigFindRigsCached(benchmark::State& state) {
  RigBenchWorld& world = RigBench();
  const float radius = static_cast<float>(state.range(0));
  // Drops answers left by earlier runs. The query below is the same on each pass, so the first one
  // can fill the cache for those that follow.
  world.handler->InvalidateSearchCache();
  for (auto _ : state) {
    RigQuery q;
    RigBenchQuery(&q, radius, 1, true);
    benchmark::DoNotOptimize(world.handler->FindRigs(&q));
  }
}
BENCHMARK(BM_RigFindRigsCached)->Arg(5)->Arg(15)->Arg(40);

void BM_RigLinearScan(benchmark::State& state) {
  RigBenchWorld& world = RigBench();
  const float radius = static_cast<float>(state.range(0));
  int i = 0;
  for (auto _ : state) {
    RigQuery q;
    RigBenchQuery(&q, radius, i++, false);
    const float r2 = radius * radius;
    for (CRuntimeRig* rig = world.handler->LiveRigs(); rig != nullptr; rig = rig->nextLive) {
      const float dx = rig->position[0] - q.centre[0], dy = rig->position[1] - q.centre[1];
      const float dz = rig->position[2] - q.centre[2];
      const float d2 = dx * dx + dy * dy + dz * dz;
      // Squared distances are compared, so the square root is paid only for accepted rigs. Once
      // the results are full the scan still walks the rest of the list.
      if (d2 <= r2 && q.count < q.capacity) {
        q.results[q.count] = rig;
        q.costs[q.count++] = std::sqrt(d2);
      }
    }
    benchmark::DoNotOptimize(q.count);
  }
}
BENCHMARK(BM_RigLinearScan)->Arg(5)->Arg(15)->Arg(40);

void BM_RigOccupyRigsAround(benchmark::State& state) {
  RigBenchWorld& world = RigBench();
  CPlayerRigUser user;
  int i = 0;
  for (auto _ : state) {
    CRuntimeRig* rig = world.rigs[static_cast<size_t>(i++ % kRigBenchCount)];
    user.EnterRig(rig, 0);
    user.OccupyRigsAround(rig);
    // Each pass ends by leaving, as the world and the user are both reused by the next pass.
    user.LeaveRigChain(rig);
  }
}
BENCHMARK(BM_RigOccupyRigsAround);

void BM_RigFindNearestRigPoint(benchmark::State& state) {
  RigBenchWorld& world = RigBench();
  CPlayerRigUser user;
  int i = 0;
  for (auto _ : state) {
    CRuntimeRig* rig = world.rigs[static_cast<size_t>(i++ % kRigBenchCount)];
    RigPointCandidate out;
    // The position stays that of the first rig while the searched rig changes, so the distance
    // between them varies from pass to pass.
    benchmark::DoNotOptimize(user.FindNearestRigPoint(true, world.rigs[0]->position, 0, rig, &out));
  }
}
BENCHMARK(BM_RigFindNearestRigPoint);

}  // namespace
