// The audio side of voice chat through the file back end, with time from the manual clock:
// the mixer's scaling, a talker faster than playback, loopback from the microphone file to
// the speaker file, device choice and volume. The speaker file is read with NumPy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/audio_device.h"
#include "online/core/four_cc.h"
#include "online/voice/voice_audio.h"
#include "online/voice/voice_codec.h"
#include "online/voice/voice_mixer.h"
#include "support/online_test_support.h"
#include "voice_test_support.h"

namespace {

using voice_test::ReadSamples;
using voice_test::ScratchFolder;
using voice_test::WriteSamples;

// NumPy's reading of the speaker file against the talkers' frames: the mix of each frame is
// the sum scaled by one factor, 32767 over the largest magnitude, when that reaches 32767.
const char* kMixOracle = R"(
import sys, numpy as np
out = np.fromfile(sys.argv[1], dtype='<i2').astype(np.int64)
talkers = [np.fromfile(p, dtype='<i2').astype(np.int64) for p in sys.argv[2:]]
total = sum(talkers)
peak = np.abs(total).max()
want = np.fix(total * 32767 / peak).astype(np.int64) if peak >= 32767 else total
assert out.shape == total.shape, (out.shape, total.shape)
assert np.array_equal(out, want), np.nonzero(out != want)[0][:5]
assert peak < 32767 or np.abs(out).max() == 32767
print('ok')
)";

// Gives exactly one frame, so talkers built from it line up sample for sample. The phase is in
// radians. Amplitude must stay within 32767, because a larger value does not fit the cast to 16
// bits; going over the limit is left to the sum of two tones.
std::vector<int16_t> Tone(double amplitude, double hertz, double phase = 0) {
  std::vector<int16_t> samples(kVoipFrameSamples);
  for (int32_t i = 0; i < kVoipFrameSamples; ++i) {
    samples[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hertz * i / 11025 + phase));
  }
  return samples;
}

// Goes through the registered codec's own encoder rather than copying bytes, two bytes for each
// sample. The vector is returned by value, so a caller passing its data pointer straight on relies
// on the temporary living until that call returns.
std::vector<uint8_t> Lpcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> frame(samples.size() * 2);
  VoipLpcmCodecOps().encode(nullptr, frame.data(), samples.data(),
                            static_cast<int32_t>(samples.size()));
  return frame;
}

class VoiceAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoipCodecRegister(FourCC("lpcm"), &VoipLpcmCodecOps());
    VoipCodecRegister(FourCC("dvi "), &VoipDviCodecOps());
    // The order of these calls sets the device numbers: the input without the format becomes 0 and
    // the microphone 1. The tests below open the microphone as 1 for that reason.
    devices_.AddInput("no voice format", dir_.Path("none.raw"), false);
    devices_.AddInput("mic", dir_.Path("mic.raw"));
    devices_.AddOutput("speaker", dir_.Path("speaker.raw"));
    // The back end is set before the audio state is created. TearDown goes the other way,
    // destroying the state while the devices still exist and then clearing the pointer to this
    // fixture's member.
    SetAudioBackEnd(&devices_);
    audio_ = VoipAudioCreate(4, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, audio_);
  }
  void TearDown() override {
    VoipAudioDestroy(audio_);
    SetAudioBackEnd(nullptr);
  }
  // Passes of 20 ms.
  void Passes(int count) {
    for (int i = 0; i < count; ++i) {
      // Time moves before the update, so each pass sees a clock 20 ms later than the one before.
      clock_.clock().Advance(20 * kNanosecondsPerMillisecond);
      VoipAudioUpdate(audio_);
    }
  }
  // The script travels in an environment variable, since its own single quotes would otherwise
  // need escaping on the command line; the shell does not parse an expanded variable again inside
  // double quotes. A failed assert ends Python with a nonzero status.
  bool MixOracle(const std::vector<std::string>& talkers) {
    std::string command = "/usr/bin/python3 -c \"$AGFX_MIX\" '" + dir_.Path("speaker.raw") + "'";
    for (const std::string& t : talkers) command += " '" + t + "'";
    setenv("AGFX_MIX", kMixOracle, 1);
    return voice_test::Run(command + " >/dev/null");
  }

  online_test::ManualClock clock_{5'000'000'000};
  ScratchFolder dir_;
  FileAudioBackEnd devices_;
  VoipAudio* audio_ = nullptr;
};

