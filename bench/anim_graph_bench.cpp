// One frame of 50 soldiers' animation graphs: each a default layer that cross-fades between
// the run and the walk of the generated Locomotion bank every 2 s, an upper-body layer held at
// partial weight, and both aim solvers on. Reported per frame of 50 Update calls: p50 and p99
// as a share of a 1 ms budget ("frame_p50", "frame_p99"), and the part of it that the solvers
// and the skeleton matrices take on their own ("solvers", "matrices"); the rest is sampling and
// blending (compare with anim_channels_bench's raw sampling of 50 skeletons).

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

#include "anim/anim_graph_instance.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "system/memory_manager.h"

namespace {

namespace kc = Kesta::Character;

constexpr int kGraphBenchSoldiers = 50;
constexpr float kGraphBenchStep = 1.0f / 60;
constexpr int kGraphBenchFadeFrames = 120;  // 2 s

// The source tree: AGFX_SOURCE_DIR, or three folders above the program (build/<config>/bench).
std::string GraphBenchSourceRoot() {
  if (const char* root = std::getenv("AGFX_SOURCE_DIR")) return root;
  char exe[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  // Four cuts: the first drops the program's name, the other three its folders, so
  // /src/build/release/bench/prog gives /src. A shorter path stops when no slash is left.
  for (int up = 0; up < 4 && path.rfind('/') != std::string::npos; ++up) path = path.substr(0, path.rfind('/'));
  return path;
}

// A file that cannot be opened gives an empty vector, not an error; the caller has to check the
// size.
std::vector<uint8_t> GraphBenchSeed(const char* target, const char* name) {
  std::ifstream file(GraphBenchSourceRoot() + "/tests/fuzz/seeds/" + target + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An owner that stays at the origin with heading 0 and ignores attempts to move it, so the motion
// of the clips never changes where the soldier stands relative to the aim targets.
struct GraphBenchOwner final : AnimGraphOwner {
  kc::SkeletonInstance* skeleton = nullptr;
  kc::SkeletonInstance* GetSkeletonInstance() override { return skeleton; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override {
    // Indices 0, 5, 10 and 15 are the diagonal, which makes this the identity matrix.
    for (int i = 0; i < 16; ++i) out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.5f; }
};

// The graph is declared last so that it is destroyed first, since it is given pointers to the
// other members. For the same reason a soldier must not move in memory, and the vector holds it by
// unique_ptr.
struct GraphBenchSoldier {
  kc::SkeletonInstance instance;
  GraphBenchOwner owner;
  kc::JointMask upper;
  std::unique_ptr<AnimGraphInstance> graph;
};

// Sorts the caller's samples in place, so their frame order is lost, and takes the one at quantile
// * count: of 600 samples, index 300 for 0.5 and 594 for 0.99. It needs at least one sample.
double GraphBenchShare(std::vector<double>& frames, double quantile) {
  std::sort(frames.begin(), frames.end());
  const size_t at = std::min(frames.size() - 1, static_cast<size_t>(quantile * static_cast<double>(frames.size())));
  return frames[at] / 0.001;
}

void BenchGraphFrame(benchmark::State& state) {
  // The static makes the memory manager start once per process, however often the library enters
  // this function; the animation system is started and shut down on each full run.
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
  AnimSystem_Init();
  AnimStore_Create();
  const auto image = GraphBenchSeed("anim_bank", "locomotion.bnk");
  const auto skeletonBytes = GraphBenchSeed("skeleton_block", "soldier.skl");
  // The table's offset and size are read from bytes 24 to 31 of the bank, so a shorter image
  // cannot be used.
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
  // The sum is taken in 64 bits because in 32 bits an offset of 0xFFFFFFF0 with a size of 0x20
  // would wrap to 0x10 and pass. The check stands before the relocation so that the table is
  // touched only when it lies inside the image.
  if (!bank || !skeleton || uint64_t{tableAt} + tableSize > image.size() ||
      !kc::RelocateLevelAnimationTable(image.data() + tableAt, tableSize)) {
    state.SkipWithError("the generated bank or skeleton did not load");
    return;
  }
  std::vector<std::unique_ptr<GraphBenchSoldier>> soldiers;
  for (int i = 0; i < kGraphBenchSoldiers; ++i) {
    auto soldier = std::make_unique<GraphBenchSoldier>();
    soldier->instance.SetSkeleton(skeleton.get());
    soldier->owner.skeleton = &soldier->instance;
    // The mask is initialised from the instance, so the skeleton has to be set first.
    soldier->upper.Init(soldier->instance, 5, 1);
    for (const char* name : {"JO_thoracic", "JO_neck", "JO_head", "JO_shoulder_L", "JO_elbow_L", "JO_wrist_L",
                             "JO_shoulder_R", "JO_elbow_R", "JO_wrist_R"}) {
      soldier->upper.Joints().AddJointByName(name);
    }
    soldier->graph = std::make_unique<AnimGraphInstance>(&soldier->owner);
    AnimGraphInstance& graph = *soldier->graph;
    graph.m_skeleton = &soldier->instance;
    graph.AddSpineAimSolver();
    graph.AddHeadLookSolver();
    graph.m_solvers->SpineAim().SwitchOn();
    graph.m_solvers->SpineAim().target[0] = 3.0f;
    graph.m_solvers->SpineAim().target[1] = 10.0f;
    graph.m_solvers->HeadLook().SwitchOn();
    graph.m_solvers->HeadLook().target[0] = -4.0f;
    graph.m_solvers->HeadLook().target[1] = 6.0f;
    graph.PlayAnimation("Locomotion:RUN", nullptr, nullptr, nullptr, 1, 0.0f);
    // The mask's address identifies this layer: the frame loop finds it again with
    // FindLayer(&s->upper). The call before it passes no mask and plays on the default layer.
    graph.PlayAnimation("Locomotion:RUN_AIM_FORWARD", nullptr, &soldier->upper, nullptr, 1, 0.0f);
    // Spread the soldiers over the clip.
    for (int f = 0; f < i; ++f) graph.Update(kGraphBenchStep, nullptr, nullptr);
    soldiers.push_back(std::move(soldier));
  }

  using Clock = std::chrono::steady_clock;
  std::vector<double> frames, solvers, matrices;
  kc::JointPose pose[kc::kPoseJoints];
  int frame = 0;
  for (auto _ : state) {
    if (frame % kGraphBenchFadeFrames == 0) {
      // Frame 0 picks WALK, frame 120 RUN, frame 240 WALK again. The setup left every soldier in
      // RUN, so the first switch is already a real change of clip. Starting the clips happens
      // before the clock is read; the blending that follows is timed inside Update.
      const char* next = (frame / kGraphBenchFadeFrames) % 2 ? "Locomotion:RUN" : "Locomotion:WALK";
      for (auto& s : soldiers) s->graph->PlayAnimation(next, nullptr, nullptr, nullptr, 1, 0.25f);
    }
    // Set again before every frame, so that the layer is blended at partial weight whatever the
    // last Update did to it. The result is used unchecked and relies on the setup having played a
    // clip with this mask.
    for (auto& s : soldiers) s->graph->FindLayer(&s->upper)->m_weight = 0.45f;
    const auto start = Clock::now();
    for (auto& s : soldiers) {
      float motion[3];
      float heading;
      s->graph->Update(kGraphBenchStep, motion, &heading);
      benchmark::DoNotOptimize(heading);
    }
    const auto updated = Clock::now();
    // The same frame's solvers and matrices alone, on a copy of the last pose.
    for (auto& s : soldiers) {
      // Solve works on the pose it is given, so each soldier gets a fresh copy instead of the
      // previous one's solved result. The copying counts towards "solvers".
      std::copy(kc::ScratchPose(), kc::ScratchPose() + kc::kPoseJoints, pose);
      s->graph->m_solvers->Solve(kGraphBenchStep, pose);
    }
    const auto solved = Clock::now();
    // Every instance gets the pose left by the last soldier's solve; only the cost matters here.
    for (auto& s : soldiers) s->instance.ComputePose(pose, nullptr);
    const auto posed = Clock::now();
    // The three spans lie back to back, but only the first is the frame. The other two repeat work
    // that Update has already done, so they are to be compared with it, not added.
    frames.push_back(std::chrono::duration<double>(updated - start).count());
    solvers.push_back(std::chrono::duration<double>(solved - updated).count());
    matrices.push_back(std::chrono::duration<double>(posed - solved).count());
    ++frame;
  }
  state.counters["frame_p50"] = GraphBenchShare(frames, 0.5);
  state.counters["frame_p99"] = GraphBenchShare(frames, 0.99);
  state.counters["solvers"] = GraphBenchShare(solvers, 0.5);
  state.counters["matrices"] = GraphBenchShare(matrices, 0.5);
  // The graphs go first, while the instances, skeleton and bank they use still exist, then the
  // bank reference, and only then the level data and the animation system.
  soldiers.clear();
  bank = kc::StateRef();
  AnimContext_Reset();
  AnimPlayback_LevelEnd();
  AnimData_LevelEnd();
  AnimBanks_LevelEnd();
  AnimSystem_Shutdown();
}

// A fixed 600 frames cover five switches of clip, at frames 0, 120, 240, 360 and 480. The
// library's own time per iteration also includes the repeated solvers and matrices, so the frame's
// cost is read from the counters.
BENCHMARK(BenchGraphFrame)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
