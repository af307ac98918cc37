/*
 * Merges joint poses by advancing child tasks into buffers and combining the results joint by
 * joint. LayerTask adds or subtracts two live children, StaticPose takes one pose from its source
 * and repeats it, and CrossFadeTask blends a frozen pose into a live target. Advance drives the
 * children even when the caller wants no pose. Once its time has run out, a cross-fade drops its
 * frozen poses and forwards to the target.
 */
#include "anim/pose_tasks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/anim_math.h"
#include "anim/channels.h"
#include "anim/playback_tasks.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace PlaybackTask {

namespace kc = Kesta::Character;

// ---- LayerTask ----

TaskRef LayerTask::Make(Kind kind, TaskRef owner, uint32_t ownerData, TaskRef base, TaskRef layer) {
  LayerTask* task = new LayerTask(kind);
  if (task == nullptr) return TaskRef();
  task->m_source = std::move(owner);
  task->m_sourceData = ownerData;
  task->base_ = std::move(base);
  task->layer_ = std::move(layer);
  return TaskRef(task);
}

TaskRef LayerTask::Clone() {
  return Make(kind_, m_source, m_sourceData, base_ ? base_->Clone() : TaskRef(), layer_ ? layer_->Clone() : TaskRef());
}

bool LayerTask::IsPlaying() { return (base_ && base_->IsPlaying()) || (layer_ && layer_->IsPlaying()); }

void LayerTask::Advance(float dt, kc::JointPose* pose) {
  if (pose == nullptr) {
    PlaybackTask_CallAdvance(base_, dt, nullptr);
    PlaybackTask_CallAdvance(layer_, dt, nullptr);
    return;
  }
  kc::JointPose layer[kc::kPoseJoints];
  PlaybackTask_CallAdvance(base_, dt, pose);
  PlaybackTask_CallAdvance(layer_, dt, layer);
  const bool additive = kind_ == Kind::kAdditive;
  ForEachPoseJoint([&](uint32_t j) {
    float turn[4];
    if (additive) {
      std::copy(layer[j].rotation, layer[j].rotation + 4, turn);
    } else {
      // Difference multiplies by the inverse where additive uses the rotation itself: a base of 30
      // degrees and a layer of 10 about the same axis give 20 here and 40 there.
      kc::QuatInverse(turn, layer[j].rotation);
    }
    kc::QuatProduct(pose[j].rotation, pose[j].rotation, turn);
    for (int c = 0; c < 3; ++c) pose[j].translation[c] += additive ? layer[j].translation[c] : -layer[j].translation[c];
  });
}

// ---- StaticPose ----

TaskRef StaticPose::Make(TaskRef source) {
  StaticPose* task = new StaticPose();
  if (task == nullptr) return TaskRef();
  if (source) {
    task->m_source = source->m_source;
    task->m_sourceData = source->m_sourceData;
  }
  task->frozenSource_ = std::move(source);
  return TaskRef(task);
}

TaskRef StaticPose::MakeFromPose(const kc::SkeletonInstance& skeleton, const kc::JointPose* pose) {
  StaticPose* task = new StaticPose();
  if (task == nullptr) return TaskRef();
  if (pose != nullptr) {
    const uint32_t n = std::min(skeleton.JointCount(), kc::kPoseJoints);
    std::copy(pose, pose + n, task->pose_);
  }
  return TaskRef(task);
}

void StaticPose::Advance(float, kc::JointPose* pose) {
  // The source is advanced by 0, so its current pose is the one kept, and a null pose still
  // triggers this. Later calls only replay pose_, whatever the step.
  if (frozenSource_) {
    // Taken exactly once: the source goes after its first pose.
    TaskRef source = std::move(frozenSource_);
    PlaybackTask_CallAdvance(source, 0.0f, pose_);
  }
  if (pose == nullptr) return;
  ForEachPoseJoint([&](uint32_t j) { pose[j] = pose_[j]; });
}

// ---- CrossFadeTask ----

void* CrossFadeTask::operator new(std::size_t size) noexcept {
  // Since operator new is noexcept, a null block makes the new expression yield null without
  // running the constructor, which the null checks in Make and Clone rely on.
  return PoolAlloc(kPoolGame, "CrossFadeTask", static_cast<int32_t>(size), 0, 16);
}

void CrossFadeTask::operator delete(void* block) noexcept { PoolFree(kPoolGame, block); }

TaskRef CrossFadeTask::Make(TaskRef from, TaskRef target, float duration) {
  // A time without a value (NaN, or infinite: inf / inf) is no fade.
  if (!std::isfinite(duration)) duration = 0.0f;
  const bool layered = duration < 0.0f;
  CrossFadeTask* task = new CrossFadeTask(layered);
  if (task == nullptr) return TaskRef();
  task->from_ = StaticPose::Make(std::move(from));
  // The reference holds the same task as target_, not a clone, so it can freeze that task's pose
  // before the first step moves it. Hence target is copied here and moved only further down.
  if (layered) task->reference_ = StaticPose::Make(target);
  if (target) {
    task->m_source = target->m_source;
    task->m_sourceData = target->m_sourceData;
  }
  task->target_ = std::move(target);
  task->remaining_ = task->duration_ = std::fabs(duration);
  return TaskRef(task);
}

