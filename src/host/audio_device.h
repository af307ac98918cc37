#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Sound input and output of the host, in the manner of the wave devices the voice code was
// written for: a device is opened with a format, buffers are handed to it and come back when
// it is done with them, and nothing blocks. The server itself opens no sound device: the
// null back end, the default, lists none. Tests install the file back end, whose devices read
// and write raw files and are paced by the injectable clock.

struct AudioFormat {
  uint32_t sampleRate;
  uint16_t channels;
  uint16_t bitsPerSample;
};
inline bool operator==(const AudioFormat& a, const AudioFormat& b) {
  return a.sampleRate == b.sampleRate && a.channels == b.channels &&
         a.bitsPerSample == b.bitsPerSample;
}

// PCM, 1 channel, 11025 samples per second, 16 bits: the only format voice uses.
constexpr AudioFormat kVoiceAudioFormat{11025, 1, 16};

struct AudioDeviceCaps {
  int32_t id;
  char name[32];
  bool voiceFormat;  // the device lists 11025 Hz mono 16-bit
};

// A buffer lent to a device. While `queued` the device owns it; an input device clears
// `queued` once it has filled the buffer (`recorded` bytes), an output device once it has
// played it.
struct AudioBuffer {
  int16_t* samples = nullptr;
  uint32_t bytes = 0;
  uint32_t recorded = 0;
  bool prepared = false;
  bool queued = false;
};

class AudioInputDevice {
 public:
  virtual ~AudioInputDevice() = default;
  virtual bool Prepare(AudioBuffer* buffer) = 0;
  virtual bool Start() = 0;
  // Recording stops; the buffer being filled comes back with what it holds, the others stay
  // queued.
  virtual void Stop() = 0;
  // Queues the buffer for recording; false while the device still holds it.
  virtual bool AddBuffer(AudioBuffer* buffer) = 0;
  // Brings the buffers up to date with the clock. A real device fills them by itself; the
  // file device fills them only when asked.
  virtual void Poll() {}
};

class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;
  virtual bool Prepare(AudioBuffer* buffer) = 0;
  // Queues the buffer for playing after those queued before; false while the device still
  // holds it.
  virtual bool Write(AudioBuffer* buffer) = 0;
  // Bytes played since the device was opened.
  virtual uint32_t Position() = 0;
  // 0 to 65535 per channel.
  virtual bool SetVolume(uint16_t left, uint16_t right) = 0;
};

class AudioBackEnd {
 public:
  virtual ~AudioBackEnd() = default;
  virtual int32_t InputCount() = 0;
  virtual bool InputCaps(int32_t id, AudioDeviceCaps* caps) = 0;
  // Null when the device does not exist or refuses the format.
  virtual std::unique_ptr<AudioInputDevice> OpenInput(int32_t id, const AudioFormat& format) = 0;
  virtual int32_t OutputCount() = 0;
  virtual bool OutputCaps(int32_t id, AudioDeviceCaps* caps) = 0;
  virtual std::unique_ptr<AudioOutputDevice> OpenOutput(int32_t id, const AudioFormat& format) = 0;
};

// No devices: every open fails.
class NullAudioBackEnd final : public AudioBackEnd {
 public:
  int32_t InputCount() override { return 0; }
  bool InputCaps(int32_t, AudioDeviceCaps*) override { return false; }
  std::unique_ptr<AudioInputDevice> OpenInput(int32_t, const AudioFormat&) override {
    return nullptr;
  }
  int32_t OutputCount() override { return 0; }
  bool OutputCaps(int32_t, AudioDeviceCaps*) override { return false; }
  std::unique_ptr<AudioOutputDevice> OpenOutput(int32_t, const AudioFormat&) override {
    return nullptr;
  }
};

// Devices over raw files of signed 16-bit little-endian mono samples at 11025 Hz. An input
// device reads its file from the start at every open and fills queued buffers as the clock
// passes their length; at the end of the file it records nothing more. An output device
// writes (truncating) its file as buffers are queued and plays them one after the other on
// the clock. A device added without the voice format refuses to open.
class FileAudioBackEnd final : public AudioBackEnd {
 public:
  // The device id is the order of adding, per direction.
  int32_t AddInput(const std::string& name, const std::string& path, bool voiceFormat = true);
  int32_t AddOutput(const std::string& name, const std::string& path, bool voiceFormat = true);

  // The last volume set on the output device, (right << 16) | left; -1 when none was set.
  int64_t OutputVolume(int32_t id);
  // Times the input device was opened.
  int32_t InputOpens(int32_t id);

  int32_t InputCount() override;
  bool InputCaps(int32_t id, AudioDeviceCaps* caps) override;
  std::unique_ptr<AudioInputDevice> OpenInput(int32_t id, const AudioFormat& format) override;
  int32_t OutputCount() override;
  bool OutputCaps(int32_t id, AudioDeviceCaps* caps) override;
  std::unique_ptr<AudioOutputDevice> OpenOutput(int32_t id, const AudioFormat& format) override;

 private:
  struct Device {
    std::string name;
    std::string path;
    bool voiceFormat;
    int64_t volume = -1;
    int32_t opens = 0;
  };
  friend class FileAudioOutput;
  std::mutex mutex_;
  std::vector<Device> inputs_;
  std::vector<Device> outputs_;
  void RecordVolume(int32_t id, int64_t volume);
};

// The back end in use; the null one unless a test installs another.
AudioBackEnd& CurrentAudioBackEnd();
// Null restores the null back end. Not for use while a device is open.
void SetAudioBackEnd(AudioBackEnd* backEnd);
