#pragma once

// Animated values of one joint over the keys of an animation: scalars (F1), translations (F3)
// and rotations (F4), raw or in one of the compact forms. Evaluation allocates nothing and
// reads at most two keys; an index past a channel's keys reads its last key.

#include <cstdint>
#include <memory>

#include "anim/character_object.h"

namespace Kesta {
namespace Character {

constexpr float kChannelTolerance = 1.0f * 0.001f;

class KeyList;

// Normalised linear interpolation along the shorter arc from q0 (fraction 0) to q1; a
// zero-length result gives the identity.
void QuatNlerp(float* out, const float* q1, const float* q0, float fraction);

// Where a time falls among the keys (a list without keys gives the first position).
KeyPosition Locate(const KeyList& keys, float time);

class Channel : public Object {
 public:
  // Floats that Evaluate writes: 1 for F1, 4 for F3 (x, y, z, 1) and F4.
  enum class Family { kF1 = 1, kF3 = 3, kF4 = 4 };
  virtual Family GetFamily() const = 0;
  virtual void Evaluate(const KeyPosition& position, float* out) const = 0;
  // A more compact channel within tolerance, or null to keep this one.
  virtual std::unique_ptr<Channel> Compress() const { return nullptr; }
  virtual bool IsNegligible() const { return false; }
  virtual bool Equals(const Channel& other) const = 0;
  // True when the channel can be read at every key of a list of `keys` keys (exact: a keyed
  // channel holds that many keys; otherwise at least one).
  virtual bool CoversKeys(uint32_t keys, bool exact) const = 0;

 protected:
  using Object::Object;
};

// A channel with no keys of its own answers every key count.
class UnkeyedChannel : public Channel {
 public:
  bool CoversKeys(uint32_t, bool) const override { return true; }
  bool Relocate(RelocContext&) override { return true; }

 protected:
  using Channel::Channel;
};

// A channel whose u16 key count sits at countAt.
class KeyedChannel : public Channel {
 public:
  uint32_t KeyCount() const { return Field<uint16_t>(countAt_); }
  bool CoversKeys(uint32_t keys, bool exact) const override {
    return exact ? KeyCount() == keys : KeyCount() >= 1;
  }
  bool Relocate(RelocContext&) override { return true; }

 protected:
  KeyedChannel(const ImageView& image, uint32_t offset, uint32_t countAt)
      : Channel(image, offset), countAt_(countAt) {}
  KeyedChannel(uint32_t size, uint32_t countAt, uint16_t keys) : Channel(size), countAt_(countAt) {
    SetField<uint16_t>(countAt, keys);
  }
  // The key to read for a position's index.
  uint32_t Clamp(uint32_t index) const {
    const uint32_t n = KeyCount();
    return index < n ? index : (n == 0 ? 0 : n - 1);
  }

