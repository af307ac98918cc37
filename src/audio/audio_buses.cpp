/*
 * Decodes bus rows from bank records, ramps their parameters over time, and carves aligned buffers
 * out of one block. RebuildBus decodes the record afresh for each main row of a bus and puts the
 * results in the active list, which Step advances until each row's duration is reached. Parameters
 * are kept as offsets from 1.0, so callbacks and entry levels get the first two plus 1.0. Step
 * does nothing until Setup has succeeded, nor after Release.
 */
#include "audio/audio_buses.h"

#include <cstring>

#include "audio/audio_entries.h"
#include "system/pool_table.h"

namespace {

// Field names of a bus record.
constexpr uint32_t kBusFieldSignedByte = 0x0163C379u;
constexpr uint32_t kBusFieldId = 0x59D90ECBu;
constexpr uint32_t kBusFieldSecondId = 0xCE7EDCD6u;
constexpr uint32_t kBusFieldEndA = 0x5E598A12u;
constexpr uint32_t kBusFieldEndB = 0xB53BB008u;
constexpr uint32_t kBusFieldEndC = 0x33EC384Bu;
constexpr uint32_t kBusFieldTargetA = 0xBCE86DADu;
constexpr uint32_t kBusFieldTargetB = 0xCAC9A5A6u;
constexpr uint32_t kBusFieldTargetC = 0xF2FE34A5u;
constexpr uint32_t kSecondaryFieldType = 9;
constexpr float kBusTargetScale = 0.01f;
constexpr uintptr_t kEmitterAlignment = 32;

// The low 16 bits are signed hundredths: 0xFF9C is -100 and gives -1.0, which becomes level 0 once
// 1.0 is added.
float SignedTarget(uint32_t value) {
  return static_cast<float>(static_cast<int16_t>(value & 0xFFFFu)) * kBusTargetScale;
}
float UnsignedEnd(uint32_t value) { return static_cast<float>(value & 0xFFFFu); }

// The rate that brings the parameter to its target at its end time.
void SetRate(BusParameter& p) {
  // Without an end time the rate is 0 rather than a division by zero; StepParameter then puts the
  // parameter on its target at the first step.
  p.rate = p.endTime > 0.0f ? (p.target - p.current) / p.endTime : 0.0f;
}

void StepParameter(BusParameter& p, float elapsed, float busElapsed) {
  p.current += p.rate * elapsed;
  // The snap removes overshoot and rounding: from 0 to -0.5 over 200 the rate is -0.0025, and one
  // step of 250 would otherwise reach -0.625.
  if (busElapsed >= p.endTime) p.current = p.target;
}

}  // namespace

int32_t BankSlot::FindField() {
  // Reset first, so an index from an earlier search does not survive one that finds nothing.
  foundField = -1;
  for (uint32_t i = 0; fields != nullptr && i < fieldCount; ++i) {
    if (fields[i].typeCode == kFoundFieldType) {
      foundField = static_cast<int32_t>(i);
      break;
    }
  }
  return foundField;
}

bool Bank_ReadField(const BankField& field, const uint8_t* record, std::size_t recordBytes,
                    uint32_t* value) {
  std::size_t width = 0;
  if (field.typeCode == 1) {
    width = 1;
  } else if (field.typeCode == 2 || field.typeCode == 3) {
    width = 2;
  } else if (field.typeCode >= 4 && field.typeCode <= 9) {
    width = 4;
  } else {
    return false;
  }
  // The offset is checked before the unsigned subtraction, which would wrap for an offset past the
  // end. In a 10-byte record a word at 6 fits and one at 7 does not.
  if (record == nullptr || field.offset > recordBytes || recordBytes - field.offset < width) {
    return false;
  }
  uint32_t v = 0;
  if (width == 1) {
    v = record[field.offset];
  } else if (width == 2) {
    uint16_t half;
    // Copied bytewise because the offset need not be aligned. Narrow values arrive zero-extended,
    // so callers restore the sign themselves.
    std::memcpy(&half, record + field.offset, sizeof half);
    v = half;
  } else {
    std::memcpy(&v, record + field.offset, sizeof v);
  }
  *value = v;
  return true;
}

