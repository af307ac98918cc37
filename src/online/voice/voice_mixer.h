#pragma once

#include <cstdint>

#include "online/voice/voice_codec.h"

// The playback mixer of voice chat: two buffers of 32-bit sums, so that each talker can have
// one frame waiting while the other buffer plays, and the talker list that gives each talker
// its source bit.

constexpr int32_t kVoipMaxTalkers = 30;
constexpr int32_t kVoipNameBytes = 20;

struct VoipMixer {
  int32_t active = 0;  // the buffer that playback takes next
  int32_t frameSamples = kVoipFrameSamples;
  int32_t sums[2][kVoipFrameSamples] = {};
  int32_t frames[2] = {};
  uint32_t masks[2] = {};  // talkers already added to each buffer
};

struct VoipTalker {
  char name[kVoipNameBytes];  // at most 19 characters and a zero; all zero = free
  uint8_t sequence;
  int32_t nextBuffer;
};

struct VoipTalkerList {
  VoipMixer* mixer = nullptr;
  int32_t count = 0;
  VoipTalker entries[kVoipMaxTalkers] = {};
};

void VoipMixerInit(VoipMixer* mixer);
// Takes the active buffer into `output` (kVoipFrameSamples samples): false when no frame was
// added. Sums of 32767 or more in magnitude scale the whole buffer down together.
bool VoipMixerTake(VoipMixer* mixer, int16_t* output);

void VoipTalkerListInit(VoipTalkerList* list, VoipMixer* mixer, int32_t count);
// The first free entry takes the name (cut to 19 characters); -1 when none is free.
int32_t VoipTalkerAdd(VoipTalkerList* list, const char* name);
// Clears the entry whose name equals `name`; -1 when none does.
int32_t VoipTalkerRemove(VoipTalkerList* list, const char* name);
// Decodes the talker's frame into the buffer its entry names, through the selected codec.
// The empty name stands for the first free entry (loopback). 1 when added, 0 when dropped
// (unknown name, or the talker's frame already waits in that buffer).
int32_t VoipTalkerAddFrame(VoipTalkerList* list, const char* name, uint8_t sequence,
                           const uint8_t* data, int32_t length);
