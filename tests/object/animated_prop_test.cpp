// Animated props: the player's three modes and their messages (also written as step traces for
// the Python step model of tests/oracles), refused clips, sampling, relative clips, and the
// prop's update destroying it without a child or once a clip played once is over.

#include "object/props/animated_prop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/entity/event_receiver.h"
#include "object/scene/scene_root.h"
#include "support/oracle_vector_file.h"

namespace animated_prop_test {
namespace {

// A clip whose answers the tests set directly. The two translation forms move along different
// axes, x by time and y by twice the time, so a sample shows which one was read.
class AnimPropClip : public CTransformClip {
 public:
  AnimPropClip(int32_t frames, float length) : frames_(frames), length_(length) {}
  int32_t FrameCount() const override { return frames_; }
  float Length() const override { return length_; }
  bool HasTranslation() const override { return translation_; }
  bool IsRelative() const override { return relative_; }
  RQ::Vector3 FirstTranslation() const override { return firstT_; }
  RQ::Vector4 FirstRotation() const override { return firstQ_; }
  RQ::Vector4 RotationAt(float) const override { return q_; }
  RQ::Vector3 TranslationAt(float time) const override { return RQ::Vector3(time, 0, 0); }
  RQ::Vector3 TranslationAtSecondForm(float time) const override {
    return RQ::Vector3(0, 2 * time, 0);
  }

