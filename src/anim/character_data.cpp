/*
 * Builds, checks and compares the key lists, joint lists and animations of an image. An
 * animation's Relocate resolves its key list and joint list first, because their counts are what
 * its channels are then checked against. Equals compares contents, which lets interning replace
 * one list by an equal one.
 */
#include "anim/character_data.h"

#include <string>

namespace Kesta {
namespace Character {

// Frames start at byte 6, right after the 16-bit count at 4, so 3 keys take 6 + 2 * 3 = 12 bytes.
KeyList::KeyList(uint16_t n) : Interned(6 + 2u * n) { SetField<uint16_t>(4, n); }

bool KeyList::Relocate(RelocContext& context) {
  const uint32_t n = Count();
  if (n == 0) return context.Fail("a key list holds no keys");
  for (uint32_t i = 1; i < n; ++i) {
    if (Frame(i) <= Frame(i - 1)) return context.Fail("the keys of a key list are not strictly ascending");
  }
  return true;
}

bool KeyList::Equals(const KeyList& other) const {
  if (Count() != other.Count()) return false;
  for (uint32_t i = 0; i < Count(); ++i) {
    if (Frame(i) != other.Frame(i)) return false;
  }
  return true;
}

JointList::JointList(uint16_t n) : Interned(8 + 4u * n) { SetField<uint16_t>(4, n); }

bool JointList::Relocate(RelocContext& context) {
  for (uint32_t i = 1; i < Count(); ++i) {
    // Equal neighbours pass; a descent is refused because the halving in Find relies on the order.
    if (Hash(i) < Hash(i - 1)) return context.Fail("the hashes of a joint list are not ascending");
  }
  return true;
}

bool JointList::Equals(const JointList& other) const {
  if (Count() != other.Count()) return false;
  for (uint32_t i = 0; i < Count(); ++i) {
    if (Hash(i) != other.Hash(i)) return false;
  }
  return true;
}

int32_t JointList::Find(uint32_t hash) const {
  uint32_t low = 0;
  uint32_t high = Count();
  while (low < high) {
    // With hashes 10, 20, 30, 40, 50, a search for 40 looks at index 2, then 4, then 3, and
    // returns 3.
    const uint32_t middle = low + (high - low) / 2;
    const uint32_t at = Hash(middle);
    if (at == hash) return static_cast<int32_t>(middle);
    if (at < hash) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

AnimationData::AnimationData(uint32_t n)
    : Object(static_cast<uint32_t>(24 + 8ull * n)), builtJoints_(new JointList(static_cast<uint16_t>(n))) {
  SetField<uint32_t>(20, n);
  // joints_ views the list that builtJoints_ owns, so Joints() works on a built animation as on a
  // stored one.
  joints_ = builtJoints_.get();
  channels_.resize(n);
}

uint32_t AnimationData::StoredSize() const {
  // Computed in 64 bits: 2^29 joints would wrap to 24 in 32 bits, but give UINT32_MAX here.
  const uint64_t size = 24 + 8ull * JointCount();
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

void AnimationData::SetChannels(uint32_t i, const Channel* rotation, const Channel* translation) {
  if (i < channels_.size()) channels_[i] = ChannelPair{rotation, translation};
}

bool AnimationData::Relocate(RelocContext& context) {
  keys_ = ResolveTyped<KeyList>(context, Field<uint32_t>(12), "key list of an animation");
  if (context.failed()) return false;
  joints_ = ResolveTyped<JointList>(context, Field<uint32_t>(16), "joint list of an animation");
  // ResolveTyped returns null for a failure and for an absent reference alike; failed() tells them
  // apart.
  if (context.failed()) return false;
  if (keys_ == nullptr || joints_ == nullptr) return context.Fail("an animation has no key list or no joint list");
  const uint32_t n = JointCount();
  if (joints_->Count() != n) {
    return context.Fail("an animation of " + std::to_string(n) + " joints has a joint list of " +
                        std::to_string(joints_->Count()));
  }
  const uint32_t keys = keys_->Count();
  channels_.assign(n, ChannelPair{});
  for (uint32_t i = 0; i < n; ++i) {
    const Channel* rotation = ResolveTyped<Channel>(context, Field<uint32_t>(24 + 8ull * i), "rotation channel");
    if (context.failed()) return false;
    const Channel* translation =
        ResolveTyped<Channel>(context, Field<uint32_t>(28 + 8ull * i), "translation channel");
    if (context.failed()) return false;
    // ResolveTyped proves no more than that the record is a Channel, so its family is checked
    // here. A null channel passes, since the joint then keeps its bind channel.
    if (rotation != nullptr && rotation->GetFamily() != Channel::Family::kF4) {
      return context.Fail("a rotation channel is not a quaternion channel");
    }
    if (translation != nullptr && translation->GetFamily() != Channel::Family::kF3) {
      return context.Fail("a translation channel is not a three-vector channel");
    }
    if ((rotation != nullptr && !rotation->CoversKeys(keys, true)) ||
        (translation != nullptr && !translation->CoversKeys(keys, true))) {
      return context.Fail("a channel's key count differs from its animation's " + std::to_string(keys));
    }
    channels_[i] = ChannelPair{rotation, translation};
  }
  return true;
}

}  // namespace Character
}  // namespace Kesta
