/*
 * Emulates sound devices with files: an input plays a file's samples into queued buffers as a
 * microphone would, and an output writes buffers to a file while pretending to play them. The
 * clock sets the pace, but no thread runs here; each device catches up with the elapsed time when
 * one of its methods is called. The back end keeps the device lists under a mutex and opens the
 * devices, which then hold their own queues without a lock. Buffers stay the caller's and must
 * outlive their time in a queue.
 */
#include "host/audio_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>

#include "host/time_source.h"

namespace {

NullAudioBackEnd gNullBackEnd;
AudioBackEnd* gBackEnd = &gNullBackEnd;

// Whole samples that the format plays in `nanoseconds`, without overflowing for long runs.
int64_t SamplesIn(int64_t nanoseconds, uint32_t rate) {
  // Whole seconds and the remainder are scaled separately, so the full time is never multiplied by
  // the rate: 2.5 s at 8000 gives 16000 + 4000 samples.
  if (nanoseconds <= 0) return 0;
  return nanoseconds / kNanosecondsPerSecond * rate +
         nanoseconds % kNanosecondsPerSecond * rate / kNanosecondsPerSecond;
}

int64_t NanosecondsOf(int64_t samples, uint32_t rate) {
  // The inverse, split the same way and rounded down: 12000 samples at 8000 give 1 s + 0.5 s.
  return samples / rate * kNanosecondsPerSecond + samples % rate * kNanosecondsPerSecond / rate;
}

int64_t Now() { return CurrentTimeSource().MonotonicNanoseconds(); }

void FillCaps(int32_t id, const std::string& name, bool voiceFormat, AudioDeviceCaps* caps) {
  if (caps == nullptr) return;
  std::memset(caps, 0, sizeof *caps);
  caps->id = id;
  // One byte is held back, so after the memset a truncated name still ends in a NUL.
  const size_t length = std::min(name.size(), sizeof caps->name - 1);
  std::memcpy(caps->name, name.data(), length);
  caps->voiceFormat = voiceFormat;
}

}  // namespace

class FileAudioInput final : public AudioInputDevice {
 public:
  FileAudioInput(std::vector<int16_t> samples, uint32_t rate)
      : samples_(std::move(samples)), rate_(rate) {}

  bool Prepare(AudioBuffer* buffer) override {
    if (buffer == nullptr || buffer->samples == nullptr || buffer->bytes < 2) return false;
    buffer->prepared = true;
    return true;
  }

  bool Start() override {
    // Starting a running device changes nothing. After a stop the clock count begins anew, but
    // position_ stays, so the file continues where it left off.
    if (!started_) {
      started_ = true;
      startedAt_ = Now();
      takenSinceStart_ = 0;
    }
    return true;
  }

  void Stop() override {
    // Has to run while started_ is still true, or the samples due since the last call would not be
    // delivered.
    CatchUp();
    started_ = false;
    // Gives back only the front buffer, possibly part filled, with recorded telling how much; the
    // others stay queued.
    if (!queue_.empty()) {
      queue_.front()->queued = false;
      queue_.pop_front();
    }
  }

  void Poll() override { CatchUp(); }

  bool AddBuffer(AudioBuffer* buffer) override {
    // Settles the past before the buffer joins, so it receives only samples that fall due from now
    // on.
    CatchUp();
    if (buffer == nullptr || !buffer->prepared || buffer->queued) return false;
    buffer->queued = true;
    buffer->recorded = 0;
    queue_.push_back(buffer);
    return true;
  }

