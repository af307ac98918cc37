// The voice codecs: 'dvi ' bit for bit against the Python codec (tools/client/dvi.py, written
// from the frame table) both ways on sox-made signals, 'lpcm' against sox's big-endian output,
// hostile frames, and the codec table's rules.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/voice/voice_codec.h"
#include "voice_test_support.h"

namespace {

using voice_test::ReadBytes;
using voice_test::ReadSamples;
using voice_test::ScratchFolder;
using voice_test::WriteBytes;
using voice_test::WriteSamples;

// Four bytes of state and 420 of codes; at three bits a sample, 420 bytes are room for 1120
// samples.
constexpr int32_t kDviFrame = 424;

// One codec instance lives as long as the object, so the step index one frame leaves is where the
// next frame begins; the silent-frame test depends on that.
struct Dvi {
  const VoipCodecOps& ops = VoipDviCodecOps();
  void* instance = ops.create(4);
  ~Dvi() { ops.destroy(instance); }

  // Codes whole frames only and drops a shorter tail. The result is compared whole with the Python
  // codec's file, so both sides must drop the same samples.
  std::vector<uint8_t> Encode(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    uint8_t frame[kVoipMaxEncodedFrame];
    for (size_t at = 0; at + kVoipFrameSamples <= samples.size(); at += kVoipFrameSamples) {
      const int32_t n = ops.encode(instance, frame, samples.data() + at, kVoipFrameSamples);
      EXPECT_EQ(kDviFrame, n);
      out.insert(out.end(), frame, frame + n);
    }
    return out;
  }
  std::vector<int16_t> Decode(const std::vector<uint8_t>& frames) {
    std::vector<int16_t> out;
    for (size_t at = 0; at + kDviFrame <= frames.size(); at += kDviFrame) {
      int32_t mix[kVoipFrameSamples] = {};
      EXPECT_EQ(kVoipFrameSamples, ops.decode(instance, mix, frames.data() + at, kDviFrame));
      // Narrowing loses nothing for a single voice: the hostile-frame test holds the output to
      // 8191 * 4 = 32764, under the int16_t limit of 32767.
      for (int32_t v : mix) out.push_back(static_cast<int16_t>(v));
    }
    return out;
  }
};

TEST(VoiceDviTest, StepTableAndSilentFrame) {
  const int16_t* steps = VoipDviStepTable();
  const int16_t first[] = {3, 4, 5, 6, 7, 8, 10, 12, 15, 18};
  const int16_t last[] = {3657, 4389, 5267, 6320, 7584};
  EXPECT_EQ(0, std::memcmp(first, steps, sizeof first));
  EXPECT_EQ(0, std::memcmp(last, steps + kVoipDviSteps - 5, sizeof last));

  Dvi dvi;
  // A loud frame raises the index; a silent one after it steps it back down to 0.
  std::vector<int16_t> loud(kVoipFrameSamples);
  // A square wave: samples 0 to 19 are -20000, 20 to 39 are 20000, and so on. Jumps this large
  // drive the step index up.
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 20) % 2 ? 20000 : -20000;
  std::vector<int16_t> silence(kVoipFrameSamples, 0);
  std::vector<int16_t> both = loud;
  both.insert(both.end(), silence.begin(), silence.end());
  // A frame opens with the state before its own samples, so the index the first silent frame ends
  // at can only be read from the head of a second one.
  both.insert(both.end(), silence.begin(), silence.end());
  const std::vector<uint8_t> frames = dvi.Encode(both);
  ASSERT_EQ(3u * kDviFrame, frames.size());
  EXPECT_GT(frames[kDviFrame + 2], 5);                 // the index the silent frame starts at
  EXPECT_EQ(0, frames[2 * kDviFrame + 2] | frames[2 * kDviFrame + 3]);  // and ends at
}

