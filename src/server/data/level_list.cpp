/*
 * Keeps the known levels in two parallel arrays from the GAME pool, one of records and one of
 * fixed-size name slots, which share their index. Create must succeed before levels can be added;
 * AddLevel then fills the slots in order and returns the existing record for a name already known.
 * Lookups compare upper-case name hashes, so names are cut to the slot length before hashing.
 * MakeCurrent moves the current, previous and linked pointers and copies their hashes into the
 * core game. Free, which Create calls first, invalidates every record pointer handed out.
 */
#include "server/data/level_list.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/decimal.h"
#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "platform/print.h"
#include "server/data/core_game.h"
#include "system/memory_manager.h"

namespace {

// One more than the longest name, for the terminating zero.
constexpr uint32_t kNameSlot = LevelRecord::kMaxNameLength + 1;
constexpr int32_t kCampaignLevelKind = 1;
constexpr int32_t kMultiplayerLevelKind = 2;
constexpr int32_t kIdleLevelNumber = 99;
constexpr int32_t kCampaignCount = 3;

// A decimal number as "%d" reads it; false when there is none or it does not fit in 32 bits.
bool ReadNumber(const char*& text, int32_t* out) {
  const DecimalNumber number = ParseDecimal(text);
  if (!number.digits) return false;
  // The text moves past the digits even when the number is too large; the output is then left as
  // it was.
  text += number.length;
  if (!number.FitsInt32()) return false;
  *out = static_cast<int32_t>(number.value);
  return true;
}

// Kind and number of a name written "%d_%d"; what is not there stays 0.
void ReadKindAndNumber(const char* name, int32_t* kind, int32_t* number) {
  *kind = 0;
  *number = 0;
  // "2_31" gives kind 2 and number 31, "1_x" gives 1 and 0, and a name that starts with no number
  // gives 0 and 0.
  const char* at = name;
  if (!ReadNumber(at, kind)) return;
  if (*at != '_') return;
  ++at;
  ReadNumber(at, number);
}

// A name as the list keeps it: at most kMaxNameLength characters.
void CopyName(char (&out)[kNameSlot], const char* name) {
  // strncpy fills the rest of the buffer with zeros but adds no terminator to a name of 63
  // characters or more, hence the line after it.
  std::strncpy(out, name, LevelRecord::kMaxNameLength);
  out[LevelRecord::kMaxNameLength] = '\0';
}

}  // namespace

int32_t LevelGameModeIndex(int32_t levelNumber) {
  // Number 131 has the tens digit 3 and gives index 2.
  switch ((levelNumber / 10) % 10) {
    case 1:
      return 5;
    case 2:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 4;
    case 8:
      return 0;
    default:
      return -1;
  }
}

void LevelRecord::Init(const char* name) {
  *this = LevelRecord{};
  ReadKindAndNumber(name, &levelKind, &levelNumber);
  if (levelKind == kCampaignLevelKind && levelNumber != kIdleLevelNumber) {
    // The hundreds select the campaign: 213 gives index 1. Numbers below 100 or from 400 up leave
    // the campaign at -1.
    const int32_t index = levelNumber / 100 - 1;
    if (index >= 0 && index < kCampaignCount) campaign = index;
  }
  if (levelKind == kMultiplayerLevelKind) gameModeIndex = LevelGameModeIndex(levelNumber);

  nameHash = Crc32StringUpper(name);
  // Two numbers of at most 11 characters each side of the fixed text need 41 bytes at worst with
  // the terminator, even though the kind appears twice.
  char folder[48];
  std::snprintf(folder, sizeof folder, "data\\%d\\%d_%d", levelKind, levelKind, levelNumber);
  folderKey = Crc32String(folder);
  if (NameRegistry::Lookup(folderKey, kLevelFolderCategory) == 0) {
    NameRegistry::RegisterString(folderKey, folder, kLevelFolderCategory);
  }
}

LevelList& GetLevelList() {
  static LevelList list;
  return list;
}

