#pragma once

// Blend nodes: tasks that mix their children's poses under the character's float parameters,
// along sorted keys (with a parameter that can glide), over triangles of points, or along
// keys with the children's cycles kept in step.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "anim/playback_task.h"

namespace Kesta {
namespace Character {
class MatrixBlendOperator;
}
}  // namespace Kesta

namespace PlaybackTask {

// Read by the one-dimensional nodes at every advance; 0.1 unless a scope changes it.
float GetAnimBlendThreshold();
void SetAnimBlendThreshold(float threshold);
class AnimBlendThresholdScope {
 public:
  explicit AnimBlendThresholdScope(float threshold) : previous_(GetAnimBlendThreshold()) {
    SetAnimBlendThreshold(threshold);
  }
  ~AnimBlendThresholdScope() { SetAnimBlendThreshold(previous_); }
  AnimBlendThresholdScope(const AnimBlendThresholdScope&) = delete;
  AnimBlendThresholdScope& operator=(const AnimBlendThresholdScope&) = delete;

 private:
  float previous_;
};

// A parameter of the owner of the context on top; 0 without one.
float ReadAnimParameter(const AnimExpressionRecord& expression);

// Moves `first` (in the pose) toward `second` by w, joint by joint under the effective mask.
void BlendTwoPoses(Kesta::Character::JointPose* first, const Kesta::Character::JointPose* second, float w);

// Samples a at t into the pose and b at t beside it, then leaves b moved toward a by w.
void SampleTwoAndBlend(TaskRef a, TaskRef b, float t, float w, Kesta::Character::JointPose* pose);

// A value that glides from one parameter to another over a third's time.
struct TimedParameter {
  AnimExpressionRecord from;
  AnimExpressionRecord to;
  AnimExpressionRecord time;
  float fromValue = 0.0f;
  float toValue = 0.0f;
  float invTime = 1.0f;
  float remaining = 0.0f;

  void Start();
  float Value(float dt);
};

class LinearBlendEx final : public Task {
 public:
  static constexpr uint32_t kCapacity = 10;
  struct Entry {
    float key = 0.0f;
    uint32_t value = 0;
    TaskRef task;
  };
  // Empty (with one line) past the capacity.
  static TaskRef Create(const AnimExpressionRecord& from, const AnimExpressionRecord& to,
                        const AnimExpressionRecord& time, std::vector<Entry> entries);
  TaskRef Clone() override;
  bool IsPlaying() override;
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  bool IsFallback() override { return false; }
  int32_t Lower() const { return lower_; }
  int32_t Upper() const { return upper_; }
  const TimedParameter& Parameter() const { return param_; }

 private:
  LinearBlendEx() = default;
  TimedParameter param_;
  int32_t lower_ = -1;
  int32_t upper_ = -1;
  std::vector<Entry> children_;
};

class MatrixBlend final : public Task {
 public:
  static constexpr uint32_t kCapacity = 11;
  struct Entry {
    float x = 0.0f;
    float y = 0.0f;
    TaskRef task;
  };
  static TaskRef Create(const AnimExpressionRecord& x, const AnimExpressionRecord& y,
                        const Kesta::Character::MatrixBlendOperator* triangles, std::vector<Entry> entries);
  TaskRef Clone() override;
  bool IsPlaying() override;
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  bool IsFallback() override { return false; }
  int32_t Corner(int i) const { return corner_[i]; }

 private:
  MatrixBlend() = default;
  void BlendThree(const uint32_t* corners, const float* weights, float dt, Kesta::Character::JointPose* pose);

  AnimExpressionRecord x_;
  AnimExpressionRecord y_;
  const Kesta::Character::MatrixBlendOperator* data_ = nullptr;
  int32_t corner_[3] = {-1, -1, -1};
  std::vector<Entry> children_;
};

class PhaseMatchedLinearBlend final : public Task {
 public:
  static constexpr uint32_t kCapacity = 10;
  struct Entry {
    float key = 0.0f;
    float cycleLength = 1.0f;
    float phaseRate = 1.0f;
    TaskRef task;
  };
  // Entries need key and cycle length; the rate is made here.
  static TaskRef Create(const AnimExpressionRecord& parameter, std::vector<Entry> entries);
  TaskRef Clone() override;
  bool IsPlaying() override;
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  bool IsFallback() override { return false; }
  int32_t Lower() const { return lower_; }
  int32_t Upper() const { return upper_; }

 private:
  PhaseMatchedLinearBlend() = default;
  AnimExpressionRecord parameter_;
  int32_t lower_ = -1;
  int32_t upper_ = -1;
  std::vector<Entry> children_;
};

// The segment of sorted keys that p falls in: lower == upper for one child, -1 for none, and
// the weight of the upper child.
struct BlendSegment {
  int32_t lower = -1;
  int32_t upper = -1;
  float weight = 0.0f;
};
// keyAt(i) is key i of count: the nodes read their children's keys in place, so that no advance
// builds a list of them.
template <typename KeyAt>
BlendSegment FindBlendSegment(size_t count, KeyAt keyAt, float p, float tolerance) {
  BlendSegment out;
  if (count == 0) return out;
  const float key0 = keyAt(0);
  const float key1 = count >= 2 ? keyAt(1) : key0;
  const float w0 = (count >= 2 && key1 > key0) ? (p - key0) / (key1 - key0) : 0.0f;
  if (w0 < tolerance) {
    out.lower = out.upper = 0;
    return out;
  }
  for (size_t i = 1; i < count; ++i) {
    const float below = keyAt(i - 1);
    const float above = keyAt(i);
    // Equal neighbours give no weight: on to the next interval.
    if (!(above > below)) continue;
    const float w = (p - below) / (above - below);
    if (!(w < 1.0f + tolerance)) continue;
    out.upper = static_cast<int32_t>(i);
    if (w > 1.0f - tolerance) {
      out.lower = static_cast<int32_t>(i);
    } else {
      out.lower = static_cast<int32_t>(i - 1);
      out.weight = w;
    }
    return out;
  }
  return out;
}

}  // namespace PlaybackTask