 private:
  // Hands the samples the clock has brought since the start to the queued buffers; those
  // that find no buffer are lost, as a microphone's are.
  void CatchUp() {
    if (!started_) return;
    // Counts from the start rather than from the last call, so rounding down does not build up
    // over many short polls.
    int64_t due = SamplesIn(Now() - startedAt_, rate_) - takenSinceStart_;
    while (due > 0 && position_ < samples_.size()) {
      if (queue_.empty()) {
        const int64_t lost = std::min<int64_t>(due, static_cast<int64_t>(samples_.size() - position_));
        // Lost samples still advance the file and the count; otherwise they would be delivered
        // late to the next buffer.
        position_ += static_cast<size_t>(lost);
        takenSinceStart_ += lost;
        break;
      }
      AudioBuffer* buffer = queue_.front();
      const size_t room = (buffer->bytes - buffer->recorded) / 2;
      const size_t take = static_cast<size_t>(
          std::min<int64_t>({due, static_cast<int64_t>(room),
                             static_cast<int64_t>(samples_.size() - position_)}));
      std::memcpy(reinterpret_cast<uint8_t*>(buffer->samples) + buffer->recorded,
                  samples_.data() + position_, take * 2);
      buffer->recorded += static_cast<uint32_t>(take * 2);
      position_ += take;
      takenSinceStart_ += static_cast<int64_t>(take);
      due -= static_cast<int64_t>(take);
      // The extra 1 completes buffers of odd size: with 5 bytes, 4 are filled and the last cannot
      // hold a sample. Without it the loop would go on taking 0 samples.
      if (buffer->recorded + 1 >= buffer->bytes) {
        buffer->queued = false;
        queue_.pop_front();
      }
    }
  }

  std::vector<int16_t> samples_;
  uint32_t rate_;
  size_t position_ = 0;
  bool started_ = false;
  int64_t startedAt_ = 0;
  int64_t takenSinceStart_ = 0;
  std::deque<AudioBuffer*> queue_;
};

class FileAudioOutput final : public AudioOutputDevice {
 public:
  FileAudioOutput(FileAudioBackEnd* owner, int32_t id, std::FILE* file, uint32_t rate)
      : owner_(owner), id_(id), file_(file), rate_(rate) {}
  ~FileAudioOutput() override {
    // Clears the flags so that the caller can use the buffers again; they must still exist at this
    // point.
    for (const Queued& entry : queue_) entry.buffer->queued = false;
    std::fclose(file_);
  }

  bool Prepare(AudioBuffer* buffer) override {
    if (buffer == nullptr || buffer->samples == nullptr || buffer->bytes < 2) return false;
    buffer->prepared = true;
    return true;
  }

  // The samples reach the file at once, and only the queue entry models the playing time. The
  // buffer stays marked as queued until a later call finds that its end has passed.
  bool Write(AudioBuffer* buffer) override {
    Update();
    if (buffer == nullptr || !buffer->prepared || buffer->queued) return false;
    const uint32_t samples = buffer->bytes / 2;
    std::vector<uint8_t> bytes(static_cast<size_t>(samples) * 2);
    for (uint32_t i = 0; i < samples; ++i) {
      const auto value = static_cast<uint16_t>(buffer->samples[i]);
      // Low byte first whatever the host's byte order, matching how OpenInput reads.
      bytes[2 * i] = static_cast<uint8_t>(value);
      bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
    const int64_t now = Now();
    // Playback follows the previous buffer without a gap, or begins now if nothing is queued.
    const int64_t start = queue_.empty() ? now : std::max(now, queue_.back().end);
    queue_.push_back({buffer, start, start + NanosecondsOf(samples, rate_), samples * 2});
    buffer->queued = true;
    return true;
  }

  // Counts bytes, not samples. With two buffers of 4000 samples written together at rate 8000,
  // 0.75 s later the first has added 8000 and half of the second 4000, giving 12000. The total is
  // kept in 64 bits, but the result wraps at 32.
  uint32_t Position() override {
    Update();
    uint64_t played = finished_;
    if (!queue_.empty() && Now() > queue_.front().start) {
      const int64_t partial = SamplesIn(Now() - queue_.front().start, rate_) * 2;
      // The clock is read again after Update, so the front buffer may have ended meanwhile; the
      // cap keeps it from counting for more than its size.
      played += static_cast<uint64_t>(std::min<int64_t>(partial, queue_.front().bytes));
    }
    return static_cast<uint32_t>(played);
  }

  bool SetVolume(uint16_t left, uint16_t right) override {
    // Right goes in the high half, left in the low: left 0x1234 and right 0x5678 give 0x56781234.
    // The 64-bit value is never negative, so it cannot be mistaken for the -1 of an unknown id.
    // The back end must outlive the device for this call.
    owner_->RecordVolume(id_, (static_cast<int64_t>(right) << 16) | left);
    return true;
  }

 private:
  struct Queued {
    AudioBuffer* buffer;
    int64_t start;
    int64_t end;
    uint32_t bytes;
  };

  // Entries are in playing order, so the loop can stop at the first one that has not ended.
  void Update() {
    const int64_t now = Now();
    while (!queue_.empty() && queue_.front().end <= now) {
      finished_ += queue_.front().bytes;
      queue_.front().buffer->queued = false;
      queue_.pop_front();
    }
  }

  FileAudioBackEnd* owner_;
  int32_t id_;
  std::FILE* file_;
  uint32_t rate_;
  uint64_t finished_ = 0;
  std::deque<Queued> queue_;
};

int32_t FileAudioBackEnd::AddInput(const std::string& name, const std::string& path,
                                   bool voiceFormat) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputs_.push_back({name, path, voiceFormat});
  // The id is the index in the list, which is why the other methods only need a range check.
  return static_cast<int32_t>(inputs_.size() - 1);
}

