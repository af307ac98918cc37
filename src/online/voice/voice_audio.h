#pragma once

#include <cstdint>
#include <memory>

#include "host/audio_device.h"
#include "online/voice/voice_codec.h"
#include "online/voice/voice_mixer.h"

// The audio side of voice chat: records the microphone, encodes each frame with the selected
// codec and hands it on; decodes received frames into the mixer and plays the mix. Devices
// come from the host's audio back end and stay closed until 'idev' or 'odev' opens them.
// Runs on the voice thread, under the voice module's critical section.

constexpr int32_t kVoipAudioDevices = 8;

using VoipMicFn = void (*)(const uint8_t* data, int32_t length, void* userData,
                           uint8_t sequence);

struct VoipAudio {
  struct Input {
    std::unique_ptr<AudioInputDevice> device;
    int32_t requested = -1;
    int32_t open = -1;
    int16_t samples[2][kVoipFrameSamples] = {};
    AudioBuffer buffers[2];
    int32_t next = 0;
    AudioDeviceCaps caps[kVoipAudioDevices] = {};
    int32_t count = 0;
    uint32_t captured = 0;
    bool started = false;
  } input;
  struct Output {
    std::unique_ptr<AudioOutputDevice> device;
    int32_t open = -1;
    int32_t volume = -1;
    int32_t requestedVolume = 90;
    int16_t samples[2][kVoipFrameSamples] = {};
    AudioBuffer buffers[2];
    int32_t next = 0;
    AudioDeviceCaps caps[kVoipAudioDevices] = {};
    int32_t count = 0;
    uint32_t written = 0;
    bool opened = false;
  } output;
  int32_t maxTalkers = 0;
  uint8_t micOn = 0;
  uint8_t loopback = 0;
  uint8_t sequence = 0;
  VoipMicFn micHandler = nullptr;
  VoipMicFn secondHandler = nullptr;  // stored, never called
  void* userData = nullptr;
  int16_t work[kVoipFrameSamples] = {};
  struct Loopback {
    int32_t length;
    int32_t reserved;
    uint8_t sequence;
    uint8_t data[kVoipMaxEncodedFrame];
  } loopbackFrame = {};
  VoipTalkerList talkers;
  VoipMixer mixer;
  uint32_t memGroup = 0;
};

// Null for more than 30 talkers or when memory is short.
VoipAudio* VoipAudioCreate(int32_t maxTalkers, VoipMicFn micHandler, VoipMicFn secondHandler,
                           void* userData);
void VoipAudioDestroy(VoipAudio* audio);
// 'cdec' selects a codec, 'edev' enumerates again, 'idev' and 'odev' open a device by id,
// 'loop' sets loopback. 0, the open's failure (-1 open, -2 buffers), or -1 when nothing was
// to be done.
int32_t VoipAudioControl(VoipAudio* audio, uint32_t selector, int32_t value);
// 'ndev' 0; 'idev' and 'odev' with -1 the number of devices, with an index that device's
// record copied into `buffer` (0, or -1 for a bad index or too small a buffer); else -1.
int32_t VoipAudioStatus(VoipAudio* audio, uint32_t selector, int32_t value, void* buffer,
                        int32_t length);
void VoipAudioSetMic(VoipAudio* audio, bool on);
// -1 leaves the volume as it is.
void VoipAudioSetVolume(VoipAudio* audio, int32_t percent);
// One playback pass, then one capture pass.
void VoipAudioUpdate(VoipAudio* audio);
// Adds the frame to the mixer for the talker when the output is open.
void VoipAudioReceive(VoipAudio* audio, const char* talker, const uint8_t* data, int32_t length,
                      uint8_t sequence);
// Registers (add) or removes the talker name.
void VoipAudioTalker(VoipAudio* audio, const char* name, bool add);