TEST(VoiceDviTest, BitExactWithThePythonCodecBothWays) {
  ScratchFolder dir;
  const struct {
    const char* name;
    const char* effect;
  } signals[] = {
      {"tone", "sine 440"},
      {"sweep", "sine 100-5000"},
      {"quiet", "sine 300 vol 0.01"},
      {"square", "square 150"},   // full scale: the predictor's limits
      {"noise", "whitenoise"},
      {"silence", "sine 440 vol 0"},
  };
  for (const auto& signal : signals) {
    SCOPED_TRACE(signal.name);
    const std::string raw = dir.Path(std::string(signal.name) + ".raw");
    ASSERT_TRUE(voice_test::Sox(raw, 1.0, signal.effect));
    const std::vector<int16_t> samples = ReadSamples(raw);
    // One second at 11025 Hz is nine whole frames of 1120 samples, 10080 in all, with 945 left
    // over for the dropped tail.
    ASSERT_GE(samples.size(), 9u * kVoipFrameSamples);

    Dvi ours;
    const std::vector<uint8_t> encoded = ours.Encode(samples);
    ASSERT_TRUE(voice_test::PythonDvi("encode", raw, dir.Path("py.dvi")));
    EXPECT_EQ(ReadBytes(dir.Path("py.dvi")), encoded);

    // Their frames decoded here, our frames decoded there.
    EXPECT_EQ(ReadSamples(dir.Path("py.dvi")).size(), encoded.size() / 2);
    // The instance that has just encoded also decodes, yet must agree with a Python process
    // started afresh: each frame carries the state it is decoded from.
    const std::vector<int16_t> decodedHere = ours.Decode(ReadBytes(dir.Path("py.dvi")));
    WriteBytes(dir.Path("ours.dvi"), encoded);
    ASSERT_TRUE(voice_test::PythonDvi("decode", dir.Path("ours.dvi"), dir.Path("py.raw")));
    EXPECT_EQ(ReadSamples(dir.Path("py.raw")), decodedHere);
  }
}

TEST(VoiceDviTest, HostileFrames) {
  Dvi dvi;
  // A frame is the predictor in two bytes and the step index in two, both low byte first, then the
  // codes. So {0, 0, 0, 1} is index 256, and {0xFF, 0x7F} starts a predictor of 32767. One byte of
  // three-bit codes gives 2 samples with 2 bits unused; three bytes give 8.
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    int32_t samples;
  } cases[] = {
      {"empty", {}, 0},
      {"under the state", {1, 2, 3}, 0},
      {"state alone", {0, 0, 0, 0}, 0},
      {"index 43", {0, 0, 43, 0, 0xFF, 0xFF, 0xFF}, 0},
      {"index above 255", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF}, 0},
      {"index 42", {0, 0, 42, 0, 0xFF}, 2},
      {"predictor past the limit", {0xFF, 0x7F, 0, 0, 0, 0, 0}, 8},
      {"1022 bytes", std::vector<uint8_t>(1022, 0x5A), kVoipFrameSamples},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Left at 0x5A the index would be 0x5A5A, far past 42, and the frame would be refused. With it
    // zeroed, 1018 bytes of codes could give 2714 samples, and decoding must stop at one frame.
    if (c.frame.size() == 1022) c.frame[2] = c.frame[3] = 0;
    // Guards past the mixer frame show a write beyond it.
    std::vector<int32_t> mix(kVoipFrameSamples + 16, 0);
    // An empty vector's data() may be null; pointing at a real byte keeps this case about the
    // length of 0 alone.
    const uint8_t none = 0;
    const uint8_t* data = c.frame.empty() ? &none : c.frame.data();
    EXPECT_EQ(c.samples, dvi.ops.decode(dvi.instance, mix.data(), data,
                                        static_cast<int32_t>(c.frame.size())));
    for (size_t i = kVoipFrameSamples; i < mix.size(); ++i) ASSERT_EQ(0, mix[i]);
    for (int32_t i = 0; i < kVoipFrameSamples; ++i) ASSERT_LE(std::abs(mix[i]), 8191 * 4);
    if (c.samples == 0) {
      for (int32_t v : mix) ASSERT_EQ(0, v);
    }
  }
}

TEST(VoiceLpcmTest, MatchesSoxBigEndianAndStopsAtOneFrame) {
  ScratchFolder dir;
  ASSERT_TRUE(voice_test::Sox(dir.Path("le.raw"), 0.3, "sine 300-3000", "-L"));
  ASSERT_TRUE(voice_test::Sox(dir.Path("be.raw"), 0.3, "sine 300-3000", "-B"));
  const std::vector<int16_t> samples = ReadSamples(dir.Path("le.raw"));
  const std::vector<uint8_t> big = ReadBytes(dir.Path("be.raw"));
  ASSERT_GE(samples.size(), 2u * kVoipFrameSamples);

  const VoipCodecOps& lpcm = VoipLpcmCodecOps();
  void* instance = lpcm.create(1);
  std::vector<uint8_t> frame(kVoipMaxEncodedFrame);
  ASSERT_EQ(kVoipFrameBytes, lpcm.encode(instance, frame.data(), samples.data(), kVoipFrameSamples));
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), big.begin()));

  // A packet's worth more than a frame decodes one frame, added to what the mix holds.
  std::vector<int32_t> mix(kVoipFrameSamples + 8, 1);
  // The 200 bytes over are 100 samples, more than the 8 spare entries of the mix, which must keep
  // their 1.
  EXPECT_EQ(kVoipFrameSamples, lpcm.decode(instance, mix.data(), big.data(), kVoipFrameBytes + 200));
  for (int32_t i = 0; i < kVoipFrameSamples; ++i) ASSERT_EQ(samples[i] + 1, mix[i]) << i;
  for (size_t i = kVoipFrameSamples; i < mix.size(); ++i) ASSERT_EQ(1, mix[i]);
  EXPECT_EQ(0, lpcm.decode(instance, mix.data(), big.data(), 1));
  lpcm.destroy(instance);
}

