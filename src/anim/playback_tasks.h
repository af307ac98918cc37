#pragma once

// The leaf and queue tasks: one clip (with its events and root motion), a queue of tasks
// played in order, the skeleton's reference pose, and a task that plays nothing.

#include <cstdint>
#include <vector>

#include "anim/animation_binding.h"
#include "anim/playback_task.h"

namespace Kesta {
namespace Character {
class AnimationOperation;
}
}  // namespace Kesta

namespace PlaybackTask {

class Animation final : public Task {
 public:
  // Binds the clip of the level's table to the current context's skeleton. A clip that cannot
  // be found still gives a task (of length 0, posing nothing).
  static TaskRef Create(uint32_t animHash, int32_t loops, float startTime, float rate);
  // Scans the table once for the first and last markers and a hold.
  void AttachEvents(std::vector<AnimEvent> events);

  TaskRef Clone() override { return TaskRef(); }
  bool IsPlaying() override;
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  void Seek(float from, float to, Kesta::Character::JointPose* pose, float* motionOut3, float* headingOut) override;
  void Sample(float from, float to, Kesta::Character::JointPose* pose, float* motionOut3, float* headingOut) override;
  float GetDuration() override { return endTime_; }
  void GetMotionDelta(float* out3) override;
  float GetTurnAngle() override;
  void OnEvent(const AnimEvent* event) override;
  bool IsFallback() override { return false; }
  // Poses the clip at a local time; the pose's root then holds the motion since the last sample.
  void SampleAt(float localTime, Kesta::Character::JointPose* pose);

  float Elapsed() const { return elapsed_; }
  float LocalTime() const { return localTime_; }
  float ClipDuration() const { return duration_; }
  bool Held() const { return hold_; }
  int32_t Loops() const { return loops_; }
  float Rate() const { return rate_; }
  uint32_t AnimHash() const { return animHash_; }
  const Kesta::Character::AnimationBinding* Binding() const { return binding_.get(); }

 private:
  Animation(uint32_t animHash, int32_t loops, float startTime, float rate);
  // Samples the clip at t under the effective mask; false when the mask leaves out the root.
  bool SampleClip(float t, Kesta::Character::JointPose* pose, float* p, float* q);
  void Rebase();
  // Root motion from the last sample to (p, q), through the clip's end when `wraps`.
  void RootMotion(const float* p, const float* q, bool wraps, Kesta::Character::JointPose* pose);
  void FireEvents(float from, float to);
  // Events in [from, to); those exactly at `from` only when takeFrom.
  void FireWindow(float from, float to, bool takeFrom);

  Kesta::Character::BindingRef binding_;
  Kesta::Character::SkeletonInstance* skeleton_ = nullptr;
  float elapsed_ = 0.0f;
  float localTime_ = 0.0f;
  float endTime_ = 0.0f;
  float duration_ = 0.0f;
  float lastSampleTime_ = 0.0f;
  bool movedSinceSample_ = false;
  int32_t loops_ = 0;
  float rate_ = 1.0f;
  uint32_t animHash_ = 0;
  float rootPos0_[3] = {0, 0, 0};
  float rootRot0_[4] = {0, 0, 0, 1};
  float rootPosEnd_[3] = {0, 0, 0};
  float rootRotEnd_[4] = {0, 0, 0, 1};
  float lastPos_[3] = {0, 0, 0};
  float lastRot_[4] = {0, 0, 0, 1};
  float invRot0_[4] = {0, 0, 0, 1};
  float invLastRot_[4] = {0, 0, 0, 1};
  float accRot_[4] = {0, 0, 0, 1};
  std::vector<AnimEvent> events_;
  bool hold_ = false;
  float lastEventTime_ = 0.0f;  // the clip time up to which events have fired
  bool eventsAtPreviousFired_ = false;  // at equal times, the events at lastEventTime fired
  bool endEventsFired_ = false;         // the last window took in the cycle end
};

// An AnimationOperation's clip: loops drawn in [fewest, most], start 0, rate 1, its events.
// `randomIndex` answers an integer in [0, n] for n.
TaskRef InstantiateAnimationOperation(const Kesta::Character::AnimationOperation& operation,
                                      uint32_t (*randomIndex)(uint32_t n));

class Sequence final : public Task {
 public:
  static constexpr uint32_t kCapacity = 32;
  static TaskRef Create(TaskRef source = TaskRef(), uint32_t sourceData = 0);
  // False (with one line) past the capacity or for an empty task.
  bool Append(TaskRef task);
  void ReplaceCurrent(TaskRef task);
  uint32_t Count() const { return count_; }
  Task* At(uint32_t i) const { return i < count_ ? queue_[i].get() : nullptr; }
  Task* Last() const { return last_.get(); }

  TaskRef Clone() override;
  bool IsPlaying() override;
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  void Seek(float from, float to, Kesta::Character::JointPose* pose, float* motionOut3, float* headingOut) override;
  void Sample(float from, float to, Kesta::Character::JointPose* pose, float* motionOut3, float* headingOut) override;
  float GetDuration() override;
  void GetMotionDelta(float* out3) override;
  float GetTurnAngle() override;
  bool IsFallback() override { return false; }

 private:
  Sequence() = default;
  // The front task, or `last` when the queue is empty.
  TaskRef Current() const;

  TaskRef queue_[kCapacity];
  uint32_t count_ = 0;
  TaskRef last_;
};

class ReferencePose final : public Task {
 public:
  static TaskRef Create();
  TaskRef Clone() override { return TaskRef(); }
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  bool IsFallback() override { return true; }

 private:
  ReferencePose() = default;
};

class Null final : public Task {
 public:
  static TaskRef Create();
  TaskRef Clone() override { return TaskRef(this); }
  bool IsFallback() override { return false; }

 private:
  Null() = default;
};

}  // namespace PlaybackTask
