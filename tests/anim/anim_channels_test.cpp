// Channels: where a time falls among the keys, the decoders, the tolerance questions, and the
// fits of the tools (which must stay within tolerance of the raw channel they replace).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "anim/channels.h"
#include "anim/character_data.h"
#include "anim_records.h"

namespace {

namespace kc = Kesta::Character;
namespace ar = anim_records;

// Builds a key list from frame numbers, which the tests give in rising order. The count is stored
// in 16 bits.
kc::KeyList ChannelKeys(const std::vector<uint16_t>& frames) {
  kc::KeyList keys(static_cast<uint16_t>(frames.size()));
  uint32_t i = 0;
  for (uint16_t f : frames) keys.SetFrame(i++, f);
  return keys;
}

// A time on an inner key belongs to the segment that ends there, with fraction 1, not to the one
// that begins there. Times outside the keys are held at the nearest end. For frame 12.5 the
// segment is 10 to 20 and the fraction (12.5 - 10) / 10 = 0.25. A single key gives index 0 twice
// and fraction 0.
TEST(AnimChannels, LocateFindsTheSegmentAndFraction) {
  struct LocateCase {
    const char* name;
    std::vector<uint16_t> frames;
    float time;
    uint32_t index0, index1;
    float fraction;
  };
  const float f = kc::kSecondsPerFrame;
  const LocateCase cases[] = {
      {"one key, any time", {7}, 5.0f, 0, 0, 0.0f},
      {"one key, before", {7}, -1.0f, 0, 0, 0.0f},
      {"exactly the last key", {0, 10, 20}, 20 * f, 1, 2, 1.0f},
      {"before the first key", {0, 10, 20}, -0.5f, 0, 1, 0.0f},
      {"after the last key", {0, 10, 20}, 5.0f, 1, 2, 1.0f},
      {"the middle of the first segment", {0, 10, 20}, 5 * f, 0, 1, 0.5f},
      {"exactly an inner key stays on the segment below", {0, 10, 20}, 10 * f, 0, 1, 1.0f},
      {"a quarter into the second segment", {0, 10, 20}, 12.5f * f, 1, 2, 0.25f},
      {"two keys", {0, 30}, 0.5f, 0, 1, 0.5f},
  };
  for (const LocateCase& c : cases) {
    const kc::KeyList keys = ChannelKeys(c.frames);
    const kc::KeyPosition p = kc::Locate(keys, c.time);
    EXPECT_EQ(p.index0, c.index0) << c.name;
    EXPECT_EQ(p.index1, c.index1) << c.name;
    EXPECT_NEAR(p.fraction, c.fraction, 1e-5) << c.name;
    // The time is passed through without being clamped, even at -0.5 or 5. Indices and fraction
    // are held to the keys, but channels that are functions of time read this field.
    EXPECT_EQ(p.time, c.time) << c.name;
  }
}

TEST(AnimChannels, NlerpTakesTheShorterArcAndNeverDividesByZero) {
  const float q0[4] = {0.0f, 0.0f, 0.6f, 0.8f};
  const float opposite[4] = {0.0f, 0.0f, -0.6f, -0.8f};
  // A quaternion and its negative are the same rotation. The second argument is flipped to the
  // side of the third, so the result is q0 for every fraction; without the flip the two would
  // cancel at 0.5.
  for (float fraction : {0.0f, 0.25f, 0.5f, 1.0f}) {
    float out[4];
    kc::QuatNlerp(out, opposite, q0, fraction);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], q0[i], 1e-6) << fraction;
  }
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float out[4];
  // Two zero quaternions have no length to divide by, and the result is then the identity.
  kc::QuatNlerp(out, zero, zero, 0.5f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
  // Halfway between identity and a quarter turn about z: an eighth of a turn.
  const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // A quarter turn stores the sine and cosine of 45 degrees. Halfway to the identity is an eighth
  // of a turn, so the result holds those of 22.5 degrees.
  const float quarter[4] = {0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f)};
  kc::QuatNlerp(out, quarter, identity, 0.5f);
  EXPECT_NEAR(out[2], 0.38268343f, 1e-6);
  EXPECT_NEAR(out[3], 0.92387953f, 1e-6);
}