TEST(VoiceMixerTest, ScalingInSixtyFourBitsAndTheTalkerList) {
  VoipMixer mixer;
  VoipMixerInit(&mixer);
  int16_t out[kVoipFrameSamples];
  EXPECT_FALSE(VoipMixerTake(&mixer, out));
  // Each result is sum x 32767 / peak with the fraction dropped. For 65534 and 32767 the peak is
  // 65534, so the second gives 16383.5 and becomes 16383. For 1 and -98301 the peak is three times
  // 32767, so the 1 shrinks to 0.
  struct Case {
    int32_t first, second;  // the sums of samples 0 and 1
    int16_t out0, out1;
  } cases[] = {
      {32766, -32766, 32766, -32766},             // under the limit: taken as they are
      {32767, -10, 32767, -10},                   // at the limit: scaled by 1
      {65534, 32767, 32767, 16383},               // halved together
      {-2000000, 1000000, -32767, 16383},         // sum x 32767 needs more than 32 bits
      {1, -98301, 0, -32767},
  };
  for (const Case& c : cases) {
    mixer.sums[mixer.active][0] = c.first;
    mixer.sums[mixer.active][1] = c.second;
    // The sums are written directly, so the frame count has to be set too: a take from a mixer
    // with no frames returns false, as checked above.
    mixer.frames[mixer.active] = 1;
    const int32_t index = mixer.active;
    ASSERT_TRUE(VoipMixerTake(&mixer, out));
    EXPECT_EQ(c.out0, out[0]) << c.first;
    EXPECT_EQ(c.out1, out[1]) << c.second;
    // A take switches to the other of two buffers and leaves the used one cleared. The cases
    // therefore alternate between buffers, and a sum left behind would show up two cases later.
    EXPECT_EQ(1 - index, mixer.active);
    EXPECT_EQ(0, mixer.sums[index][0]);
    EXPECT_EQ(0u, mixer.masks[index]);
  }

  VoipTalkerList list;
  VoipTalkerListInit(&list, &mixer, 3);
  EXPECT_EQ(0, VoipTalkerAdd(&list, "a-name-longer-than-nineteen"));
  EXPECT_EQ(1, VoipTalkerAdd(&list, "b"));
  EXPECT_EQ(2, VoipTalkerAdd(&list, "c"));
  EXPECT_EQ(-1, VoipTalkerAdd(&list, "d"));
  EXPECT_STREQ("a-name-longer-than-", list.entries[0].name);
  EXPECT_EQ(0, VoipTalkerRemove(&list, "a-name-longer-than-nineteen"));  // cut the same way
  // A name has to match whole after the cut; a mere prefix of a registered name removes nothing.
  EXPECT_EQ(-1, VoipTalkerRemove(&list, "a"));
  // The entry freed by the removal is reused, which fills the list again with d, b and c. The
  // empty name below therefore finds no free entry.
  EXPECT_EQ(0, VoipTalkerAdd(&list, "d"));
  // Frames for a name not registered are ignored; the empty name needs a free entry.
  VoipCodecRegister(FourCC("lpcm"), &VoipLpcmCodecOps());
  ASSERT_EQ(0, VoipCodecSelect(FourCC("lpcm"), 3));
  const uint8_t frame[4] = {0, 1, 0, 2};
  EXPECT_EQ(0, VoipTalkerAddFrame(&list, "zed", 1, frame, 4));
  EXPECT_EQ(0, VoipTalkerAddFrame(&list, "", 1, frame, 4));
  EXPECT_EQ(1, VoipTalkerAddFrame(&list, "b", 9, frame, 4));
  EXPECT_EQ(9, list.entries[1].sequence);
  VoipCodecDestroy(-1);
}

