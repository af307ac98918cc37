// The fader's weights and states over tables of cases, the animation layer's random floats and
// the facing-sector table.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

#include "engine/random.h"
#include "object/base/anim_random.h"
#include "object/base/facing_sectors.h"
#include "object/render/fader.h"

namespace {

// Elapsed time is written straight into the fader and the weight read back, so each row samples
// one instant without going through Update, which could end the fade and change its mode.
TEST(Faders, WeightFollowsTheDelayAndTheDuration) {
  const struct {
    uint32_t mode;
    float duration;
    // A fraction of the duration, not a time: 0.5 with a duration of 2.0 holds the weight for 1.0,
    // and the change takes the remaining 1.0.
    float delay;
    float elapsed;
    float want;
  } cases[] = {
      // A fade-in of 2.0 with delay 0.5: 0 until 1.0, linear to 1.0 at 2.0.
      {kFaderFadingIn, 2.0f, 0.5f, 0.0f, 0.0f},  {kFaderFadingIn, 2.0f, 0.5f, 1.0f, 0.0f},
      {kFaderFadingIn, 2.0f, 0.5f, 1.5f, 0.5f},  {kFaderFadingIn, 2.0f, 0.5f, 2.0f, 1.0f},
      {kFaderFadingIn, 2.0f, 0.5f, 9.0f, 1.0f},  {kFaderFadingOut, 2.0f, 0.5f, 1.5f, 0.5f},
      {kFaderFadingOut, 2.0f, 0.0f, 0.5f, 0.75f}, {kFaderFadingOut, 2.0f, 0.0f, 5.0f, 0.0f},
      // No changing part: the full step once past the delay.
      {kFaderFadingIn, 0.0f, 0.0f, 0.0f, 0.0f},  {kFaderFadingIn, 0.0f, 0.0f, 0.1f, 1.0f},
      {kFaderFadingIn, 2.0f, 1.0f, 2.5f, 1.0f},  {kFaderFadingOut, -1.0f, 0.5f, 0.1f, 0.0f},
      // A delay above 1 never gives a negative weight.
      {kFaderFadingIn, 2.0f, 1.5f, 3.5f, 1.0f},  {kFaderFadingOut, 2.0f, 1.5f, 3.5f, 0.0f},
      {kFaderFadingIn, 2.0f, 1.5f, 2.5f, 0.0f},
  };
  for (const auto& c : cases) {
    Fader fader;
    if (c.mode == kFaderFadingIn) {
      fader.StartFadeIn(c.duration, c.delay);
    } else {
      fader.StartFadeOut(c.duration, c.delay);
    }
    // Set after the start call, so the row's instant is what GetValue sees. For the fade-out of
    // 2.0 without delay, 0.5 elapsed gives 1 - 0.5 / 2.0 = 0.75.
    fader.elapsed = c.elapsed;
    const float weight = fader.GetValue();
    EXPECT_FLOAT_EQ(weight, c.want) << c.mode << " " << c.duration << " " << c.delay << " "
                                    << c.elapsed;
    // The bounds matter most where the delay exceeds 1. With duration 2.0 and delay 1.5 the hold
    // ends at 3.0 and the changing part is -1.0 long, so a plain division at 3.5 would give 0.5 /
    // -1.0 = -0.5.
    EXPECT_GE(weight, 0.0f);
    EXPECT_LE(weight, 1.0f);
  }
}

// One fader runs through the whole test, so each block starts from the mode and elapsed time the
// block before it left behind.
TEST(Faders, StatesAndQueries) {
  Fader fader;
  EXPECT_EQ(fader.mode, uint32_t{kFaderIdle});
  EXPECT_EQ(fader.GetValue(), 1.0f);
  // Time does not accumulate while idle; otherwise a later check of the elapsed time would include
  // the 5.0 passed here.
  EXPECT_EQ(fader.Update(5.0f), uint32_t{kFaderIdle});
  EXPECT_EQ(fader.elapsed, 0.0f);

  fader.StartFadeIn(2.0f, 0.5f);
  EXPECT_FALSE(fader.IsPastDelay());
  EXPECT_EQ(fader.Update(1.25f), uint32_t{kFaderFadingIn});
  EXPECT_TRUE(fader.IsPastDelay());
  EXPECT_FALSE(fader.IsPastMidpoint());  // the middle of the changing part is 1.5
  fader.Update(0.5f);
  EXPECT_TRUE(fader.IsPastMidpoint());
  EXPECT_FALSE(fader.IsFinished());
  // The steps 1.25, 0.5 and 0.25 add up to 2.0 without rounding, so this tests the end itself: the
  // fade ends only when elapsed is greater than the duration.
  EXPECT_EQ(fader.Update(0.25f), uint32_t{kFaderFadingIn});  // exactly 2.0: not past yet
  EXPECT_EQ(fader.mode, uint32_t{kFaderFadingIn});
  // Update returns the mode it had on entry, so the call that ends the fade still answers fading
  // in, while the mode field already reads idle.
  EXPECT_EQ(fader.Update(0.01f), uint32_t{kFaderFadingIn});
  EXPECT_EQ(fader.mode, uint32_t{kFaderIdle});
  EXPECT_TRUE(fader.IsFinished());
  EXPECT_FALSE(fader.IsPastDelay());  // idle

  // The stored value of 0.5 must not show through once the fade-out is over. Unlike a fade-in, a
  // finished fade-out keeps its mode and goes on giving 0.
  fader.SetValue(0.5f);
  fader.StartFadeOut(1.0f, 0.0f);
  fader.Update(3.0f);
  EXPECT_EQ(fader.mode, uint32_t{kFaderFadingOut});  // stays at weight 0
  EXPECT_EQ(fader.GetValue(), 0.0f);

  const struct {
    float value;
    float want;
  } values[] = {{0.25f, 0.25f}, {-1.0f, 0.0f}, {3.0f, 1.0f},
                {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  // Values are clamped to the range 0 to 1. NaN needs its own row because it fails every ordered
  // comparison, so a clamp built on those alone could let it through.
  for (const auto& v : values) {
    fader.SetValue(v.value);
    EXPECT_EQ(fader.value, v.want) << v.value;
  }
}

// The documented step, written out in 64-bit arithmetic with the result read from its bits.
float AnimRandomExpected(uint32_t* state) {
  // The step is 12345 - state * 3781011 modulo 2^32. Adding 2^32 before the subtraction keeps the
  // 64-bit value from going below zero: state 1 gives 4291198630.
  const uint64_t product = (uint64_t{*state} * 3781011u) & 0xFFFFFFFFu;
  *state = static_cast<uint32_t>((12345u + (uint64_t{1} << 32) - product) & 0xFFFFFFFFu);
  // The low 23 bits become the fraction of a float whose exponent is that of 1.0, giving a value
  // from 1 up to but not including 2; subtracting 1 moves it to 0 up to 1.
  const uint32_t bits = (*state & 0x7FFFFFu) | 0x3F800000u;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value - 1.0f;
}

TEST(AnimRandom, UnitFloatsFollowTheStepAndStayBelowOne) {
  const struct {
    uint32_t state;
    // A negative entry means there is no literal to compare with, since a draw is never below 0;
    // such rows rely on the reference function alone.
    float first;
  } cases[] = {{0, 12345.0f / 8388608.0f},  // 12345 - 0
               {1, -1.0f},                  // computed below
               {0x80000000u, -1.0f},        {0xFFFFFFFFu, -1.0f}};
  for (const auto& c : cases) {
    RandomUnitFloat_SetState(c.state);
    uint32_t expected = c.state;
    if (c.first >= 0.0f) {
      EXPECT_EQ(RandomUnitFloat(), c.first);
      // The reference takes the same step as the literal check above, so both sequences are at the
      // same draw when the loop starts.
      AnimRandomExpected(&expected);
    }
    for (int i = 0; i < 1000; ++i) {
      const float got = RandomUnitFloat();
      EXPECT_EQ(got, AnimRandomExpected(&expected)) << c.state << " draw " << i;
      EXPECT_GE(got, 0.0f);
      EXPECT_LT(got, 1.0f);
    }
  }

  // Only the low 23 bits of the state matter: either reading of the stored word is one sequence.
  for (uint32_t high : {0u, 0x00800000u, 0xFF800000u}) {
    // Products and differences carry only upwards, so bits 23 to 31 of the state can never reach
    // the low 23 bits that form the float.
    RandomUnitFloat_SetState(0x1234u | high);
    const float a = RandomUnitFloat();
    const float b = RandomUnitFloat();
    RandomUnitFloat_SetState(0x1234u);
    EXPECT_EQ(RandomUnitFloat(), a) << high;
    EXPECT_EQ(RandomUnitFloat(), b) << high;
  }

  // The first draw seeds from the program's generator.
  const uint32_t saved = RandomGetState();
  RandomSetState(777);
  RandomUnitFloat_Unseed();
  const float seeded = RandomUnitFloat();
  // Setting 777 again makes RandomNext return the word that the unseeded draw took as its state;
  // the reference then applies one step to it.
  RandomSetState(777);
  uint32_t expected = RandomNext();
  EXPECT_EQ(seeded, AnimRandomExpected(&expected));
  RandomSetState(saved);

  RandomUnitFloat_SetState(0);
  // The second argument is a span, not an upper bound: the result is 2 + 4 * draw, which lies
  // between 2 and 6.
  EXPECT_EQ(RandomFloat(2.0f, 4.0f), 2.0f + 4.0f * (12345.0f / 8388608.0f));
  const float negative = -2.5f;
  EXPECT_EQ(AbsFloat(&negative), 2.5f);
}

TEST(AnimRandom, FacingSectorsOverlapByAHundredthOfPi) {
  const float margin = 3.14159265f / 100.0f;
  EXPECT_EQ(kFacingSectors[0].key, 0xFFFFFFFFu);
  EXPECT_EQ(kFacingSectors[0].outerLow, -10000.0f);
  // The inner bounds lie outside the outer ones by the margin, so neighbouring sectors overlap
  // around their shared edge.
  EXPECT_FLOAT_EQ(kFacingSectors[1].innerHigh, kFacingSectors[1].outerHigh + margin);
  EXPECT_FLOAT_EQ(kFacingSectors[2].innerLow, kFacingSectors[2].outerLow - margin);
  EXPECT_FLOAT_EQ(kFacingSectors[2].innerHigh, kFacingSectors[2].outerHigh + margin);
  EXPECT_FLOAT_EQ(kFacingSectors[3].innerLow, kFacingSectors[3].outerLow - margin);
  const uint32_t values[] = {0, 2, 1, 2};
  const float weights[] = {0.0f, 1.0f, 0.0f, 1.0f};
  // The expected arrays hold four entries, so a larger sector count needs more entries here before
  // the loop may run over it.
  for (uint32_t i = 0; i < kFacingSectorCount; ++i) {
    EXPECT_EQ(kFacingSectors[i].value, values[i]);
    EXPECT_EQ(kFacingSectors[i].weight, weights[i]);
    EXPECT_LE(kFacingSectors[i].innerLow, kFacingSectors[i].outerLow);
    EXPECT_GE(kFacingSectors[i].innerHigh, kFacingSectors[i].outerHigh);
  }
  // Sectors 1 to 3 cover the turn without a gap.
  EXPECT_FLOAT_EQ(kFacingSectors[1].outerLow, -3.14159265f);
  // Shared edges are compared exactly, since even a rounding difference would leave angles that
  // belong to no sector or to two.
  EXPECT_EQ(kFacingSectors[1].outerHigh, kFacingSectors[2].outerLow);
  EXPECT_EQ(kFacingSectors[2].outerHigh, kFacingSectors[3].outerLow);
  EXPECT_FLOAT_EQ(kFacingSectors[3].outerHigh, 3.14159265f);
}

}  // namespace
