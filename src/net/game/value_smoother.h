#pragma once

#include <cstdint>

// Follows one replicated value of a remote player: each new target is approached over a blend
// time in ticks, small corrections re-aim the blend under way, and a jump beyond the snap
// distance is taken at once. Angles in radians wrap: a target across +-pi is reached the short
// way round.
class ValueSmoother {
 public:
  void Configure(float minimumStep, float snapDistance, float blendTicks, bool wraps);
  void SetBlendTime(float ticks) { blendTime_ = ticks; }
  void Set(float target);
  // Steps by `ticks` (at most what the blend has left); with reset it lands on the target.
  float Advance(float ticks, bool reset);

  float Current() const { return current_; }
  float Target() const { return target_; }
  float Rate() const { return rate_; }
  float Remaining() const { return remaining_; }
  float BlendTime() const { return blendTime_; }

 private:
  float minimumStep_ = 0.0f;
  float snapDistance_ = 0.0f;
  float current_ = 0.0f;
  float target_ = 0.0f;
  float rate_ = 0.0f;
  float remaining_ = 0.0f;
  float blendTime_ = 1.0f;
  uint8_t wraps_ = 0;
};
