/*
 * Turns a time into the scalar, translation or rotation that a joint has at that moment. Locate
 * maps the time to two neighbouring keys and a fraction, and that position goes to a channel's
 * Evaluate: keyed channels decode and blend the two keys, linear and cubic ones use the time
 * itself, and constants ignore it. Keyed rotations blend through QuatNlerp, and a translation
 * hands the position on to three scalar channels. Constructors, decoders and Equals share fixed
 * byte offsets, so a layout change must reach them all, along with StoredSize and the setters in
 * the header.
 */
#include "anim/channels.h"

#include <cmath>
#include <cstdlib>

#include "anim/character_data.h"

namespace Kesta {
namespace Character {

namespace {

constexpr float kQ16Unit = 1.0f / 32767.0f;
constexpr float kR16Unit = 1.0f / 65535.0f;

// A root of what a unit quaternion leaves; a sum past 1 (never written by the fits) gives 0.
float ChannelRootOfRest(float rest) { return rest > 0.0f ? std::sqrt(rest) : 0.0f; }

float ChannelLerp(float v0, float v1, float f) { return v0 + (v1 - v0) * f; }

// The bound is absolute and inclusive. Nearness does not chain: 0 and 0.0008 are near, as are
// 0.0008 and 0.0016, but 0 and 0.0016 are not.
bool ChannelNear(float a, float b) { return std::fabs(a - b) <= kChannelTolerance; }

// Null when the other channel is of another class, so two channels with the same values in
// different forms compare unequal.
template <typename T>
const T* ChannelSameClass(const Channel& other) {
  return dynamic_cast<const T*>(&other);
}

}  // namespace

// Builds the result in a local array, so out may be the same array as q0 or q1.
void QuatNlerp(float* out, const float* q1, const float* q0, float fraction) {
  const float dot = q1[0] * q0[0] + q1[1] * q0[1] + q1[2] * q0[2] + q1[3] * q0[3];
  float r[4];
  if (dot > 0.0f) {
    for (int i = 0; i < 4; ++i) r[i] = q0[i] + (q1[i] - q0[i]) * fraction;
  } else {
    // q and -q are the same rotation, so with a dot of 0 or less this blends toward -q1: q0 - (q1
    // + q0) * f equals q0 * (1 - f) - q1 * f. At fraction 1 the result is therefore -q1,
    // normalised.
    for (int i = 0; i < 4; ++i) r[i] = q0[i] - (q1[i] + q0[i]) * fraction;
  }
  const float length2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3];
  // Written as a negation so that a NaN length also ends in the identity instead of being divided
  // by.
  if (!(length2 > 0.0f)) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return;
  }
  const float scale = 1.0f / std::sqrt(length2);
  for (int i = 0; i < 4; ++i) out[i] = r[i] * scale;
}

KeyPosition Locate(const KeyList& keys, float time) {
  KeyPosition position;
  position.time = time;
  const uint32_t n = keys.Count();
  // The time is already set here, so linear and cubic channels still evaluate properly with a list
  // of one key or none.
  if (n <= 1) return position;
  const float last = SecondsFromFrames(keys.Frame(n - 1));
  // Needed when the last keys share a frame. With frames 0, 10, 10 and the time of frame 10, the
  // search below would stop at the first interval and give key 1; this gives key 2.
  if (time == last) {
    position.index0 = n - 2;
    position.index1 = n - 1;
    position.fraction = 1.0f;
    return position;
  }
  uint32_t i = 0;
  // Finds the last key strictly before the time, stopping at n - 2 so that i + 1 stays a valid
  // key. A time exactly on an inner key ends the earlier interval: with frames 0, 10, 20 and the
  // time of frame 10, i is 0 and the fraction is 1.
  for (uint32_t j = 1; j + 1 < n; ++j) {
    if (SecondsFromFrames(keys.Frame(j)) < time) {
      i = j;
    } else {
      break;
    }
  }
  const float t0 = SecondsFromFrames(keys.Frame(i));
  const float t1 = SecondsFromFrames(keys.Frame(i + 1));
  // Keys on the same frame would divide by zero, so they give fraction 0.
  float fraction = t1 > t0 ? (time - t0) / (t1 - t0) : 0.0f;
  // Times outside the list hold the first or last key. Only the fraction is limited; position.time
  // keeps the raw time, so linear and cubic channels extrapolate.
  if (fraction < 0.0f) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  position.index0 = i;
  position.index1 = i + 1;
  position.fraction = fraction;
  return position;
}

