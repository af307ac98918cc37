/*
 * Drives the slow-motion clock through its free functions and checks what it does to the frame's
 * delta and to the owner that asked for it. The clock is one state shared by the whole process and
 * read with GetSlowMotion. SetSlowMotion fills it, and UpdateSlowMotion then scales the caller's
 * delta in place and counts the unscaled ticks off what remains. An owner is released by a newer
 * request, by a cancel or by the update that finds the time used up, and the tests read this from
 * the fixture's released list.
 */
#include "server/match/slow_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game_doubles.h"
#include "object/entity/script_object.h"

namespace {

using testdoubles::GameStateTest;

class SlowMotionTest : public GameStateTest {
 protected:
  // The scaled deltas of frames of one tick each, until slow motion has ended.
  std::vector<float> RunOut(int maxFrames) {
    std::vector<float> scaled;
    // Stops as soon as nothing remains, so the update that resets the factor and releases the
    // owner is left to the test; maxFrames bounds a clock that never runs down.
    for (int i = 0; i < maxFrames && GetSlowMotion().remaining > 0.0f; ++i) {
      float delta = 1.0f;
      UpdateSlowMotion(delta);
      scaled.push_back(delta);
    }
    return scaled;
  }
};

TEST_F(SlowMotionTest, RampsInHoldsAndRampsOut) {
  ScriptObject owner;
  SetSlowMotion(60.0f, 120.0f, 60.0f, 0.5f, &owner);
  const std::vector<float> scaled = RunOut(1000);
  ASSERT_EQ(scaled.size(), 240u);
  // Frame 30 is half way in, 1 - 0.5 * 30/60 = 0.75; frame 210 is half way out, 0.5 + 0.5 * 30/60
  // = 0.75.
  const struct {
    int frame;  // remaining is 240 - frame when it runs
    float factor;
  } points[] = {{0, 1.0f},    {30, 0.75f},  {59, 0.5f + 0.5f / 60}, {60, 0.5f}, {100, 0.5f},
                {179, 0.5f},  {180, 0.5f},  {210, 0.75f},           {239, 1.0f - 0.5f / 60}};
  for (const auto& p : points) {
    EXPECT_NEAR(scaled[static_cast<std::size_t>(p.frame)], p.factor, 1e-5) << p.frame;
  }
  for (std::size_t i = 1; i < 60; ++i) EXPECT_LT(scaled[i], scaled[i - 1]) << i;
  // Starts at 181, since frame 180 opens the ramp out still at the held 0.5.
  for (std::size_t i = 181; i < 240; ++i) EXPECT_GT(scaled[i], scaled[i - 1]) << i;
  EXPECT_TRUE(services.released.empty()) << "the owner is released when it has run out";

  float delta = 2.0f;
  UpdateSlowMotion(delta);
  EXPECT_EQ(delta, 2.0f);
  EXPECT_EQ(GetSlowMotion().factor, 1.0f);
  ASSERT_EQ(services.released.size(), 1u);
  EXPECT_EQ(services.released[0], &owner);
  UpdateSlowMotion(delta);
  EXPECT_EQ(services.released.size(), 1u) << "and forgotten";
}

TEST_F(SlowMotionTest, RampsOfZeroLengthAreSteps) {
  const struct {
    float rampIn, hold, rampOut;
    float firstFactor, lastFactor;
  } cases[] = {
      {0.0f, 10.0f, 0.0f, 0.25f, 0.25f},
      {0.0f, 0.0f, 10.0f, 0.25f + 0.75f * 0.0f, 1.0f - 0.75f / 10},
      {10.0f, 0.0f, 0.0f, 1.0f, 0.25f + 0.75f / 10},
  };
  for (const auto& c : cases) {
    SetSlowMotion(c.rampIn, c.hold, c.rampOut, 0.25f, nullptr);
    const std::vector<float> scaled = RunOut(1000);
    // The three lengths add up to ten ticks in each case.
    ASSERT_EQ(scaled.size(), 10u);
    for (float value : scaled) EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(scaled.front(), c.firstFactor, 1e-5);
    EXPECT_NEAR(scaled.back(), c.lastFactor, 1e-5);
  }
  SetSlowMotion(0.0f, 0.0f, 0.0f, 0.5f, nullptr);
  float delta = 2.0f;
  UpdateSlowMotion(delta);
  EXPECT_EQ(delta, 2.0f) << "nothing to run";
}

TEST_F(SlowMotionTest, LengthsAndScaleAreLimited) {
  // Remaining is the sum of the limited lengths: 0 + 90000 + 600.
  SetSlowMotion(-5.0f, 1e9f, 601.0f, 0.0f, nullptr);
  EXPECT_EQ(GetSlowMotion().rampIn, 0.0f);
  EXPECT_EQ(GetSlowMotion().hold, 90000.0f);
  EXPECT_EQ(GetSlowMotion().rampOut, 600.0f);
  EXPECT_FLOAT_EQ(GetSlowMotion().scale, 0.001f);
  EXPECT_EQ(GetSlowMotion().remaining, 90600.0f);
  SetSlowMotion(700.0f, 0.0f, 0.0f, 3.0f, nullptr);
  EXPECT_EQ(GetSlowMotion().rampIn, 600.0f);
  EXPECT_EQ(GetSlowMotion().scale, 1.0f);
}

TEST_F(SlowMotionTest, EachOwnerIsReleasedOnce) {
  ScriptObject first;
  ScriptObject second;
  SetSlowMotion(10.0f, 10.0f, 10.0f, 0.5f, &first);
  SetSlowMotion(10.0f, 10.0f, 10.0f, 0.5f, &second);
  ASSERT_EQ(services.released.size(), 1u);
  EXPECT_EQ(services.released[0], &first);

  CancelSlowMotion();
  ASSERT_EQ(services.released.size(), 2u);
  EXPECT_EQ(services.released[1], &second);
  EXPECT_EQ(GetSlowMotion().factor, 1.0f);
  EXPECT_EQ(GetSlowMotion().remaining, 0.0f);
  float delta = 2.0f;
  UpdateSlowMotion(delta);
  CancelSlowMotion();
  EXPECT_EQ(services.released.size(), 2u) << "a cancelled owner is not told again";
}

}  // namespace
