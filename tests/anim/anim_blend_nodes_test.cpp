// Blend nodes: the one-dimensional segment search, the gliding parameter, triangles of points,
// phase-matched rates, capacities and advancing without a pose.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "anim/blend_nodes.h"
#include "anim/character_operations.h"
#include "anim_playback_world.h"
#include "platform/heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The sanitizer runtime's allocation hooks (its interface header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                                         void (*freed)(const volatile void*));
#endif
#endif

namespace {

namespace kc = Kesta::Character;
using PlaybackTask::TaskRef;

// Answers parameters by the text of their expression.
struct BlendTestOwner : AnimGraphOwner {
  kc::SkeletonInstance* GetSkeletonInstance() override { return nullptr; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override { std::memset(out16, 0, 64); }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char*, uint32_t, const char*) override { return 0; }
  // A name the test has not set answers 0, which several tests use for a parameter that should
  // have no effect. A null name is looked up as the empty string, since a std::string key cannot
  // be made from null.
  float EvaluateParameter(const AnimExpressionRecord& expression, const char* defaultName) override {
    lastDefault = defaultName;
    auto it = values.find(expression.name.text != nullptr ? expression.name.text : "");
    return it != values.end() ? it->second : 0.0f;
  }
  std::map<std::string, float> values;
  std::string lastDefault;
};

// The record keeps the pointer it is given, so the text must outlive it. The tests pass string
// literals.
AnimExpressionRecord BlendExpression(const char* text) {
  AnimExpressionRecord record;
  record.name.text = text;
  record.name.length = static_cast<uint32_t>(std::strlen(text));
  return record;
}

// A child that writes its own x into the root and records its steps.
struct BlendChild : PlaybackTask::Task {
  // The step is recorded even when there is no pose, so a test can tell a child that was not
  // advanced from one advanced without output. Only the x of joint 0 is written, which makes the
  // blended x a direct reading of the weights. A clone starts with the same x and no recorded
  // steps.
  explicit BlendChild(float x) : x(x) {}
  TaskRef Clone() override { return TaskRef(new BlendChild(x)); }
  bool IsFallback() override { return false; }
  bool IsPlaying() override { return playing; }
  void Advance(float dt, kc::JointPose* pose) override {
    steps.push_back(dt);
    if (pose != nullptr) pose[0].translation[0] = x;
  }
  float x;
  bool playing = true;
  std::vector<float> steps;
};

struct BlendNodesFixture : ::testing::Test, PlaybackWorld {
  // The world is started first and the owner is then set on its context, through which the nodes'
  // expressions reach owner.values.
  void SetUp() override {
    Start();
    context.m_owner = &owner;
  }
  void TearDown() override { Stop(); }
  // Returns plain pointers for looking into the children while the references in refs keep them
  // alive. The pointers must not be used once refs and the nodes built from it are gone.
  std::vector<BlendChild*> Children(const std::vector<float>& xs, std::vector<TaskRef>* refs) {
    std::vector<BlendChild*> out;
    for (float x : xs) {
      out.push_back(new BlendChild(x));
      refs->push_back(TaskRef(out.back()));
    }
    return out;
  }
  BlendTestOwner owner;
};

// Near a key the blend drops to that one child: 0.95 plays child 1 alone, while 1.5 mixes 10 and
// 20 to 15. Below the first key the first child plays. Past the last key 2.05 still counts as key
// 2, but 2.5 selects nothing, so both indices are -1, no child advances and the pose is left as it
// was.
TEST_F(BlendNodesFixture, LinearBlendPicksTheSegmentWithTheTolerance) {
  struct LinearBlendCase {
    float p;
    int32_t lower, upper;
    float x;  // 0, 10 and 20 at keys 0, 1 and 2
    bool advanced;
  };
  const std::vector<LinearBlendCase> cases = {
      {0.05f, 0, 0, 0.0f, true},   {0.5f, 0, 1, 5.0f, true},   {0.95f, 1, 1, 10.0f, true},
      {1.5f, 1, 2, 15.0f, true},   {2.05f, 2, 2, 20.0f, true}, {2.5f, -1, -1, -7.0f, false},
      {-3.0f, 0, 0, 0.0f, true},
  };
  for (const auto& c : cases) {
    owner.values = {{"speed", c.p}};
    std::vector<TaskRef> refs;
    auto kids = Children({0, 10, 20}, &refs);
    // The first two expressions name the same parameter and "none" has no value, so the owner
    // answers 0 for it and the blend sits at "speed" from the first step.
    TaskRef node = PlaybackTask::LinearBlendEx::Create(BlendExpression("speed"), BlendExpression("speed"),
                                                       BlendExpression("none"),
                                                       {{0.0f, 0, refs[0]}, {1.0f, 0, refs[1]}, {2.0f, 0, refs[2]}});
    ASSERT_TRUE(node);
    kc::JointPose pose[kc::kPoseJoints];
    // A value no child writes, so the case without a segment can show that the pose was left
    // alone.
    pose[0].translation[0] = -7.0f;
    node->Advance(0.1f, pose);
    auto* blend = static_cast<PlaybackTask::LinearBlendEx*>(node.get());
    EXPECT_EQ(blend->Lower(), c.lower) << c.p;
    EXPECT_EQ(blend->Upper(), c.upper) << c.p;
    EXPECT_NEAR(pose[0].translation[0], c.x, 1e-4) << c.p;
    size_t advanced = 0;
    for (BlendChild* k : kids) advanced += k->steps.size();
    EXPECT_EQ(advanced > 0, c.advanced) << c.p;
    // Without a pose no child moves.
    for (BlendChild* k : kids) k->steps.clear();
    // The recorded steps were cleared just before, so even a step of zero length would be noticed.
    node->Advance(0.1f, nullptr);
    for (BlendChild* k : kids) EXPECT_TRUE(k->steps.empty()) << c.p;
  }
  // The owner keeps the default name of the latest evaluation, so this checks the name that goes
  // along with these expressions.
  EXPECT_EQ(owner.lastDefault, "(unspecified)");
}

TEST_F(BlendNodesFixture, EqualKeysAreSkippedAndATighterToleranceBlendsMore) {
  owner.values = {{"p", 0.95f}};
  std::vector<TaskRef> refs;
  Children({0, 10, 20}, &refs);
  TaskRef node = PlaybackTask::LinearBlendEx::Create(BlendExpression("p"), BlendExpression("p"), BlendExpression("t"),
                                                     {{0.0f, 0, refs[0]}, {1.0f, 0, refs[1]}, {2.0f, 0, refs[2]}});
  // The tolerance holds while this object lives. At 0.95 the distance to key 1 is 0.05, more than
  // 0.01, so children 0 and 1 are mixed to 0.05 * 0 + 0.95 * 10 = 9.5, where the default tolerance
  // would play child 1 alone.
  PlaybackTask::AnimBlendThresholdScope tight(0.01f);
  kc::JointPose pose[kc::kPoseJoints];
  node->Advance(0.1f, pose);
  EXPECT_NEAR(pose[0].translation[0], 9.5f, 1e-4);
  // Keys 1 and 2 of this list are equal, and a segment between them would have no width to divide
  // by. The value 1.5 must land on the segment from index 2 to 3, with weight (1.5 - 1) / (2 - 1)
  // = 0.5.
  const float keys[] = {0.0f, 1.0f, 1.0f, 2.0f};
  const PlaybackTask::BlendSegment s =
      PlaybackTask::FindBlendSegment(4, [&keys](size_t i) { return keys[i]; }, 1.5f, 0.01f);
  EXPECT_EQ(s.lower, 2);
  EXPECT_EQ(s.upper, 3);
  EXPECT_NEAR(s.weight, 0.5f, 1e-6);
}

TEST_F(BlendNodesFixture, AGlideRunsFromOneValueToTheOtherAndStops) {
  owner.values = {{"from", 0.0f}, {"to", 1.0f}, {"time", 0.5f}};
  PlaybackTask::TimedParameter glide;
  glide.from = BlendExpression("from");
  glide.to = BlendExpression("to");
  glide.time = BlendExpression("time");
  glide.Start();
  // Steps add up: after 0 s the glide is at its start, after 0.25 of 0.5 s halfway, and after 0.5
  // s at the target. The further 0.3 s must not carry it beyond.
  const std::vector<std::pair<float, float>> stepsAndValues = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.25f, 1.0f}, {0.3f, 1.0f}};
  for (const auto& [step, value] : stepsAndValues) EXPECT_NEAR(glide.Value(step), value, 1e-6) << step;
  EXPECT_EQ(glide.Value(0.1f), 1.0f);
  // A glide of (nearly) no time gives the target at once.
  for (float time : {0.0f, 0.0001f}) {
    owner.values["time"] = time;
    glide.Start();
    EXPECT_EQ(glide.Value(0.0f), 1.0f) << time;
  }
  // With live parameters the target is read again.
  context.m_paramsLive = true;
  owner.values["to"] = 3.0f;
  // The glide has already ended, so the new target is returned at once, without another glide from
  // 1 to 3.
  EXPECT_EQ(glide.Value(0.1f), 3.0f);
  context.m_paramsLive = false;
}

