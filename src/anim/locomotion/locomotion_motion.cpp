/*
 * Computes headings, points and slide positions for the transitions. FrameFromThreePoints builds a
 * segment frame, ToSegmentFrame applies it and FromSegmentFrame undoes it, with points as row
 * vectors and the translation in elements 12 to 14. SlideUpdate alone changes state: the caller
 * keeps the SlideState and passes it in again until the result is true.
 */
#include "anim/locomotion/locomotion_motion.h"

#include <algorithm>
#include <cmath>

namespace Kesta {
namespace Character {

namespace {
constexpr float kSlideHoldStart = 0.25f;

// Forces an angle onto one side of zero by a whole turn.
float MotionToSide(float angle, uint32_t side) {
  // A left turn read as -170 degrees becomes 190, so a turn slightly past half a circle does not
  // change direction.
  if (side == kSideLeft && angle < 0.0f) return angle + kLocoTwoPi;
  if (side == kSideRight && angle > 0.0f) return angle - kLocoTwoPi;
  return angle;
}
}  // namespace

float TurnHeadingRemap(const AnimState& state, float from, float to, float heading) {
  float done = SignedAngle(state.m_startHeading, heading);
  float whole = SignedAngle(state.m_startHeading, state.m_endHeading);
  if (state.kind == kSegmentTurn) {
    done = MotionToSide(done, state.side);
    whole = MotionToSide(whole, state.side);
  }
  // The fraction of the clip's turn already done is applied to the wanted turn: 40 degrees into an
  // 80 degree clip gives 45 of a wanted 90. A clip that does not turn stays at from.
  const float f = whole != 0.0f ? done / whole : 0.0f;
  return WrapRadians(from + SignedAngle(from, to) * f);
}

void FrameFromThreePoints(const float xPoint[3], const float origin[3], const float yPoint[3], float out[16]) {
  // The axes keep the lengths of the arms, so in frame space xPoint is (1, 0) and yPoint is (0,
  // 1).
  const float m[16] = {xPoint[0] - origin[0], xPoint[1] - origin[1], 0, 0, yPoint[0] - origin[0], yPoint[1] - origin[1],
                       0, 0, 0, 0, 1, 0, origin[0], origin[1], 0, 1};
  std::copy(m, m + 16, out);
}

void ToSegmentFrame(const float frame[16], const float character[16], const float point[3], float out[3]) {
  float local[3];
  for (int c = 0; c < 3; ++c) {
    local[c] = point[0] * frame[c] + point[1] * frame[4 + c] + point[2] * frame[8 + c] + frame[12 + c];
  }
  for (int c = 0; c < 3; ++c) {
    out[c] = local[0] * character[c] + local[1] * character[4 + c] + local[2] * character[8 + c] + character[12 + c];
  }
}

void FromSegmentFrame(const float frame[16], const float point[3], float out[3]) {
  // Only the planar part is inverted, so height passes through; the character's transform is not
  // undone here.
  const PlanarFrame planar{frame[0], frame[1], frame[4], frame[5], frame[12], frame[13]};
  const Vec2 p = TransformPoint(Inverse(planar), {point[0], point[1]});
  out[0] = p.x;
  out[1] = p.y;
  out[2] = point[2];
}

bool SlideUpdate(SlideState& slide, float dt, float currentHeight, SlideMotion& out,
                 const std::function<void(float, float)>& seekClip) {
  // The clip moves on by the slide time actually used, so it ends with the slide.
  const float used = std::max(0.0f, std::min(dt, slide.m_timeLeft));
  slide.m_timeLeft -= dt;
  bool done = false;
  if (slide.m_timeLeft <= 0.0f) {
    slide.m_timeLeft = 0.0f;
    done = true;
  }
  if (!slide.m_moving) {
    const bool early = slide.m_timeLeft > kSlideHoldStart;
    std::copy(early ? slide.m_start : slide.m_target, (early ? slide.m_start : slide.m_target) + 3, out.position);
    out.heading = early ? slide.m_startHeading : slide.m_targetHeading;
    out.weight = early ? 0.0f : 1.0f;
  } else {
    // Runs from 0 to 1 over the whole slide, clip or not, so the clip and the slide end together.
    const float w = slide.m_startTime > 0.0f ? 1.0f - slide.m_timeLeft / slide.m_startTime : 1.0f;
    // With 0.125 s left of 0.5 s the weight is 0.75. A start time of 0 goes straight to the
    // target.
    out.weight = w;
    for (int k = 0; k < 3; ++k) out.position[k] = slide.m_start[k] + (slide.m_target[k] - slide.m_start[k]) * w;
    // Turns the shorter way: from 350 to 10 degrees it passes through 0.
    out.heading = WrapRadians(slide.m_startHeading + SignedAngle(slide.m_startHeading, slide.m_targetHeading) * w);
    if (slide.m_hasClip) {
      float to = slide.m_clipTime + used;
      if (slide.m_clipDuration > 0.0f) to = std::fmod(to, slide.m_clipDuration);
      if (seekClip) seekClip(slide.m_clipTime, to);
      slide.m_clipTime = to;
    }
  }
  // Written last, since both branches above fill in a height from the stored points.
  out.position[2] = currentHeight;
  return done;
}

}  // namespace Character
}  // namespace Kesta