 private:
  uint32_t countAt_;
};

// Scalar channels.
class F1Channel final : public Interned<F1Channel, KeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F1Channel";
  F1Channel(const ImageView& image, uint32_t offset) : Interned(image, offset, 4) {}
  // Built: n values, all 0.
  explicit F1Channel(uint16_t n) : Interned(8 + 4u * n, 4, n) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 8 + 4 * KeyCount(); }
  Family GetFamily() const override { return Family::kF1; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  std::unique_ptr<Channel> Compress() const override;
  bool Equals(const Channel& other) const override;
  float Value(uint32_t i) const { return Field<float>(8 + 4ull * i); }
  void SetValue(uint32_t i, float v) { SetField<float>(8 + 4ull * i, v); }
};

class F1Constant final : public Interned<F1Constant, UnkeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F1Constant";
  F1Constant(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  explicit F1Constant(float value);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 8; }
  Family GetFamily() const override { return Family::kF1; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool IsNegligible() const override { return true; }
  bool Equals(const Channel& other) const override;
  float Value() const { return Field<float>(4); }
};

class F1Linear final : public Interned<F1Linear, UnkeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F1Linear";
  F1Linear(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  F1Linear(float a, float b);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 12; }
  Family GetFamily() const override { return Family::kF1; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool IsNegligible() const override;
  bool Equals(const Channel& other) const override;
  float A() const { return Field<float>(4); }
  float B() const { return Field<float>(8); }
};

class F1Cubic final : public Interned<F1Cubic, UnkeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F1Cubic";
  F1Cubic(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  F1Cubic(float a, float b, float c, float d);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 20; }
  Family GetFamily() const override { return Family::kF1; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool IsNegligible() const override;
  bool Equals(const Channel& other) const override;
  float Coefficient(int i) const { return Field<float>(4 + 4 * i); }
};

// Quantised scalars: code x scale + offset.
class F1Quant8 final : public Interned<F1Quant8, KeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F1Quant8";
  F1Quant8(const ImageView& image, uint32_t offset) : Interned(image, offset, 12) {}
  F1Quant8(float offset, float scale, uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 15 + KeyCount(); }
  Family GetFamily() const override { return Family::kF1; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool Equals(const Channel& other) const override;
  uint8_t Code(uint32_t i) const { return Field<uint8_t>(14 + uint64_t{i}); }
  void SetCode(uint32_t i, uint8_t code) { SetField<uint8_t>(14 + uint64_t{i}, code); }
};

class F1Quant16 final : public Interned<F1Quant16, KeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F1Quant16";
  F1Quant16(const ImageView& image, uint32_t offset) : Interned(image, offset, 12) {}
  F1Quant16(float offset, float scale, uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 14 + 2 * KeyCount(); }
  Family GetFamily() const override { return Family::kF1; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool Equals(const Channel& other) const override;
  uint16_t Code(uint32_t i) const { return Field<uint16_t>(14 + 2ull * i); }
  void SetCode(uint32_t i, uint16_t code) { SetField<uint16_t>(14 + 2ull * i, code); }
};

// Translations.
class F3Channel final : public Interned<F3Channel, Channel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F3Channel";
  F3Channel(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  // Built from three scalar channels that it keeps.
  F3Channel(std::unique_ptr<Channel> x, std::unique_ptr<Channel> y, std::unique_ptr<Channel> z);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 16; }
  Family GetFamily() const override { return Family::kF3; }
  bool Relocate(RelocContext& context) override;
  void Evaluate(const KeyPosition& position, float* out) const override;
  std::unique_ptr<Channel> Compress() const override;
  bool Equals(const Channel&) const override { return false; }
  bool CoversKeys(uint32_t keys, bool exact) const override;
  const Channel* Component(int i) const { return components_[i]; }
  // Builder side: a component it keeps, or (owned null) one that someone else keeps.
  void SetComponent(int i, const Channel* component, std::unique_ptr<Channel> owned);

 private:
  const Channel* components_[3] = {nullptr, nullptr, nullptr};
  std::unique_ptr<Channel> owned_[3];
};

class F3Constant final : public Interned<F3Constant, UnkeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F3Constant";
  F3Constant(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  F3Constant(float x, float y, float z);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 16; }
  Family GetFamily() const override { return Family::kF3; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool IsNegligible() const override { return true; }
  bool Equals(const Channel& other) const override;
};

// Rotations. A stored component q16 means q16 / 32767, a stored range r16 means r16 / 65535.
class F4Channel final : public Interned<F4Channel, KeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F4Channel";
  F4Channel(const ImageView& image, uint32_t offset) : Interned(image, offset, 4) {}
  explicit F4Channel(uint16_t n) : Interned(8 + 8u * n, 4, n) {}
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 8 + 8 * KeyCount(); }
  Family GetFamily() const override { return Family::kF4; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  std::unique_ptr<Channel> Compress() const override;
  bool Equals(const Channel& other) const override;
  // Each component stored as v x 32767 truncated toward zero.
  void SetKey(uint32_t i, const float* q);
  void GetKey(uint32_t i, float* q) const;
  int16_t Code(uint32_t i, int c) const { return Field<int16_t>(6 + 8ull * i + 2 * c); }
};

