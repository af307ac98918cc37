#pragma once

// Small motion helpers of the transitions: a turning clip's heading remapped onto the wanted
// turn, the frames a clip's root path is laid on, and the slide that repositions a soldier
// on the spot.

#include <cstdint>
#include <functional>

#include "anim/locomotion/anim_state.h"

namespace Kesta {
namespace Character {

// Maps a heading measured over a turning clip (from its start to its end heading) onto the
// turn from `from` to `to`.
float TurnHeadingRemap(const AnimState& state, float from, float to, float heading);

// The 4x4 row-major frame with x axis xPoint - origin, y axis yPoint - origin, z up and the
// origin as its translation (all planar).
void FrameFromThreePoints(const float xPoint[3], const float origin[3], const float yPoint[3], float out[16]);
// A point through the frame and then the character's transform.
void ToSegmentFrame(const float frame[16], const float character[16], const float point[3], float out[3]);
// A point of the frame's space back out of it (x and y).
void FromSegmentFrame(const float frame[16], const float point[3], float out[3]);

struct SlideState {
  uint8_t m_moving = 0;
  float m_start[3] = {0, 0, 0};
  float m_target[3] = {0, 0, 0};
  float m_startHeading = 0.0f;
  float m_targetHeading = 0.0f;
  float m_timeLeft = 0.5f;
  // What m_timeLeft started at: the clip's duration, or 0.5 without one.
  float m_startTime = 0.5f;
  bool m_hasClip = false;
  float m_clipTime = 0.0f;
  float m_clipDuration = 0.0f;
};

struct SlideMotion {
  float position[3] = {0, 0, 0};
  float heading = 0.0f;
  float weight = 0.0f;
};

// One frame of the slide; true once it is done. `seekClip`(from, to) moves the clip on,
// `to` already wrapped at its duration. The motion's height is the soldier's own.
bool SlideUpdate(SlideState& slide, float dt, float currentHeight, SlideMotion& out,
                 const std::function<void(float, float)>& seekClip = {});

}  // namespace Character
}  // namespace Kesta