  int32_t frames_;
  float length_;
  bool translation_ = false;
  bool relative_ = false;
  RQ::Vector3 firstT_;
  RQ::Vector4 firstQ_{0, 0, 0, 1};
  RQ::Vector4 q_{0, 0, 0, 1};
};

// Keeps the message ids in the order they arrive, so a test can compare the sequence as well as
// the number.
class AnimPropOwner : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override { got.push_back(message.GetTypeId()); }
  std::vector<uint32_t> got;
};

// One run of a player: its clip, mode and start time, then the ticks given to successive Advance
// calls. Both the message test and the step traces read these cases.
struct AnimPropStepCase {
  const char* name;
  int32_t frames;
  float length;
  int32_t mode;
  float startTime;
  std::vector<float> steps;
};

// The rate is one over the frame count, whatever the clip's length. In loop_wraps_once 29.9 + 6/30
// = 30.1 passes 30 and wraps to 0.1, and 3 more ticks give 0.2. In pingpong_turns_both_ends the
// time runs 0.75, 1.25, 0.75, 0.25, -0.5, 0: it is not clamped at the ends, only the direction
// turns.
const std::vector<AnimPropStepCase>& AnimPropStepCases() {
  static const std::vector<AnimPropStepCase> cases = {
      // 30 frames: a rate of 1/30 per tick; 3 ticks move the time by 0.1.
      {"loop_wraps_once", 30, 30.0f, kAnimPlayLoop, 29.9f, {6.0f, 3.0f}},
      {"loop_exactly_at_length_stays", 10, 1.0f, kAnimPlayLoop, 0.0f, {10.0f, 1.0f}},
      {"pingpong_turns_both_ends", 4, 1.0f, kAnimPlayPingPong, 0.0f,
       {3.0f, 2.0f, 2.0f, 2.0f, 3.0f, 2.0f}},
      {"pingpong_stays_past_its_end", 4, 1.0f, kAnimPlayPingPong, 0.0f,
       {5.0f, 0.5f, 1.0f, 9.0f, 1.0f}},
      {"once_reaches_length", 4, 1.0f, kAnimPlayOnce, 0.0f, {2.0f, 1.0f, 1.0f, 1.0f}},
      {"other_mode_sends_nothing", 2, 1.0f, 7, 0.0f, {5.0f, 5.0f}},
      {"large_steps", 3, 2.5f, kAnimPlayLoop, 0.0f, {20.0f, 0.5f, 7.25f}},
  };
  return cases;
}

// Turns ids into words so a failed comparison is readable; an id outside the four known ones
// becomes "?" and cannot match an expected list.
std::vector<std::string> AnimPropNames(const std::vector<uint32_t>& ids) {
  std::vector<std::string> out;
  for (uint32_t id : ids) {
    out.push_back(id == kAnimPlayerLooped         ? "loop"
                  : id == kAnimPlayerReachedEnd   ? "end"
                  : id == kAnimPlayerReachedStart ? "start"
                  : id == kAnimPlayerFinished     ? "done"
                                                  : "?");
  }
  return out;
}

// Finds cases by name and checks messages and final time together. In once_reaches_length the time
// goes 0.5, 0.75, 1.0, 1.25, and "done" is sent both on reaching 1.0 and again at 1.25, so an
// owner must cope with repeats.
TEST(AnimPlayer, ModesSendTheirMessages) {
  struct Expect {
    const char* name;
    std::vector<std::string> messages;
    float time;
  } expects[] = {
      {"loop_wraps_once", {"loop"}, 0.2f},
      {"loop_exactly_at_length_stays", {"loop"}, 0.1f},
      {"pingpong_turns_both_ends", {"end", "start"}, 0.0f},
      {"once_reaches_length", {"done", "done"}, 1.25f},
      {"other_mode_sends_nothing", {}, 5.0f},
  };
  for (const auto& e : expects) {
    const AnimPropStepCase* c = nullptr;
    for (const auto& candidate : AnimPropStepCases()) {
      // Compared as strings, since comparing the two char pointers would compare addresses.
      if (std::string(candidate.name) == e.name) c = &candidate;
    }
    ASSERT_NE(c, nullptr);
    AnimPropClip clip(c->frames, c->length);
    AnimPlayer player;
    AnimPropOwner owner;
    EXPECT_EQ(player.SetOwner(&owner), nullptr);
    ASSERT_TRUE(player.Start(&clip));
    player.SetMode(c->mode);
    // Set after Start, because starting a clip puts the time back to zero.
    player.SetTime(c->startTime);
    for (float dt : c->steps) player.Advance(dt);
    EXPECT_EQ(AnimPropNames(owner.got), e.messages) << e.name;
    EXPECT_NEAR(player.Time(), e.time, 1e-5f) << e.name;
  }
}

// The rate is 1/4. Five ticks reach 1.25, past the length of 1, and turn it negative; six more
// reach -0.25 and turn it back. Both turns happen with no owner set, so the player has to get by
// without a receiver.
TEST(AnimPlayer, PingPongRateFlipsAndNoOwnerMeansNoMessage) {
  AnimPropClip clip(4, 1.0f);
  AnimPlayer player;
  ASSERT_TRUE(player.Start(&clip));
  player.SetMode(kAnimPlayPingPong);
  EXPECT_EQ(player.Rate(), 0.25f);
  player.Advance(5.0f);
  EXPECT_EQ(player.Rate(), -0.25f);
  player.Advance(6.0f);
  EXPECT_EQ(player.Rate(), 0.25f);
  AnimPropOwner owner;
  player.SetOwner(&owner);
  EXPECT_EQ(player.SetOwner(nullptr), &owner);
}

// A refused clip must leave the player empty: no clip, and Advance keeps the time at zero. NaN is
// listed because it fails every ordered comparison, so a check for length <= 0 alone would let it
// in.
TEST(AnimPlayer, ClipsThatCannotBePlayedAreRefused) {
  struct {
    int32_t frames;
    float length;
  } refused[] = {{0, 1.0f}, {-3, 1.0f}, {4, 0.0f}, {4, -1.0f}, {4, NAN}};
  for (const auto& r : refused) {
    AnimPropClip clip(r.frames, r.length);
    AnimPlayer player;
    EXPECT_FALSE(player.Start(&clip)) << r.frames << " " << r.length;
    EXPECT_EQ(player.Clip(), nullptr);
    player.Advance(1.0f);
    EXPECT_EQ(player.Time(), 0.0f);
    EXPECT_FALSE(player.IsFinished());
  }
  AnimPlayer player;
  EXPECT_FALSE(player.Start(nullptr));
}

TEST(AnimPlayer, SamplingUsesTheRotationRowsAndTheChosenTranslation) {
  AnimPropClip clip(10, 1.0f);
  // 90 degrees about z: (0, 0, sin 45, cos 45).
  const float s = std::sqrt(0.5f);
  clip.q_ = RQ::Vector4(0, 0, s, s);
  AnimPlayer player;
  ASSERT_TRUE(player.Start(&clip));
  player.SetTime(0.5f);
  RQ::Matrix4 m;
  // For the quaternion (0, 0, s, s), 2 * s * s = 1 gives the rows (0, -1, 0) and (1, 0, 0), with
  // the translation at m[12]. The clip says it has no translation, yet Sample still writes it;
  // that flag matters only to the prop.
  player.Sample(m);
  const float expected[16] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-6f) << i;
  // The second form at time 0.5 gives (0, 2 * 0.5, 0), so x falls back to 0 and y becomes 1.
  player.SetTranslationForm(1);
  player.Sample(m);
  EXPECT_EQ(m.m[12], 0.0f);
  EXPECT_EQ(m.m[13], 1.0f);
}

// Flushes pending releases and resets the scene on both sides of a test, so a prop scheduled by
// one test cannot be left over for the next.
class AnimatedPropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
  }
  void TearDown() override {
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
  }
};