// Hand-decoded stored records of every class.
TEST(AnimChannels, DecodersReadTheStoredForms) {
  struct DecodeCase {
    const char* name;
    std::function<uint32_t(AnimImageWriter&)> write;
    kc::KeyPosition at;
    std::vector<float> expected;
  };
  // Wraps a hand-written tail into a writer that begins the record and returns its offset. The
  // captures are copies because the returned function runs later, when the arguments are gone.
  auto put = [](const char* type, std::function<void(AnimImageWriter&)> tail) {
    return [=](AnimImageWriter& w) {
      const uint32_t at = w.Begin(type);
      tail(w);
      return at;
    };
  };
  // The two positions feed different channels: keyed ones read the indices and the fraction, while
  // lines and cubics read the time. With mid a keyed channel gives the average of keys 0 and 1,
  // and with second exactly key 1.
  const kc::KeyPosition mid{0.5f, 0, 1, 0.5f};
  const kc::KeyPosition second{2.0f, 1, 1, 0.0f};
  const float s = std::sqrt(0.5f);
  const DecodeCase cases[] = {
      {"F1Channel", [](AnimImageWriter& w) { return ar::F1Channel(w, {1.0f, 3.0f}); }, mid, {2.0f}},
      {"F1Constant", [](AnimImageWriter& w) { return ar::F1Constant(w, -4.5f); }, mid, {-4.5f}},
      {"F1Linear", put("Kesta::Character::F1Linear", [](AnimImageWriter& w) { w.F32(1.0f); w.F32(2.0f); }),
       second, {5.0f}},
      {"F1Cubic", put("Kesta::Character::F1Cubic", [](AnimImageWriter& w) {
         // The coefficients run from the highest power down: at time 2 this is 8 - 4 + 4 + 0.5 =
         // 8.5.
         w.F32(1.0f); w.F32(-1.0f); w.F32(2.0f); w.F32(0.5f);
       }), second, {8.5f}},
      {"F1Quant8", put("Kesta::Character::F1Quant8", [](AnimImageWriter& w) {
         // With offset 10 and scale 0.5 the codes 4 and 8 stand for 12 and 14, and halfway between
         // them is 13.
         w.F32(10.0f); w.F32(0.5f); w.U16(2); w.U8(4); w.U8(8); w.U32(0);
       }), mid, {13.0f}},
      {"F1Quant16", put("Kesta::Character::F1Quant16", [](AnimImageWriter& w) {
         // With offset -1 and scale 0.25 the codes 0 and 400 stand for -1 and 99, and a quarter of
         // the way is 24.
         w.F32(-1.0f); w.F32(0.25f); w.U16(2); w.U16(0); w.U16(400);
       }), {0.0f, 0, 1, 0.25f}, {24.0f}},
      {"F3Channel", [](AnimImageWriter& w) {
         return ar::F3Channel(w, [](AnimImageWriter& out, int i) { return ar::F1Constant(out, float(i + 1)); });
       }, mid, {1.0f, 2.0f, 3.0f, 1.0f}},
      {"F3Constant", [](AnimImageWriter& w) { return ar::F3Constant(w, 4.0f, 5.0f, 6.0f); }, mid,
       {4.0f, 5.0f, 6.0f, 1.0f}},
      {"F4Channel", [](AnimImageWriter& w) { return ar::F4Channel(w, {{0, 0, 0, 32767}, {0, 0, 23170, 23170}}); },
       mid, {0.0f, 0.0f, 0.38268343f, 0.92387953f}},
      {"F4Channel at a right angle turns towards the negated key",
       [](AnimImageWriter& w) { return ar::F4Channel(w, {{0, 0, 0, 32767}, {0, 0, 32767, 0}}); }, mid,
       {0.0f, 0.0f, -s, s}},
      {"F4Constant is not normalised", [](AnimImageWriter& w) { return ar::F4Constant(w, 0, 0, 0, 16384); }, mid,
       {0.0f, 0.0f, 0.0f, 16384.0f / 32767.0f}},
      {"F4SingleAxis", put("Kesta::Character::F4SingleAxis", [](AnimImageWriter& w) {
         // The axis is y and the codes hold the sine part. The second code, 32767, is a sine of 1,
         // which leaves 0 for w.
         w.I16(0); w.I16(32767); w.I16(0); w.U16(2); w.I16(0); w.I16(32767);
       }), second, {0.0f, 1.0f, 0.0f, 0.0f}},
      // x stored 10-bit at code 1023 of range 0.6 -> 0.6; y and z 11-bit mid (1023.5 of 2047)
      // are not representable: code 1023 -> -r/2047.
      {"F4StoreXYZ", put("Kesta::Character::F4StoreXYZ", [](AnimImageWriter& w) {
         // The range 39321 / 65535 is 0.6 and the ranges of y and z are 0. The dropped w is
         // rebuilt from unit length as the root of 1 - 0.36, which is 0.8.
         w.U16(39321); w.U16(0); w.U16(0); w.U16(1); w.U32(1023u << 22);
       }), mid, {0.6f, 0.0f, 0.0f, 0.8f}},
      {"F4StoreYZW drops x and flips to w >= 0", put("Kesta::Character::F4StoreYZW", [](AnimImageWriter& w) {
         // Here x is rebuilt as 0.8 beside a decoded w of -0.6. Negating all four components makes
         // w positive and keeps the same rotation.
         w.U16(0); w.U16(0); w.U16(39321); w.U16(1); w.U32(0u);  // w code 0 of range 0.6 -> -0.6
       }), mid, {-0.8f, 0.0f, 0.0f, 0.6f}},
      // Stored components whose squares pass 1 leave nothing for the dropped one: it is 0,
      // never the root of a negative number.
      {"F4StoreXYZ past the unit sphere", put("Kesta::Character::F4StoreXYZ", [](AnimImageWriter& w) {
         // All three components decode to 1, so their squares add up to 3. With w held at 0 the
         // result is scaled back to unit length, 1 / sqrt(3) = 0.577 each.
         w.U16(65535); w.U16(65535); w.U16(65535); w.U16(1); w.U32(0xFFFFFFFFu);
       }), mid, {0.57735026f, 0.57735026f, 0.57735026f, 0.0f}},
      {"F4Smallest3", put("Kesta::Character::F4Smallest3", [](AnimImageWriter& w) {
         w.U16(0); w.U16(0); w.U16(39321); w.U16(0); w.U16(1); w.U16(0);
         // w dropped (3); z code 1023 -> 0.6; x, y code 0 of range 0 -> 0.
         w.U32((3u << 30) | 1023u);
       }), mid, {0.0f, 0.0f, 0.6f, 0.8f}},
  };
  for (const DecodeCase& c : cases) {
    AnimImageWriter w = AnimRootedWriter();
    // The first word of the rooted writer is the root's offset. It is patched once the record has
    // been written and its place is known.
    w.Patch32(0, c.write(w));
    w.U32(0);  // room for each record's rounded extent
    const AnimRecordWalk walk = WalkAnimRecord(w.bytes);
    ASSERT_TRUE(walk.ok) << c.name << ": " << walk.error;
    const auto* channel = dynamic_cast<const kc::Channel*>(walk.root);
    ASSERT_NE(channel, nullptr) << c.name;
    // The filler marks floats the channel does not own. A one-component channel must leave the
    // other three at -9, since callers may hand it a place inside a larger buffer.
    float out[4] = {-9.0f, -9.0f, -9.0f, -9.0f};
    channel->Evaluate(c.at, out);
    // The margin leaves room for values rounded to 16-bit codes, where half a step of 1 / 32767 is
    // about 1.5e-5.
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 2e-5) << c.name << " [" << i << "]";
    for (size_t i = c.expected.size(); i < 4; ++i) EXPECT_EQ(out[i], -9.0f) << c.name << " wrote past its output";
  }
}

