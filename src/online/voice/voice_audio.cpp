/*
 * Moves voice frames between the host's audio devices, the codec and the mixer. VoipAudioUpdate
 * drives it: the playback pass writes one mixed frame to the output, and the capture pass encodes
 * a recorded buffer and gives it to the microphone handler or, in loopback, to VoipAudioReceive.
 * Received frames enter the talker list, which is set up with the mixer that playback reads. Each
 * device has two buffers used in turn. The state lives in one VoipAudio, which takes no lock of
 * its own.
 */
#include "online/voice/voice_audio.h"

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/core/sdk_memgroup.h"

namespace {

constexpr uint32_t kVoiceAudioTag = FourCC("voip");

// Wipes the buffer records and points each at its own sample array again. The callers destroy the
// device first, so it no longer holds a record that is being rewritten.
void ResetBuffers(AudioBuffer (&buffers)[2], int16_t (&samples)[2][kVoipFrameSamples]) {
  for (int32_t i = 0; i < 2; ++i) {
    buffers[i] = AudioBuffer{};
    buffers[i].samples = samples[i];
    buffers[i].bytes = kVoipFrameBytes;
  }
}

void CloseInput(VoipAudio* audio) {
  VoipAudio::Input& in = audio->input;
  if (in.device != nullptr && in.started) in.device->Stop();
  in.device.reset();
  in.open = -1;
  in.started = false;
  ResetBuffers(in.buffers, in.samples);
}

void CloseOutput(VoipAudio* audio) {
  VoipAudio::Output& out = audio->output;
  out.device.reset();
  out.open = -1;
  out.opened = false;
  ResetBuffers(out.buffers, out.samples);
}

// Lists the devices that can do the voice format, at most eight each way. A list index is a place
// among those, not the back end's id: if id 0 lacks the format, id 1 lands in caps[0].
void Enumerate(VoipAudio* audio) {
  AudioBackEnd& backEnd = CurrentAudioBackEnd();
  VoipAudio::Input& in = audio->input;
  in.count = 0;
  for (int32_t id = 0; id < backEnd.InputCount() && in.count < kVoipAudioDevices; ++id) {
    AudioDeviceCaps caps{};
    if (backEnd.InputCaps(id, &caps) && caps.voiceFormat) in.caps[in.count++] = caps;
  }
  VoipAudio::Output& out = audio->output;
  out.count = 0;
  for (int32_t id = 0; id < backEnd.OutputCount() && out.count < kVoipAudioDevices; ++id) {
    AudioDeviceCaps caps{};
    if (backEnd.OutputCaps(id, &caps) && caps.voiceFormat) out.caps[out.count++] = caps;
  }
}

int32_t OpenInput(VoipAudio* audio, int32_t id) {
  VoipAudio::Input& in = audio->input;
  // A device that is already open under this id keeps running; the caller gets the same -1 as for
  // a failed open.
  if (in.device != nullptr && in.open == id) return -1;
  CloseInput(audio);
  in.requested = id;
  in.device = CurrentAudioBackEnd().OpenInput(id, kVoiceAudioFormat);
  if (in.device == nullptr) return -1;
  // Both buffers must be prepared before use. If one fails, the device is closed again, so no
  // half-open input stays behind.
  if (!in.device->Prepare(&in.buffers[0]) || !in.device->Prepare(&in.buffers[1])) {
    CloseInput(audio);
    return -2;
  }
  in.open = id;
  in.next = 0;
  in.captured = 0;
  return 0;
}

int32_t OpenOutput(VoipAudio* audio, int32_t id) {
  VoipAudio::Output& out = audio->output;
  if (out.device != nullptr && out.open == id) return -1;
  CloseOutput(audio);
  out.device = CurrentAudioBackEnd().OpenOutput(id, kVoiceAudioFormat);
  if (out.device == nullptr) return -1;
  if (!out.device->Prepare(&out.buffers[0]) || !out.device->Prepare(&out.buffers[1])) {
    CloseOutput(audio);
    return -2;
  }
  out.open = id;
  // From here on VoipAudioReceive accepts frames.
  out.opened = true;
  out.next = 0;
  out.written = 0;
  out.volume = -1;  // a new device gets the requested volume at its first pass
  return 0;
}

void PlaybackPass(VoipAudio* audio) {
  VoipAudio::Output& out = audio->output;
  if (out.device == nullptr) return;
  // The new level is noted only when the device takes it, so a failed change is tried again at the
  // next pass. 90 percent becomes 90 * 65535 / 100 = 58981.
  if (out.requestedVolume != out.volume) {
    const auto level = static_cast<uint16_t>(out.requestedVolume * 65535 / 100);
    if (out.device->SetVolume(level, level)) out.volume = out.requestedVolume;
  }
  if (out.device->Position() > out.written) return;
  // A buffer the device still plays defers the pass, and the mix waits for the next one.
  if (out.buffers[out.next].queued) return;
  if (!VoipMixerTake(&audio->mixer, out.samples[out.next])) return;
  // A refused write leaves `next` and `written` alone, and the next pass fills the same buffer
  // again.
  if (out.device->Write(&out.buffers[out.next])) {
    out.written += kVoipFrameBytes;
    out.next = 1 - out.next;
  }
}

void CapturePass(VoipAudio* audio) {
  VoipAudio::Input& in = audio->input;
  if (in.device == nullptr) return;
  // Opening a device does not record; the first pass with the microphone on does. That pass only
  // starts the device, queues both buffers and resets the codec, and the frames come in later
  // passes.
  if (!in.started) {
    if (!audio->micOn) return;
    if (in.device->Start()) {
      in.started = true;
      in.device->AddBuffer(&in.buffers[0]);
      in.device->AddBuffer(&in.buffers[1]);
      in.next = 0;
      in.captured = 0;
      VoipCodecReset();
    }
    return;
  }
  in.device->Poll();
  if (!audio->micOn) {
    in.device->Stop();
    in.started = false;
  }
  // The samples are copied out before the buffer goes back to the device, which may then record
  // over them.
  std::memcpy(audio->work, in.samples[in.next], sizeof audio->work);
  // A refused buffer ends the pass before the frame is counted, encoded or sent.
  if (!in.device->AddBuffer(&in.buffers[in.next])) return;
  in.captured += kVoipFrameBytes;
  in.next = 1 - in.next;
  VoipAudio::Loopback& frame = audio->loopbackFrame;
  // An encoded length of zero or less is still passed on; VoipAudioReceive drops it, as a
  // microphone handler has to.
  frame.length = VoipCodecEncode(frame.data, audio->work, kVoipFrameSamples);
  frame.sequence = audio->sequence;
  if (audio->loopback) {
    VoipAudioReceive(audio, "", frame.data, frame.length, frame.sequence);
  } else if (audio->micHandler != nullptr) {
    audio->micHandler(frame.data, frame.length, audio->userData, frame.sequence);
  }
  // The number wraps from 255 to 0 and moves on for each encoded frame, in loopback too.
  audio->sequence = static_cast<uint8_t>(audio->sequence + 1);
}

int32_t CopyCaps(const AudioDeviceCaps* list, int32_t count, int32_t value, void* buffer,
                 int32_t length) {
  // Asking for the count needs no buffer, so this comes before the buffer checks.
  if (value == -1) return count;
  if (value < 0 || value >= count || buffer == nullptr ||
      length < static_cast<int32_t>(sizeof(AudioDeviceCaps))) {
    return -1;
  }
  std::memcpy(buffer, &list[value], sizeof(AudioDeviceCaps));
  return 0;
}

}  // namespace

