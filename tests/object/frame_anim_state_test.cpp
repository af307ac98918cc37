// Play heads of frame animations: making, advancing by game ticks, the one-frame step and a
// smart object's set, over tables of cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/random.h"
#include "object/compartments/anim_track.h"

namespace {

constexpr float kFrameStateNaN = std::numeric_limits<float>::quiet_NaN();
// One game tick turned into frames at speed 1.
constexpr float kFrameStateTickFrames = 0.016683351f * 30.0f;

// Speed and start are both fixed, so a state made from this definition draws no random numbers
// unless a test clears those flags.
FrameAnimDef FrameStateDef(int32_t frames, uint32_t mode, bool stepped) {
  FrameAnimDef def;
  def.frameCount = frames;
  def.playMode = mode;
  def.stepped = stepped ? 1 : 0;
  def.fixedSpeed = 1;
  def.fixedStart = 1;
  def.speed = 1.0f;
  return def;
}

// States are filled in by hand instead of through FrameAnimState_Make, so a row can begin
// anywhere, even at positions that normal play would not reach.
TEST(FrameAnimStates, AdvanceFollowsEachModeAndRestartsOutOfRange) {
  // 1000 ticks are 500.5 frames: the remainder by the 9 gaps between 10 frames.
  const float kFrameStateLongStep = std::fmod(1000.0f * 0.016683351f * 1.0f * 30.0f, 9.0f);
  const struct {
    const char* name;
    int32_t frames;
    uint32_t mode;
    bool stepped;
    float position;
    // 0 plays forward and 1 backward. Only the ping-pong rows change it, at either end of the
    // range.
    uint32_t direction;
    float speed;
    float dtTicks;
    // Blended ping-pong reflects about the last frame: 8.5 + 1.001 = 9.501 becomes 18 - 9.501 =
    // 8.499. The stepped form turns at 10 instead, so 10.501 becomes 9 - 0.501 = 8.499.
    float wantPosition;
    int32_t wantA;
    // Differs from the first frame where two frames are blended and equals it in stepped play. A
    // restart also gives 0 for both.
    int32_t wantB;
    // The position minus the first frame. It can therefore reach 1 at the last blended pair, and
    // in an unknown mode it is the whole position, as 3.5 - 0 shows.
    float wantFraction;
    uint32_t wantDirection;
  } cases[] = {
      // step = 2 ticks x 0.016683351 x 30 = 1.001
      {"loop blended wraps at N - 1", 10, kFrameAnimLoop, false, 8.5f, 0, 1.0f, 2.0f, 0.501f, 0, 1,
       0.501f, 0},
      {"loop stepped wraps at N", 10, kFrameAnimLoop, true, 9.5f, 0, 1.0f, 2.0f, 0.501f, 0, 0,
       0.501f, 0},
      {"loop stepped stays below N", 10, kFrameAnimLoop, true, 8.5f, 0, 1.0f, 2.0f, 9.501f, 9, 9,
       0.501f, 0},
      {"once blended stops at N - 1 at fraction 1", 10, kFrameAnimOnce, false, 8.5f, 0, 1.0f, 2.0f,
       9.0f, 8, 9, 1.0f, 0},
      {"once stepped stops at N - 1", 10, kFrameAnimOnce, true, 9.5f, 0, 1.0f, 2.0f, 9.0f, 9, 9,
       0.0f, 0},
      {"ping-pong blended turns at N - 1", 10, kFrameAnimPingPong, false, 8.5f, 0, 1.0f, 2.0f,
       8.499f, 8, 9, 0.499f, 1},
      {"ping-pong blended turns at 0", 10, kFrameAnimPingPong, false, 0.3f, 1, 1.0f, 2.0f, 0.701f,
       0, 1, 0.701f, 0},
      // step 0.5: backward through 0 from 0.2 gives 1 - (-0.3)
      {"ping-pong stepped turns at 0 to 1 - position", 10, kFrameAnimPingPong, true, 0.2f, 1, 1.0f,
       0.5f / kFrameStateTickFrames, 1.3f, 1, 1, 0.3f, 0},
      {"ping-pong stepped turns at N", 10, kFrameAnimPingPong, true, 9.5f, 0, 1.0f, 2.0f, 8.499f,
       8, 8, 0.499f, 1},
      // A turn onto exactly N - 1 reads the last pair at fraction 1, not frame 0.
      {"ping-pong turn onto exactly N - 1", 10, kFrameAnimPingPong, false, 9.0f, 0, 0.0f, 2.0f,
       9.0f, 8, 9, 1.0f, 1},
      {"a step beyond a length is its remainder", 10, kFrameAnimLoop, false, 0.0f, 0, 1.0f,
       1000.0f, kFrameStateLongStep, 5, 6, kFrameStateLongStep - 5.0f, 0},
      {"backward time leaves the range: restart", 10, kFrameAnimLoop, false, 0.5f, 0, 1.0f, -2.0f,
       0.0f, 0, 0, 0.0f, 0},
      {"another mode shows frame 0", 10, 7, false, 3.5f, 0, 1.0f, 2.0f, 3.5f, 0, 0, 3.5f, 0},
      {"a NaN position restarts at 0", 10, kFrameAnimLoop, false, kFrameStateNaN, 0, 1.0f, 2.0f,
       1.001f, 1, 2, 0.001f, 0},
      {"a NaN speed restarts at 0", 10, kFrameAnimLoop, false, 4.0f, 0, kFrameStateNaN, 2.0f, 0.0f,
       0, 0, 0.0f, 0},
      {"one frame: frame 0", 1, kFrameAnimLoop, false, 0.7f, 0, 1.0f, 2.0f, 0.0f, 0, 0, 0.0f, 0},
      {"no frames: frame 0", 0, kFrameAnimPingPong, true, 0.7f, 0, 1.0f, 2.0f, 0.0f, 0, 0, 0.0f,
       0},
      {"negative count: frame 0", -4, kFrameAnimOnce, false, 0.7f, 0, 1.0f, 2.0f, 0.0f, 0, 0, 0.0f,
       0},
  };
  for (const auto& c : cases) {
    const FrameAnimDef def = FrameStateDef(c.frames, c.mode, c.stepped);
    FrameAnimState state;
    state.position = c.position;
    state.direction = c.direction;
    state.speed = c.speed;
    // The state carries its own copy of the mode, so it is set to match the definition, as
    // FrameAnimState_Make does.
    state.playMode = c.mode;
    // A fresh state holds the kFrameAnimStampNew stamp, so stamp 5 counts as new and the call is
    // not skipped as a repeat.
    FrameAnimState_Advance(def, c.dtTicks, 5, state);
    // The table is rounded to three decimals while the real step is about 1.001001, so an exact
    // comparison would fail.
    EXPECT_NEAR(state.position, c.wantPosition, 2e-5f) << c.name;
    EXPECT_EQ(state.frameA, c.wantA) << c.name;
    EXPECT_EQ(state.frameB, c.wantB) << c.name;
    EXPECT_NEAR(state.fraction, c.wantFraction, 2e-5f) << c.name;
    EXPECT_EQ(state.direction, c.wantDirection) << c.name;
    EXPECT_EQ(state.stamp, 5u) << c.name;
  }
}

TEST(FrameAnimStates, AdvanceMovesOncePerStampAndNotWhileHeld) {
  const FrameAnimDef def = FrameStateDef(10, kFrameAnimLoop, false);
  FrameAnimState state;
  state.speed = 1.0f;
  state.playMode = kFrameAnimLoop;
  FrameAnimState_Advance(def, 2.0f, 9, state);
  // The repeated stamp makes this call a no-op: the position stays at 1.001 instead of reaching
  // 2.002, however often one state is evaluated under one stamp.
  FrameAnimState_Advance(def, 2.0f, 9, state);
  EXPECT_NEAR(state.position, 1.001f, 1e-5f);
  FrameAnimState_Advance(def, 2.0f, 10, state);
  EXPECT_NEAR(state.position, 2.002f, 1e-5f);

  // Hold stops the position but not the stamp, so a held state still records that it was visited.
  state.hold = 1;
  FrameAnimState_Advance(def, 2.0f, 11, state);
  EXPECT_NEAR(state.position, 2.002f, 1e-5f);
  EXPECT_EQ(state.stamp, 11u);
}

TEST(FrameAnimStates, MakeFixesOrDrawsStartAndSpeed) {
  FrameAnimDef def = FrameStateDef(10, kFrameAnimPingPong, false);
  def.speed = 2.5f;
  FrameAnimState state = FrameAnimState_Make(def);
  EXPECT_EQ(state.position, 0.0f);
  EXPECT_EQ(state.speed, 2.5f);
  EXPECT_EQ(state.playMode, uint32_t{kFrameAnimPingPong});
  EXPECT_EQ(state.stamp, kFrameAnimStampNew);
  EXPECT_EQ(state.direction, 0u);
  EXPECT_EQ(state.hold, 0);
  EXPECT_EQ(state.frameA, 0);
  // With more than one frame the state starts on the pair 0 and 1 at fraction 0, which shows frame
  // 0 alone.
  EXPECT_EQ(state.frameB, 1);
  EXPECT_EQ(state.fraction, 0.0f);

  def.fixedStart = 0;
  def.fixedSpeed = 0;
  def.speed = 0.5f;
  def.maxSpeed = 1.5f;
  const uint32_t saved = RandomGetState();
  for (uint32_t seed = 1; seed < 200; ++seed) {
    // The odd multiplier wraps modulo 2^32 and spreads the small seeds over the whole range
    // without two of them meeting; seed 2 becomes 1013904226.
    RandomSetState(seed * 2654435761u);
    state = FrameAnimState_Make(def);
    EXPECT_GE(state.position, 0.0f);
    // A blended animation of 10 frames has 9 gaps, so a drawn start may not pass 9.
    EXPECT_LE(state.position, 9.0f);
    EXPECT_GE(state.speed, 0.5f);
    EXPECT_LE(state.speed, 1.5f);
  }
  // At most one frame: frame 0 whatever the draw.
  for (int32_t frames : {1, 0, -3}) {
    def.frameCount = frames;
    state = FrameAnimState_Make(def);
    EXPECT_EQ(state.position, 0.0f) << frames;
    EXPECT_EQ(state.frameA, 0) << frames;
    EXPECT_EQ(state.frameB, 0) << frames;
  }
  // The generator is shared by the whole program, so its state is put back for whatever runs next.
  RandomSetState(saved);
}

// Step ignores speed and time and adds exactly one frame. It wraps at the frame count, and the
// last frame blends into frame 0: 8.5 becomes 9.5 on frames 9 and 0. A NaN counts as 0 before the
// step, giving 1. For 1e9 the second frame is 0 and not 1, which marks a restart and not a
// remainder.
TEST(FrameAnimStates, StepMovesOneFrameAndWrapsTheNextFrame) {
  const struct {
    int32_t frames;
    float position;
    float wantPosition;
    int32_t wantA;
    int32_t wantB;
  } cases[] = {
      {10, 3.25f, 4.25f, 4, 5},  {10, 9.5f, 0.5f, 0, 1},    {10, 8.5f, 9.5f, 9, 0},
      {10, -5.0f, 0.0f, 0, 0},   {10, kFrameStateNaN, 1.0f, 1, 2},
      {10, 1e9f, 0.0f, 0, 0},    {1, 0.5f, 0.0f, 0, 0},     {0, 0.5f, 0.0f, 0, 0},
      {-2, 0.5f, 0.0f, 0, 0},
  };
  for (const auto& c : cases) {
    FrameAnimDef def = FrameStateDef(c.frames, kFrameAnimLoop, false);
    FrameAnimState state;
    state.position = c.position;
    FrameAnimState_Step(def, 77, state);
    EXPECT_NEAR(state.position, c.wantPosition, 1e-6f) << c.frames << " " << c.position;
    EXPECT_EQ(state.frameA, c.wantA) << c.frames << " " << c.position;
    EXPECT_EQ(state.frameB, c.wantB) << c.frames << " " << c.position;
    EXPECT_NEAR(state.fraction, c.wantPosition - static_cast<float>(c.wantA), 1e-6f);
    EXPECT_EQ(state.stamp, 77u);
  }
}

TEST(FrameAnimStates, ObjectTrackStepsOnlyAnIndexOfTheSet) {
  const FrameAnimDef defs[2] = {FrameStateDef(4, kFrameAnimLoop, false),
                                FrameStateDef(6, kFrameAnimLoop, false)};
  FrameAnimState states[2];
  // The set only points at the two arrays, so a step through it changes the states here directly.
  const FrameAnimTrackSet set{defs, states, 2};
  EvaluateObjectTrack(set, 1, 40);
  EXPECT_EQ(states[1].position, 1.0f);
  EXPECT_EQ(states[1].stamp, 40u);
  EXPECT_EQ(states[0].stamp, kFrameAnimStampNew);
  // Index 2 equals the count and is the first one out of range. Like the two calls with a null
  // array, it must leave both states as they were.
  EvaluateObjectTrack(set, 2, 41);
  EvaluateObjectTrack(FrameAnimTrackSet{nullptr, states, 2}, 0, 42);
  EvaluateObjectTrack(FrameAnimTrackSet{defs, nullptr, 2}, 0, 43);
  EXPECT_EQ(states[0].stamp, kFrameAnimStampNew);
  EXPECT_EQ(states[1].stamp, 40u);
}

TEST(FrameAnimStates, DefinitionHeadIsReadByName) {
  // The four extra bytes let the definition begin at offset 4, which shows that field offsets are
  // taken from its start and not from the start of the image.
  uint8_t head[kFrameAnimDefSize + 4] = {};
  const float speeds[2] = {0.75f, 2.0f};
  // In stored order these are fixedSpeed, playMode, stepped and fixedStart. The differing values
  // reveal most swaps between them.
  const uint32_t words[4] = {1, kFrameAnimOnce, 1, 0};
  const int32_t frames = 12;
  std::memcpy(head + 4, speeds, sizeof speeds);
  std::memcpy(head + 12, words, sizeof words);
  std::memcpy(head + 4 + 40, &frames, sizeof frames);
  FrameAnimDef def;
  ASSERT_TRUE(FrameAnimDef_Read(ImageView(head, sizeof head), 4, &def));
  EXPECT_EQ(def.speed, 0.75f);
  EXPECT_EQ(def.maxSpeed, 2.0f);
  EXPECT_EQ(def.fixedSpeed, 1u);
  EXPECT_EQ(def.playMode, uint32_t{kFrameAnimOnce});
  EXPECT_EQ(def.stepped, 1u);
  EXPECT_EQ(def.fixedStart, 0u);
  EXPECT_EQ(def.frameCount, 12);
  // From offset 5 the definition would end one byte past the buffer, so the read must be refused.
  EXPECT_FALSE(FrameAnimDef_Read(ImageView(head, sizeof head), 5, &def));
}

}  // namespace
