#pragma once

// The statistics name table ("NameTableType"): up to 60 entries that a level stream gives,
// each a key pair with a met flag and a second flag. A mission reads them in turn from the
// place of the current campaign mission; at its end the entries of met objectives are
// flagged and the whole table goes into the settings' profile block. Main thread only.

#include <cstdint>

#include "engine/resource_types.h"

struct SCoreGameSettings;

struct NameTableEntry {
  uint32_t keys[2];
  int32_t words[2];
  uint8_t met;
  uint8_t second;
  uint8_t spare[2];
};
static_assert(sizeof(NameTableEntry) == 20, "an entry fills 20 bytes of the profile block");

struct NameTableKeyPair {
  uint32_t first;
  uint32_t second;
};

class NameTable final : public RQ::CResourceTypeHandler {
 public:
  static constexpr uint16_t kCapacity = 60;
  static constexpr uint32_t kEntryFieldKey = 0xFE11D138u;
  static constexpr const char* kTypeName = "NameTableType";

  // Each entry field adds an entry {its second integer, its first integer}.
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  // Loaded: the entries sorted by their first key, reading from the current mission's place.
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;

  // Refused (false) when the table is full.
  bool AddEntry(const NameTableEntry& entry);
  // The first entry with the pair; none when there is none.
  NameTableEntry* Find(uint32_t first, uint32_t second);
  bool SetSecondFlag(uint32_t first, uint32_t second, uint8_t value);
  // The entry at the read index plus the read counter, after which the counter grows; once
  // that place reaches the end, the last entry, and the counter stays. None when empty.
  const NameTableEntry* NextEntry();
  // The end of a single-player mission: the entries of the met objectives get their met
  // flag, then every entry goes into the settings' profile block.
  void FinishMission(const NameTableKeyPair* metObjectives, int32_t count,
                     SCoreGameSettings& settings);

  void ResetReadCounter() { readCounter_ = 0; }
  uint16_t Count() const { return count_; }
  uint16_t ReadIndex() const { return readIndex_; }
  uint8_t ReadCounter() const { return readCounter_; }
  const NameTableEntry& Entry(uint16_t index) const { return entries_[index]; }

 private:
  NameTableEntry entries_[kCapacity] = {};
  uint16_t count_ = 0;
  uint16_t readIndex_ = 0;
  uint8_t readCounter_ = 0;
};

// Initialiser and shutdown of the module list: the one table, registered under its type name.
void CreateNameTable();
void DeleteNameTable();
// None before CreateNameTable.
NameTable* GetNameTable();
// Resetting a statistics record also restarts the name table's reading.
void NameTable_ResetReadCounter();
