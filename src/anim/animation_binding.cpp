/*
 * Pairs an animation with a skeleton and samples the result into joint poses. A request becomes
 * animation data, then a shared binding from a global list, or a new one whose channels are chosen
 * joint by joint. Sampling finds the key position once and evaluates the chosen channels at it.
 * The list holds bare pointers and no references: a binding leaves it in its destructor.
 */
#include "anim/animation_binding.h"

#include <algorithm>

#include "anim/anim_registry.h"
#include "anim/bank_state.h"
#include "anim/channels.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace Kesta {
namespace Character {

namespace {

AnimationBinding* g_bindingHead = nullptr;

}  // namespace

// Being noexcept, this may answer null, and the new expression then skips the constructor and
// yields null. The null test in FindOrCreateBinding relies on that.
void* AnimationBinding::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolAnim, "", static_cast<int32_t>(size), 256, 16);
}

void AnimationBinding::operator delete(void* block) noexcept { PoolFree(kPoolAnim, block); }

// Unlinks the binding from both neighbours and from the head, so a later search can't reach freed
// memory.
AnimationBinding::~AnimationBinding() {
  if (prev_ != nullptr) prev_->next_ = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
  if (g_bindingHead == this) g_bindingHead = next_;
}

// Pairs are compared by address, so equal data loaded twice gets two bindings. The search is
// linear over the live bindings.
BindingRef FindOrCreateBinding(const AnimationData* data, const Skeleton* skeleton) {
  if (data == nullptr || skeleton == nullptr) return BindingRef();
  for (AnimationBinding* b = g_bindingHead; b != nullptr; b = b->next_) {
    if (b->data_ == data && b->skeleton_ == skeleton) return BindingRef(b);
  }
  AnimationBinding* binding = new AnimationBinding();
  if (binding == nullptr) return BindingRef();
  binding->data_ = data;
  binding->skeleton_ = skeleton;
  binding->duration_ = data->Duration();
  // The channel arrays have kMaxSkeletonJoints places; joints past that are left out of the
  // binding.
  binding->jointCount_ = std::min(skeleton->JointCount(), kMaxSkeletonJoints);
  const JointList* names = data->Joints();
  for (uint32_t j = 0; j < binding->jointCount_; ++j) {
    const Skeleton::Joint& joint = skeleton->GetJoint(j);
    binding->rotation_[j] = joint.rotation;
    binding->translation_[j] = joint.translation;
    // Joints are matched by name hash, not by index: if the animation lists skeleton joint 5 in
    // place 2, joint 5 takes the channels of pair 2.
    const int32_t k = names != nullptr ? names->Find(joint.hash) : -1;
    if (k < 0) continue;
    // A pair without a channel of its own keeps the joint's bind channel.
    if (const Channel* r = data->Rotation(static_cast<uint32_t>(k))) binding->rotation_[j] = r;
    if (const Channel* t = data->Translation(static_cast<uint32_t>(k))) binding->translation_[j] = t;
  }
  // Linked in only once it is filled, at the head, so the newest binding is found first.
  binding->next_ = g_bindingHead;
  if (g_bindingHead != nullptr) g_bindingHead->prev_ = binding;
  g_bindingHead = binding;
  return BindingRef(binding);
}

// A given table is the sole source: a key past its end doesn't fall back to the level's table.
BindingRef GetAnimationBinding(uint32_t key, const AnimationBank* table, const Skeleton* skeleton) {
  const Object* object = nullptr;
  if (table != nullptr) {
    if (key < table->Count()) object = table->ObjectAt(key);
  } else if (const AnimationBank* level = GetLevelAnimationTable()) {
    object = level->Find(key);
  }
  // The cast gives null both for no object and for an object of another class, and
  // FindOrCreateBinding turns null into an empty binding.
  const auto* data = dynamic_cast<const AnimationData*>(object);
  return FindOrCreateBinding(data, skeleton);
}

uint32_t LiveAnimationBindingCount() {
  uint32_t n = 0;
  for (AnimationBinding* b = g_bindingHead; b != nullptr; b = b->next_) ++n;
  return n;
}

// Clamps the upper end only: with a duration of 2.0, time 2.5 is sampled at 2.0. Without a key
// list the default position is used.
KeyPosition AnimationBinding::Locate(float time) const {
  time = std::min(time, duration_);
  const KeyList* keys = data_->Keys();
  if (keys == nullptr) return KeyPosition{};
  return Kesta::Character::Locate(*keys, time);
}

// The record is reset first, so a joint lacking a channel gets the default pose part and not what
// the buffer held before.
void AnimationBinding::SampleJoint(uint32_t joint, const KeyPosition& at, JointPose* record) const {
  *record = JointPose{};
  if (rotation_[joint] != nullptr) rotation_[joint]->Evaluate(at, record->rotation);
  if (translation_[joint] != nullptr) translation_[joint]->Evaluate(at, record->translation);
}

// Joints outside the mask keep what pose already holds, which lets several masked calls fill one
// buffer. pose needs room for JointCount() records.
void AnimationBinding::Sample(float time, JointPose* pose, const JointSet* mask) const {
  if (pose == nullptr) return;
  const KeyPosition at = Locate(time);
  for (uint32_t j = 0; j < jointCount_; ++j) {
    if (mask != nullptr && !mask->Contains(static_cast<int32_t>(j))) continue;
    SampleJoint(j, at, &pose[j]);
  }
}

// The root is joint 0. With no joints the record is left as it was.
void AnimationBinding::SampleRoot(float time, JointPose* root) const {
  if (root == nullptr || jointCount_ == 0) return;
  SampleJoint(0, Locate(time), root);
}

// Samples into a local pose, so a binding without joints gives the default transform and not unset
// values.
void AnimationBinding::GetRootTransform(float time, float* position3, float* rotation4) const {
  JointPose root;
  SampleRoot(time, &root);
  for (int c = 0; c < 3; ++c) position3[c] = root.translation[c];
  for (int c = 0; c < 4; ++c) rotation4[c] = root.rotation[c];
}

}  // namespace Character
}  // namespace Kesta