BusRow Bus_RowFromRecord(const BankField* fields, uint32_t fieldCount, const uint8_t* record,
                         std::size_t recordBytes) {
  BusRow row;
  for (uint32_t i = 0; fields != nullptr && i < fieldCount; ++i) {
    uint32_t value = 0;
    if (!Bank_ReadField(fields[i], record, recordBytes, &value)) continue;
    switch (fields[i].nameHash) {
      case kBusFieldSignedByte: row.signedParameter = static_cast<int8_t>(value & 0xFFu); break;
      case kBusFieldId: row.busId = value; break;
      case kBusFieldSecondId: row.secondId = value; break;
      case kBusFieldEndA: row.a.endTime = UnsignedEnd(value); break;
      case kBusFieldEndB: row.b.endTime = UnsignedEnd(value); break;
      case kBusFieldEndC: row.c.endTime = UnsignedEnd(value); break;
      case kBusFieldTargetA: row.a.target = SignedTarget(value); break;
      case kBusFieldTargetB: row.b.target = SignedTarget(value); break;
      case kBusFieldTargetC: row.c.target = SignedTarget(value); break;
      default: break;
    }
  }
  row.duration = row.a.endTime;
  if (row.b.endTime > row.duration) row.duration = row.b.endTime;
  if (row.c.endTime > row.duration) row.duration = row.c.endTime;
  // Rates wait until the whole table is read, since a target and its end time may come in either
  // order.
  SetRate(row.a);
  SetRate(row.b);
  SetRate(row.c);
  row.active = 1;
  return row;
}

bool BusTable::Setup() {
  m_mode = 0;
  const bool main = m_main.Reserve(kPoolAudio, kMainRows, "BusRowEntries - Main", kMainRowsFlags);
  const bool active = m_active.Reserve(kPoolAudio, kActiveBuses, "ActiveBuses");
  m_tableActive = main && active ? 1 : 0;
  return m_tableActive != 0;
}

void BusTable::Release() {
  m_main.Release();
  m_active.Release();
  m_temp.Release();
  m_secondary.Release();
  m_tableActive = 0;
}

void BusTable::TellCallbacks(const BusRow& row) const {
  if (row.busId != m_currentBus) return;
  if (row.callbacks[0] != nullptr) row.callbacks[0](row.a.current + 1.0f);
  if (row.callbacks[1] != nullptr) row.callbacks[1](row.b.current + 1.0f);
}

void BusTable::Step(float elapsed) {
  if (m_tableActive == 0 || m_mode == kModeHeld) return;
  m_active.ForEach([this, elapsed](BusRow& row) {
    if (row.active == 0) return;
    row.elapsed += elapsed;
    // The clock is clamped before the parameters move. A decoded row's duration is no less than
    // its end times, so this last step lands all three on their targets and the callbacks still
    // get the final values.
    if (row.elapsed >= row.duration) {
      row.active = 0;
      row.elapsed = row.duration;
    }
    StepParameter(row.a, elapsed, row.elapsed);
    StepParameter(row.b, elapsed, row.elapsed);
    StepParameter(row.c, elapsed, row.elapsed);
    TellCallbacks(row);
  });
}

void BusTable::Finish(BusRow& row) {
  row.elapsed = row.duration;
  row.a.current = row.a.target;
  row.b.current = row.b.target;
  row.c.current = row.c.target;
  row.active = 0;
  TellCallbacks(row);
}

bool BusTable::Apply(const BusRow& row, RQSoundEntry& entry) {
  if (entry.busId != row.busId) return false;
  entry.busLevels[0] = row.a.current + 1.0f;
  entry.busLevels[1] = row.b.current + 1.0f;
  entry.busThird[0] = row.c.current;
  entry.busThird[1] = row.c.target;
  entry.changeBits |= kSoundChangeLevel | kSoundChangeDistance | kSoundChangeAngle |
                      kSoundChangeVolume | kSoundChangeBus;
  return true;
}