VoipAudio* VoipAudioCreate(int32_t maxTalkers, VoipMicFn micHandler, VoipMicFn secondHandler,
                           void* userData) {
  if (maxTalkers > kVoipMaxTalkers || maxTalkers < 0) return nullptr;
  const uint32_t group = SdkMemGroupCurrent();
  void* memory = P2PNet_MemAlloc(sizeof(VoipAudio), kVoiceAudioTag, group);
  if (memory == nullptr) return nullptr;
  auto* audio = new (memory) VoipAudio;
  audio->memGroup = group;
  audio->maxTalkers = maxTalkers;
  audio->micHandler = micHandler;
  audio->secondHandler = secondHandler;
  audio->userData = userData;
  // The mixer is set up first, because the talker list is given its address.
  VoipMixerInit(&audio->mixer);
  VoipTalkerListInit(&audio->talkers, &audio->mixer, maxTalkers);
  audio->input.requested = -1;
  audio->output.requestedVolume = 90;
  // Closing a fresh object sets its starting state: no device, id -1, and buffers pointing at
  // their samples.
  CloseOutput(audio);
  CloseInput(audio);
  Enumerate(audio);
  return audio;
}

void VoipAudioDestroy(VoipAudio* audio) {
  if (audio == nullptr) return;
  CloseOutput(audio);
  CloseInput(audio);
  VoipCodecDestroy(-1);
  // The group is read out before the destructor ends the object's life; the block must be freed
  // with the group it was allocated from.
  const uint32_t group = audio->memGroup;
  audio->~VoipAudio();
  P2PNet_MemFree(audio, kVoiceAudioTag, group);
}