// A codec that counts its calls and may refuse to be created.
int gCreates = 0;
int gControls = 0;
// The instance only has to be non-null, so the counter's address will do, and NoDestroy has
// nothing to free.
void* CountingCreate(int32_t) { return ++gCreates, &gCreates; }
void* FailingCreate(int32_t) { return nullptr; }
void NoDestroy(void*) {}
// The 7 tells the two registrations of 'dvi ' apart: had the second replaced the first, encoding
// 16 samples below would give 7 instead of 10.
int32_t NoEncode(void*, uint8_t*, const int16_t*, int32_t) { return 7; }
int32_t NoDecode(void*, int32_t*, const uint8_t*, int32_t) { return 0; }
void NoReset(void*) {}
int32_t CountControl(void*, uint32_t, int32_t value) { return ++gControls, value; }

TEST(VoiceCodecTableTest, RegistrationSelectionAndDestruction) {
  VoipCodecRegister(FourCC("lpcm"), &VoipLpcmCodecOps());
  VoipCodecRegister(FourCC("dvi "), &VoipDviCodecOps());
  const VoipCodecOps counting = {CountingCreate, NoDestroy, NoEncode, NoDecode, NoReset, CountControl};
  const VoipCodecOps failing = {FailingCreate, NoDestroy, NoEncode, NoDecode, NoReset, nullptr};
  // A name registered again keeps its first operations.
  const int32_t registered = VoipCodecCount();
  VoipCodecRegister(FourCC("dvi "), &counting);
  EXPECT_EQ(registered, VoipCodecCount());
  VoipCodecRegister(FourCC("cnt "), &counting);
  VoipCodecRegister(FourCC("fail"), &failing);
  // 'lpcm', 'dvi ', 'cnt ' and 'fail' take four slots and the first four pads the rest, so 'pad5'
  // finds the table full.
  for (uint32_t pad : {FourCC("pad1"), FourCC("pad2"), FourCC("pad3"), FourCC("pad4"),
                       FourCC("pad5")}) {
    VoipCodecRegister(pad, &counting);
  }
  EXPECT_EQ(kVoipCodecSlots, VoipCodecCount());

  EXPECT_EQ(-1, VoipCodecSelect(FourCC("pad5"), 4));  // the ninth was not taken
  EXPECT_EQ(-1, VoipCodecSelect(FourCC("fail"), 4));
  EXPECT_EQ(-1, VoipCodecSelect(FourCC("none"), 4));

  ASSERT_EQ(0, VoipCodecSelect(FourCC("dvi "), 4));
  EXPECT_EQ(FourCC("dvi "), VoipCodecSelected());
  int16_t samples[16] = {};
  uint8_t out[64];
  // 4 bytes of state plus 16 samples at three bits, which is 48 bits or 6 bytes.
  EXPECT_EQ(10, VoipCodecEncode(out, samples, 16));
  EXPECT_EQ(0, VoipCodecControl(FourCC("qual"), 5));  // 'dvi ' has no control

  const int creates = gCreates;
  const int controls = gControls;
  ASSERT_EQ(0, VoipCodecSelect(FourCC("cnt "), 4));
  ASSERT_EQ(0, VoipCodecSelect(FourCC("cnt "), 4));
  EXPECT_EQ(creates + 1, gCreates);  // the instance is made once
  EXPECT_EQ(5, VoipCodecControl(FourCC("qual"), 5));
  EXPECT_EQ(controls + 1, gControls);

  VoipCodecDestroy(-1);
  EXPECT_EQ(0u, VoipCodecSelected());
  // With no codec selected, encode and decode both return 0, decode even with a null mix.
  EXPECT_EQ(0, VoipCodecEncode(out, samples, 16));
  EXPECT_EQ(0, VoipCodecDecode(nullptr, out, 4));
  EXPECT_EQ(kVoipCodecSlots, VoipCodecCount());  // registrations stay
}

}  // namespace
