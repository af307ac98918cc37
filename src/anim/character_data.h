#pragma once

// The data classes of an image: the keys of an animation, the joints it animates, and the
// animation itself (one rotation and one translation channel per joint).

#include <cstdint>
#include <vector>

#include "anim/channels.h"
#include "anim/character_object.h"

namespace Kesta {
namespace Character {

// Key frame numbers, strictly ascending (equal keys would divide by zero in Locate).
class KeyList final : public Interned<KeyList, Object> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::KeyList";
  KeyList(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  explicit KeyList(uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 6 + 2 * Count(); }
  bool Relocate(RelocContext& context) override;
  bool Equals(const KeyList& other) const;
  uint32_t Count() const { return Field<uint16_t>(4); }
  uint16_t Frame(uint32_t i) const { return Field<uint16_t>(6 + 2ull * i); }
  void SetFrame(uint32_t i, uint16_t frame) { SetField<uint16_t>(6 + 2ull * i, frame); }
  float Time(uint32_t i) const { return SecondsFromFrames(Frame(i)); }
};

// Joint name hashes, ascending as unsigned numbers.
class JointList final : public Interned<JointList, Object> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::JointList";
  JointList(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  explicit JointList(uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 8 + 4 * Count(); }
  bool Relocate(RelocContext& context) override;
  bool Equals(const JointList& other) const;
  uint32_t Count() const { return Field<uint16_t>(4); }
  uint32_t Hash(uint32_t i) const { return Field<uint32_t>(8 + 4ull * i); }
  void SetHash(uint32_t i, uint32_t hash) { SetField<uint32_t>(8 + 4ull * i, hash); }
  // The index of a hash by halving; -1 when absent.
  int32_t Find(uint32_t hash) const;
};

class AnimationData final : public Object {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::AnimationData";
  AnimationData(const ImageView& image, uint32_t offset) : Object(image, offset) {}
  // Built: n joints with a fresh joint list and no channels yet.
  explicit AnimationData(uint32_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override;
  bool Relocate(RelocContext& context) override;

  float Duration() const { return Field<float>(8); }
  uint32_t JointCount() const { return Field<uint32_t>(20); }
  const KeyList* Keys() const { return keys_; }
  const JointList* Joints() const { return joints_; }
  // The channels of pair i; null keeps the joint's bind channel.
  const Channel* Rotation(uint32_t i) const { return i < channels_.size() ? channels_[i].rotation : nullptr; }
  const Channel* Translation(uint32_t i) const {
    return i < channels_.size() ? channels_[i].translation : nullptr;
  }

  // Builder side.
  void SetDuration(float seconds) { SetField<float>(8, seconds); }
  void SetKeys(const KeyList* keys) { keys_ = keys; }
  JointList* BuiltJoints() { return builtJoints_.get(); }
  void SetChannels(uint32_t i, const Channel* rotation, const Channel* translation);

 private:
  struct ChannelPair {
    const Channel* rotation = nullptr;
    const Channel* translation = nullptr;
  };
  const KeyList* keys_ = nullptr;
  const JointList* joints_ = nullptr;
  std::unique_ptr<JointList> builtJoints_;
  std::vector<ChannelPair> channels_;
};

}  // namespace Character
}  // namespace Kesta