TaskRef CrossFadeTask::Clone() {
  CrossFadeTask* task = new CrossFadeTask(layered_);
  if (task == nullptr) return TaskRef();
  task->m_source = m_source;
  task->m_sourceData = m_sourceData;
  // StaticPose::Clone returns the same object, so the copy shares from_ and reference_ with this
  // task; whichever advances first freezes them for both.
  task->from_ = from_ ? from_->Clone() : TaskRef();
  task->reference_ = reference_ ? reference_->Clone() : TaskRef();
  task->target_ = target_ ? target_->Clone() : TaskRef();
  task->remaining_ = remaining_;
  task->duration_ = duration_;
  task->phase_ = phase_;
  return TaskRef(task);
}

void CrossFadeTask::AdvanceMuted(const TaskRef& task, float dt, kc::JointPose* pose) {
  AnimContext* context = AnimContext_Top();
  // The earlier flag is restored, not cleared, so a cross-fade nested inside a muted one stays
  // muted after its own child returns.
  const bool muted = context != nullptr && context->m_eventsMuted;
  if (context != nullptr) context->m_eventsMuted = true;
  PlaybackTask_CallAdvance(task, dt, pose);
  if (context != nullptr) context->m_eventsMuted = muted;
}

void CrossFadeTask::Advance(float dt, kc::JointPose* pose) {
  dt = SanitizedStep(dt);
  // The weight is taken at the middle of the step, which needs the time before it: with a duration
  // of 0.5 and a first step of 0.1, (0.5 + 0.4) * 0.5 / 0.5 gives 0.9.
  const float old = remaining_;
  remaining_ -= dt;
  // This also catches overshoot below zero. With a duration of 0 and a step of 0 or more,
  // remaining_ ends here at 0, so the division by duration_ is never reached.
  if (remaining_ < 0.001f) remaining_ = 0.0f;
  if (remaining_ != 0.0f) {
    // In double: the sum of two times near the float range's end would be infinite.
    const float w = static_cast<float>(((static_cast<double>(old) + remaining_) * 0.5) / duration_);
    lastWeight_ = w;
    // The frozen poses are taken on the first step, with or without a pose to write.
    kc::JointPose own[kc::kPoseJoints];
    if (pose == nullptr) pose = own;
    if (layered_) {
      LayeredBlend(w, dt, pose);
    } else {
      PlainBlend(w, dt, pose);
    }
    return;
  }
  from_.Reset();
  reference_.Reset();
  lastWeight_ = 0.0f;
  phase_ = 3;
  PlaybackTask_CallAdvance(target_, dt, pose);
}

namespace {

// Towards `toward` (at w = 1) from `base` (at w = 0), joint by joint, into `out`.
void CrossFadeMix(kc::JointPose* out, const kc::JointPose* toward, const kc::JointPose* base, float w) {
  // Callers pass the same buffer as `out` and `toward`, so each value is read before it is
  // overwritten and the rotation goes through q.
  ForEachPoseJoint([&](uint32_t j) {
    for (int c = 0; c < 3; ++c) {
      out[j].translation[c] = (toward[j].translation[c] - base[j].translation[c]) * w + base[j].translation[c];
    }
    float q[4];
    kc::QuatNlerp(q, toward[j].rotation, base[j].rotation, w);
    std::copy(q, q + 4, out[j].rotation);
  });
}

}  // namespace

void CrossFadeTask::PlainBlend(float w, float dt, kc::JointPose* pose) {
  // phase_ tells which child is running: 1 from, 2 reference, 3 target, 0 none. NotifyContext and
  // SetTag act only in phase 3, so calls made while a frozen pose advances are dropped.
  phase_ = 1;
  AdvanceMuted(from_, 0.0f, pose);
  phase_ = 3;
  kc::JointPose target[kc::kPoseJoints];
  PlaybackTask_CallAdvance(target_, dt, target);
  phase_ = 0;
  CrossFadeMix(pose, pose, target, w);
}

void CrossFadeTask::LayeredBlend(float w, float dt, kc::JointPose* pose) {
  phase_ = 1;
  AdvanceMuted(from_, 0.0f, pose);
  phase_ = 2;
  kc::JointPose reference[kc::kPoseJoints];
  // This must come before the target's own advance, because on the first step it freezes the
  // shared target task as it stands before dt.
  AdvanceMuted(reference_, 0.0f, reference);
  phase_ = 0;
  // The fade runs from the frozen pose to the reference, and the target's change is added on top.
  // For a translation with from 10, reference 2, target 5 and w 0.75, the mix is 8 and the result
  // 8 + 3 = 11.
  CrossFadeMix(pose, pose, reference, w);
  phase_ = 3;
  kc::JointPose target[kc::kPoseJoints];
  PlaybackTask_CallAdvance(target_, dt, target);
  phase_ = 0;
  ForEachPoseJoint([&](uint32_t j) {
    float inverse[4];
    float change[4];
    kc::QuatInverse(inverse, reference[j].rotation);
    kc::QuatProduct(change, inverse, target[j].rotation);
    kc::QuatProduct(pose[j].rotation, pose[j].rotation, change);
    for (int c = 0; c < 3; ++c) pose[j].translation[c] += target[j].translation[c] - reference[j].translation[c];
  });
}

}  // namespace PlaybackTask