// A matrix blend operator over stored bytes holding only its triangles.
std::vector<uint8_t> BlendTriangles(const std::vector<std::array<uint32_t, 3>>& triangles) {
  // The triangle count sits at byte 44 and the corner indices follow from 48, three 32-bit words
  // each. Two triangles make 48 + 24 = 72 bytes with the second at 60. Everything before the count
  // stays zero.
  std::vector<uint8_t> bytes(48 + 12 * triangles.size(), 0);
  const uint32_t n = static_cast<uint32_t>(triangles.size());
  std::memcpy(bytes.data() + 44, &n, 4);
  for (size_t t = 0; t < triangles.size(); ++t) std::memcpy(bytes.data() + 48 + 12 * t, triangles[t].data(), 12);
  return bytes;
}

TEST_F(BlendNodesFixture, MatrixBlendWeighsTheCornersOfTheTriangleHoldingThePoint) {
  struct MatrixBlendCase {
    const char* name;
    float px, py;
    float x;
    std::array<int32_t, 3> corners;
  };
  // Children at (0,0) x=0, (1,0) x=10, (0,1) x=20, and a collinear one (2,0) x=30.
  const std::vector<MatrixBlendCase> cases = {
      {"a corner", 0.0f, 0.0f, 0.0f, {0, -1, -1}},
      {"on an edge: two children", 0.5f, 0.0f, 5.0f, {0, 1, -1}},
      {"inside", 0.25f, 0.25f, 7.5f, {0, 1, 2}},
      {"outside: the reference pose", 2.0f, 2.0f, 0.0f, {-1, -1, -1}},
  };
  // The first triangle is degenerate (no area) and is passed over.
  const auto bytes = BlendTriangles({{0, 1, 3}, {0, 1, 2}});
  const ImageView view(bytes.data(), bytes.size());
  kc::MatrixBlendOperator op(view, 0);
  for (const auto& c : cases) {
    owner.values = {{"x", c.px}, {"y", c.py}};
    std::vector<TaskRef> refs;
    Children({0, 10, 20, 30}, &refs);
    TaskRef node = PlaybackTask::MatrixBlend::Create(
        BlendExpression("x"), BlendExpression("y"), &op,
        {{0, 0, refs[0]}, {1, 0, refs[1]}, {0, 1, refs[2]}, {2, 0, refs[3]}});
    ASSERT_TRUE(node);
    kc::JointPose pose[kc::kPoseJoints];
    // Differs from the expected values, so the case outside shows that the pose is really
    // overwritten with the reference pose, unlike the one-dimensional blend, which leaves it
    // untouched.
    pose[0].translation[0] = -5.0f;
    node->Advance(0.1f, pose);
    EXPECT_NEAR(pose[0].translation[0], c.x, 1e-4) << c.name;
    auto* blend = static_cast<PlaybackTask::MatrixBlend*>(node.get());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(blend->Corner(k), c.corners[k]) << c.name << " corner " << k;
  }
}

