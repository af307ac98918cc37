/*
 * Turns 16-bit samples into encoded voice frames and back, through whichever codec is selected in
 * one process-wide table. A codec is registered first and then selected, which creates its
 * instance on demand; encode, decode and control go to that instance and give 0 while none is
 * selected. Decoding adds to the caller's mixer sums, so several talkers can be decoded into one
 * buffer. The table's mutex is held while a codec runs, so another thread cannot destroy the
 * instance in the middle of a frame.
 */
#include "online/voice/voice_codec.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

// ---- 'dvi '

struct DviStepTable {
  int16_t steps[kVoipDviSteps] = {};
  DviStepTable() {
    // Every new hundredth of a value that grows by a fifth at each step.
    int32_t count = 0;
    int32_t last = -1;
    // 300 and 360 both give 3, which is stored once; 432 then gives 4. Sender and receiver must
    // build the same table, because a frame carries an index into it.
    for (int32_t x = 300; x < 819100; x = x * 120 / 100) {
      const int32_t value = x / 100;
      if (value != last && count < kVoipDviSteps) steps[count++] = static_cast<int16_t>(value);
      last = value;
    }
  }
};

// Indexed by the low two bits of a code: small differences shrink the step for the next sample,
// large ones grow it.
constexpr int32_t kDviIndexChange[4] = {-2, -1, 2, 5};
// Predictions are kept at a quarter of the sample scale, so the largest decoded value is 8191 x 4
// = 32764, which fits 16 bits.
constexpr int32_t kDviLimit = 8191;

struct DviInstance {
  const int16_t* steps;
  // Predictor and index belong to the encoder; decoding starts from the values in each frame's
  // header.
  int32_t predictor = 0;
  int32_t index = 0;
};

// One code's difference applied to the state, as encoder and decoder both do it.
inline void DviStep(const int16_t* steps, uint32_t code, int32_t* predictor, int32_t* index) {
  const int32_t step = steps[*index];
  // The quarter step is added for every code, which puts the result inside the range the code
  // covers: with a step of 100, codes 0 to 3 give 25, 75, 125 and 175.
  int32_t difference = step / 4;
  if (code & 2) difference += step;
  if (code & 1) difference += step / 2;
  if (code & 4) difference = -difference;
  *predictor = std::clamp(*predictor + difference, -kDviLimit, kDviLimit);
  *index = std::clamp(*index + kDviIndexChange[code & 3], 0, kVoipDviSteps - 1);
}

void* DviCreate(int32_t) {
  auto* instance = new (std::nothrow) DviInstance;
  if (instance != nullptr) instance->steps = VoipDviStepTable();
  return instance;
}

void DviDestroy(void* instance) { delete static_cast<DviInstance*>(instance); }

// Codes the samples in groups of eight, three bytes to a group; a remainder under eight is not
// encoded. A full frame of 1120 samples makes 140 groups and 4 + 420 = 424 bytes.
int32_t DviEncode(void* opaque, uint8_t* output, const int16_t* samples, int32_t count) {
  auto* state = static_cast<DviInstance*>(opaque);
  // The header holds the state from before the first sample, so a receiver can decode this frame
  // even when earlier ones were lost.
  const auto predictor = static_cast<uint16_t>(static_cast<int16_t>(state->predictor));
  output[0] = static_cast<uint8_t>(predictor);
  output[1] = static_cast<uint8_t>(predictor >> 8);
  output[2] = static_cast<uint8_t>(state->index);
  output[3] = static_cast<uint8_t>(state->index >> 8);
  uint8_t* out = output + kVoipDviHeaderBytes;
  const int32_t groups = count > 0 ? count / 8 : 0;
  for (int32_t group = 0; group < groups; ++group) {
    uint32_t bits = 0;
    for (int32_t k = 0; k < 8; ++k) {
      int32_t difference = std::clamp(samples[group * 8 + k] / 4 - state->predictor,
                                      -kDviLimit, kDviLimit);
      const int32_t step = state->steps[state->index];
      uint32_t code = 0;
      if (difference < 0) {
        code = 4;
        difference = -difference;
      }
      // From a fresh state the step is 3. Sample 40 gives a difference of 10, which sets the bit
      // of value 2; the remaining 7 sets the bit of value 1. Code 3 then moves the predictor to 0
      // + 3 + 1 = 4 and the index to 5.
      if (difference >= step) {
        code |= 2;
        difference -= step;
      }
      if (difference >= step / 2) code |= 1;
      // The encoder follows the value the decoder will reach, not the true sample, so rounding
      // errors do not pile up between them.
      DviStep(state->steps, code, &state->predictor, &state->index);
      bits |= code << (3 * k);
    }
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits >> 16);
    out += 3;
  }
  return kVoipDviHeaderBytes + groups * 3;
}