// The tolerance is 0.001 and must be undercut: a slope of 0.0009 is negligible and one of 0.001 is
// not. A cubic's constant term plays no part, so 9 is still flat. Equality is stricter in places:
// quantised scales and quaternion codes must match exactly.
TEST(AnimChannels, NegligibleAndEqualFollowTheTolerance) {
  struct ToleranceCase {
    const char* name;
    bool actual;
    bool expected;
  };
  // The codes differ by one step in the last component, about 0.00003, far below the tolerance,
  // yet the constants do not count as equal.
  const int16_t codesA[4] = {1, 2, 3, 4};
  const int16_t codesB[4] = {1, 2, 3, 5};
  kc::F1Channel rawA(2);
  rawA.SetValue(0, 1.0f);
  rawA.SetValue(1, 2.0f);
  kc::F1Channel rawB(2);
  rawB.SetValue(0, 1.0009f);
  rawB.SetValue(1, 2.0f);
  kc::F1Channel rawC(2);
  rawC.SetValue(0, 1.0021f);
  rawC.SetValue(1, 2.0f);
  kc::F1Quant8 quantA(0.0f, 1.0f, 1);
  kc::F1Quant8 quantB(0.0f, 1.0f + 1e-6f, 1);
  const ToleranceCase cases[] = {
      {"constants are negligible", kc::F1Constant(3.0f).IsNegligible(), true},
      {"F3 constants are negligible", kc::F3Constant(1, 2, 3).IsNegligible(), true},
      {"F4 constants are negligible", kc::F4Constant(codesA).IsNegligible(), true},
      {"a slow line is negligible", kc::F1Linear(5.0f, 0.0009f).IsNegligible(), true},
      {"a line at the tolerance is not", kc::F1Linear(5.0f, 0.001f).IsNegligible(), false},
      {"a flat cubic is negligible", kc::F1Cubic(0.0005f, -0.0005f, 0.0f, 9.0f).IsNegligible(), true},
      {"a cubic with a slope is not", kc::F1Cubic(0.0f, 0.0f, 0.002f, 9.0f).IsNegligible(), false},
      {"raw channels are not negligible", rawA.IsNegligible(), false},
      {"raw values within tolerance are equal", rawA.Equals(rawB), true},
      {"raw values past tolerance are not", rawA.Equals(rawC), false},
      {"lines compare a and a + b", kc::F1Linear(1.0f, 1.0f).Equals(kc::F1Linear(1.0005f, 0.9995f)), true},
      {"lines differing in a + b", kc::F1Linear(1.0f, 1.0f).Equals(kc::F1Linear(1.0f, 1.002f)), false},
      {"quantised scales compare exactly", quantA.Equals(quantB), false},
      {"quaternion constants compare codes", kc::F4Constant(codesA).Equals(kc::F4Constant(codesB)), false},
      {"F3 channels are never equal",
       kc::F3Channel(nullptr, nullptr, nullptr).Equals(kc::F3Channel(nullptr, nullptr, nullptr)), false},
      {"different classes are not equal", kc::F1Constant(1.0f).Equals(kc::F1Linear(1.0f, 0.0f)), false},
  };
  for (const ToleranceCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Keys of a rotation turning about one axis, with a little of another mixed in when asked.
kc::F4Channel ChannelRotationKeys(uint32_t n, const float* axis, float wobble, uint32_t seed, float maxAngle = 2.5f) {
  // The generator's sequence is fixed by the seed, but the standard leaves the distribution's
  // arithmetic to the library. The exact angles may differ between platforms, so the expected
  // forms must not depend on particular values.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> angle(-maxAngle, maxAngle);
  kc::F4Channel raw(static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    const float a = angle(rng);
    // A turn by a is the axis times sin(a / 2) with cos(a / 2) as w. The wobble is added to y
    // alone and changes from key to key, so a single axis no longer fits all keys.
    float q[4] = {axis[0] * std::sin(a / 2), axis[1] * std::sin(a / 2) + wobble * std::sin(float(i)),
                  axis[2] * std::sin(a / 2), std::cos(a / 2)};
    // The wobble, and an axis that is not exactly of unit length, take the quaternion off unit
    // length, so it is scaled back before it is stored.
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (float& c : q) c /= length;
    raw.SetKey(i, q);
  }
  return raw;
}

// Compares a fit with its raw channel at the start, middle and end of every key segment, since a
// curve can match at the keys and still stray between them. The key list must have the raw
// channel's key count. With fewer than two keys nothing is compared.
void ExpectChannelsAgree(const kc::Channel& fit, const kc::Channel& raw, const kc::KeyList& keys, const char* name) {
  for (uint32_t i = 0; i + 1 < keys.Count(); ++i) {
    for (float fraction : {0.0f, 0.5f, 1.0f}) {
      const float t0 = keys.Time(i);
      const float time = t0 + (keys.Time(i + 1) - t0) * fraction;
      const kc::KeyPosition p = kc::Locate(keys, time);
      float a[4] = {0, 0, 0, 0};
      float b[4] = {0, 0, 0, 0};
      fit.Evaluate(p, a);
      raw.Evaluate(p, b);
      // A fit may store the negated quaternion, which is the same rotation, so the raw value is
      // flipped when the dot product is negative. This applies to rotations alone; for the other
      // families a different sign is a real difference.
      const float sign = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]) < 0.0f ? -1.0f : 1.0f;
      const int width = raw.GetFamily() == kc::Channel::Family::kF1 ? 1 : 4;
      for (int c = 0; c < width; ++c) {
        const float other = raw.GetFamily() == kc::Channel::Family::kF4 ? sign * b[c] : b[c];
        // The bound is slightly wider than the fits' tolerance of 0.001, which leaves room for
        // rounding.
        EXPECT_NEAR(a[c], other, 0.0011f) << name << " key " << i << " fraction " << fraction;
      }
    }
  }
}

