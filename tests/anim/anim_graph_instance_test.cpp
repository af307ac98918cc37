// The graph instance on the generated graph bank (tools/datagen/anim.py): the name forms, the
// layers and their fades, direct starts, transition clips and cross-fades, the handlers and the
// watcher (also when they play on the instance inside its update), and the solvers' adders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_graph_instance.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/playback_tasks.h"
#include "anim/pose_tasks.h"
#include "engine/name_hash.h"
#include "support/oracle_vector_file.h"
#include "anim_test_data.h"

namespace {

namespace kc = Kesta::Character;
using PlaybackTask::TaskRef;

struct GraphTestOwner final : AnimGraphOwner {
  kc::SkeletonInstance* skeleton = nullptr;
  float position[3] = {0, 0, 0};
  float heading = 0.0f;
  kc::SkeletonInstance* GetSkeletonInstance() override { return skeleton; }
  void GetPosition(float* out3) override { std::copy(position, position + 3, out3); }
  float GetHeading() override { return heading; }
  void SetPosition(const float* p) override { std::copy(p, p + 3, position); }
  void SetHeading(float h) override { heading = h; }
  void GetWorldMatrix(float* out16) override {
    for (int i = 0; i < 16; ++i) out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
};

struct GraphEventLog final : AnimEventListener {
  void OnAnimEvent(const PlaybackTask::AnimEvent& event) override { types.push_back(event.type); }
  std::vector<uint16_t> types;
};

// Counts its calls and may run an action on the instance inside the update.
struct GraphFinishLog final : AnimLayerFinishHandler {
  void OnLayerFinished(kc::JointMask* mask) override {
    masks.push_back(mask);
    if (action) action();
  }
  std::vector<kc::JointMask*> masks;
  std::function<void()> action;
};

struct GraphWatcher final : CAnimationWatcher {
  void OnAnimationFinished() override { ++calls; }
  int calls = 0;
};

class AnimGraph : public ::testing::Test, protected GraphBankWorld {
 protected:
  void SetUp() override {
    Start();
    if (HasFatalFailure()) return;
    instance.SetSkeleton(skeleton.get());
    owner.skeleton = &instance;
    graph = std::make_unique<AnimGraphInstance>(&owner);
    graph->m_skeleton = &instance;
    graph->m_eventListener = &events;
  }
  void TearDown() override {
    graph.reset();  // before the banks go
    Stop();
  }
  void Frames(int n, float dt) {
    for (int i = 0; i < n; ++i) graph->Update(dt, nullptr, nullptr);
  }
  kc::JointMask Mask(uint32_t priority, uint8_t keepWeight, std::initializer_list<const char*> joints = {}) {
    kc::JointMask mask;
    mask.Init(instance, priority, keepWeight);
    for (const char* name : joints) mask.Joints().AddJointByName(name);
    return mask;
  }

