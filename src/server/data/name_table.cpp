/*
 * Collects key pairs from a level's resource stream and hands them out in order during a mission.
 * The table is registered as a resource handler: OnField adds entries, and OnEntryEnd sorts them
 * and sets the starting place from the current mission. NextEntry then advances a separate counter
 * from that place, and FinishMission flags met entries and copies the table into the settings.
 */
#include "server/data/name_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server/data/campaign_tables.h"
#include "server/data/core_game.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"

namespace {

// Three names per mission; the second campaign's names follow the first's twelve.
constexpr int32_t kNamesPerMission = 3;
constexpr int32_t kSecondCampaignOffset = 12;

// FinishMission copies the whole array in one piece, so its size must match the block exactly.
static_assert(NameTable::kCapacity * sizeof(NameTableEntry) == kProfileBlockSize,
              "the table fills the profile block");

NameTable* gNameTable = nullptr;

}  // namespace

void NameTable::OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* field) {
  if (RQ::Field::GetKey(*field) != kEntryFieldKey) return;
  NameTableEntry entry = {};
  // The integers are stored in reverse order: a field holding 7 and then 9 gives the keys 9 and 7.
  // Entries beyond the capacity are dropped, as the result of AddEntry is not used.
  entry.keys[0] = RQ::Field::GetUInt(*field, 1);
  entry.keys[1] = RQ::Field::GetUInt(*field, 0);
  entry.second = 1;
  AddEntry(entry);
}

void NameTable::OnEntryEnd(const uint32_t*, uint32_t) {
  // The starting place below is counted in sorted order, so sorting has to come first. Entries
  // with equal first keys may end up in any order among themselves.
  std::sort(entries_, entries_ + count_, [](const NameTableEntry& a, const NameTableEntry& b) {
    return a.keys[0] < b.keys[0];
  });
  int32_t campaign = -1;
  int32_t mission = -1;
  FindCurrentMission(GetCoreGame().GetDifficulty(), &campaign, &mission);
  // A level that is no campaign mission reads from the start.
  readIndex_ = 0;
  if (mission >= 0) {
    // Mission 2 starts at 6 in campaign 0 and at 18 in campaign 1.
    readIndex_ = static_cast<uint16_t>(kNamesPerMission * mission +
                                       (campaign == 1 ? kSecondCampaignOffset : 0));
  }
}

bool NameTable::AddEntry(const NameTableEntry& entry) {
  if (count_ >= kCapacity) return false;
  entries_[count_++] = entry;
  return true;
}

NameTableEntry* NameTable::Find(uint32_t first, uint32_t second) {
  for (uint16_t i = 0; i < count_; ++i) {
    if (entries_[i].keys[0] == first && entries_[i].keys[1] == second) return &entries_[i];
  }
  return nullptr;
}

bool NameTable::SetSecondFlag(uint32_t first, uint32_t second, uint8_t value) {
  NameTableEntry* entry = Find(first, second);
  if (entry == nullptr) return false;
  entry->second = value;
  return true;
}

const NameTableEntry* NameTable::NextEntry() {
  if (count_ == 0) return nullptr;
  // With 20 entries and a read index of 18, calls give entries 18 and 19, then 19 again. The
  // counter cannot pass the capacity of 60, so its 8 bits are enough.
  const uint32_t place = static_cast<uint32_t>(readIndex_) + readCounter_;
  if (place >= count_) return &entries_[count_ - 1];
  ++readCounter_;
  return &entries_[place];
}

void NameTable::FinishMission(const NameTableKeyPair* metObjectives, int32_t count,
                              SCoreGameSettings& settings) {
  for (int32_t i = 0; metObjectives != nullptr && i < count; ++i) {
    // The search runs on after a match, so duplicates of a pair are all flagged. A null list flags
    // nothing, but the table is still copied.
    for (uint16_t e = 0; e < count_; ++e) {
      if (entries_[e].keys[0] == metObjectives[i].first &&
          entries_[e].keys[1] == metObjectives[i].second) {
        entries_[e].met = 1;
      }
    }
  }
  std::memcpy(settings.profileBlock, entries_, sizeof entries_);
}

void CreateNameTable() {
  if (gNameTable != nullptr) return;
  gNameTable = CreateInPool<NameTable>(kPoolSystem, NameTable::kTypeName);
  if (gNameTable == nullptr) return;
  const RQ::NameKey key(NameTable::kTypeName);
  RQ::ResourceTypes_Register(gNameTable, &key);
}

void DeleteNameTable() {
  if (gNameTable == nullptr) return;
  const RQ::NameKey key(NameTable::kTypeName);
  // Unregistered before it is destroyed, so that the resource layer holds no pointer to a dead
  // handler.
  RQ::ResourceTypes_Unregister(&key);
  DestroyInPool(kPoolSystem, gNameTable);
}

NameTable* GetNameTable() { return gNameTable; }

void NameTable_ResetReadCounter() {
  if (gNameTable != nullptr) gNameTable->ResetReadCounter();
}