TEST_F(AnimatedPropTest, UpdateMovesTheWorldByClipAndBase) {
  AnimPropClip clip(10, 1.0f);
  clip.translation_ = true;
  // The prop is on the heap because the deferred release disposes of it. The piece is a local, so
  // it has to be detached before that happens; until then, being a child, it keeps the prop's
  // update from requesting its destruction.
  auto* prop = new CAnimatedProp();
  CGameObject piece;
  ASSERT_TRUE(QueueAttach(prop, nullptr));
  ASSERT_TRUE(QueueAttach(&piece, prop));
  const float base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  prop->SetBaseMatrix(base);
  ASSERT_TRUE(prop->GetAnimPlayer().Start(&clip));
  prop->GetAnimPlayer().SetMode(kAnimPlayLoop);
  prop->Update(2.0f);  // time 0.2: translation (0.2, 0, 0) then the base's
  EXPECT_NEAR(prop->WorldMatrix().m[12], 5.2f, 1e-6f);
  EXPECT_EQ(prop->WorldMatrix().m[13], 6.0f);

  // A relative clip is taken back to its first pose: inverse first x sample x first.
  clip.relative_ = true;
  clip.firstT_ = RQ::Vector3(1, 0, 0);
  // Starting again sets the time to 0, so three ticks give 0.3. The first pose then cancels out,
  // -1 + 0.3 + 1 = 0.3, and the base adds 5.
  ASSERT_TRUE(prop->GetAnimPlayer().Start(&clip));
  prop->Update(3.0f);  // sample (0.3, 0, 0): the translations commute
  EXPECT_NEAR(prop->WorldMatrix().m[12], 5.3f, 1e-6f);

  // Without translation the sample is the world matrix, base ignored.
  clip.translation_ = false;
  clip.relative_ = false;
  ASSERT_TRUE(prop->GetAnimPlayer().Start(&clip));
  // The sample still carries 0.1 in x; a result of 5.1 would mean the base had been applied.
  prop->Update(1.0f);
  EXPECT_NEAR(prop->WorldMatrix().m[12], 0.1f, 1e-6f);
  EXPECT_FALSE(DeferredRelease::IsScheduled(prop));
  // With its only child gone, the next update schedules the prop although its clip is still
  // running.
  QueueDetach(&piece);
  prop->Update(1.0f);
  EXPECT_TRUE(DeferredRelease::IsScheduled(prop));
  DeferredRelease::Tick();
  DeferredRelease::Tick();
}

TEST_F(AnimatedPropTest, DestroysItselfOnceWithoutAChildOrWhenAOnceClipIsOver) {
  struct {
    const char* name;
    bool child;
    bool clip;
    float steps;
    bool destroyedAfter;
  } cases[] = {
      {"no child, no clip", false, false, 0.0f, true},
      {"child, no clip", true, false, 1.0f, false},
      {"child, clip running", true, true, 1.0f, false},
      {"child, clip over", true, true, 20.0f, true},
  };
  // No mode is set, so the clip plays in the mode a new player has. At 0.1 per tick, one tick
  // leaves it running at 0.1, while 20 ticks take it to 2.0, past its length of 1, which the
  // second update then finds.
  for (const auto& c : cases) {
    AnimPropClip clip(10, 1.0f);
    auto* prop = new CAnimatedProp();
    CGameObject piece;
    ASSERT_TRUE(QueueAttach(prop, nullptr));
    if (c.child) {
      ASSERT_TRUE(QueueAttach(&piece, prop));
    }
    if (c.clip) {
      ASSERT_TRUE(prop->GetAnimPlayer().Start(&clip));
    }
    prop->Update(c.steps);  // advances (or finds the clip over only at the next update)
    prop->Update(0.0f);
    EXPECT_EQ(prop->DestroyRequested(), c.destroyedAfter) << c.name;
    prop->Update(0.0f);  // a second request changes nothing
    // A prop that is meant to survive is destroyed by hand, so that the ticks below have it to
    // release as in the other cases.
    if (!c.destroyedAfter) prop->Destroy(1);
    // Must come before the ticks: the piece is a local and may not still hang on the prop when
    // that is released.
    if (c.child) QueueDetach(&piece);
    DeferredRelease::Tick();
    DeferredRelease::Tick();
  }
}

// Step traces for the Python step model: per case its settings, then per step dt, the time and
// rate after it and the messages it sent.
TEST(OracleVectors, AnimPlayerSteps) {
  VectorFile file("anim_player_steps.txt");
  OPEN_OR_SKIP(file);
  for (const auto& c : AnimPropStepCases()) {
    AnimPropClip clip(c.frames, c.length);
    AnimPlayer player;
    AnimPropOwner owner;
    player.SetOwner(&owner);
    ASSERT_TRUE(player.Start(&clip));
    player.SetMode(c.mode);
    player.SetTime(c.startTime);
    file.Word("case").Word(c.name).Int(c.frames).Floats({c.length}).Int(c.mode).Floats(
        {c.startTime});
    file.End();
    for (float dt : c.steps) {
      // Cleared before each step so that a line lists only the messages of its own step; a step
      // without messages ends after the rate.
      owner.got.clear();
      player.Advance(dt);
      file.Word("step").Floats({dt, player.Time(), player.Rate()});
      for (uint32_t id : owner.got) file.Hex(id);
      file.End();
    }
  }
}

}  // namespace
}  // namespace animated_prop_test
