// The host's audio back ends: the null one has no devices; the file one records and plays raw
// files paced by the manual clock, in the manner of the wave devices.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/audio_device.h"
#include "host/time_source.h"

namespace {

// 2240 bytes of 16-bit samples, a little under 102 ms at 11025 Hz; the clock steps below are
// chosen around that length.
constexpr uint32_t kFrame = 1120;  // samples per buffer in these tests

// Time moves only through Advance, so the tests need no sleeping and their sample counts are
// exact.
class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/agfx-audio-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    SetTimeSource(&clock_);
  }
  void TearDown() override {
    // The clock dies with the fixture and the back ends are locals of the tests, so neither may
    // stay installed for the next test.
    SetTimeSource(nullptr);
    SetAudioBackEnd(nullptr);
    // Not every test writes both files; a failed remove is ignored, and rmdir needs the folder
    // empty.
    std::remove((dir_ + "/in.raw").c_str());
    std::remove((dir_ + "/out.raw").c_str());
    rmdir(dir_.c_str());
  }
  void Advance(int64_t milliseconds) { clock_.Advance(milliseconds * kNanosecondsPerMillisecond); }
  // Samples 0, 1, 2, ... as the input file.
  void WriteRamp(size_t count) {
    // Each sample's value is its position in the file, low byte first, so a buffer's first sample
    // tells how much input was consumed before it.
    std::ofstream file(dir_ + "/in.raw", std::ios::binary);
    for (size_t i = 0; i < count; ++i) {
      const auto v = static_cast<uint16_t>(i);
      file.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
    }
  }

  ManualTimeSource clock_{1'000'000'000};
  std::string dir_;
};

// The header points into this object's own vector, so a copied Buffer would still name the
// original's samples. The -1 fill cannot be mistaken for the start of the ramp.
struct Buffer {
  std::vector<int16_t> samples = std::vector<int16_t>(kFrame, -1);
  AudioBuffer header;
  Buffer() {
    header.samples = samples.data();
    header.bytes = kFrame * 2;
  }
};

TEST_F(AudioDeviceTest, NullBackEndIsTheDefaultAndHasNoDevices) {
  AudioBackEnd& backEnd = CurrentAudioBackEnd();
  EXPECT_EQ(0, backEnd.InputCount());
  EXPECT_EQ(0, backEnd.OutputCount());
  AudioDeviceCaps caps{};
  EXPECT_FALSE(backEnd.InputCaps(0, &caps));
  EXPECT_EQ(nullptr, backEnd.OpenInput(0, kVoiceAudioFormat));
  EXPECT_EQ(nullptr, backEnd.OpenOutput(0, kVoiceAudioFormat));
  FileAudioBackEnd files;
  SetAudioBackEnd(&files);
  EXPECT_EQ(&files, &CurrentAudioBackEnd());
  // Uninstalled before the local back end goes out of scope; null brings the default back.
  SetAudioBackEnd(nullptr);
  EXPECT_EQ(0, CurrentAudioBackEnd().InputCount());
}

TEST_F(AudioDeviceTest, InputFillsQueuedBuffersAsTheClockPassesTheirLength) {
  WriteRamp(kFrame * 3 + 100);
  FileAudioBackEnd files;
  // Devices are numbered in the order added. The false marks one without the voice format, which
  // its caps report and OpenInput refuses.
  EXPECT_EQ(0, files.AddInput("without", dir_ + "/in.raw", false));
  EXPECT_EQ(1, files.AddInput("mic", dir_ + "/in.raw"));
  AudioDeviceCaps caps{};
  ASSERT_TRUE(files.InputCaps(0, &caps));
  EXPECT_FALSE(caps.voiceFormat);
  EXPECT_EQ(nullptr, files.OpenInput(0, kVoiceAudioFormat));             // lacks the format
  EXPECT_EQ(nullptr, files.OpenInput(1, AudioFormat{22050, 1, 16}));     // another format
  EXPECT_EQ(nullptr, files.OpenInput(2, kVoiceAudioFormat));
  std::unique_ptr<AudioInputDevice> mic = files.OpenInput(1, kVoiceAudioFormat);
  ASSERT_NE(nullptr, mic);
  // The refused open of this device with another format is not counted.
  EXPECT_EQ(1, files.InputOpens(1));

  Buffer a, b;
  EXPECT_FALSE(mic->AddBuffer(&a.header));  // not prepared
  ASSERT_TRUE(mic->Prepare(&a.header));
  ASSERT_TRUE(mic->Prepare(&b.header));
  ASSERT_TRUE(mic->Start());
  ASSERT_TRUE(mic->AddBuffer(&a.header));
  ASSERT_TRUE(mic->AddBuffer(&b.header));
  EXPECT_FALSE(mic->AddBuffer(&a.header));  // still held

  // 1120 samples take 101.587 ms at 11025 Hz.
  Advance(101);
  // 101 ms is 1113 whole samples, short of 1120. One more millisecond makes 1124, which fills a
  // and leaves four samples for b.
  mic->Poll();
  EXPECT_TRUE(a.header.queued);
  Advance(1);
  mic->Poll();
  EXPECT_FALSE(a.header.queued);
  EXPECT_EQ(kFrame * 2, a.header.recorded);
  for (uint32_t i = 0; i < kFrame; ++i) ASSERT_EQ(static_cast<int16_t>(i), a.samples[i]);
  ASSERT_TRUE(mic->AddBuffer(&a.header));
  // 204 ms in all, or 2249 samples: enough for both buffers, with a queued again behind b.
  Advance(102);
  mic->Poll();
  EXPECT_FALSE(b.header.queued);
  EXPECT_EQ(static_cast<int16_t>(kFrame), b.samples[0]);

  // Stopping hands back the buffer being filled with what it holds.
  Advance(50);
  // At 254 ms about 2800 samples have passed, so a holds some 560 of them, starting at sample
  // 2240.
  mic->Stop();
  EXPECT_FALSE(a.header.queued);
  EXPECT_GT(a.header.recorded, 0u);
  EXPECT_LT(a.header.recorded, kFrame * 2);
  EXPECT_EQ(static_cast<int16_t>(2 * kFrame), a.samples[0]);
}

