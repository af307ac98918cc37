// The slide that repositions a soldier, turning clips remapped onto a wanted turn, and the
// frames a clip's root path is laid on.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/locomotion/locomotion_motion.h"

namespace {

namespace kc = Kesta::Character;

// Headings go to the motion code in radians, so the cases below write degrees and multiply by this
// factor.
constexpr float kMotionTestDeg = 3.14159265f / 180.0f;

// The slide runs along x from 1 to 3 and turns from 350 to 30 degrees, which is 40 degrees by the
// short way and 320 by the long one, so a wrong choice of direction shows at once.
kc::SlideState MotionTestSlide(bool moving, float timeLeft, bool clip) {
  kc::SlideState s;
  s.m_moving = moving ? 1 : 0;
  s.m_start[0] = 1;
  s.m_target[0] = 3;
  s.m_target[1] = 2;
  s.m_startHeading = 350 * kMotionTestDeg;
  s.m_targetHeading = 30 * kMotionTestDeg;
  // Time left and start time must begin equal, or the slide would start partly done.
  s.m_timeLeft = s.m_startTime = timeLeft;
  s.m_hasClip = clip;
  s.m_clipDuration = clip ? timeLeft : 0.0f;
  return s;
}

TEST(LocomotionSlide, WeightRunsFromZeroToOneAndTheClipEndsWithTheSlide) {
  for (const bool clip : {false, true}) {
    const float duration = clip ? 1.3f : 0.5f;
    kc::SlideState slide = MotionTestSlide(true, duration, clip);
    float advanced = 0.0f;
    // Adds up the clip time played. A seek that ends before it began counts as a wrap past the
    // clip's end: from 1.2 to 0.1 in a 1.3 second clip adds 0.2.
    auto seek = [&](float from, float to) { advanced += to >= from ? to - from : to + duration - from; };
    kc::SlideMotion motion;
    float lastWeight = 0.0f;
    int frames = 0;
    bool done = false;
    // The frame cap ends the loop if the slide never reports its end; the assertion on done then
    // fails instead of the test hanging.
    while (!done && frames < 1000) {
      done = kc::SlideUpdate(slide, 1.0f / 30.0f, 7.5f, motion, seek);
      ++frames;
      EXPECT_GE(motion.weight, lastWeight);
      EXPECT_GE(motion.weight, 0.0f);
      EXPECT_LE(motion.weight, 1.0f);
      EXPECT_EQ(motion.position[2], 7.5f);
      lastWeight = motion.weight;
    }
    ASSERT_TRUE(done);
    // Float steps may leave a sliver of time for one more frame.
    EXPECT_NEAR(frames, duration * 30.0f, 1.01f);
    EXPECT_EQ(motion.weight, 1.0f);
    EXPECT_FLOAT_EQ(motion.position[0], 3.0f);
    EXPECT_FLOAT_EQ(motion.position[1], 2.0f);
    EXPECT_NEAR(motion.heading, 30 * kMotionTestDeg, 1e-5);  // the short way round, through 0
    if (clip) { EXPECT_NEAR(advanced, duration, 1e-4); }
  }
  // Halfway, the heading is halfway along the short arc.
  kc::SlideState slide = MotionTestSlide(true, 0.5f, false);
  kc::SlideMotion motion;
  // Half of the 0.5 seconds gives 350 + 20 degrees, wrapped to 10, and x = 2.
  kc::SlideUpdate(slide, 0.25f, 0, motion);
  EXPECT_NEAR(motion.heading, 10 * kMotionTestDeg, 1e-5);
  EXPECT_FLOAT_EQ(motion.position[0], 2.0f);
}

TEST(LocomotionSlide, WithoutMovingItJumpsOnceAQuarterSecondIsLeft) {
  kc::SlideState slide = MotionTestSlide(false, 0.5f, false);
  kc::SlideMotion motion;
  // Leaves 0.3 seconds, still above the quarter, so the pose stays at the start; the next step
  // leaves 0.2 and jumps.
  EXPECT_FALSE(kc::SlideUpdate(slide, 0.2f, 0, motion));
  EXPECT_EQ(motion.position[0], 1.0f);
  EXPECT_EQ(motion.heading, slide.m_startHeading);
  EXPECT_FALSE(kc::SlideUpdate(slide, 0.1f, 0, motion));
  EXPECT_EQ(motion.position[0], 3.0f);
  EXPECT_EQ(motion.heading, slide.m_targetHeading);
  // The step is longer than the 0.2 seconds left, and the time must stop at zero, not go negative.
  EXPECT_TRUE(kc::SlideUpdate(slide, 0.5f, 0, motion));
  EXPECT_EQ(slide.m_timeLeft, 0.0f);
}

TEST(LocomotionMotionFrames, TurnRemapsAndSegmentFrames) {
  kc::AnimState turn(1, kc::kSegmentTurn, kc::kGaitRun, kc::kSideLeft, 0, 2);
  turn.m_startHeading = 0;
  turn.m_endHeading = 200 * kMotionTestDeg;  // a left turn past a half turn
  struct MotionRemapCase {
    float clipHeading, expected;
  };
  // Wanted: from 10 to 100 degrees.
  const MotionRemapCase cases[] = {{0, 10}, {100, 55}, {200, 100}, {50, 32.5f}};
  for (const auto& c : cases) {
    // The share of the clip's 200 degrees is applied to the wanted 90: 50 is a quarter, so 10 +
    // 22.5 = 32.5.
    EXPECT_NEAR(kc::TurnHeadingRemap(turn, 10 * kMotionTestDeg, 100 * kMotionTestDeg, c.clipHeading * kMotionTestDeg),
                c.expected * kMotionTestDeg, 1e-4)
        << c.clipHeading;
  }
  kc::AnimState start(2, kc::kSegmentLinearStart, kc::kGaitRun, kc::kSideLeft, 0, 2);
  start.m_endHeading = 200 * kMotionTestDeg;  // not a turn: the short way, -160
  // 280 degrees is -80, half of -160, so it maps to half of the wanted 80.
  EXPECT_NEAR(kc::TurnHeadingRemap(start, 0, 80 * kMotionTestDeg, 280 * kMotionTestDeg), 40 * kMotionTestDeg, 1e-4);

  const float x[3] = {3, 1, 0}, o[3] = {2, 1, 0}, y[3] = {2, 3, 0};
  float frame[16];
  kc::FrameFromThreePoints(x, o, y, frame);
  // The second axis keeps its length of 2 from o to y, and o fills the last row.
  const float expected[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 2, 1, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(frame[i], expected[i]) << i;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float character[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};  // a quarter turn, then 10 along x
  const float p[3] = {1, 1, 0.5f};
  float out[3], back[3];
  kc::ToSegmentFrame(frame, identity, p, out);
  EXPECT_FLOAT_EQ(out[0], 3);
  EXPECT_FLOAT_EQ(out[1], 3);
  // Undoing the frame must also divide by that length: (3 - 1) / 2 = 1.
  kc::FromSegmentFrame(frame, out, back);
  EXPECT_FLOAT_EQ(back[0], 1);
  EXPECT_FLOAT_EQ(back[1], 1);
  // The segment frame applies first, giving (3, 3), then the character's: x = 10 - 3 = 7, y = 3.
  // The other order would give x = 11.
  kc::ToSegmentFrame(frame, character, p, out);
  EXPECT_FLOAT_EQ(out[0], 7);
  EXPECT_FLOAT_EQ(out[1], 3);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
}

}  // namespace