// --- F1 ------------------------------------------------------------------------------------

void F1Channel::Evaluate(const KeyPosition& p, float* out) const {
  // When both indices lie past the end, Clamp makes them the same last key and the blend returns
  // it. The channel needs at least one key, since Clamp answers 0 for an empty one.
  out[0] = ChannelLerp(Value(Clamp(p.index0)), Value(Clamp(p.index1)), p.fraction);
}

bool F1Channel::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F1Channel>(other);
  // The counts must match before the loop, which indexes both channels by this one's count.
  if (o == nullptr || o->KeyCount() != KeyCount()) return false;
  for (uint32_t i = 0; i < KeyCount(); ++i) {
    if (!ChannelNear(Value(i), o->Value(i))) return false;
  }
  return true;
}

F1Constant::F1Constant(float value) : Interned(8) { SetField<float>(4, value); }

void F1Constant::Evaluate(const KeyPosition&, float* out) const { out[0] = Value(); }

bool F1Constant::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F1Constant>(other);
  return o != nullptr && ChannelNear(Value(), o->Value());
}

F1Linear::F1Linear(float a, float b) : Interned(12) {
  SetField<float>(4, a);
  SetField<float>(8, b);
}

// A is the value at time 0 and B the change per second: A = 2 and B = 0.5 give 4 at 4 seconds.
void F1Linear::Evaluate(const KeyPosition& p, float* out) const { out[0] = B() * p.time + A(); }

// Looks at the slope alone, so a line with a large but steady value still counts as negligible.
bool F1Linear::IsNegligible() const { return std::fabs(B()) < kChannelTolerance; }

bool F1Linear::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F1Linear>(other);
  // Compares the two lines at 0 and at 1 second. A = 0, B = 1 against A = 0.0008, B = 1.0008
  // differ, because the values at 1 second are 0.0016 apart.
  return o != nullptr && ChannelNear(A(), o->A()) && ChannelNear(A() + B(), o->A() + o->B());
}

F1Cubic::F1Cubic(float a, float b, float c, float d) : Interned(20) {
  SetField<float>(4, a);
  SetField<float>(8, b);
  SetField<float>(12, c);
  SetField<float>(16, d);
}

void F1Cubic::Evaluate(const KeyPosition& p, float* out) const {
  const float t = p.time;
  // Coefficients run from the cube down to the constant, the reverse of F1Linear's order. With 1,
  // 2, 3, 4 and t = 2 the steps give 4, 11 and then 26.
  out[0] = ((Coefficient(0) * t + Coefficient(1)) * t + Coefficient(2)) * t + Coefficient(3);
}

bool F1Cubic::IsNegligible() const {
  // The constant term, coefficient 3, is left out because it adds no motion.
  return std::fabs(Coefficient(0)) < kChannelTolerance && std::fabs(Coefficient(1)) < kChannelTolerance &&
         std::fabs(Coefficient(2)) < kChannelTolerance;
}

bool F1Cubic::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F1Cubic>(other);
  if (o == nullptr) return false;
  for (int i = 0; i < 4; ++i) {
    if (!ChannelNear(Coefficient(i), o->Coefficient(i))) return false;
  }
  return true;
}

// Sets the key count at byte 12 and the shared offset and scale; the codes, from byte 14, are
// filled in through SetCode.
F1Quant8::F1Quant8(float offset, float scale, uint16_t n) : Interned(15 + n, 12, n) {
  SetField<float>(4, offset);
  SetField<float>(8, scale);
}

void F1Quant8::Evaluate(const KeyPosition& p, float* out) const {
  const float offset = Field<float>(4);
  const float scale = Field<float>(8);
  // Both codes are decoded before blending, so the result can fall between code steps. Offset -1,
  // scale 0.01 and codes 50 and 150 give -0.5 and 0.5, and 0 at fraction 0.5.
  const float v0 = static_cast<float>(Code(Clamp(p.index0))) * scale + offset;
  const float v1 = static_cast<float>(Code(Clamp(p.index1))) * scale + offset;
  out[0] = ChannelLerp(v0, v1, p.fraction);
}

bool F1Quant8::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F1Quant8>(other);
  if (o == nullptr || o->KeyCount() != KeyCount()) return false;
  // Codes mean the same values only under the same offset and scale, so these are compared exactly
  // and not within the tolerance.
  if (Field<float>(4) != o->Field<float>(4) || Field<float>(8) != o->Field<float>(8)) return false;
  return std::memcmp(Bytes() + 14, o->Bytes() + 14, KeyCount()) == 0;
}