TEST_F(VoiceAudioTest, LoudTalkersAreScaledTogetherNotClipped) {
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("cdec"), static_cast<int32_t>(FourCC("lpcm"))));
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("odev"), 0));
  VoipAudioTalker(audio_, "alice", true);
  VoipAudioTalker(audio_, "bob", true);
  // Each tone fits 16 bits alone, but at the same pitch and 0.3 radians apart they add up to a
  // peak of about 54400, so the mix is scaled by about 0.6. The quiet pair can reach 18000 at most
  // and stays under the limit.
  const std::vector<int16_t> a = Tone(30000, 440);
  const std::vector<int16_t> b = Tone(25000, 440, 0.3);
  const std::vector<int16_t> quietA = Tone(9000, 300);
  const std::vector<int16_t> quietB = Tone(9000, 500);
  std::vector<int16_t> talkerA = a, talkerB = b;
  talkerA.insert(talkerA.end(), quietA.begin(), quietA.end());
  talkerB.insert(talkerB.end(), quietB.begin(), quietB.end());
  WriteSamples(dir_.Path("a.raw"), talkerA);
  WriteSamples(dir_.Path("b.raw"), talkerB);

  // Both talkers' frames arrive before the pass, so they land in the same mix buffer and are
  // played as one sum.
  VoipAudioReceive(audio_, "alice", Lpcm(a).data(), kVoipFrameBytes, 1);
  VoipAudioReceive(audio_, "bob", Lpcm(b).data(), kVoipFrameBytes, 1);
  Passes(1);
  // The second pair is quiet enough to pass as it is: only the loud frame was scaled.
  VoipAudioReceive(audio_, "alice", Lpcm(quietA).data(), kVoipFrameBytes, 2);
  VoipAudioReceive(audio_, "bob", Lpcm(quietB).data(), kVoipFrameBytes, 2);
  Passes(1);
  ASSERT_EQ(2u * kVoipFrameSamples, ReadSamples(dir_.Path("speaker.raw")).size());
  WriteSamples(dir_.Path("a1.raw"), a);
  WriteSamples(dir_.Path("b1.raw"), b);
  // The whole output is kept in memory before the file is cut to its first frame. The script takes
  // one peak over the entire file, so leaving the quiet frame in would make it expect that frame
  // scaled as well.
  std::vector<int16_t> out = ReadSamples(dir_.Path("speaker.raw"));
  WriteSamples(dir_.Path("speaker.raw"), std::vector<int16_t>(out.begin(), out.begin() + kVoipFrameSamples));
  EXPECT_TRUE(MixOracle({dir_.Path("a1.raw"), dir_.Path("b1.raw")}));
  for (int32_t i = 0; i < kVoipFrameSamples; ++i) {
    ASSERT_EQ(quietA[i] + quietB[i], out[kVoipFrameSamples + i]) << i;
  }
}

TEST_F(VoiceAudioTest, ATalkerFasterThanPlaybackLosesTheFrameThatFindsItsBufferFull) {
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("cdec"), static_cast<int32_t>(FourCC("lpcm"))));
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("odev"), 0));
  VoipAudioTalker(audio_, "fast", true);
  // Three frames before a pass: the third finds the first buffer holding its frame.
  for (int16_t level : {1000, 2000, 3000}) {
    // The level identifies each frame in the output, and level / 1000 gives the sequence numbers
    // 1, 2 and 3.
    VoipAudioReceive(audio_, "fast", Lpcm(std::vector<int16_t>(kVoipFrameSamples, level)).data(),
                     kVoipFrameBytes, static_cast<uint8_t>(level / 1000));
  }
  // Twelve passes are 240 ms, longer than two frames of about 102 ms, so both buffers have played
  // out before the next frame arrives.
  Passes(12);
  VoipAudioReceive(audio_, "fast", Lpcm(std::vector<int16_t>(kVoipFrameSamples, 4000)).data(),
                   kVoipFrameBytes, 4);
  Passes(12);
  std::vector<int16_t> want;
  // Level 3000 is missing because that frame was dropped, not delayed; 4000 follows 2000 directly.
  for (int16_t level : {1000, 2000, 4000}) want.insert(want.end(), kVoipFrameSamples, level);
  EXPECT_EQ(want, ReadSamples(dir_.Path("speaker.raw")));
  // Frames for nobody, and any frame while no output is open, are not played.
  VoipAudioReceive(audio_, "nobody", Lpcm(want).data(), kVoipFrameBytes, 5);
  Passes(12);
  EXPECT_EQ(want.size(), ReadSamples(dir_.Path("speaker.raw")).size());
}

