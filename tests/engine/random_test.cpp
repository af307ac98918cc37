/*
 * Checks the random generator against fixed outputs and against a model stepped beside it: a draw
 * derives its result from the old state, then advances the state with RandomStep. The generator
 * has one global state, which the fixture resets before each test and restores afterwards, so the
 * tests do not depend on their order. Other forms take the state from the caller and leave the
 * global one alone. The last test covers BlendToward, which uses no random state.
 */
#include "engine/random.h"

#include <gtest/gtest.h>

#include <climits>

#include "engine/math/scalar.h"

namespace {

// Each test starts from the generator's initial state and puts back what it found.
class Random : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = RandomGetState();
    RandomSetState(kRandomInitialState);
  }
  void TearDown() override { RandomSetState(saved_); }

 private:
  uint32_t saved_ = 0;
};

TEST_F(Random, FirstOutputsFromTheInitialState) {
  EXPECT_EQ(RandomNext(), 305419896u);
  EXPECT_EQ(RandomNext(), 8231914u);
  EXPECT_EQ(RandomNext(), 1827657093u);
}

TEST_F(Random, EveryDrawUsesTheOldStateThenSteps) {
  // This local copy mirrors the global state, so it has to be stepped once after each draw, in the
  // same order as the calls.
  uint32_t state = kRandomInitialState;
  EXPECT_EQ(RandomPercent(), static_cast<int32_t>(state % 100));
  state = RandomStep(state);
  // The span is 17 - 10 = 7, so the result runs from 10 to 16.
  EXPECT_EQ(RandomRange(10, 17), static_cast<int32_t>(10 + state % 7));
  state = RandomStep(state);
  // 4.656613e-10 is about 1 / 0x7FFFFFFF, which turns the remainder into a fraction of the width
  // 4.
  EXPECT_FLOAT_EQ(RandomRangeFloat(-2.0f, 2.0f),
                  -2.0f + 4.0f * static_cast<float>(state % 0x7FFFFFFF) * 4.656613e-10f);
  state = RandomStep(state);
  EXPECT_EQ(RandomGetState(), state);
}

TEST_F(Random, EmptyRangesAnswerLoWithoutAdvancing) {
  EXPECT_EQ(RandomRange(5, 5), 5);
  EXPECT_EQ(RandomRange(5, -3), 5);
  EXPECT_EQ(RandomRangeFloat(2.5f, 2.5f), 2.5f);
  EXPECT_EQ(RandomRangeFloat(2.5f, 1.0f), 2.5f);
  // The four calls above drew nothing. How far the sequence advances thus depends on the ranges
  // asked for, not just on the number of calls.
  EXPECT_EQ(RandomGetState(), kRandomInitialState);
  const int32_t r = RandomRange(0, 10);
  EXPECT_GE(r, 0);
  EXPECT_LT(r, 10);
  EXPECT_NE(RandomGetState(), kRandomInitialState);
}

TEST_F(Random, RangesStayWithinTheirBounds) {
  for (int i = 0; i < 2000; ++i) {
    // The span is 2^32 - 1, which fits in an unsigned 32-bit value but not in a signed one.
    const int32_t wide = RandomRange(INT_MIN, INT_MAX);
    EXPECT_LT(wide, INT_MAX);
    const int32_t r = RandomRange(-7, 3);
    EXPECT_GE(r, -7);
    EXPECT_LT(r, 3);
    const float f = RandomRangeFloat(0.1f, 0.8f);
    EXPECT_GE(f, 0.1f);
    EXPECT_LT(f, 0.8f);
    const int32_t p = RandomPercent();
    EXPECT_GE(p, 0);
    EXPECT_LT(p, 100);
    EXPECT_LT(RandomNext(), 0x7FFFFFFFu);
  }
}

TEST_F(Random, TheTopDrawStaysBelowHi) {
  // 0x7FFFFFFE is the largest old state modulo 0x7FFFFFFF: its product rounds to hi.
  struct Row {
    float lo, hi;
  } rows[] = {{2.0f, 4.0f}, {0.0f, 1.0f}, {1.5f, 2.5f}, {-3.0f, -1.0f}};
  for (const Row& row : rows) {
    // Set again for each row, because the draw advances the state. As a float, 0x7FFFFFFE rounds
    // to 2^31, so the fraction comes out as about 1.
    RandomSetState(0x7FFFFFFEu);
    const float f = RandomRangeFloat(row.lo, row.hi);
    EXPECT_LT(f, row.hi) << row.lo << ".." << row.hi;
    // The result must also stay close to hi, so a correction that pulls it far down would fail.
    EXPECT_GT(f, row.hi - 1e-5f);
  }
  RandomSetState(0x7FFFFFFEu);
  // Truncation turns a value just below 4 into 3, whereas exactly 4.0 would give 4, one step too
  // many.
  EXPECT_EQ(static_cast<int32_t>(RandomRangeFloat(2.0f, 4.0f)), 3) << "a shift of 2 or 3 steps";
}

TEST_F(Random, SeedAppliesOneStep) {
  RandomSeed(0xCAFEF00Du);
  EXPECT_TRUE(RandomIsSeeded());
  EXPECT_EQ(RandomGetState(), RandomStep(0xCAFEF00Du));
  // A re-seed with the same seed repeats the sequence.
  const uint32_t first = RandomNext();
  RandomSeed(0xCAFEF00Du);
  EXPECT_EQ(RandomNext(), first);
}

TEST_F(Random, CallerStateForms) {
  uint32_t state = kRandomInitialState;
  // The state is advanced through the pointer, so two calls repeat the first two outputs of the
  // global generator.
  EXPECT_EQ(RandomNextMod(0x7FFFFFFF, &state), 305419896u);
  EXPECT_EQ(RandomNextMod(0x7FFFFFFF, &state), 8231914u);
  EXPECT_EQ(RandomGetState(), kRandomInitialState);  // the global state is not touched

  state = kRandomInitialState;
  // A modulus of zero answers 0 but still advances the state, unlike an empty range, which leaves
  // it alone.
  EXPECT_EQ(RandomNextMod(0, &state), 0u);
  EXPECT_EQ(state, RandomStep(kRandomInitialState));

  state = kRandomInitialState;
  // 305419896 * 4.656613e-10 is about 0.1422, so the scaled result is about 1.422.
  EXPECT_FLOAT_EQ(RandomFloatScaled(10.0f, &state), 305419896.0f * 10.0f * 4.656613e-10f);
}

// The part of the way covered is rate * dt: 2 * 0.25 = 0.5 takes 0 halfway to 10, giving 5, and 1
// * 0.5 takes 4 halfway to -4, giving 0. A rate of zero or below jumps to the target instead of
// standing still.
TEST(BlendToward, ReachesTheTargetOrMovesPartOfTheWay) {
  const struct {
    float target, rate, current, dt, expected;
  } cases[] = {
      {10.0f, 2.0f, 0.0f, 0.25f, 5.0f},   {10.0f, 4.0f, 0.0f, 0.25f, 10.0f},  // rate x dt = 1
      {10.0f, 8.0f, 0.0f, 0.25f, 10.0f},                                      // beyond 1
      {10.0f, 0.0f, 3.0f, 0.25f, 10.0f},                                      // no rate
      {10.0f, -1.0f, 3.0f, 0.25f, 10.0f},                                     // negative rate
      {-4.0f, 1.0f, 4.0f, 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(BlendToward(c.target, c.rate, c.current, c.dt), c.expected)
        << c.target << " " << c.rate << " " << c.current << " " << c.dt;
  }
}

}  // namespace
