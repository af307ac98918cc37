#pragma once

// The record table of a data-type handler whose records must never move once made (weapons,
// weapon objects and the users of modifiers keep pointers into them). It lives here, beside
// the resource reader whose type summaries size it, so that the handlers of every layer above
// (the world objects' modifier table, the weapons' types) share one.
//
// Room grows by each summary's count, capped; each summary takes one block of its pool behind
// the records already read, so that those stay where they are. A summary whose room the pool
// cannot hold (more than the whole pool, or a block the pool cannot give) is refused, and the
// handler refuses the stream with it. An entry begins the next free record, reset to its
// defaults and holding the entry's key, which stays open for that entry's fields; the entry's
// end counts it. An entry past the room is refused, with one warning per summary. Look-ups see
// only counted records. Main thread only.

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/resource_types.h"
#include "system/pool_table.h"

// No level announces more; a summary beyond it would only ask for memory it never fills.
constexpr int32_t kRecordTableMostRecords = 1 << 16;
// One block per summary of the type; a level gives a type one or two.
constexpr int32_t kRecordTableMostBlocks = 8;

// The room n more records add to a table of that capacity: never negative, never past the cap.
int32_t RecordTable_Room(int32_t n, int32_t capacity);
// Whether that many records of that size fit in the whole pool.
bool RecordTable_PoolHolds(uint32_t pool, int64_t records, size_t recordBytes);
// A block for that many records from the pool; null when the pool cannot give it.
void* RecordTable_TakeBlock(uint32_t pool, const char* typeName, int32_t records,
                            size_t recordBytes);
void RecordTable_ReturnBlock(uint32_t pool, void* block);
// The refusal's one line: "<type> - record <key> refused: only <room> announced".
void RecordTable_WarnRefused(const char* typeName, uint32_t entryKey, int32_t room);

template <typename Record, uint32_t Record::*Key = &Record::id>
class RecordTable {
  static_assert(alignof(Record) <= 16, "pool blocks are 16-byte aligned");

 public:
  // The name the refusal line gives (a constant string) and the pool the records come from.
  explicit RecordTable(const char* typeName, uint32_t pool = kPoolGame)
      : typeName_(typeName), pool_(pool) {}
  ~RecordTable() { Release(); }
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // A type summary: room for its count more; the refusal may be said again. False when the
  // pool cannot hold the room.
  bool AddRoom(const RQ::TypeSummaryCount* count) {
    warned_ = false;
    return count == nullptr || AddRecords(count->entries);
  }
  // n more records with their defaults; false when the pool cannot hold them (nothing added).
  bool AddRecords(int32_t n) {
    const int32_t room = RecordTable_Room(n, capacity_);
    if (room <= 0) return true;
    if (blockCount_ >= kRecordTableMostBlocks ||
        !RecordTable_PoolHolds(pool_, int64_t{capacity_} + room, sizeof(Record))) {
      return false;
    }
    void* memory = RecordTable_TakeBlock(pool_, typeName_, room, sizeof(Record));
    if (memory == nullptr) return false;
    Record* records = static_cast<Record*>(memory);
    for (int32_t i = 0; i < room; ++i) ::new (&records[i]) Record{};
    blocks_[blockCount_++] = Block{records, room};
    capacity_ += room;
    return true;
  }

  // The next free record, reset and given the key, open for the entry; null (the warning once
  // per summary) when every record of the room is used.
  Record* Begin(uint32_t entryKey) {
    open_ = nullptr;
    openCounted_ = false;
    if (count_ >= capacity_) {
      if (!warned_) RecordTable_WarnRefused(typeName_, entryKey, capacity_);
      warned_ = true;
      return nullptr;
    }
    Record& record = Slot(count_);
    record = Record{};
    record.*Key = entryKey;
    open_ = &record;
    return open_;
  }
  // The same, counted at once: the record is found while its entry is still being read.
  Record* BeginCounted(uint32_t entryKey) {
    Record* record = Begin(entryKey);
    if (record != nullptr) {
      ++count_;
      openCounted_ = true;
    }
    return record;
  }
  // The open record when it is the entry's, else null.
  Record* Open(uint32_t entryKey) const {
    return open_ != nullptr && open_->*Key == entryKey ? open_ : nullptr;
  }
  // The entry's open record is counted and closed; false when the entry has none.
  bool Complete(uint32_t entryKey) {
    if (Open(entryKey) == nullptr) return false;
    if (!openCounted_) ++count_;
    open_ = nullptr;
    return true;
  }
  // No record is open any more; nothing is counted.
  void Close() { open_ = nullptr; }

  Record* At(int32_t i) { return i >= 0 && i < count_ ? &Slot(i) : nullptr; }
  const Record* At(int32_t i) const { return i >= 0 && i < count_ ? &Slot(i) : nullptr; }
  // The first or the last counted record with the key; -1 when none has it.
  int32_t IndexOf(uint32_t key) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (Slot(i).*Key == key) return i;
    }
    return -1;
  }
  int32_t LastIndexOf(uint32_t key) const {
    for (int32_t i = count_ - 1; i >= 0; --i) {
      if (Slot(i).*Key == key) return i;
    }
    return -1;
  }
  Record* Find(uint32_t key) { return At(IndexOf(key)); }
  const Record* Find(uint32_t key) const { return At(IndexOf(key)); }
  const Record* FindLast(uint32_t key) const { return At(LastIndexOf(key)); }

  // Level end: every record and the room go back to the pool.
  void Release() {
    for (int32_t b = 0; b < blockCount_; ++b) {
      for (int32_t i = 0; i < blocks_[b].size; ++i) blocks_[b].records[i].~Record();
      RecordTable_ReturnBlock(pool_, blocks_[b].records);
      blocks_[b] = Block{};
    }
    blockCount_ = 0;
    capacity_ = 0;
    count_ = 0;
    open_ = nullptr;
  }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }

 private:
  struct Block {
    Record* records = nullptr;
    int32_t size = 0;
  };

  // Record i of the room (below the capacity).
  Record& Slot(int32_t i) const {
    int32_t b = 0;
    while (i >= blocks_[b].size) i -= blocks_[b++].size;
    return blocks_[b].records[i];
  }

  const char* typeName_;
  uint32_t pool_;
  Block blocks_[kRecordTableMostBlocks];
  int32_t blockCount_ = 0;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  Record* open_ = nullptr;
  bool openCounted_ = false;
  bool warned_ = false;
};