TEST_F(VoiceAudioTest, LoopbackPlaysTheMicrophoneThroughTheCodec) {
  // 0.6 s at 11025 Hz is 6615 samples, a little under six frames, so five whole frames can be
  // recorded.
  ASSERT_TRUE(voice_test::Sox(dir_.Path("mic.raw"), 0.6, "sine 200-2000"));
  const int frames = 5;
  // The expected sound comes from a separate Python encoder and decoder, so an error shared by the
  // module's own two directions cannot hide.
  ASSERT_TRUE(voice_test::PythonDvi("encode", dir_.Path("mic.raw"), dir_.Path("py.dvi")));
  ASSERT_TRUE(voice_test::PythonDvi("decode", dir_.Path("py.dvi"), dir_.Path("py.raw")));
  std::vector<int16_t> want = ReadSamples(dir_.Path("py.raw"));
  ASSERT_GE(want.size(), static_cast<size_t>(frames) * kVoipFrameSamples);
  want.resize(static_cast<size_t>(frames) * kVoipFrameSamples);

  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("cdec"), static_cast<int32_t>(FourCC("dvi "))));
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("loop"), 1));
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("odev"), 0));
  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("idev"), 1));
  VoipAudioSetMic(audio_, true);
  Passes(40);  // 800 ms: the file holds 5 whole frames and a part
  EXPECT_EQ(want, ReadSamples(dir_.Path("speaker.raw")));
  // Captured counts bytes of whole frames only; the part frame at the end of the file is not
  // included. The sequence number likewise moves once for each frame sent.
  EXPECT_EQ(static_cast<uint32_t>(frames * kVoipFrameBytes), audio_->input.captured);
  EXPECT_EQ(frames, audio_->sequence);

  // The microphone off stops recording; what the buffer held is still sent once.
  VoipAudioSetMic(audio_, false);
  Passes(2);
  EXPECT_FALSE(audio_->input.started);
}

TEST_F(VoiceAudioTest, DevicesWithoutTheFormatAreLeftOutAndVolumeFollowsTheRequest) {
  // An index of -1 asks for the number of usable devices. Two inputs were added, but the one
  // without the format is not counted.
  EXPECT_EQ(1, VoipAudioStatus(audio_, FourCC("idev"), -1, nullptr, 0));
  EXPECT_EQ(1, VoipAudioStatus(audio_, FourCC("odev"), -1, nullptr, 0));
  AudioDeviceCaps caps{};
  ASSERT_EQ(0, VoipAudioStatus(audio_, FourCC("idev"), 0, &caps, sizeof caps));
  // Status takes a position in the filtered list, while the id is the back end's own number. The
  // microphone is position 0 with id 1, and the control calls below take the id.
  EXPECT_EQ(1, caps.id);
  EXPECT_STREQ("mic", caps.name);
  EXPECT_EQ(-1, VoipAudioStatus(audio_, FourCC("idev"), 1, &caps, sizeof caps));
  // A buffer too small for the whole record is refused.
  EXPECT_EQ(-1, VoipAudioStatus(audio_, FourCC("idev"), 0, &caps, 4));
  EXPECT_EQ(0, VoipAudioStatus(audio_, FourCC("ndev"), 0, nullptr, 0));

  WriteSamples(dir_.Path("mic.raw"), std::vector<int16_t>(100, 1));
  EXPECT_EQ(-1, VoipAudioControl(audio_, FourCC("idev"), 0));  // refuses the format
  EXPECT_EQ(-1, VoipAudioControl(audio_, FourCC("idev"), 7));
  EXPECT_EQ(0, VoipAudioControl(audio_, FourCC("idev"), 1));
  EXPECT_EQ(-1, VoipAudioControl(audio_, FourCC("idev"), 1));   // already open: left open
  EXPECT_EQ(1, audio_->input.open);
  EXPECT_EQ(1, devices_.InputOpens(1));

  ASSERT_EQ(0, VoipAudioControl(audio_, FourCC("odev"), 0));
  // Opening the output does not set its volume; the next pass does, starting from 90 percent.
  EXPECT_EQ(-1, devices_.OutputVolume(0));
  Passes(1);
  // Integer division gives 58981. The same value fills the upper and lower 16 bits of the device
  // volume.
  const int64_t ninety = 90 * 65535 / 100;
  EXPECT_EQ((ninety << 16) | ninety, devices_.OutputVolume(0));
  // A request of -1 leaves the current volume as it is.
  VoipAudioSetVolume(audio_, -1);
  Passes(1);
  EXPECT_EQ((ninety << 16) | ninety, devices_.OutputVolume(0));
  VoipAudioSetVolume(audio_, 100);
  Passes(1);
  // The 64-bit type is needed because 65535 shifted up by 16 does not fit a signed 32-bit integer.
  EXPECT_EQ((int64_t{65535} << 16) | 65535, devices_.OutputVolume(0));
  EXPECT_EQ(-1, VoipAudioControl(audio_, FourCC("what"), 0));
  EXPECT_EQ(-1, VoipAudioControl(audio_, FourCC("cdec"), static_cast<int32_t>(FourCC("none"))));
  EXPECT_EQ(nullptr, VoipAudioCreate(31, nullptr, nullptr, nullptr));
}

}  // namespace