// Same header as F1Quant8, with two bytes for each code from byte 14.
F1Quant16::F1Quant16(float offset, float scale, uint16_t n) : Interned(14 + 2u * n, 12, n) {
  SetField<float>(4, offset);
  SetField<float>(8, scale);
}

void F1Quant16::Evaluate(const KeyPosition& p, float* out) const {
  const float offset = Field<float>(4);
  const float scale = Field<float>(8);
  const float v0 = static_cast<float>(Code(Clamp(p.index0))) * scale + offset;
  const float v1 = static_cast<float>(Code(Clamp(p.index1))) * scale + offset;
  out[0] = ChannelLerp(v0, v1, p.fraction);
}

bool F1Quant16::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F1Quant16>(other);
  if (o == nullptr || o->KeyCount() != KeyCount()) return false;
  if (Field<float>(4) != o->Field<float>(4) || Field<float>(8) != o->Field<float>(8)) return false;
  return std::memcmp(Bytes() + 14, o->Bytes() + 14, 2ull * KeyCount()) == 0;
}

// --- F3 ------------------------------------------------------------------------------------

F3Channel::F3Channel(std::unique_ptr<Channel> x, std::unique_ptr<Channel> y, std::unique_ptr<Channel> z)
    : Interned(16) {
  // owned_ keeps the built components alive while components_ is what the other methods read. A
  // relocated channel fills only components_, so it does not own its parts.
  owned_[0] = std::move(x);
  owned_[1] = std::move(y);
  owned_[2] = std::move(z);
  for (int i = 0; i < 3; ++i) components_[i] = owned_[i].get();
}

bool F3Channel::Relocate(RelocContext& context) {
  static const char* const kComponentNames[3] = {"x component", "y component", "z component"};
  for (int i = 0; i < 3; ++i) {
    const auto stored = Field<uint32_t>(4 + 4 * i);
    Channel* component = ResolveTyped<Channel>(context, stored, kComponentNames[i]);
    // Checked before the null test so that an error already reported by the lookup is not replaced
    // by "is missing".
    if (context.failed()) return false;
    // Evaluate gives component i room for one float at out + i. A rotation as z would write out[2]
    // to out[5], past the four floats of the result.
    if (component == nullptr || component->GetFamily() != Family::kF1) {
      return context.Fail(std::string("a translation's ") + kComponentNames[i] +
                          (component == nullptr ? " is missing" : " is not a scalar channel"));
    }
    components_[i] = component;
  }
  return true;
}

void F3Channel::Evaluate(const KeyPosition& p, float* out) const {
  for (int i = 0; i < 3; ++i) {
    if (components_[i] != nullptr) {
      // Each component clamps the position to its own key count, so constant and keyed components
      // can be mixed.
      components_[i]->Evaluate(p, out + i);
    } else {
      out[i] = 0.0f;
    }
  }
  out[3] = 1.0f;
}

bool F3Channel::CoversKeys(uint32_t keys, bool exact) const {
  for (const Channel* component : components_) {
    // A missing component fails here even though Evaluate would read it as 0.
    if (component == nullptr || !component->CoversKeys(keys, exact)) return false;
  }
  return true;
}

F3Constant::F3Constant(float x, float y, float z) : Interned(16) {
  SetField<float>(4, x);
  SetField<float>(8, y);
  SetField<float>(12, z);
}

void F3Constant::Evaluate(const KeyPosition&, float* out) const {
  out[0] = Field<float>(4);
  out[1] = Field<float>(8);
  out[2] = Field<float>(12);
  out[3] = 1.0f;
}

bool F3Constant::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F3Constant>(other);
  if (o == nullptr) return false;
  for (int i = 0; i < 3; ++i) {
    if (!ChannelNear(Field<float>(4 + 4 * i), o->Field<float>(4 + 4 * i))) return false;
  }
  return true;
}

// --- F4 ------------------------------------------------------------------------------------

void F4Channel::GetKey(uint32_t i, float* q) const {
  for (int c = 0; c < 4; ++c) q[c] = static_cast<float>(Code(i, c)) * kQ16Unit;
}