// Takes only the step table from the instance and leaves its state alone, so one instance can
// encode the microphone and decode the frames of different talkers.
int32_t DviDecode(void* opaque, int32_t* mix, const uint8_t* data, int32_t length) {
  const auto* state = static_cast<const DviInstance*>(opaque);
  const int32_t samples = VoipDviFrameSamples(length);
  if (samples == 0 && length < kVoipDviHeaderBytes) return 0;
  int32_t predictor = static_cast<int16_t>(data[0] | (data[1] << 8));
  int32_t index = data[2] | (data[3] << 8);
  // A larger index would read past the step table. The predictor needs no such check, as the first
  // DviStep clamps it.
  if (index >= kVoipDviSteps) return 0;  // the state comes off the network
  const uint8_t* codes = data + kVoipDviHeaderBytes;
  for (int32_t i = 0; i < samples; ++i) {
    const int32_t bit = 3 * i;
    uint32_t window = codes[bit / 8];
    // A code that starts at bit 6 or 7 runs into the next byte: sample 2 starts at bit 6 and takes
    // two bits from byte 0 and one from byte 1.
    if (bit % 8 > 5) window |= static_cast<uint32_t>(codes[bit / 8 + 1]) << 8;
    const uint32_t code = (window >> (bit % 8)) & 7;
    DviStep(state->steps, code, &predictor, &index);
    mix[i] += predictor * 4;
  }
  return samples;
}

void DviReset(void* opaque) {
  auto* state = static_cast<DviInstance*>(opaque);
  state->predictor = 0;
  state->index = 0;
}

const VoipCodecOps kDviOps = {DviCreate, DviDestroy, DviEncode, DviDecode, DviReset, nullptr};

// ---- 'lpcm'

int gLpcmInstance;  // stateless; any non-null instance will do

void* LpcmCreate(int32_t) { return &gLpcmInstance; }
void LpcmDestroy(void*) {}

int32_t LpcmEncode(void*, uint8_t* output, const int16_t* samples, int32_t count) {
  if (count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const auto value = static_cast<uint16_t>(samples[i]);
    output[2 * i] = static_cast<uint8_t>(value >> 8);
    output[2 * i + 1] = static_cast<uint8_t>(value);
  }
  return count * 2;
}

int32_t LpcmDecode(void*, int32_t* mix, const uint8_t* data, int32_t length) {
  // An odd last byte is ignored, and a longer frame is cut to one mixer frame.
  const int32_t samples = std::clamp(length / 2, 0, kVoipFrameSamples);
  for (int32_t i = 0; i < samples; ++i) {
    // The cast restores the sign: bytes 255 and 254 make 65534, which becomes -2.
    mix[i] += static_cast<int16_t>((data[2 * i] << 8) | data[2 * i + 1]);
  }
  return samples;
}

void LpcmReset(void*) {}

const VoipCodecOps kLpcmOps = {LpcmCreate, LpcmDestroy, LpcmEncode, LpcmDecode, LpcmReset, nullptr};

// ---- the table

struct CodecSlot {
  uint32_t name;
  const VoipCodecOps* ops;
  void* instance;
};