int32_t VoipAudioControl(VoipAudio* audio, uint32_t selector, int32_t value) {
  if (audio == nullptr) return -1;
  if (selector == FourCC("cdec")) {
    return VoipCodecSelect(static_cast<uint32_t>(value), audio->maxTalkers);
  }
  if (selector == FourCC("edev")) {
    Enumerate(audio);
    return 0;
  }
  if (selector == FourCC("idev")) return OpenInput(audio, value);
  if (selector == FourCC("odev")) return OpenOutput(audio, value);
  if (selector == FourCC("loop")) {
    audio->loopback = value != 0 ? 1 : 0;
    return 0;
  }
  return -1;
}

int32_t VoipAudioStatus(VoipAudio* audio, uint32_t selector, int32_t value, void* buffer,
                        int32_t length) {
  if (audio == nullptr) return -1;
  if (selector == FourCC("ndev")) return 0;
  if (selector == FourCC("idev")) {
    return CopyCaps(audio->input.caps, audio->input.count, value, buffer, length);
  }
  if (selector == FourCC("odev")) {
    return CopyCaps(audio->output.caps, audio->output.count, value, buffer, length);
  }
  return -1;
}

void VoipAudioSetMic(VoipAudio* audio, bool on) {
  if (audio != nullptr) audio->micOn = on ? 1 : 0;
}

void VoipAudioSetVolume(VoipAudio* audio, int32_t percent) {
  // -1 has to be caught before the clamp, which would turn it into 0. Other values are held to 0
  // to 100, and the playback pass hands them to the device.
  if (audio == nullptr || percent == -1) return;
  audio->output.requestedVolume = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

void VoipAudioUpdate(VoipAudio* audio) {
  if (audio == nullptr) return;
  // With playback first, a frame captured in loopback is heard at the next update at the earliest.
  PlaybackPass(audio);
  CapturePass(audio);
}

void VoipAudioReceive(VoipAudio* audio, const char* talker, const uint8_t* data, int32_t length,
                      uint8_t sequence) {
  // Without an open output no pass takes anything from the mixer, so frames are dropped here.
  if (audio == nullptr || !audio->output.opened || data == nullptr || length <= 0) return;
  VoipTalkerAddFrame(&audio->talkers, talker, sequence, data, length);
}

void VoipAudioTalker(VoipAudio* audio, const char* name, bool add) {
  if (audio == nullptr) return;
  if (add) {
    VoipTalkerAdd(&audio->talkers, name);
  } else {
    VoipTalkerRemove(&audio->talkers, name);
  }
}