void LevelList::Create(int32_t levelCount) {
  Free();
  // The file's count, the idle level and the room for later additions, as far as the GAME
  // pool could ever hold them.
  const int64_t wanted = static_cast<int64_t>(levelCount < 0 ? 0 : levelCount) + 1 +
                         kRoomAfterGameXml;
  const uint64_t recordBytes = static_cast<uint64_t>(wanted) * sizeof(LevelRecord);
  const uint64_t nameBytes = static_cast<uint64_t>(wanted) * kNameSlot;
  // The limit of INT32_MAX keeps both sizes within the signed 32-bit argument of PoolAlloc.
  const uint64_t poolBytes =
      std::min<uint64_t>(GetPoolDefinition(kPoolGame).Bytes(), static_cast<uint64_t>(INT32_MAX));
  if (recordBytes > poolBytes || nameBytes > poolBytes) {
    PRINT_alert("LevelList::Create - %d levels do not fit\n", levelCount);
    return;
  }
  void* records = PoolAlloc(kPoolGame, "LevelList records", static_cast<int32_t>(recordBytes),
                            0, alignof(LevelRecord));
  if (records == nullptr) return;
  void* names = PoolAlloc(kPoolGame, "LevelList names", static_cast<int32_t>(nameBytes));
  // Both arrays or neither: with records_ still null, AddLevel refuses every name.
  if (names == nullptr) {
    PoolFree(kPoolGame, records);
    return;
  }
  capacity_ = static_cast<uint32_t>(wanted);
  records_ = new (records) LevelRecord[capacity_];
  names_ = static_cast<char*>(names);
  std::memset(names_, 0, nameBytes);
  // The idle level goes in first and so takes index 0, the record that MakeCurrent(0) selects.
  AddLevel(kIdleLevelName, kLevelTypeIdle);
}

LevelRecord* LevelList::FindByHash(uint32_t nameHash) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (records_[i].nameHash == nameHash) return &records_[i];
  }
  return nullptr;
}

LevelRecord* LevelList::AddLevel(const char* name, int32_t levelType) {
  if (name == nullptr || *name == '\0' || records_ == nullptr) return nullptr;
  char kept[kNameSlot];
  CopyName(kept, name);
  // An existing record is returned as it is; the level type passed in applies to new records only.
  if (LevelRecord* existing = FindByHash(Crc32StringUpper(kept))) return existing;
  for (uint32_t i = count_; i < capacity_; ++i) {
    if (records_[i].nameHash != 0) continue;
    std::memcpy(names_ + static_cast<std::size_t>(i) * kNameSlot, kept, kNameSlot);
    ++count_;
    // Init resets the whole record, so the level type has to be set after it.
    records_[i].Init(kept);
    records_[i].levelType = levelType;
    return &records_[i];
  }
  return nullptr;
}

void LevelList::MakeCurrent(uint32_t nameHash) {
  LevelRecord* found = nameHash == 0 ? Record(0) : FindByHash(nameHash);
  if (found == nullptr) return;
  previous_ = current_;
  current_ = found;
  CCoreGame& core = GetCoreGame();
  // Without a link to a known level, linked_ and the core game's next level hash keep their
  // earlier values.
  if (current_->linkedLevelHash != 0) {
    if (LevelRecord* linked = FindByHash(current_->linkedLevelHash)) {
      linked_ = linked;
      core.nextLevelHash = linked->nameHash;
    }
  }
  core.SetCurrentLevelHash(current_->nameHash);
  if (previous_ != nullptr) core.previousLevelHash = previous_->nameHash;
  PRINT_print(kPrintChannelGeneral, "LevelList::MakeCurrent - %s, %u levels known\n",
              Name(static_cast<uint32_t>(current_ - records_)), count_);
}

void LevelList::MakeCurrentByName(const char* name) {
  if (name == nullptr || *name == '\0') return;
  char kept[kNameSlot];
  CopyName(kept, name);
  MakeCurrent(Crc32StringUpper(kept));
}

LevelRecord* LevelList::Record(uint32_t index) const {
  return index < count_ ? &records_[index] : nullptr;
}

const char* LevelList::Name(uint32_t index) const {
  return index < count_ ? names_ + static_cast<std::size_t>(index) * kNameSlot : "";
}

void LevelList::Free() {
  if (records_ != nullptr) PoolFree(kPoolGame, records_);
  if (names_ != nullptr) PoolFree(kPoolGame, names_);
  *this = LevelList{};
}