struct CodecTable {
  // Recursive, so a codec function that calls back into the table on the same thread does not
  // block on itself.
  std::recursive_mutex mutex;
  CodecSlot slots[kVoipCodecSlots] = {};
  int32_t count = 0;
  int32_t selected = -1;
};

CodecTable& Table() {
  static CodecTable table;
  return table;
}

void DestroySlot(CodecTable& table, int32_t index) {
  CodecSlot& slot = table.slots[index];
  if (slot.instance != nullptr) slot.ops->destroy(slot.instance);
  slot.instance = nullptr;
  if (table.selected == index) table.selected = -1;
}

// The selected slot with an instance, or null; under the table's mutex.
CodecSlot* Selected(CodecTable& table) {
  if (table.selected < 0) return nullptr;
  CodecSlot& slot = table.slots[table.selected];
  return slot.instance != nullptr ? &slot : nullptr;
}

}  // namespace

const VoipCodecOps& VoipDviCodecOps() { return kDviOps; }
const VoipCodecOps& VoipLpcmCodecOps() { return kLpcmOps; }

const int16_t* VoipDviStepTable() {
  static const DviStepTable table;
  return table.steps;
}

int32_t VoipDviFrameSamples(int32_t length) {
  if (length < kVoipDviHeaderBytes) return 0;
  // In 64 bits because length x 8 can overflow 32. The header's 32 bits carry no samples: 7 bytes
  // give (56 - 32) / 3 = 8.
  const int64_t samples = (static_cast<int64_t>(length) * 8 - 32) / 3;
  return static_cast<int32_t>(std::min<int64_t>(samples, kVoipFrameSamples));
}

void VoipCodecRegister(uint32_t name, const VoipCodecOps* ops) {
  if (ops == nullptr) return;
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (table.count >= kVoipCodecSlots) return;
  for (int32_t i = 0; i < table.count; ++i) {
    if (table.slots[i].name == name) return;
  }
  // Only the pointer is kept, so the ops must stay valid as long as the table is used.
  table.slots[table.count++] = {name, ops, nullptr};
}

int32_t VoipCodecSelect(uint32_t name, int32_t maxTalkers) {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  for (int32_t i = 0; i < table.count; ++i) {
    CodecSlot& slot = table.slots[i];
    if (slot.name != name) continue;
    // An instance left from an earlier selection is used again with its state, and maxTalkers then
    // has no effect. When create fails, the previous selection stays.
    if (slot.instance == nullptr) slot.instance = slot.ops->create(maxTalkers);
    if (slot.instance == nullptr) return -1;
    table.selected = i;
    return 0;
  }
  return -1;
}

void VoipCodecDestroy(int32_t index) {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  if (index == -1) {
    for (int32_t i = 0; i < table.count; ++i) DestroySlot(table, i);
  } else if (index >= 0 && index < table.count) {
    DestroySlot(table, index);
  }
}

uint32_t VoipCodecSelected() {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  const CodecSlot* slot = Selected(table);
  return slot != nullptr ? slot->name : 0;
}

int32_t VoipCodecCount() {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  return table.count;
}

int32_t VoipCodecEncode(uint8_t* output, const int16_t* samples, int32_t count) {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  CodecSlot* slot = Selected(table);
  return slot != nullptr ? slot->ops->encode(slot->instance, output, samples, count) : 0;
}

int32_t VoipCodecDecode(int32_t* mix, const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0) return 0;
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  CodecSlot* slot = Selected(table);
  return slot != nullptr ? slot->ops->decode(slot->instance, mix, data, length) : 0;
}

int32_t VoipCodecReset() {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  CodecSlot* slot = Selected(table);
  if (slot != nullptr) slot->ops->reset(slot->instance);
  return 0;
}

int32_t VoipCodecControl(uint32_t selector, int32_t value) {
  CodecTable& table = Table();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  CodecSlot* slot = Selected(table);
  // The two codecs defined here have no control function, so they answer 0 to every selector.
  if (slot == nullptr || slot->ops->control == nullptr) return 0;
  return slot->ops->control(slot->instance, selector, value);
}
