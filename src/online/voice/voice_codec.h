#pragma once

#include <cstdint>

// Voice codecs: a table of 8 registered codecs by four-character name, one of them selected,
// and the two codecs of this library: 'dvi ', a 3-bit adaptive differential code of its own,
// and 'lpcm', big-endian signed 16-bit samples. Used on the voice thread, under the voice
// module's critical section.

// One audio frame: 1120 samples of 11025 Hz mono 16-bit, about 101.6 ms.
constexpr int32_t kVoipFrameSamples = 1120;
constexpr int32_t kVoipFrameBytes = kVoipFrameSamples * 2;
// The largest encoded frame of any codec here ('lpcm').
constexpr int32_t kVoipMaxEncodedFrame = kVoipFrameBytes;

constexpr int32_t kVoipCodecSlots = 8;

struct VoipCodecOps {
  void* (*create)(int32_t maxTalkers);
  void (*destroy)(void* instance);
  // Writes the frame of `count` samples to `output` (room for count x 2 bytes); the bytes
  // written.
  int32_t (*encode)(void* instance, uint8_t* output, const int16_t* samples, int32_t count);
  // Adds the decoded samples of `data` to the mixer sums (kVoipFrameSamples of them, never
  // more); the samples added, 0 for a frame that is dropped.
  int32_t (*decode)(void* instance, int32_t* mix, const uint8_t* data, int32_t length);
  void (*reset)(void* instance);
  // May be null.
  int32_t (*control)(void* instance, uint32_t selector, int32_t value);
};

const VoipCodecOps& VoipDviCodecOps();
const VoipCodecOps& VoipLpcmCodecOps();

// ---- the table (process-wide)

// Ignored when 8 are registered, and when the name is registered already.
void VoipCodecRegister(uint32_t name, const VoipCodecOps* ops);
// Selects the codec, creating its instance when it has none. 0, or -1 when no codec has the
// name or its create fails.
int32_t VoipCodecSelect(uint32_t name, int32_t maxTalkers);
// Destroys the instance of the codec at `index`, or of every codec for -1; the selection is
// cleared when its codec loses its instance. Registrations stay.
void VoipCodecDestroy(int32_t index);
// The selected codec's name, 0 when none.
uint32_t VoipCodecSelected();
int32_t VoipCodecCount();

// Through the selected codec; 0 when none is selected.
int32_t VoipCodecEncode(uint8_t* output, const int16_t* samples, int32_t count);
int32_t VoipCodecDecode(int32_t* mix, const uint8_t* data, int32_t length);
int32_t VoipCodecReset();
int32_t VoipCodecControl(uint32_t selector, int32_t value);

// ---- 'dvi ' internals, for tests and the benchmark

constexpr int32_t kVoipDviSteps = 43;
constexpr int32_t kVoipDviHeaderBytes = 4;
// The step sizes, built as the codec builds them.
const int16_t* VoipDviStepTable();
// Samples that a 'dvi ' frame of `length` bytes carries, capped at one mixer frame; 0 for a
// frame under 4 bytes.
int32_t VoipDviFrameSamples(int32_t length);