class F4Constant final : public Interned<F4Constant, UnkeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F4Constant";
  F4Constant(const ImageView& image, uint32_t offset) : Interned(image, offset) {}
  explicit F4Constant(const int16_t* codes);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 12; }
  Family GetFamily() const override { return Family::kF4; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool IsNegligible() const override { return true; }
  bool Equals(const Channel& other) const override;
};

class F4SingleAxis final : public Interned<F4SingleAxis, KeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F4SingleAxis";
  F4SingleAxis(const ImageView& image, uint32_t offset) : Interned(image, offset, 10) {}
  F4SingleAxis(const int16_t* axis, uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 14 + 2 * KeyCount(); }
  Family GetFamily() const override { return Family::kF4; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool Equals(const Channel& other) const override;
  void SetSine(uint32_t i, int16_t s) { SetField<int16_t>(12 + 2ull * i, s); }

 private:
  void Key(uint32_t i, float* q) const;
};

class F4Smallest3 final : public Interned<F4Smallest3, KeyedChannel> {
 public:
  static constexpr const char* kTypeName = "Kesta::Character::F4Smallest3";
  F4Smallest3(const ImageView& image, uint32_t offset) : Interned(image, offset, 12) {}
  F4Smallest3(const uint16_t* ranges, uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 16 + 4 * KeyCount(); }
  Family GetFamily() const override { return Family::kF4; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool Equals(const Channel& other) const override;
  void SetPacked(uint32_t i, uint32_t packed) { SetField<uint32_t>(16 + 4ull * i, packed); }
  // The encoder of the tools: null when the channel holds no keys.
  static std::unique_ptr<F4Smallest3> Encode(const F4Channel& raw);

 private:
  void Key(uint32_t i, float* q) const;
};

// Three components packed in 32 bits (10, 11 and 11 bits), the fourth dropped and restored as
// the root of what the others leave. `Dropped` is the index (0 x .. 3 w) left out.
template <int Dropped>
class F4Store final : public Interned<F4Store<Dropped>, KeyedChannel> {
 public:
  static constexpr const char* kTypeName =
      Dropped == 3   ? "Kesta::Character::F4StoreXYZ"
      : Dropped == 2 ? "Kesta::Character::F4StoreXYW"
      : Dropped == 1 ? "Kesta::Character::F4StoreXZW"
                     : "Kesta::Character::F4StoreYZW";
  F4Store(const ImageView& image, uint32_t offset) : Interned<F4Store<Dropped>, KeyedChannel>(image, offset, 10) {}
  F4Store(const uint16_t* ranges, uint16_t n);
  const char* GetTypeName() const override { return kTypeName; }
  uint32_t StoredSize() const override { return 12 + 4 * this->KeyCount(); }
  Channel::Family GetFamily() const override { return Channel::Family::kF4; }
  void Evaluate(const KeyPosition& position, float* out) const override;
  bool Equals(const Channel& other) const override;
  void SetPacked(uint32_t i, uint32_t packed) { this->template SetField<uint32_t>(12 + 4ull * i, packed); }
  // The fit of the tools: null when a key's stored component outgrows the dropped one.
  static std::unique_ptr<F4Store> Fit(const F4Channel& raw);

 private:
  void Key(uint32_t i, float* q) const;
};
using F4StoreXYZ = F4Store<3>;
using F4StoreXYW = F4Store<2>;
using F4StoreXZW = F4Store<1>;
using F4StoreYZW = F4Store<0>;

// The fits of the tools, each null when it cannot stay within tolerance.
std::unique_ptr<F1Cubic> FitCubic(const F1Channel& raw);
std::unique_ptr<F4SingleAxis> FitSingleAxis(const F4Channel& raw);

}  // namespace Character
}  // namespace Kesta
