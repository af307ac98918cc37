/*
 * Mixes the frames of several talkers into one output through two buffers of sums.
 * VoipTalkerAddFrame decodes each talker's frames into the buffers in turn, and VoipMixerTake
 * empties the active buffer and moves to the other. A mask per buffer, one bit per talker entry,
 * holds each talker to one frame in a buffer until it is taken. Nothing here locks, so callers
 * must keep these calls from overlapping.
 */
#include "online/voice/voice_mixer.h"

#include <cstdlib>
#include <cstring>

namespace {

// The name as a talker entry holds it: at most 19 characters, zero-padded to 20 bytes.
void EntryName(const char* name, char out[kVoipNameBytes]) {
  std::memset(out, 0, kVoipNameBytes);
  if (name == nullptr) return;
  for (int32_t i = 0; i < kVoipNameBytes - 1 && name[i] != '\0'; ++i) out[i] = name[i];
}

bool AllZero(const char* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

void VoipMixerInit(VoipMixer* mixer) { *mixer = VoipMixer{}; }

bool VoipMixerTake(VoipMixer* mixer, int16_t* output) {
  const int32_t index = mixer->active;
  if (mixer->frames[index] == 0) return false;
  int32_t* sums = mixer->sums[index];
  int64_t largest = 0;
  for (int32_t i = 0; i < mixer->frameSamples; ++i) {
    const int64_t magnitude = std::llabs(static_cast<int64_t>(sums[i]));
    if (magnitude > largest) largest = magnitude;
  }
  // Scales the whole frame by its peak instead of clipping: with a peak of 40000, that sample
  // becomes 32767 and one of 20000 becomes 16383.
  if (largest >= 32767) {
    // In 64 bits: a sum times 32767 does not fit 32.
    for (int32_t i = 0; i < mixer->frameSamples; ++i) {
      output[i] = static_cast<int16_t>(static_cast<int64_t>(sums[i]) * 32767 / largest);
    }
  } else {
    for (int32_t i = 0; i < mixer->frameSamples; ++i) output[i] = static_cast<int16_t>(sums[i]);
  }
  // Decoding adds to the sums, so they must be zero before the buffer is filled again.
  std::memset(sums, 0, sizeof mixer->sums[index]);
  mixer->frames[index] = 0;
  mixer->masks[index] = 0;
  mixer->active = 1 - index;
  return true;
}

void VoipTalkerListInit(VoipTalkerList* list, VoipMixer* mixer, int32_t count) {
  *list = VoipTalkerList{};
  list->mixer = mixer;
  list->count = count < 0 ? 0 : (count > kVoipMaxTalkers ? kVoipMaxTalkers : count);
}

int32_t VoipTalkerAdd(VoipTalkerList* list, const char* name) {
  for (int32_t i = 0; i < list->count; ++i) {
    VoipTalker& entry = list->entries[i];
    // An entry is free when its name starts with four zero bytes; padding keeps even a
    // one-character name distinct from that.
    if (!AllZero(entry.name, 4)) continue;
    EntryName(name, entry.name);
    entry.sequence = 0;
    entry.nextBuffer = 0;
    return i;
  }
  return -1;
}

int32_t VoipTalkerRemove(VoipTalkerList* list, const char* name) {
  char wanted[kVoipNameBytes];
  EntryName(name, wanted);
  for (int32_t i = 0; i < list->count; ++i) {
    VoipTalker& entry = list->entries[i];
    if (std::memcmp(entry.name, wanted, kVoipNameBytes) != 0) continue;
    // Frames already mixed stay in the sums, and the entry's mask bits stay set until
    // VoipMixerTake clears them.
    entry = VoipTalker{};
    return i;
  }
  return -1;
}

int32_t VoipTalkerAddFrame(VoipTalkerList* list, const char* name, uint8_t sequence,
                           const uint8_t* data, int32_t length) {
  char wanted[kVoipNameBytes];
  EntryName(name, wanted);
  int32_t found = -1;
  for (int32_t i = 0; i < list->count && found < 0; ++i) {
    if (std::memcmp(list->entries[i].name, wanted, kVoipNameBytes) == 0) found = i;
  }
  if (found < 0) return 0;
  VoipTalker& entry = list->entries[found];
  VoipMixer* mixer = list->mixer;
  entry.sequence = sequence;
  const int32_t buffer = entry.nextBuffer & 1;
  const uint32_t bit = 1u << found;
  // This talker's last frame here has not been taken yet, so the new one is dropped and the turn
  // does not move.
  if (mixer->masks[buffer] & bit) return 0;
  VoipCodecDecode(mixer->sums[buffer], data, length);
  mixer->frames[buffer] += 1;
  mixer->masks[buffer] |= bit;
  entry.nextBuffer = 1 - buffer;
  return 1;
}