TEST(AnimChannels, RotationFitsPickTheirFormAndStayWithinTolerance) {
  const float zAxis[3] = {0.0f, 0.0f, 1.0f};
  const float tilted[3] = {0.6f, 0.0f, 0.8f};
  struct RotationFitCase {
    const char* name;
    kc::F4Channel raw;
    const char* form;
  };
  // Four equal keys, so the rotation fits in one constant and no axis has to be found.
  kc::F4Channel still(4);
  for (uint32_t i = 0; i < 4; ++i) {
    const float q[4] = {0.0f, 0.6f, 0.0f, 0.8f};
    still.SetKey(i, q);
  }
  RotationFitCase cases[] = {
      {"identical keys", std::move(still), "Kesta::Character::F4Constant"},
      {"one axis", ChannelRotationKeys(12, zAxis, 0.0f, 1), "Kesta::Character::F4SingleAxis"},
      {"a tilted axis", ChannelRotationKeys(12, tilted, 0.0f, 2), "Kesta::Character::F4SingleAxis"},
  };
  // The lists match the channels by key count, 12 for the turning ones and 4 for the still one,
  // and the comparison below picks between them by that count.
  const kc::KeyList keys12 = ChannelKeys({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22});
  const kc::KeyList keys4 = ChannelKeys({0, 2, 4, 6});
  for (RotationFitCase& c : cases) {
    auto fit = c.raw.Compress();
    ASSERT_NE(fit, nullptr) << c.name;
    EXPECT_STREQ(fit->GetTypeName(), c.form) << c.name;
    ExpectChannelsAgree(*fit, c.raw, c.raw.KeyCount() == 12 ? keys12 : keys4, c.name);
  }
}

