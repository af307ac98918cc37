#pragma once

// Tasks that combine poses: a layer added to or taken from a base, a frozen pose, and the
// cross-fade from a frozen pose into a new task over a duration.

#include <cstdint>

#include "anim/playback_task.h"

namespace PlaybackTask {

// The joints a combining task walks: those of the effective mask, or every joint of the
// context's skeleton.
template <typename Fn>
void ForEachPoseJoint(Fn fn) {
  AnimContext* context = AnimContext_Top();
  const Kesta::Character::JointSet* mask = GetEffectiveMask(context);
  if (mask != nullptr) {
    for (int32_t j = mask->first; j < mask->end; ++j) {
      if (mask->Contains(j)) fn(static_cast<uint32_t>(j));
    }
    return;
  }
  const uint32_t n = context != nullptr && context->m_skeleton != nullptr ? context->m_skeleton->JointCount() : 0;
  for (uint32_t j = 0; j < n && j < Kesta::Character::kPoseJoints; ++j) fn(j);
}

// Base and layer: additive composes the layer's rotation after the base's and adds its
// translation; difference takes the layer away.
class LayerTask final : public Task {
 public:
  enum class Kind { kAdditive, kDifference };
  static TaskRef Make(Kind kind, TaskRef owner, uint32_t ownerData, TaskRef base, TaskRef layer);
  TaskRef Clone() override;
  bool IsPlaying() override;
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  bool IsFallback() override { return false; }

 private:
  explicit LayerTask(Kind kind) : kind_(kind) {}
  Kind kind_;
  TaskRef base_;
  TaskRef layer_;
};

inline TaskRef MakeAdditiveTask(TaskRef owner, uint32_t ownerData, TaskRef base, TaskRef layer) {
  return LayerTask::Make(LayerTask::Kind::kAdditive, std::move(owner), ownerData, std::move(base), std::move(layer));
}
inline TaskRef MakeDifferenceTask(TaskRef owner, uint32_t ownerData, TaskRef base, TaskRef layer) {
  return LayerTask::Make(LayerTask::Kind::kDifference, std::move(owner), ownerData, std::move(base), std::move(layer));
}

// A pose frozen from a task's first advance, or copied from a pose buffer at once.
class StaticPose final : public Task {
 public:
  static TaskRef Make(TaskRef source);
  static TaskRef MakeFromPose(const Kesta::Character::SkeletonInstance& skeleton,
                              const Kesta::Character::JointPose* pose);
  TaskRef Clone() override { return TaskRef(this); }
  bool IsPlaying() override { return true; }
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  void Sample(float, float, Kesta::Character::JointPose* pose, float*, float*) override { Advance(0.0f, pose); }
  void NotifyContext() override {}
  void SetTag(uint32_t) override {}
  bool IsFallback() override { return false; }
  bool Frozen() const { return !frozenSource_; }

 private:
  StaticPose() = default;
  TaskRef frozenSource_;
  Kesta::Character::JointPose pose_[Kesta::Character::kPoseJoints];
};

// From a frozen pose into the target over the duration; the layered form also carries the
// target's change since its first pose over the fade.
class CrossFadeTask final : public Task {
 public:
  // A negative duration gives the layered form of its magnitude.
  static TaskRef Make(TaskRef from, TaskRef target, float duration);
  TaskRef Clone() override;
  bool IsPlaying() override { return target_ ? target_->IsPlaying() : false; }
  void Advance(float dt, Kesta::Character::JointPose* pose) override;
  void NotifyContext() override {
    if (phase_ == 3) Task::NotifyContext();
  }
  void SetTag(uint32_t tag) override {
    if (phase_ == 3) Task::SetTag(tag);
  }
  bool IsFallback() override { return false; }
  bool Layered() const { return layered_; }
  float Remaining() const { return remaining_; }
  float Duration() const { return duration_; }
  uint32_t Phase() const { return phase_; }
  Task* Target() const { return target_.get(); }
  Task* From() const { return from_.get(); }
  // The weight of the from pose in the last blend (1: all from, 0: all target).
  float LastWeight() const { return lastWeight_; }

  // Cross-fades belong to the game's pool, not the animation pool.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 private:
  explicit CrossFadeTask(bool layered) : layered_(layered) {}
  void PlainBlend(float w, float dt, Kesta::Character::JointPose* pose);
  void LayeredBlend(float w, float dt, Kesta::Character::JointPose* pose);
  // Advances a child with the context's events muted.
  void AdvanceMuted(const TaskRef& task, float dt, Kesta::Character::JointPose* pose);

  bool layered_;
  TaskRef from_;
  TaskRef reference_;
  TaskRef target_;
  float remaining_ = 0.0f;
  float duration_ = 0.0f;
  uint32_t phase_ = 0;
  float lastWeight_ = 0.0f;
};

inline TaskRef MakeCrossFade(TaskRef from, TaskRef target, float duration) {
  return CrossFadeTask::Make(std::move(from), std::move(target), duration);
}

}  // namespace PlaybackTask