void F4Channel::SetKey(uint32_t i, const float* q) {
  for (int c = 0; c < 4; ++c) {
    // Limited before the cast, because converting a float outside the int16 range is undefined. A
    // component of 0.70710678 becomes about 23169.77 and is stored as 23169.
    float v = q[c] * 32767.0f;
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32767.0f) v = -32767.0f;
    SetField<int16_t>(6 + 8ull * i + 2 * c, static_cast<int16_t>(v));
  }
}

void F4Channel::Evaluate(const KeyPosition& p, float* out) const {
  float q0[4];
  float q1[4];
  GetKey(Clamp(p.index0), q0);
  GetKey(Clamp(p.index1), q1);
  // Truncated codes rarely have length exactly 1; QuatNlerp normalises the blend.
  QuatNlerp(out, q1, q0, p.fraction);
}

bool F4Channel::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F4Channel>(other);
  return o != nullptr && o->KeyCount() == KeyCount() &&
         std::memcmp(Bytes() + 6, o->Bytes() + 6, 8ull * KeyCount()) == 0;
}

F4Constant::F4Constant(const int16_t* codes) : Interned(12) {
  for (int c = 0; c < 4; ++c) SetField<int16_t>(4 + 2 * c, codes[c]);
}

void F4Constant::Evaluate(const KeyPosition&, float* out) const {
  // The stored quaternion is returned as decoded, without normalising.
  for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(Field<int16_t>(4 + 2 * c)) * kQ16Unit;
}

bool F4Constant::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F4Constant>(other);
  return o != nullptr && std::memcmp(Bytes() + 4, o->Bytes() + 4, 8) == 0;
}

// One axis at byte 4 serves all keys, and each key adds only a 16-bit sine at byte 12 + 2i.
F4SingleAxis::F4SingleAxis(const int16_t* axis, uint16_t n) : Interned(14 + 2u * n, 10, n) {
  for (int c = 0; c < 3; ++c) SetField<int16_t>(4 + 2 * c, axis[c]);
}

void F4SingleAxis::Key(uint32_t i, float* q) const {
  const float s = static_cast<float>(Field<int16_t>(12 + 2ull * i)) * kQ16Unit;
  for (int c = 0; c < 3; ++c) q[c] = s * (static_cast<float>(Field<int16_t>(4 + 2 * c)) * kQ16Unit);
  // w is never negative, so the direction of the turn lies in the sign of s. Axis (0, 0, 1) with s
  // = 0.6 gives (0, 0, 0.6, 0.8).
  q[3] = ChannelRootOfRest(1.0f - s * s);
}

void F4SingleAxis::Evaluate(const KeyPosition& p, float* out) const {
  float q0[4];
  float q1[4];
  Key(Clamp(p.index0), q0);
  Key(Clamp(p.index1), q1);
  QuatNlerp(out, q1, q0, p.fraction);
}

bool F4SingleAxis::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F4SingleAxis>(other);
  return o != nullptr && o->KeyCount() == KeyCount() &&
         std::memcmp(Bytes() + 4, o->Bytes() + 4, 6) == 0 &&
         std::memcmp(Bytes() + 12, o->Bytes() + 12, 2ull * KeyCount()) == 0;
}

F4Smallest3::F4Smallest3(const uint16_t* ranges, uint16_t n) : Interned(16 + 4u * n, 12, n) {
  for (int c = 0; c < 4; ++c) SetField<uint16_t>(4 + 2 * c, ranges[c]);
}

void F4Smallest3::Key(uint32_t i, float* q) const {
  const uint32_t packed = Field<uint32_t>(16 + 4ull * i);
  // The top two bits name the component left out, so the index is 0 to 3 by construction.
  const uint32_t dropped = packed >> 30;
  static constexpr int kShifts[3] = {20, 10, 0};
  float sum = 0.0f;
  int field = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (c == dropped) continue;
    // There is a range for each of the four components, as the dropped one can change from key to
    // key; it is indexed by component, not by field.
    const float r = static_cast<float>(Field<uint16_t>(4 + 2 * c)) * kR16Unit;
    const auto code = static_cast<float>((packed >> kShifts[field]) & 0x3FFu);
    // Maps 0 to -r and 1023 to +r. Zero has no code of its own unless r is 0: 511 and 512 give
    // -r/1023 and +r/1023.
    q[c] = code * (2.0f / 1023.0f) * r - r;
    sum += q[c] * q[c];
    ++field;
  }
  // The root is never negative, so a key must be packed with the sign that makes its dropped
  // component positive or zero.
  q[dropped] = ChannelRootOfRest(1.0f - sum);
  // Happens only when w was stored. Negating all four components keeps the rotation and gives w a
  // positive sign.
  if (q[3] < 0.0f) {
    for (int c = 0; c < 4; ++c) q[c] = -q[c];
  }
}