TEST(AnimChannels, StoreFitsKeepEveryKeyWithinTolerance) {
  // Small rotations about a wobbling axis: w is always the largest component.
  const float axis[3] = {0.3f, 0.5f, 0.81f};
  // Angles stay within 1 radian, so w is at least about cos(0.5) = 0.88 before the wobble and
  // remains the largest component. That makes w the one to drop, which is the XYZ form expected
  // here.
  const kc::F4Channel raw = ChannelRotationKeys(10, axis, 0.05f, 7, 1.0f);
  const kc::KeyList keys = ChannelKeys({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto compressed = raw.Compress();
  ASSERT_NE(compressed, nullptr);
  EXPECT_STREQ(compressed->GetTypeName(), "Kesta::Character::F4StoreXYZ");
  ExpectChannelsAgree(*compressed, raw, keys, "compressed");
  struct StoreFitCase {
    const char* name;
    std::unique_ptr<kc::Channel> fit;
  };
  // Both encoders are also called directly, because Compress returns a single form and would leave
  // the other one untested.
  StoreFitCase fits[] = {
      {"smallest three", kc::F4Smallest3::Encode(raw)},
      {"XYZ", kc::F4StoreXYZ::Fit(raw)},
  };
  for (StoreFitCase& c : fits) {
    ASSERT_NE(c.fit, nullptr) << c.name;
    ExpectChannelsAgree(*c.fit, raw, keys, c.name);
  }
  // A stored component outgrowing the dropped one refuses the form.
  EXPECT_EQ(kc::F4StoreYZW::Fit(raw), nullptr);
}

// Each curve is made for one form, and the simplest form that holds the tolerance must win. Values
// 0.001 apart fit a constant midway, 0.0005 from both. Three levels fit 8-bit codes. The wide
// curve spans more than 20, where 255 steps would be about 0.08 each, so it needs 16 bits.
TEST(AnimChannels, ScalarFitsPickTheirFormAndStayWithinTolerance) {
  struct ScalarFitCase {
    const char* name;
    std::function<float(uint32_t, float)> value;  // of key index and time
    const char* form;
  };
  const ScalarFitCase cases[] = {
      {"values 0.001 apart", [](uint32_t i, float) { return i % 2 ? 0.001f : 0.0f; }, "Kesta::Character::F1Constant"},
      {"a line", [](uint32_t, float t) { return 2.0f + 1.5f * t; }, "Kesta::Character::F1Linear"},
      {"a few levels", [](uint32_t i, float) { return float(i % 3) * 0.25f; }, "Kesta::Character::F1Quant8"},
      {"a wide smooth curve", [](uint32_t, float t) { return 20.0f * std::sin(3.0f * t) + 5.0f * t * t; },
       "Kesta::Character::F1Quant16"},
  };
  const kc::KeyList keys = ChannelKeys({0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30});
  // A raw channel holds values without times, and the fits take the times from this shared
  // pointer. It must be set before Compress and cleared before the list goes out of scope.
  kc::SetCurrentKeyList(&keys);
  for (const ScalarFitCase& c : cases) {
    kc::F1Channel raw(static_cast<uint16_t>(keys.Count()));
    for (uint32_t i = 0; i < keys.Count(); ++i) raw.SetValue(i, c.value(i, keys.Time(i)));
    auto fit = raw.Compress();
    ASSERT_NE(fit, nullptr) << c.name;
    EXPECT_STREQ(fit->GetTypeName(), c.form) << c.name;
    ExpectChannelsAgree(*fit, raw, keys, c.name);
  }
  kc::SetCurrentKeyList(nullptr);
}

TEST(AnimChannels, TranslationCompressesToAConstantOnlyWhenEveryComponentIsFlat) {
  const kc::KeyList keys = ChannelKeys({0, 10, 20});
  kc::SetCurrentKeyList(&keys);
  // Three values for the three keys of the list above; a component with another count would not
  // match the times used by the fit.
  auto component = [](float a, float b, float c) {
    auto raw = std::make_unique<kc::F1Channel>(3);
    raw->SetValue(0, a);
    raw->SetValue(1, b);
    raw->SetValue(2, c);
    return raw;
  };
  // The y component moves by 0.0005, which is within tolerance, so all three components count as
  // flat and the whole channel becomes one constant.
  kc::F3Channel flat(component(1, 1, 1), component(2, 2.0005f, 2), component(3, 3, 3));
  auto constant = flat.Compress();
  ASSERT_NE(constant, nullptr);
  EXPECT_STREQ(constant->GetTypeName(), "Kesta::Character::F3Constant");
  float out[4];
  constant->Evaluate(kc::KeyPosition{}, out);
  // The constant is the middle of the lowest and highest value, (2 + 2.0005) / 2 = 2.00025. The
  // mean of the three keys would be about 2.00017, outside this margin.
  EXPECT_NEAR(out[1], 2.00025f, 1e-6);
  // One moving component keeps the channel in its three-part form, but x and z are still reduced
  // to constants on their own.
  kc::F3Channel moving(component(1, 1, 1), component(0, 5, 9), component(3, 3, 3));
  auto kept = moving.Compress();
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->GetTypeName(), "Kesta::Character::F3Channel");
  const auto* f3 = static_cast<const kc::F3Channel*>(kept.get());
  EXPECT_STREQ(f3->Component(0)->GetTypeName(), "Kesta::Character::F1Constant");
  EXPECT_STREQ(f3->Component(2)->GetTypeName(), "Kesta::Character::F1Constant");
  ExpectChannelsAgree(*kept, moving, keys, "moving");
  kc::SetCurrentKeyList(nullptr);
}

// The cubic is 2t^3 - t^2 + 0.5t + 3, written as nested products. Coefficient 0 belongs to the
// highest power and coefficient 3 is the constant term. Values jumping between 1 and -1 at nine
// keys cannot be followed by a cubic, so that fit returns null instead of a poor curve.
TEST(AnimChannels, CubicFitAcceptsACubicAndRefusesNoise) {
  const kc::KeyList keys = ChannelKeys({0, 3, 6, 9, 12, 15, 18, 21, 24});
  kc::SetCurrentKeyList(&keys);
  kc::F1Channel cubic(static_cast<uint16_t>(keys.Count()));
  kc::F1Channel noise(static_cast<uint16_t>(keys.Count()));
  for (uint32_t i = 0; i < keys.Count(); ++i) {
    const float t = keys.Time(i);
    cubic.SetValue(i, ((2.0f * t - 1.0f) * t + 0.5f) * t + 3.0f);
    noise.SetValue(i, i % 2 ? 1.0f : -1.0f);
  }
  auto fit = kc::FitCubic(cubic);
  ASSERT_NE(fit, nullptr);
  EXPECT_NEAR(fit->Coefficient(0), 2.0f, 1e-3);
  EXPECT_NEAR(fit->Coefficient(3), 3.0f, 1e-3);
  EXPECT_EQ(kc::FitCubic(noise), nullptr);
  kc::SetCurrentKeyList(nullptr);
}

}  // namespace
