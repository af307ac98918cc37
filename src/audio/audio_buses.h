#pragma once

// The mixing buses, the sound banks' record slots and the emitter list of the audio layer.
// A bus row moves three parameters toward their targets over a duration and hands its first
// two to its callbacks; applying a bus to an entry copies them into the entry. Rows are built
// from a bank's record by its field table. The server never builds a bus table, a bank or an
// emitter list: a back end that mixes does. Main thread only.

#include <cstddef>
#include <cstdint>

#include "audio/pool_list.h"

class RQSoundEntry;

using BusCallback = void (*)(float value);

struct BusParameter {
  float current = 0.0f;
  float target = 0.0f;
  float endTime = 0.0f;
  float rate = 0.0f;
};

struct BusRow {
  uint8_t active = 0;
  int8_t signedParameter = 0;
  uint32_t busId = 0;
  uint32_t secondId = 0;
  uint16_t values[3] = {0, 0, 0};
  float elapsed = 0.0f;
  BusParameter a;
  BusParameter b;
  BusParameter c;
  float duration = 0.0f;
  // The two scale values a row from a bank starts with.
  float scales[2] = {1.0f, 1.0f};
  BusCallback callbacks[2] = {nullptr, nullptr};
  uint32_t busParameter = 0;
};

// One field of a bank's record: where its value sits and how it is stored.
struct BankField {
  uint32_t nameHash = 0;
  uint32_t typeCode = 0;
  uint32_t offset = 0;
};

// A bank slot of the audio system: the field table, its count, the index of the field of type
// code 5 once found, and the record image.
struct BankSlot {
  static constexpr std::size_t kImageBytes = 12288;
  static constexpr uint32_t kFoundFieldType = 5;
  const BankField* fields = nullptr;
  uint32_t fieldCount = 0;
  int32_t foundField = -1;
  uint8_t image[kImageBytes] = {};

  // The index of the first field of type code 5, stored; -1 when there is none.
  int32_t FindField();
};

// A field's value read from a record by its type code: 1 a byte, 2 or 3 a 16-bit value, 4 to 9
// a 32-bit word. False for another code or a value that the record does not hold whole.
bool Bank_ReadField(const BankField& field, const uint8_t* record, std::size_t recordBytes,
                    uint32_t* value);

// The row a bank record describes: zeros and the two scale values 1.0, then every known field
// of the table; the duration is the largest end time. Unknown fields are skipped.
BusRow Bus_RowFromRecord(const BankField* fields, uint32_t fieldCount, const uint8_t* record,
                         std::size_t recordBytes);

class BusTable {
 public:
  static constexpr uint32_t kMainRows = 128;
  static constexpr uint32_t kMainRowsFlags = 256;
  static constexpr uint32_t kActiveBuses = 64;
  static constexpr uint32_t kTempRows = 64;
  static constexpr uint32_t kSecondaryGrowth = 128;
  // In mode 1 the buses hold still.
  static constexpr int32_t kModeHeld = 1;

  // "BusRowEntries - Main" (128, flags 256) and "ActiveBuses" (64); mode 0, active.
  bool Setup();
  // The lists' blocks go; inactive.
  void Release();

  // Every active bus moves on by the elapsed time while the table is active and not held.
  void Step(float elapsed);
  // The bus at its end: every parameter at its target, inactive, its callbacks told.
  void Finish(BusRow& row);
  // The entry's levels and third values from a bus of its id, and its change bits; false when
  // the ids differ.
  static bool Apply(const BusRow& row, RQSoundEntry& entry);

  // The rows of the bus id go through "BusRowEntries - Temp", each rebuilt from the record,
  // into the active list (in place of an active row of the same id); how many were merged.
  int32_t RebuildBus(uint32_t busId, const BankField* fields, uint32_t fieldCount,
                     const uint8_t* record, std::size_t recordBytes);
  // The non-zero value of each record's field of type code 9 goes to "BusRowEntries -
  // Secondary", which grows by 128 when full; -1 when none was found, else 1.
  int32_t CollectSecondaryRows(const BankField* fields, uint32_t fieldCount,
                               const uint8_t* const* records, const std::size_t* recordBytes,
                               uint32_t recordCount);

  PoolList<BusRow>& MainRows() { return m_main; }
  PoolList<BusRow>& ActiveBuses() { return m_active; }
  PoolList<uint32_t>& SecondaryRows() { return m_secondary; }
  void SetMode(int32_t mode) { m_mode = mode; }
  void SetCurrentBus(uint32_t busId) { m_currentBus = busId; }
  bool IsActive() const { return m_tableActive != 0; }

 private:
  void TellCallbacks(const BusRow& row) const;

  PoolList<BusRow> m_main;
  PoolList<BusRow> m_active;
  PoolList<BusRow> m_temp;
  PoolList<uint32_t> m_secondary;
  int32_t m_mode = 0;
  uint32_t m_currentBus = 0;
  uint8_t m_tableActive = 0;
};

// The emitters' buffers: one block of count x (mode word + 32) bytes, and a list of each
// buffer's address moved up to a 32-byte boundary ("EmitterList").
class EmitterList {
 public:
  ~EmitterList() { Release(); }
  // False, and no list, when the block or the list cannot be had.
  bool Build(uint32_t modeWord, uint32_t count);
  void Release();
  PoolList<void*>& Buffers() { return m_list; }
  std::size_t BufferBytes() const { return m_bufferBytes; }

 private:
  void* m_block = nullptr;
  std::size_t m_bufferBytes = 0;
  PoolList<void*> m_list;
};