  kc::SkeletonInstance instance;
  GraphTestOwner owner;
  GraphEventLog events;
  std::unique_ptr<AnimGraphInstance> graph;
};

TEST_F(AnimGraph, TheNameFormsFindTheirBankAndEntry) {
  const auto second = ReadAnimTestSeed("anim_bank", "graph.bnk");
  kc::StateRef colonBank = kc::RegisterAnimationBank(second.data(), static_cast<uint32_t>(second.size()), "Set:Graph");
  ASSERT_TRUE(colonBank);
  struct GraphNameCase {
    const char* name;
    bool played;
    const char* set;    // the hashes the default layer then holds
    const char* entry;  // null: hash 0
    bool reference;     // the pair is not registered: the reference pose plays
  };
  const std::string longName = "Graph:" + std::string(250, 'A');
  const GraphNameCase cases[] = {
      {"Graph:A", true, "Graph", "A", false},
      {"graph:B", true, "Graph", "B", false},  // the bank's own name, not the caller's case
      {"Graph::Plain", true, "Graph", "Plain", false},
      {"Set:Graph:LoopA", true, "Set:Graph", "LoopA", false},
      {"Graph", true, "Graph", nullptr, true},
      {"Nope:A", false, nullptr, nullptr, false},
      {"Graph:Nope", false, nullptr, nullptr, false},
      {longName.c_str(), false, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    graph = std::make_unique<AnimGraphInstance>(&owner);
    graph->m_skeleton = &instance;
    ASSERT_TRUE(graph->PlayAnimation("Graph:Trans", nullptr, nullptr, nullptr, 0, 0.0f));
    const kc::State* before = graph->m_bank.get();
    graph->m_speed = 0.25f;
    EXPECT_EQ(graph->PlayAnimation(c.name, nullptr, nullptr, nullptr, 0, 0.0f), c.played) << c.name;
    EXPECT_EQ(graph->m_speed, 1.0f) << c.name;
    CAnimNodeRef* layer = graph->FindLayer(nullptr);
    ASSERT_NE(layer, nullptr);
    if (!c.played) {
      EXPECT_EQ(graph->m_bank.get(), before) << c.name;
      EXPECT_EQ(layer->m_animHash, Crc32String("Trans")) << c.name;
      continue;
    }
    EXPECT_EQ(graph->m_bank.get(), std::string(c.set) == "Graph" ? bank.get() : colonBank.get()) << c.name;
    EXPECT_EQ(layer->m_setHash, Crc32String(c.set)) << c.name;
    EXPECT_EQ(layer->m_animHash, c.entry ? Crc32String(c.entry) : 0u) << c.name;
    EXPECT_EQ(layer->m_task->IsFallback(), c.reference) << c.name;
  }
}

TEST_F(AnimGraph, LayersFadeAtEightPerSecondAndKeepWeightMasksFadeFromWhereTheyAre) {
  kc::JointMask keep = Mask(5, 1, {"JO_thoracic", "JO_neck"});
  kc::JointMask plain = Mask(6, 0, {"JO_head"});
  ASSERT_TRUE(graph->PlayAnimation("Graph:LoopA", nullptr, nullptr, nullptr, 0, 0.0f));
  ASSERT_TRUE(graph->PlayAnimation("Graph:LoopA", nullptr, &keep, nullptr, 0, 0.0f));
  ASSERT_TRUE(graph->PlayAnimation("Graph:LoopA", nullptr, &plain, nullptr, 0, 0.0f));
  CAnimNodeRef* keepLayer = graph->FindLayer(&keep);
  CAnimNodeRef* plainLayer = graph->FindLayer(&plain);
  EXPECT_EQ(keepLayer->m_weight, 0.0f);  // a new keep-weight layer fades in
  EXPECT_EQ(plainLayer->m_weight, 1.0f);
  EXPECT_EQ(graph->LayerCount(), 3u);

  // 0.4 to 1.0 in 0.075 s, at 0.025 s a frame (0.2 a frame).
  keepLayer->m_weight = 0.4f;
  graph->DeactivateStateEntry(&keep);
  EXPECT_EQ(keepLayer->m_weight, 0.4f);
  graph->FindStateEntry(&keep);
  EXPECT_EQ(keepLayer->m_weight, 0.4f);
  Frames(2, 0.025f);
  EXPECT_LT(keepLayer->m_weight, 1.0f);
  Frames(1, 0.025f);
  EXPECT_EQ(keepLayer->m_weight, 1.0f);

  // Without the flag: activation jumps to 1.0, deactivation fades from 1.0 in 0.125 s.
  plainLayer->m_weight = 0.4f;
  graph->FindStateEntry(&plain);
  EXPECT_EQ(plainLayer->m_weight, 1.0f);
  graph->DeactivateStateEntry(&plain);
  EXPECT_EQ(plainLayer->m_weight, 1.0f);
  Frames(3, 0.03125f);  // a quarter a frame, exact in binary
  EXPECT_GT(plainLayer->m_weight, 0.0f);
  Frames(1, 0.03125f);
  EXPECT_EQ(plainLayer->m_weight, 0.0f);
  Frames(3, 0.03125f);
  EXPECT_EQ(plainLayer->m_weight, 0.0f);  // skipped from now on, still there
  EXPECT_EQ(graph->LayerCount(), 3u);

  // Equal priorities are one layer: the first mask stays its key.
  kc::JointMask twin = Mask(5, 0, {"JO_pelvis"});
  EXPECT_EQ(graph->FindLayer(&twin), keepLayer);
  ASSERT_TRUE(graph->PlayAnimation("Graph:A", nullptr, &twin, nullptr, 0, 0.0f));
  EXPECT_EQ(graph->LayerCount(), 3u);
  EXPECT_EQ(keepLayer->m_mask, &keep);

  // A paused instance: step 0 changes no weight; a negative or NaN step is a pause too.
  graph->DeactivateStateEntry(&keep);
  for (float dt : {0.0f, -1.0f, std::nanf("")}) {
    graph->Update(dt, nullptr, nullptr);
    EXPECT_EQ(keepLayer->m_weight, 1.0f) << dt;
  }
  graph->m_speed = 0.0f;
  graph->Update(0.1f, nullptr, nullptr);
  EXPECT_EQ(keepLayer->m_weight, 1.0f);
}

TEST_F(AnimGraph, BuildPlayNodeStartsDirectlyPlaysTheTransitionClipAndCrossFades) {
  struct GraphBuildCase {
    const char* what;
    const char* previous;  // null: the layer is new
    uint32_t tag;          // m_currentTag before the request (after the previous has started)
    const char* target;
    float blend;
    bool sequence;  // transition clip then target
    int crossFade;  // 0 none, 1 plain, 2 layered
  };
  const GraphBuildCase cases[] = {
      {"new layer, tag 7 to A (7)", nullptr, 7, "Graph:A", 0.2f, false, 0},
      {"7 to 9 with the clip", nullptr, 7, "Graph:B", 0.2f, true, 0},
      {"no transition from 9 to 7", nullptr, 9, "Graph:A", 0.2f, false, 0},
      {"A playing, then B", "Graph:A", 0, "Graph:B", 0.2f, true, 1},
      {"A playing, then B at blend 0", "Graph:A", 0, "Graph:B", 0.0f, true, 0},
      {"A playing, then B at -0.3", "Graph:A", 0, "Graph:B", -0.3f, true, 2},
      {"A playing, then A again", "Graph:A", 0, "Graph:A", 0.2f, false, 1},
      {"untagged previous, untagged target", "Graph:Plain", 0, "Graph:Trans", 0.2f, false, 1},
  };
  for (const auto& c : cases) {
    graph = std::make_unique<AnimGraphInstance>(&owner);
    graph->m_skeleton = &instance;
    if (c.previous) {
      ASSERT_TRUE(graph->PlayAnimation(c.previous, nullptr, nullptr, nullptr, 0, 0.0f));
      Frames(2, 0.05f);
    } else {
      graph->m_currentTag = c.tag;
    }
    ASSERT_TRUE(graph->PlayAnimation(c.target, nullptr, nullptr, nullptr, 0, c.blend)) << c.what;
    PlaybackTask::Task* task = graph->FindLayer(nullptr)->m_task.get();
    ASSERT_NE(task, nullptr) << c.what;
    auto* fade = dynamic_cast<PlaybackTask::CrossFadeTask*>(task);
    EXPECT_EQ(fade == nullptr ? 0 : fade->Layered() ? 2 : 1, c.crossFade) << c.what;
    if (fade) {
      EXPECT_NEAR(fade->Duration(), std::fabs(c.blend), 1e-6) << c.what;
      task = fade->Target();
    }
    auto* sequence = dynamic_cast<PlaybackTask::Sequence*>(task);
    EXPECT_EQ(sequence != nullptr, c.sequence) << c.what;
    if (sequence) {
      ASSERT_EQ(sequence->Count(), 2u) << c.what;
      EXPECT_EQ(sequence->At(0)->m_firstMarker, 0u) << c.what;  // the clip
      EXPECT_EQ(sequence->At(1)->m_firstMarker, 9u) << c.what;
    }
  }
}

// Loop restarts, the finish handler on every update, the watcher of the default layer.
TEST_F(AnimGraph, FinishedLayersCallTheirHandlerEveryUpdateAndLoopsRestart) {
  GraphFinishLog finished;
  kc::JointMask upper = Mask(3, 0, {"JO_thoracic"});
  ASSERT_TRUE(graph->PlayAnimation("Graph:Trans", &finished, &upper, nullptr, 0, 0.0f));  // 0.2 s
  Frames(3, 0.05f);
  EXPECT_TRUE(finished.masks.empty());
  Frames(3, 0.05f);
  ASSERT_EQ(finished.masks.size(), 3u);  // 0.2 s reached, then every update
  EXPECT_EQ(finished.masks[0], &upper);

  GraphFinishLog looped;
  ASSERT_TRUE(graph->PlayAnimation("Graph:Trans", &looped, &upper, nullptr, 1, 0.0f));
  PlaybackTask::Task* first = graph->FindLayer(&upper)->m_task.get();
  Frames(5, 0.05f);
  EXPECT_EQ(looped.masks.size(), 1u);  // told once, then playing again
  EXPECT_NE(graph->FindLayer(&upper)->m_task.get(), first);
  EXPECT_TRUE(graph->FindLayer(&upper)->m_task->IsPlaying());

  GraphWatcher watcher;
  graph->RequestFromController(Crc32String("Graph"), Crc32String("Trans"), &watcher, 0.0f);
  Frames(3, 0.05f);
  EXPECT_EQ(watcher.calls, 0);
  Frames(3, 0.05f);  // 0.2 s reached at the first of these
  EXPECT_EQ(watcher.calls, 3);
  {
    auto gone = std::make_unique<GraphWatcher>();
    graph->RequestFromController(Crc32String("Graph"), Crc32String("Trans"), gone.get(), 0.0f);
  }
  Frames(6, 0.05f);  // the weak reference forgot the deleted watcher
  EXPECT_FALSE(graph->FindLayer(nullptr)->m_watched);
}

// Handlers that play on the instance inside its update: a new layer, the advanced task
// replaced, the finished layer replaced (run under the sanitizers).
TEST_F(AnimGraph, HandlersMayPlayOnTheInstanceInsideTheUpdate) {
  kc::JointMask low = Mask(2, 0, {"JO_pelvis"});
  kc::JointMask high = Mask(9, 0, {"JO_head"});
  kc::JointMask higher = Mask(12, 1, {"JO_neck"});
  GraphFinishLog newLayer, replaceSelf;
  newLayer.action = [&] {
    if (graph->FindLayer(&higher) == nullptr) graph->PlayAnimation("Graph:LoopA", nullptr, &higher, nullptr, 0, 0.1f);
    graph->PlayAnimation("Graph:LoopA", nullptr, &high, nullptr, 0, 0.1f);
  };
  replaceSelf.action = [&] { graph->PlayAnimation("Graph:Trans", &replaceSelf, &low, nullptr, 0, 0.1f); };
  ASSERT_TRUE(graph->PlayAnimation("Graph:Trans", &newLayer, nullptr, nullptr, 0, 0.0f));
  ASSERT_TRUE(graph->PlayAnimation("Graph:Trans", &replaceSelf, &low, nullptr, 0, 0.0f));
  for (int frame = 0; frame < 40; ++frame) {
    float motion[3];
    float heading;
    graph->Update(0.05f, motion, &heading);
    EXPECT_TRUE(std::isfinite(heading));
  }
  EXPECT_EQ(graph->LayerCount(), 4u);
  EXPECT_GE(replaceSelf.masks.size(), 5u);
  EXPECT_GE(newLayer.masks.size(), 30u);
  EXPECT_EQ(AnimContext_Depth(), 0u);
}

TEST_F(AnimGraph, UpdateMutedKeepsEventsFromTheListener) {
  ASSERT_TRUE(graph->PlayAnimation("Graph:A", nullptr, nullptr, nullptr, 0, 0.0f));
  graph->m_currentTag = 0;
  CAnimNodeRef* layer = graph->FindLayer(nullptr);
  layer->m_weight = 0.5f;
  graph->DeactivateStateEntry(nullptr);
  graph->FindStateEntry(nullptr);
  graph->UpdateMuted(0.0f);  // nothing at all
  EXPECT_EQ(graph->m_currentTag, 0u);
  EXPECT_TRUE(events.types.empty());
  graph->UpdateMuted(0.1f);
  EXPECT_EQ(graph->m_currentTag, 7u);  // the marker still sets the tag
  EXPECT_TRUE(events.types.empty());
  EXPECT_FALSE(graph->m_eventsMuted);
  ASSERT_TRUE(graph->PlayAnimation("Graph:A", nullptr, nullptr, nullptr, 0, 0.0f));
  graph->Update(0.1f, nullptr, nullptr);
  EXPECT_FALSE(events.types.empty());
}

TEST_F(AnimGraph, SetDefaultLayerTaskMakesTheLayerWhenThereIsNone) {
  TaskRef task;
  {
    AnimContextScope scope(graph.get());
    task = PlaybackTask::Null::Create();
  }
  graph->SetDefaultLayerTask(task);
  ASSERT_NE(graph->FindLayer(nullptr), nullptr);
  EXPECT_EQ(graph->FindLayer(nullptr)->m_task, task);
  EXPECT_EQ(graph->FindLayer(nullptr)->m_active, 1);
  graph->PlayState(nullptr, 1);  // an existing layer is not touched
  EXPECT_EQ(graph->FindLayer(nullptr)->m_task, task);
  kc::JointMask upper = Mask(4, 0);
  graph->PlayState(&upper, 1);
  EXPECT_TRUE(graph->FindLayer(&upper)->m_task->IsFallback());
  EXPECT_EQ(graph->FindLayer(&upper)->m_loop, 1);
}

TEST_F(AnimGraph, TheInstanceAddsItsSolversAndThePoseContextGivesTheWorldMatrix) {
  graph->AddSpineAimSolver();
  graph->AddHeadLookSolver();
  graph->AddMagazineSolver();
  graph->AddSpineAimSolver();
  ASSERT_NE(graph->m_solvers, nullptr);
  EXPECT_EQ(graph->m_solvers->RegisteredCount(), 3u);
  EXPECT_FALSE(graph->m_solvers->SpineAim().IsInert());
  EXPECT_FALSE(graph->m_solvers->HeadLook().IsInert());
  EXPECT_EQ(graph->m_solvers->Magazine().joint, instance.FindJointByName("JO_mag"));
  EXPECT_EQ(graph->SetMagazineSolverAxis(1), graph->m_solvers);
  graph->SetMagazineSolverAngle(0.5f);
  EXPECT_EQ(graph->m_solvers->Magazine().axis, 1u);
  EXPECT_EQ(graph->m_solvers->Magazine().angle, 0.5f);

  EXPECT_EQ(graph->m_poseContext.owner, graph.get());
  owner.heading = 0.5f;
  owner.position[0] = 3;
  owner.position[2] = -1;
  float m[16];
  graph->m_poseContext.GetWorldMatrix(m);
  const float expected[16] = {std::cos(0.5f), std::sin(0.5f), 0, 0, -std::sin(0.5f), std::cos(0.5f), 0, 0,
                              0, 0, 1, 0, 3, 0, -1, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m[i], expected[i]) << i;

  AnimGraphInstanceRef standalone;
  CreateAnimGraphInstance(&standalone, &owner);
  ASSERT_TRUE(standalone);
  EXPECT_EQ(standalone->RefCount(), 1u);
}


struct GraphSignalLog final : AnimLayerSignalHandler {
  void OnLayerSignal() override {
    ++calls;
    if (action) action();
  }
  int calls = 0;
  std::function<void()> action;
};

// A task's signal reaches the handler of the layer being advanced only; a handler that
// replaces that very task while it advances leaves it alive to the end of its call.
TEST_F(AnimGraph, SignalsReachTheLayerBeingAdvancedAndMayReplaceItsTask) {
  kc::JointMask upper = Mask(4, 0, {"JO_head"});
  GraphSignalLog lower, higher;
  ASSERT_TRUE(graph->PlayAnimation("Graph:Signal", nullptr, nullptr, &lower, 0, 0.0f));
  ASSERT_TRUE(graph->PlayAnimation("Graph:LoopA", nullptr, &upper, &higher, 0, 0.0f));
  Frames(3, 0.05f);
  EXPECT_EQ(lower.calls, 1);  // a message signals once
  EXPECT_EQ(higher.calls, 0);
  // Each signal plays a new message on the layer: one signal a frame.
  lower.action = [&] { graph->PlayAnimation("Graph:Signal", nullptr, nullptr, &lower, 0, 0.0f); };
  ASSERT_TRUE(graph->PlayAnimation("Graph:Signal", nullptr, nullptr, &lower, 0, 0.0f));
  Frames(4, 0.05f);
  EXPECT_EQ(lower.calls, 5);
  EXPECT_EQ(higher.calls, 0);
  EXPECT_EQ(AnimContext_Depth(), 0u);
}

// The fixture's world for a test of another suite.
struct GraphOracleWorld final : AnimGraph {
  void TestBody() override {}
  void Start() { SetUp(); }
  void Stop() { TearDown(); }
  using AnimGraph::graph;
  using AnimGraph::instance;
  kc::JointMask MakeMask(uint32_t priority, uint8_t keepWeight, std::initializer_list<const char*> joints) {
    return Mask(priority, keepWeight, joints);
  }
};

// A partial layer of GRAPH_A over the default layer's GRAPH_B on the pelvis, per frame: the
// layer's switch and weight, the pelvis record, and the root record with the heading the frame answered;
// for the NumPy check of the blend-back and the heading in tests/oracles.
TEST(OracleVectors, GraphBlendBackAndHeading) {
  VectorFile out("anim_graph_blend.txt");
  OPEN_OR_SKIP(out);
  GraphOracleWorld world;
  world.Start();
  AnimGraphInstance& graph = *world.graph;
  kc::JointMask pelvis = world.MakeMask(5, 1, {"JO_pelvis"});
  ASSERT_TRUE(graph.PlayAnimation("Graph:B", nullptr, nullptr, nullptr, 0, 0.0f));
  ASSERT_TRUE(graph.PlayAnimation("Graph:LoopA", nullptr, &pelvis, nullptr, 0, 0.0f));
  const int32_t joint = world.instance.FindJointByName("JO_pelvis");
  for (int frame = 0; frame < 24; ++frame) {
    if (frame == 12) graph.DeactivateStateEntry(&pelvis);
    float motion[3];
    float heading = 0.0f;
    graph.Update(frame % 2 ? 0.02f : 0.035f, motion, &heading);
    const kc::JointPose* pose = kc::ScratchPose();
    out.Word("frame").Int(graph.FindLayer(&pelvis)->m_active).Floats({graph.FindLayer(&pelvis)->m_weight});
    out.Floats(pose[joint].rotation, 4).Floats(pose[joint].translation, 3);
    out.Floats(pose[0].rotation, 4).Floats({heading}).End();
  }
  world.Stop();
}

}  // namespace