int32_t BusTable::RebuildBus(uint32_t busId, const BankField* fields, uint32_t fieldCount,
                             const uint8_t* record, std::size_t recordBytes) {
  if (!m_temp.Reserve(kPoolAudio, kTempRows, "BusRowEntries - Temp")) return 0;
  m_temp.Clear();
  m_main.ForEach([this, busId](BusRow& row) {
    if (row.busId == busId) m_temp.PushBack(row);
  });
  int32_t merged = 0;
  m_temp.ForEach([&](BusRow& row) {
    BusRow built = Bus_RowFromRecord(fields, fieldCount, record, recordBytes);
    // The row keeps the id it was found under, whatever the record says. Its progress is not kept:
    // elapsed time and current values restart at 0.
    built.busId = row.busId;
    built.callbacks[0] = row.callbacks[0];
    built.callbacks[1] = row.callbacks[1];
    built.busParameter = row.busParameter;
    bool replaced = false;
    m_active.ForEach([&](BusRow& active) {
      // Only the first active match is overwritten. With two main rows of one bus and none active,
      // the first is appended, the second replaces it, and both count as merged.
      if (!replaced && active.busId == built.busId) {
        active = built;
        replaced = true;
      }
    });
    if (replaced || m_active.PushBack(built)) ++merged;
  });
  m_temp.Clear();
  return merged;
}

int32_t BusTable::CollectSecondaryRows(const BankField* fields, uint32_t fieldCount,
                                       const uint8_t* const* records,
                                       const std::size_t* recordBytes, uint32_t recordCount) {
  bool found = false;
  for (uint32_t r = 0; r < recordCount; ++r) {
    for (uint32_t f = 0; fields != nullptr && f < fieldCount; ++f) {
      if (fields[f].typeCode != kSecondaryFieldType) continue;
      uint32_t value = 0;
      // Only a record's first field of this type counts; if it is unreadable or zero, the record
      // adds nothing.
      if (!Bank_ReadField(fields[f], records[r], recordBytes[r], &value) || value == 0) break;
      if (m_secondary.IsFull() &&
          !m_secondary.Reserve(kPoolAudio, m_secondary.Capacity() + kSecondaryGrowth,
                               "BusRowEntries - Secondary")) {
        break;
      }
      if (m_secondary.PushBack(value)) found = true;
      break;
    }
  }
  return found ? 1 : -1;
}

bool EmitterList::Build(uint32_t modeWord, uint32_t count) {
  Release();
  const std::size_t stride = static_cast<std::size_t>(modeWord) + 32;
  // Multiplied in 64 bits so that a large count is caught by the check below; the allocator takes
  // a signed 32-bit size.
  const uint64_t bytes = static_cast<uint64_t>(stride) * count;
  if (count == 0 || bytes > static_cast<uint64_t>(INT32_MAX)) return false;
  m_block = PoolAlloc(kPoolAudio, "EmitterList", static_cast<int32_t>(bytes), 0, 0, 0);
  if (m_block == nullptr) return false;
  if (!m_list.Reserve(kPoolAudio, count, "EmitterList")) {
    Release();
    return false;
  }
  m_bufferBytes = modeWord;
  const uintptr_t base = reinterpret_cast<uintptr_t>(m_block);
  for (uint32_t i = 0; i < count; ++i) {
    // Rounding up moves an address by at most 31 bytes, which the 32 spare bytes per buffer cover.
    // With base 0x1008 and mode word 100, the first two buffers start at 0x1020 and 0x10A0, and
    // the first ends at 0x1084.
    const uintptr_t at = (base + i * stride + kEmitterAlignment - 1) & ~(kEmitterAlignment - 1);
    m_list.PushBack(reinterpret_cast<void*>(at));
  }
  return true;
}

void EmitterList::Release() {
  m_list.Release();
  // The block is freed by its own address, as the listed ones are moved up; nulling it keeps a
  // second call from freeing it again.
  if (m_block != nullptr) PoolFree(kPoolAudio, m_block);
  m_block = nullptr;
  m_bufferBytes = 0;
}
