#include "net/game/value_smoother.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSmootherPi = 3.14159265358979f;

}  // namespace

void ValueSmoother::Configure(float minimumStep, float snapDistance, float blendTicks,
                              bool wraps) {
  minimumStep_ = minimumStep;
  snapDistance_ = snapDistance;
  blendTime_ = blendTicks;
  wraps_ = wraps ? 1 : 0;
}

void ValueSmoother::Set(float target) {
  if (wraps_ != 0 && std::fabs(target - target_) > kSmootherPi) {
    // The short way round: both ends move a whole turn towards the new target.
    const float turn = target > target_ ? 2.0f * kSmootherPi : -2.0f * kSmootherPi;
    target_ += turn;
    current_ += turn;
  }
  const float change = std::fabs(target - target_);
  target_ = target;
  if (change < minimumStep_) {
    remaining_ = std::max(remaining_, 1.0f);
    rate_ = (target_ - current_) / remaining_;
  } else if (change < snapDistance_) {
    remaining_ = blendTime_ > 0.0f ? blendTime_ : 1.0f;
    rate_ = (target_ - current_) / remaining_;
  } else {
    current_ = target_;
    rate_ = 0.0f;
    remaining_ = blendTime_;
  }
}

float ValueSmoother::Advance(float ticks, bool reset) {
  if (reset) {
    current_ = target_;
    rate_ = 0.0f;
    remaining_ = 0.0f;
    return current_;
  }
  // One step per call: the frame's ticks are spent once, never the whole blend at a time.
  if (remaining_ > 0.0f && ticks > 0.0f) {
    const float step = std::min(ticks, remaining_);
    remaining_ -= step;
    current_ += rate_ * step;
  }
  return current_;
}