void F4Smallest3::Evaluate(const KeyPosition& p, float* out) const {
  float q0[4];
  float q1[4];
  Key(Clamp(p.index0), q0);
  Key(Clamp(p.index1), q1);
  QuatNlerp(out, q1, q0, p.fraction);
}

bool F4Smallest3::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F4Smallest3>(other);
  return o != nullptr && o->KeyCount() == KeyCount() && std::memcmp(Bytes() + 4, o->Bytes() + 4, 8) == 0 &&
         std::memcmp(Bytes() + 16, o->Bytes() + 16, 4ull * KeyCount()) == 0;
}


// The dropped component is fixed by the type, so no bits name it and only three ranges are stored,
// in component order.
template <int Dropped>
F4Store<Dropped>::F4Store(const uint16_t* ranges, uint16_t n)
    : Interned<F4Store<Dropped>, KeyedChannel>(12 + 4u * n, 10, n) {
  for (int c = 0; c < 3; ++c) this->template SetField<uint16_t>(4 + 2 * c, ranges[c]);
}

template <int Dropped>
void F4Store<Dropped>::Key(uint32_t i, float* q) const {
  const uint32_t packed = this->template Field<uint32_t>(12 + 4ull * i);
  // The first kept component has 10 bits and the other two 11. F4Store<0> thus reads y from bits
  // 22 to 31, z from 11 to 21 and w from 0 to 10.
  const float codes[3] = {static_cast<float>(packed >> 22), static_cast<float>((packed >> 11) & 0x7FFu),
                          static_cast<float>(packed & 0x7FFu)};
  const float steps[3] = {2.0f / 1023.0f, 2.0f / 2047.0f, 2.0f / 2047.0f};
  float sum = 0.0f;
  int field = 0;
  for (int c = 0; c < 4; ++c) {
    if (c == Dropped) continue;
    // Indexed by field, since the dropped component has no range: in F4Store<0>, y uses range 0.
    const float r = static_cast<float>(this->template Field<uint16_t>(4 + 2 * field)) * kR16Unit;
    q[c] = codes[field] * steps[field] * r - r;
    sum += q[c] * q[c];
    ++field;
  }
  q[Dropped] = ChannelRootOfRest(1.0f - sum);
  // Cannot happen when Dropped is 3, where w is itself the root.
  if (q[3] < 0.0f) {
    for (int c = 0; c < 4; ++c) q[c] = -q[c];
  }
}

template <int Dropped>
void F4Store<Dropped>::Evaluate(const KeyPosition& p, float* out) const {
  float q0[4];
  float q1[4];
  Key(this->Clamp(p.index0), q0);
  Key(this->Clamp(p.index1), q1);
  QuatNlerp(out, q1, q0, p.fraction);
}

template <int Dropped>
bool F4Store<Dropped>::Equals(const Channel& other) const {
  const auto* o = ChannelSameClass<F4Store<Dropped>>(other);
  return o != nullptr && o->KeyCount() == this->KeyCount() &&
         std::memcmp(this->Bytes() + 4, o->Bytes() + 4, 6) == 0 &&
         std::memcmp(this->Bytes() + 12, o->Bytes() + 12, 4ull * this->KeyCount()) == 0;
}

// The template bodies are visible only in this source file, so what other files call is
// instantiated here for each of the four values. Another member defined here and called from
// elsewhere needs its own line for each value.
template F4Store<0>::F4Store(const uint16_t*, uint16_t);
template void F4Store<0>::Evaluate(const KeyPosition&, float*) const;
template bool F4Store<0>::Equals(const Channel&) const;
template F4Store<1>::F4Store(const uint16_t*, uint16_t);
template void F4Store<1>::Evaluate(const KeyPosition&, float*) const;
template bool F4Store<1>::Equals(const Channel&) const;
template F4Store<2>::F4Store(const uint16_t*, uint16_t);
template void F4Store<2>::Evaluate(const KeyPosition&, float*) const;
template bool F4Store<2>::Equals(const Channel&) const;
template F4Store<3>::F4Store(const uint16_t*, uint16_t);
template void F4Store<3>::Evaluate(const KeyPosition&, float*) const;
template bool F4Store<3>::Equals(const Channel&) const;

}  // namespace Character
}  // namespace Kesta