int32_t FileAudioBackEnd::AddOutput(const std::string& name, const std::string& path,
                                    bool voiceFormat) {
  std::lock_guard<std::mutex> lock(mutex_);
  outputs_.push_back({name, path, voiceFormat});
  return static_cast<int32_t>(outputs_.size() - 1);
}

int64_t FileAudioBackEnd::OutputVolume(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id < 0 || id >= static_cast<int32_t>(outputs_.size())) return -1;
  return outputs_[static_cast<size_t>(id)].volume;
}

int32_t FileAudioBackEnd::InputOpens(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id < 0 || id >= static_cast<int32_t>(inputs_.size())) return 0;
  return inputs_[static_cast<size_t>(id)].opens;
}

void FileAudioBackEnd::RecordVolume(int32_t id, int64_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id >= 0 && id < static_cast<int32_t>(outputs_.size())) {
    outputs_[static_cast<size_t>(id)].volume = volume;
  }
}

int32_t FileAudioBackEnd::InputCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(inputs_.size());
}

bool FileAudioBackEnd::InputCaps(int32_t id, AudioDeviceCaps* caps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id < 0 || id >= static_cast<int32_t>(inputs_.size())) return false;
  const Device& device = inputs_[static_cast<size_t>(id)];
  FillCaps(id, device.name, device.voiceFormat, caps);
  return true;
}

std::unique_ptr<AudioInputDevice> FileAudioBackEnd::OpenInput(int32_t id,
                                                              const AudioFormat& format) {
  std::string path;
  {
    // The lock covers only the list access and is released before the file is read, so slow file
    // work does not block other callers.
    std::lock_guard<std::mutex> lock(mutex_);
    if (id < 0 || id >= static_cast<int32_t>(inputs_.size())) return nullptr;
    Device& device = inputs_[static_cast<size_t>(id)];
    if (!device.voiceFormat || !(format == kVoiceAudioFormat)) return nullptr;
    path = device.path;
    // Counted before the file is opened, so a missing file still adds to the count.
    ++device.opens;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  // An odd last byte is dropped, which also keeps the index 2 * i + 1 in range.
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return std::make_unique<FileAudioInput>(std::move(samples), format.sampleRate);
}

int32_t FileAudioBackEnd::OutputCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(outputs_.size());
}

bool FileAudioBackEnd::OutputCaps(int32_t id, AudioDeviceCaps* caps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id < 0 || id >= static_cast<int32_t>(outputs_.size())) return false;
  const Device& device = outputs_[static_cast<size_t>(id)];
  FillCaps(id, device.name, device.voiceFormat, caps);
  return true;
}

std::unique_ptr<AudioOutputDevice> FileAudioBackEnd::OpenOutput(int32_t id,
                                                                const AudioFormat& format) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id < 0 || id >= static_cast<int32_t>(outputs_.size())) return nullptr;
    Device& device = outputs_[static_cast<size_t>(id)];
    if (!device.voiceFormat || !(format == kVoiceAudioFormat)) return nullptr;
    path = device.path;
    ++device.opens;
  }
  // Mode "wb" empties the file, so each opening starts a new recording. The device takes over the
  // handle and closes it when destroyed.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileAudioOutput>(this, id, file, format.sampleRate);
}

AudioBackEnd& CurrentAudioBackEnd() { return *gBackEnd; }

// Null restores the silent back end, so CurrentAudioBackEnd has an object to return. The pointer
// is not owned: the back end must live until it is replaced.
void SetAudioBackEnd(AudioBackEnd* backEnd) {
  gBackEnd = backEnd != nullptr ? backEnd : &gNullBackEnd;
}
