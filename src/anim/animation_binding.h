#pragma once

// One animation tied to one skeleton: for each skeleton joint the channels that drive it (the
// animation's own where it names the joint, else the joint's bind channels), so that sampling
// is a straight walk over the skeleton's joints. Bindings are shared: one per pair.

#include <cstdint>

#include "anim/character_data.h"
#include "anim/counted_ref.h"
#include "anim/skeleton.h"

namespace Kesta {
namespace Character {

class AnimationBank;

class AnimationBinding {
 public:
  AnimationBinding(const AnimationBinding&) = delete;
  AnimationBinding& operator=(const AnimationBinding&) = delete;

  void AddRef() { ++refCount_; }
  void Release() {
    if (--refCount_ == 0) Destroy(this);
  }
  uint32_t RefCount() const { return refCount_; }

  const AnimationData* Data() const { return data_; }
  const Skeleton* GetSkeleton() const { return skeleton_; }
  uint32_t JointCount() const { return jointCount_; }
  float Duration() const { return duration_; }

  // The joints of the mask (all for null), at the time clamped to the duration.
  void Sample(float time, JointPose* pose, const JointSet* mask) const;
  void SampleRoot(float time, JointPose* root) const;
  void GetRootTransform(float time, float* position3, float* rotation4) const;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 private:
  friend CountedRef<AnimationBinding> FindOrCreateBinding(const AnimationData*, const Skeleton*);
  friend uint32_t LiveAnimationBindingCount();
  AnimationBinding() = default;
  ~AnimationBinding();
  static void Destroy(AnimationBinding* binding) { delete binding; }
  KeyPosition Locate(float time) const;
  void SampleJoint(uint32_t joint, const KeyPosition& at, JointPose* record) const;

  uint32_t refCount_ = 0;
  const AnimationData* data_ = nullptr;
  const Skeleton* skeleton_ = nullptr;
  uint32_t jointCount_ = 0;
  const Channel* rotation_[kMaxSkeletonJoints] = {};
  const Channel* translation_[kMaxSkeletonJoints] = {};
  float duration_ = 0.0f;
  AnimationBinding* prev_ = nullptr;
  AnimationBinding* next_ = nullptr;
};

using BindingRef = CountedRef<AnimationBinding>;

// The pair's binding, shared; empty without data or skeleton, or when no block is left.
BindingRef FindOrCreateBinding(const AnimationData* data, const Skeleton* skeleton);
// With a table: the entry at the index `key` (an empty binding past the table or for an entry
// that is not an animation); without one: the animation of hash `key` in the level's table.
BindingRef GetAnimationBinding(uint32_t key, const AnimationBank* table, const Skeleton* skeleton);
uint32_t LiveAnimationBindingCount();

}  // namespace Character
}  // namespace Kesta