TEST_F(AudioDeviceTest, InputLosesSamplesThatFindNoBufferAndEndsWithItsFile) {
  WriteRamp(kFrame * 4);
  FileAudioBackEnd files;
  files.AddInput("mic", dir_ + "/in.raw");
  std::unique_ptr<AudioInputDevice> mic = files.OpenInput(0, kVoiceAudioFormat);
  Buffer a;
  ASSERT_TRUE(mic->Prepare(&a.header));
  ASSERT_TRUE(mic->Start());
  // 250 ms is 2756 samples, more than two buffers' worth, so the next buffer cannot start before
  // sample 2240.
  Advance(250);  // no buffer queued: these samples are gone
  ASSERT_TRUE(mic->AddBuffer(&a.header));
  Advance(102);
  mic->Poll();
  ASSERT_FALSE(a.header.queued);
  EXPECT_GE(a.samples[0], static_cast<int16_t>(2 * kFrame));
  // The file has less than a buffer left: it stays queued for good.
  ASSERT_TRUE(mic->AddBuffer(&a.header));
  // Time enough for many buffers, so only the end of the 4480-sample file can keep this one
  // queued.
  Advance(1000);
  mic->Poll();
  EXPECT_TRUE(a.header.queued);
}

TEST_F(AudioDeviceTest, OutputPlaysBuffersOneAfterTheOtherAndRecordsTheVolume) {
  FileAudioBackEnd files;
  files.AddOutput("speaker", dir_ + "/out.raw");
  files.AddOutput("without", dir_ + "/never.raw", false);
  EXPECT_EQ(nullptr, files.OpenOutput(1, kVoiceAudioFormat));
  std::unique_ptr<AudioOutputDevice> speaker = files.OpenOutput(0, kVoiceAudioFormat);
  ASSERT_NE(nullptr, speaker);
  Buffer a, b;
  // b mirrors a with negative values, so the bytes in the output file show which buffer they came
  // from.
  for (uint32_t i = 0; i < kFrame; ++i) {
    a.samples[i] = static_cast<int16_t>(i);
    b.samples[i] = static_cast<int16_t>(-static_cast<int32_t>(i));
  }
  ASSERT_TRUE(speaker->Prepare(&a.header));
  ASSERT_TRUE(speaker->Prepare(&b.header));
  ASSERT_TRUE(speaker->Write(&a.header));
  ASSERT_TRUE(speaker->Write(&b.header));
  EXPECT_FALSE(speaker->Write(&a.header));  // still playing
  EXPECT_EQ(0u, speaker->Position());
  Advance(50);
  // 50 ms is 551.25 samples; the position counts whole samples, in bytes.
  EXPECT_EQ(551u * 2, speaker->Position());  // 50 ms of samples
  // 102 ms is 1124 samples: a is finished and b has begun.
  Advance(52);
  speaker->Position();  // the file device looks at the clock when called
  EXPECT_FALSE(a.header.queued);
  EXPECT_TRUE(b.header.queued);
  Advance(102);
  // 204 ms would be 2249 samples, but the position stops at the 2240 written, which is 4480 bytes.
  EXPECT_EQ(kFrame * 4, speaker->Position());
  EXPECT_FALSE(b.header.queued);
  Advance(1000);
  EXPECT_EQ(kFrame * 4, speaker->Position());  // nothing more to play

  // -1 means no volume was ever set. Afterwards the first argument is in the low 16 bits and the
  // second in the high 16.
  EXPECT_EQ(-1, files.OutputVolume(0));
  ASSERT_TRUE(speaker->SetVolume(100, 200));
  EXPECT_EQ((200 << 16) | 100, files.OutputVolume(0));

  // The device is destroyed before the file is read, so that everything it wrote is there.
  speaker.reset();
  std::ifstream file(dir_ + "/out.raw", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  ASSERT_EQ(kFrame * 4, bytes.size());
  EXPECT_EQ(1, bytes[2]);  // little-endian: sample 1 of a
  EXPECT_EQ(0xFF, bytes[kFrame * 2 + 2]);  // sample 1 of b is -1
  EXPECT_EQ(0xFF, bytes[kFrame * 2 + 3]);
}

}  // namespace
