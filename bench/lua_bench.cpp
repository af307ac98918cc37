// The session's Lua interpreter at the load of a hosted game: one frame of 32 avatar bodies,
// each asking its graph's 8 expressions through its own slot (compiled before the timing, so
// every call goes through the cached registry reference), with the instruction budget's count
// hook and the collection step on, as a share of a 30 Hz frame (33.3 ms, "frame_share").
// Beside it, in one run, the baselines: the same frame with no interpreter (every slot answers
// 0 at once), without the collection step, and without the count hook. Last, the emulated
// collection threshold's own cost: with more than 32 KB of heap held (a table a script left in
// a global), every run ends with a full collection ("heap_kb" shows the heap held).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai/lua_bindings/lua_bindings.h"
#include "object/base/object_pool.h"
#include "player/avatar.h"
#include "player/character/avatar_body.h"
#include "player/character/character_hooks.h"
#include "system/memory_manager.h"

namespace {

constexpr int kLuaBenchBodies = 32;

const char* const kLuaBenchTexts[] = {
    "GetMPAvatarFwdBlend()",   "GetMPAvatarSpeed()",          "GetMPAvatarPeek()",
    "GetMPAvatarBckBlend()",   "GetMPAvatarStrafingDirection()", "GetMPAvatarLean() * 2",
    "GetMPAvatarIdleMvBlend()", "math.min(GetMPAvatarSpeed() / 5, 1)"};
constexpr int kLuaBenchExpressions = sizeof kLuaBenchTexts / sizeof kLuaBenchTexts[0];

// A body's player, walking.
class LuaBenchOwner final : public CAvatar {
 public:
  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  bool SetHealth(float) override { return false; }
  bool AddHealth(float) override { return false; }
  CWeapon* GetCurrentWeapon() const override { return nullptr; }
  int32_t GetSlotIndex() const override { return 0; }
  int32_t GetTeam() const override { return 1; }
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override {
    out = RQ::Vector3(0.05f, 0.02f, 0.0f);
    return out;
  }
};

void LuaBenchFrameShare(benchmark::State& state) {
  state.counters["frame_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct LuaBenchWorld {
  LuaBenchWorld() {
    MemoryManager_Startup();
    texts.reserve(kLuaBenchBodies * kLuaBenchExpressions);
    // Each body's graph holds records of its own (its bank's, copied by its tasks).
    for (int i = 0; i < kLuaBenchBodies * kLuaBenchExpressions; ++i) {
      texts.emplace_back(kLuaBenchTexts[i % kLuaBenchExpressions]);
    }
    records.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      records[i].name.text = texts[i].data();
      records[i].name.length = static_cast<uint32_t>(texts[i].size());
    }
    pool.Create("LuaBenchBodies", sizeof(CAvatarBody), kLuaBenchBodies, 0.0f);
    pool.BuildFreeList();
    for (int i = 0; i < kLuaBenchBodies; ++i) {
      CAvatarBody* body = nullptr;
      pool.CreateObject(&body);
      if (body == nullptr) continue;
      body->SetOwner(&owners[i], i);
      body->SetLean(0.3f, 0.2f);
      bodies.push_back(body);
    }
    CharacterHooks_SetScriptHooks(&LuaBindings_CharacterScriptHooks());
  }
  void Open() {
    RegisterLuaBindings();
    for (AnimExpressionRecord& record : records) record.cachedReference = 0;
    Frame();  // compiles every text once
  }
  // One frame: every body's expressions through its graph-owner slot.
  float Frame() {
    float sum = 0.0f;
    for (size_t b = 0; b < bodies.size(); ++b) {
      AnimGraphOwner* owner = bodies[b];
      for (int e = 0; e < kLuaBenchExpressions; ++e) {
        sum += owner->EvaluateParameter(records[b * kLuaBenchExpressions + static_cast<size_t>(e)], "bench");
      }
    }
    return sum;
  }

  std::vector<std::string> texts;
  std::vector<AnimExpressionRecord> records;
  ObjectPool pool;
  LuaBenchOwner owners[kLuaBenchBodies];
  std::vector<CAvatarBody*> bodies;
};

LuaBenchWorld& World() {
  static LuaBenchWorld world;
  return world;
}

void RunFrames(benchmark::State& state) {
  LuaBenchWorld& world = World();
  for (auto _ : state) benchmark::DoNotOptimize(world.Frame());
  LuaBenchFrameShare(state);
  state.counters["heap_kb"] = static_cast<double>(LuaBindings_HeapBytes()) / 1024.0;
}

void BM_LuaBodiesFrame(benchmark::State& state) {
  LuaBindings_SetRunOptions(LuaRunOptions());
  World().Open();
  RunFrames(state);
  CloseLuaBindings();
}
BENCHMARK(BM_LuaBodiesFrame);

void BM_LuaBodiesFrameNoInterpreter(benchmark::State& state) {
  LuaBindings_SetRunOptions(LuaRunOptions());
  CloseLuaBindings();
  World();
  RunFrames(state);
}
BENCHMARK(BM_LuaBodiesFrameNoInterpreter);

void BM_LuaBodiesFrameNoCollectionStep(benchmark::State& state) {
  LuaRunOptions options;
  options.collectionStep = false;
  LuaBindings_SetRunOptions(options);
  World().Open();
  RunFrames(state);
  CloseLuaBindings();
  LuaBindings_SetRunOptions(LuaRunOptions());
}
BENCHMARK(BM_LuaBodiesFrameNoCollectionStep);

void BM_LuaBodiesFrameNoCountHook(benchmark::State& state) {
  LuaRunOptions options;
  options.instructionBudget = false;
  LuaBindings_SetRunOptions(options);
  World().Open();
  RunFrames(state);
  CloseLuaBindings();
  LuaBindings_SetRunOptions(LuaRunOptions());
}
BENCHMARK(BM_LuaBodiesFrameNoCountHook);

// Past 32 KB held, each of the frame's 256 runs ends with a full collection.
void BM_LuaBodiesFramePast32Kilobytes(benchmark::State& state) {
  LuaBindings_SetRunOptions(LuaRunOptions());
  World().Open();
  static const char kKeep[] = "kept = {} for i = 1, 3000 do kept[i] = i end";
  RunStateChoiceScript(nullptr, kKeep, sizeof kKeep - 1, "bench");
  if (LuaBindings_HeapBytes() <= 32 * 1024) state.SkipWithError("the heap stayed under 32 KB");
  RunFrames(state);
  CloseLuaBindings();
}
BENCHMARK(BM_LuaBodiesFramePast32Kilobytes);

}  // namespace