// Children run at a common rate in cycles per second. At 1.5 between keys 1 and 2, natural rates
// of 1 / 1 and 1 / 0.5 mix to 1.5 cycles a second, and each step is that rate times the child's
// own cycle: 1.5 and 0.75. Alone, a child is scaled by p / key, 1.95 / 2, and a key of 0 must not
// be divided by.
TEST_F(BlendNodesFixture, PhaseMatchedChildrenAdvanceByTheSameFractionOfTheirCycles) {
  struct PhaseCase {
    const char* name;
    float p;
    std::vector<float> keys;
    std::vector<float> cycles;
    std::vector<float> steps;  // each child's step for dt = 1
  };
  const std::vector<PhaseCase> cases = {
      {"blended at 0.5: 1.5 cycles a second", 1.5f, {1.0f, 2.0f}, {1.0f, 0.5f}, {1.5f, 0.75f}},
      {"one child at p / key", 1.95f, {1.0f, 2.0f}, {1.0f, 0.5f}, {0.0f, 1.95f / 2.0f}},
      {"a key of 0 plays at rate 1", 0.0f, {0.0f, 1.0f}, {0.8f, 1.0f}, {1.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    owner.values = {{"speed", c.p}};
    std::vector<TaskRef> refs;
    auto kids = Children({0, 10}, &refs);
    std::vector<PlaybackTask::PhaseMatchedLinearBlend::Entry> entries;
    for (size_t i = 0; i < refs.size(); ++i) entries.push_back({c.keys[i], c.cycles[i], 0.0f, refs[i]});
    TaskRef node = PlaybackTask::PhaseMatchedLinearBlend::Create(BlendExpression("speed"), std::move(entries));
    kc::JointPose pose[kc::kPoseJoints];
    // With a time step of 1 the recorded step equals the child's playing rate. A child outside the
    // blend records nothing and is read as 0 below.
    node->Advance(1.0f, pose);
    for (size_t i = 0; i < kids.size(); ++i) {
      const float step = kids[i]->steps.empty() ? 0.0f : kids[i]->steps[0];
      EXPECT_NEAR(step, c.steps[i], 1e-5) << c.name << " child " << i;
      EXPECT_TRUE(std::isfinite(step));
    }
    // One finished child ends the node, even in the second case, where child 0 took no part in the
    // blend.
    kids[0]->playing = false;
    EXPECT_FALSE(node->IsPlaying()) << c.name;
  }
}

// Every allocation while it lives: the runtime's (through the address sanitizer's hooks) and
// the pools' heap blocks.
class BlendAllocationCount {
 public:
  // The counter starts over before the hooks go in. In a build without the address sanitizer only
  // the heap blocks are counted, so the check there is the weaker one.
  BlendAllocationCount() {
    Count() = 0;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed);
#endif
#endif
    HEAP_sethooks(&BeforeHeapAlloc, nullptr, nullptr, nullptr);
  }
  ~BlendAllocationCount() {
    HEAP_sethooks(nullptr, nullptr, nullptr, nullptr);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
#endif
#endif
  }
  int Seen() const { return Count(); }

 private:
  // The hooks are plain function pointers without an argument for an object, so the count has to
  // be static. Two live instances would therefore share and reset it, and must not overlap.
  static int& Count() {
    static int count = 0;
    return count;
  }
  static void Allocated(const volatile void*, std::size_t) { ++Count(); }
  static void Freed(const volatile void*) {}
  static void BeforeHeapAlloc(const char*, int32_t, uint32_t) { ++Count(); }
};

// A blend's advance reads its children's keys where they are: nothing is allocated per frame.
TEST_F(BlendNodesFixture, TheOneDimensionalBlendsAllocateNothingAsTheyAdvance) {
  // A value of 0.5 lies midway between the first two keys, so both nodes take their full path with
  // two children instead of the single-child shortcut.
  owner.values = {{"p", 0.5f}, {"t", 0.0f}};
  TaskRef linear = PlaybackTask::LinearBlendEx::Create(
      BlendExpression("p"), BlendExpression("p"), BlendExpression("t"),
      {{0.0f, 0, MakeClip(kPlaybackWalkClip, 0)}, {1.0f, 0, MakeClip(kPlaybackStillClip, 0)},
       {2.0f, 0, MakeClip(kPlaybackWalkClip, 0)}});
  TaskRef phased = PlaybackTask::PhaseMatchedLinearBlend::Create(
      BlendExpression("p"), {{0.0f, 1.0f, 0.0f, MakeClip(kPlaybackWalkClip, 0)},
                             {1.0f, 0.5f, 0.0f, MakeClip(kPlaybackStillClip, 0)}});
  ASSERT_TRUE(linear);
  ASSERT_TRUE(phased);
  kc::JointPose pose[kc::kPoseJoints];
  int seen = 0;
  {
    // The counter lives just around the frames: creating the nodes allocates, and so may the test
    // macros, so both stay outside this block.
    BlendAllocationCount count;
    for (int frame = 0; frame < 5; ++frame) {
      linear->Advance(1.0f / 30.0f, pose);
      phased->Advance(1.0f / 30.0f, pose);
    }
    seen = count.Seen();
  }
  EXPECT_EQ(seen, 0);
  // Both blended two children.
  EXPECT_EQ(static_cast<PlaybackTask::LinearBlendEx*>(linear.get())->Upper(), 1);
  // An upper index of 1 shows that the second child took part, so the zero count was not reached
  // by skipping the blend.
  EXPECT_EQ(static_cast<PlaybackTask::PhaseMatchedLinearBlend*>(phased.get())->Upper(), 1);
}

// The one-dimensional nodes refuse 11 entries, while the matrix blend takes 11 and refuses 12. The
// entries are left at their defaults, and the accepted matrix node shows that empty entries and a
// missing operator are no reason for it to refuse.
TEST_F(BlendNodesFixture, CreatorsRefusePastTheirCapacity) {
  std::vector<PlaybackTask::LinearBlendEx::Entry> eleven(11);
  EXPECT_FALSE(PlaybackTask::LinearBlendEx::Create(BlendExpression("a"), BlendExpression("a"), BlendExpression("a"), eleven));
  std::vector<PlaybackTask::PhaseMatchedLinearBlend::Entry> elevenPhased(11);
  EXPECT_FALSE(PlaybackTask::PhaseMatchedLinearBlend::Create(BlendExpression("a"), elevenPhased));
  std::vector<PlaybackTask::MatrixBlend::Entry> twelve(12);
  EXPECT_FALSE(PlaybackTask::MatrixBlend::Create(BlendExpression("a"), BlendExpression("a"), nullptr, twelve));
  std::vector<PlaybackTask::MatrixBlend::Entry> eleventh(11);
  EXPECT_TRUE(PlaybackTask::MatrixBlend::Create(BlendExpression("a"), BlendExpression("a"), nullptr, eleventh));
}

TEST_F(BlendNodesFixture, SampleTwoAndBlendMovesTheSecondTowardTheFirst) {
  TaskRef walk = MakeClip(kPlaybackWalkClip, 0);
  TaskRef still = MakeClip(kPlaybackStillClip, 0);
  kc::JointPose pose[kc::kPoseJoints];
  PlaybackTask::SampleTwoAndBlend(walk, still, 0.5f, 0.25f, pose);
  // The still clip's root is at x 1 (its motion since the last sample: 0); the walk's step to 0.5 is 1.
  EXPECT_TRUE(std::isfinite(pose[0].translation[0]));
  EXPECT_EQ(pose[1].translation[2], 1.0f);
}

}  // namespace
