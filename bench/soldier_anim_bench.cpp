// One frame of 50 soldiers over the generated Locomotion bank: 25 stand, their controller's
// Update posing them with both aim solvers on; 25 run planned moves back and forth, the AI's
// step each frame (graph pushed, table check, aim, LocomotionTransition::Update) followed by the
// controller's Update. Reported: p50 and p99 of a frame as a share of a 1 ms budget
// ("frame_p50", "frame_p99"), the standing and moving halves on their own ("standing",
// "moving"), and the one BuildSoldierStateTable of start-up in the same unit ("table_build").

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_masks.h"
#include "anim/soldier/soldier_state_table.h"
#include "anim/soldier/soldier_transitions.h"
#include "engine/name_hash.h"
#include "system/memory_manager.h"

namespace {

namespace kc = Kesta::Character;

// Loads a generated animation bank and skeleton, gives each soldier a controller, and times whole
// frames in two halves. A standing soldier only has its controller updated; a moving one first
// advances its planned transition, then its controller, and the resulting position and heading go
// back into its body, from which the next move is planned. The animation systems, the bank and its
// level table must be in place before the first controller is initialised, and the soldiers go
// before those shared parts are torn down.
constexpr int kSoldierBenchStanding = 25;
constexpr int kSoldierBenchMoving = 25;
constexpr float kSoldierBenchTicks = 1.0f;  // one 60 Hz frame
// The controller's Update takes ticks, the transition's takes seconds; this factor converts
// between them.
constexpr float kSoldierBenchTickSeconds = 0.01668335f;

// The environment variable wins. Otherwise the root is the executable's path with four parts
// removed: /src/build/release/bench/x becomes /src. readlink does not terminate its result, so the
// returned length is used, and on failure the current directory serves.
std::string SoldierBenchSourceRoot() {
  if (const char* root = std::getenv("AGFX_SOURCE_DIR")) return root;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  for (int up = 0; up < 4 && path.rfind('/') != std::string::npos; ++up) path = path.substr(0, path.rfind('/'));
  return path;
}

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<uint8_t> SoldierBenchSeed(const char* target, const char* name) {
  std::ifstream file(SoldierBenchSourceRoot() + "/tests/fuzz/seeds/" + target + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Stands in for the game object that owns the animation graph: it stores position and heading, and
// answers script and parameter queries with constants, so no script work enters the timings.
struct SoldierBenchBody final : AnimGraphOwner {
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { std::copy(position, position + 3, out3); }
  float GetHeading() override { return heading; }
  void SetPosition(const float* p) override { std::copy(p, p + 3, position); }
  void SetHeading(float h) override { heading = h; }
  void GetWorldMatrix(float* out16) override { kc::SoldierFrameMatrix(position, heading, out16); }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.5f; }
  float position[3] = {0.0f, 0.0f, 0.0f};
  float heading = 0.0f;
};

// Adds nothing to its base; one instance serves the moves of all soldiers.
struct SoldierBenchMover final : kc::MovementOwner {};

// The controller is given the address of body, so a soldier must not change its place in memory
// once the controller exists. outward is the direction of the next move, not of the current one.
struct SoldierBenchSoldier {
  SoldierBenchBody body;
  std::unique_ptr<kc::SoldierAnimController> controller;
  std::unique_ptr<kc::MovementTransition> move;
  bool outward = true;
};

// Sorts the caller's samples in place, which must not be empty, and returns one as a share of 1
// ms: 0.0005 s gives 0.5. With 600 samples the 0.99 quantile is element 594; the clamp keeps a
// quantile of 1 inside the array.
double SoldierBenchShare(std::vector<double>& frames, double quantile) {
  std::sort(frames.begin(), frames.end());
  const size_t at = std::min(frames.size() - 1, static_cast<size_t>(quantile * static_cast<double>(frames.size())));
  return frames[at] / 0.001;
}

// A 12-unit run with a corner, out and back.
void SoldierBenchStartMove(SoldierBenchSoldier& s, SoldierBenchMover& mover) {
  // The sign mirrors the way back. From (30, 0) the run goes by (30, 6) to (24, 6), and the next
  // one by (24, 0) to (30, 0). Each starts from where the body really is, so a deviation at the
  // end carries over.
  const float sign = s.outward ? 1.0f : -1.0f;
  const float from[3] = {s.body.position[0], s.body.position[1], 0.0f};
  const float corner[3] = {from[0], from[1] + 6.0f * sign, 0.0f};
  const float to[3] = {from[0] - 6.0f * sign, from[1] + 6.0f * sign, 0.0f};
  kc::MoveTarget start(from), target(to);
  target.SetFacing(s.outward ? kc::kLocoPi * 0.5f : kc::kLocoPi * 1.5f, 722);
  const std::vector<kc::AimTarget> via = {kc::AimTarget(corner)};
  s.move.reset(kc::CreateTransition(true, &start, &via, &target));
  // When no transition comes back, move stays empty; the frame loop then counts the soldier as
  // done and asks again in the next frame.
  if (s.move) s.move->Begin(&mover, &start, &via, &target, s.controller.get());
  s.controller->SetHasMotionTarget(true);
  s.outward = !s.outward;
}

void BenchSoldierFrame(benchmark::State& state) {
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
  AnimSystem_Init();
  AnimStore_Create();
  // Empties the shared tuning, so that the table is built in this run and its cost can be
  // measured.
  kc::LocomotionTuning::Get()->Clear();
  const auto image = SoldierBenchSeed("anim_bank", "locomotion.bnk");
  const auto skeletonBytes = SoldierBenchSeed("skeleton_block", "soldier.skl");
  // The table's offset and size are read from bytes 24 to 31, so the image needs at least 32
  // bytes.
  if (image.size() < 32 || skeletonBytes.empty()) {
    state.SkipWithError("the generated seeds were not found");
    return;
  }
  kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "anim\\Locomotion.bnk");
  uint32_t tableAt = 0, tableSize = 0;
  std::memcpy(&tableAt, image.data() + 24, 4);
  std::memcpy(&tableSize, image.data() + 28, 4);
  std::string error;
  auto skeleton = kc::Skeleton::Relocate(ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
  // The sum is taken in 64 bits because in 32 it could wrap: 0xFFFFFFF0 + 0x20 would become 0x10
  // and pass. The test stands before the relocation, so the table's address is used only when its
  // range fits the image.
  if (!bank || !skeleton || uint64_t{tableAt} + tableSize > image.size() ||
      !kc::RelocateLevelAnimationTable(image.data() + tableAt, tableSize)) {
    state.SkipWithError("the generated bank or skeleton did not load");
    return;
  }

  using Clock = std::chrono::steady_clock;
  // Created at full size, since growing the vector later would move the bodies that the
  // controllers point to.
  std::vector<SoldierBenchSoldier> soldiers(kSoldierBenchStanding + kSoldierBenchMoving);
  // The first controller's Init builds the shared table: the start-up cost.
  double tableSeconds = 0.0;
  for (size_t i = 0; i < soldiers.size(); ++i) {
    SoldierBenchSoldier& s = soldiers[i];
    s.body.position[0] = static_cast<float>(i) * 3.0f;
    s.controller = std::make_unique<kc::SoldierAnimController>(&s.body);
    const auto before = Clock::now();
    s.controller->Init(skeleton.get());
    // The figure covers the whole of the first Init, not the table alone.
    if (i == 0) tableSeconds = std::chrono::duration<double>(Clock::now() - before).count();
    AnimGraphInstance& graph = s.controller->Graph();
    graph.AddSpineAimSolver();
    graph.AddHeadLookSolver();
  }
  if (!kc::LocomotionTuning::Get()->m_built) {
    state.SkipWithError("the locomotion table was not built");
    return;
  }
  const float aimPoint[3] = {10.0f, 40.0f, 1.5f};
  SoldierBenchMover mover;
  for (size_t i = 0; i < soldiers.size(); ++i) {
    SoldierBenchSoldier& s = soldiers[i];
    if (i < static_cast<size_t>(kSoldierBenchStanding)) {
      // The standing half is set up once here; the loop then only updates it. Both aim paths get
      // the same fixed point, so both have work in each frame.
      s.controller->RequestState(kc::LocomotionSetHash(), Crc32String("RUN_AIM_FORWARD"), nullptr, 0.0f);
      s.controller->EnableAim();
      s.controller->SetAimTarget(aimPoint);
      s.controller->SpineAimHandle().SetEnabled(true);
      s.controller->SpineAimHandle().SetTarget(aimPoint);
    } else {
      SoldierBenchStartMove(s, mover);
    }
  }

  std::vector<double> frames, standing, moving;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kSoldierBenchStanding; ++i) {
      SoldierBenchSoldier& s = soldiers[static_cast<size_t>(i)];
      float position[3];
      float heading = 0.0f;
      s.controller->Update(kSoldierBenchTicks, position, &heading);
      // Only the heading is kept. The position is dropped, so a standing soldier stays in place
      // even if its animation would carry it along.
      s.body.SetHeading(heading);
      benchmark::DoNotOptimize(position);
    }
    const auto stood = Clock::now();
    for (size_t i = kSoldierBenchStanding; i < soldiers.size(); ++i) {
      SoldierBenchSoldier& s = soldiers[i];
      // Remains true when there is no transition, which makes the end of this pass start one.
      bool done = true;
      {
        // Makes this soldier's graph the current one for the table check and the transition; the
        // inner block ends it before the controller's own Update.
        AnimContextScope scope(&s.controller->Graph());
        kc::BuildSoldierStateTable(kc::LocomotionTuning::Get(), &s.controller->Skeleton(), nullptr);
        if (s.move) {
          s.move->SetAimEnabled(true);
          s.move->SetAimPoint(aimPoint);
          done = s.move->Update(kSoldierBenchTicks * kSoldierBenchTickSeconds, s.controller.get());
        }
      }
      float position[3];
      float heading = 0.0f;
      s.controller->Update(kSoldierBenchTicks, position, &heading);
      // The position must be written back here, as the next move starts from it.
      s.body.SetPosition(position);
      s.body.SetHeading(heading);
      // Planning the next move falls inside the timed moving half, so frames in which runs end
      // cost more. It needs a scope of its own because the earlier one has closed.
      if (done) {
        AnimContextScope scope(&s.controller->Graph());
        SoldierBenchStartMove(s, mover);
      }
    }
    const auto moved = Clock::now();
    frames.push_back(std::chrono::duration<double>(moved - start).count());
    standing.push_back(std::chrono::duration<double>(stood - start).count());
    moving.push_back(std::chrono::duration<double>(moved - stood).count());
  }
  state.counters["frame_p50"] = SoldierBenchShare(frames, 0.5);
  state.counters["frame_p99"] = SoldierBenchShare(frames, 0.99);
  // The halves are medians of their own samples, so they need not add up to frame_p50.
  state.counters["standing"] = SoldierBenchShare(standing, 0.5);
  state.counters["moving"] = SoldierBenchShare(moving, 0.5);
  state.counters["table_build"] = tableSeconds / 0.001;
  // Controllers and transitions go first, while the tuning, masks and bank they were set up with
  // still exist. The bank reference is then released before the level's banks are ended.
  soldiers.clear();
  kc::LocomotionTuning::Get()->Clear();
  kc::ClearSoldierMasks();
  bank = kc::StateRef();
  AnimContext_Reset();
  AnimPlayback_LevelEnd();
  AnimData_LevelEnd();
  AnimBanks_LevelEnd();
  AnimSystem_Shutdown();
}

// The fixed count sets the sample size for the percentiles: of 600 frames, five lie above the one
// reported as p99.
BENCHMARK(BenchSoldierFrame)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
