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
// only counted records; a table put in key order (SortByKey, for the handlers whose records
// are looked up by bisection) keeps its records where they are and orders a list of them.
// Main thread only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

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

// The key is a 32-bit member, signed or not: entry keys are its bits, and the key order is
// the member's own.
template <typename Record, auto Key = &Record::id>
class RecordTable {
  static_assert(alignof(Record) <= 16, "pool blocks are 16-byte aligned");
  using KeyType = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<Record&>().*Key)>>;
  static_assert(std::is_integral<KeyType>::value && sizeof(KeyType) == 4, "a 32-bit key");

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
    record.*Key = static_cast<KeyType>(entryKey);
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
    return open_ != nullptr && KeyOf(*open_) == entryKey ? open_ : nullptr;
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
      if (KeyOf(Slot(i)) == key) return i;
    }
    return -1;
  }
  int32_t LastIndexOf(uint32_t key) const {
    for (int32_t i = count_ - 1; i >= 0; --i) {
      if (KeyOf(Slot(i)) == key) return i;
    }
    return -1;
  }
  // The first counted record with the key (by bisection while the table is in key order).
  Record* Find(uint32_t key) {
    return const_cast<Record*>(static_cast<const RecordTable*>(this)->Find(key));
  }
  const Record* Find(uint32_t key) const {
    if (!InKeyOrder()) return At(IndexOf(key));
    const KeyType wanted = static_cast<KeyType>(key);
    Record* const* begin = order_;
    Record* const* end = begin + count_;
    Record* const* found = std::lower_bound(
        begin, end, wanted, [](const Record* r, KeyType k) { return r->*Key < k; });
    return found != end && (*found)->*Key == wanted ? *found : nullptr;
  }
  const Record* FindLast(uint32_t key) const { return At(LastIndexOf(key)); }

  // Puts the counted records in key order, equal keys in the order read; a record counted
  // later leaves the order behind until the next call. Without a block for the order (the
  // pool could not give it) the table stays as read, and the look-ups walk it.
  void SortByKey() {
    ReleaseOrder();
    if (count_ == 0) return;
    void* memory = RecordTable_TakeBlock(pool_, typeName_, count_, sizeof(Record*));
    if (memory == nullptr) return;
    order_ = static_cast<Record**>(memory);
    for (int32_t i = 0; i < count_; ++i) order_[i] = &Slot(i);
    std::stable_sort(order_, order_ + count_,
                     [](const Record* a, const Record* b) { return a->*Key < b->*Key; });
    ordered_ = count_;
  }
  bool InKeyOrder() const { return order_ != nullptr && ordered_ == count_; }
  // Counted record i in key order while the table is in it, else in the order read.
  const Record* Ordered(int32_t i) const {
    if (!InKeyOrder()) return At(i);
    return i >= 0 && i < count_ ? order_[i] : nullptr;
  }

  // Level end: every record and the room go back to the pool.
  void Release() {
    ReleaseOrder();
    for (int32_t b = 0; b < blockCount_; ++b) {
      for (int32_t i = 0; i < blocks_[b].size; ++i) blocks_[b].records[i].~Record();
      RecordTable_ReturnBlock(pool_, blocks_[b].records);
      blocks_[b] = Block{};
    }
    blockCount_ = 0;
    capacity_ = 0;
    count_ = 0;
    open_ = nullptr;
    openCounted_ = false;
    warned_ = false;
  }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  // Every record of the room is used: the next entry would be refused.
  bool Full() const { return count_ >= capacity_; }

 private:
  struct Block {
    Record* records = nullptr;
    int32_t size = 0;
  };

  static uint32_t KeyOf(const Record& record) { return static_cast<uint32_t>(record.*Key); }

  void ReleaseOrder() {
    if (order_ != nullptr) RecordTable_ReturnBlock(pool_, order_);
    order_ = nullptr;
    ordered_ = 0;
  }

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
  // The counted records in key order, as many as were counted when it was made.
  Record** order_ = nullptr;
  int32_t ordered_ = 0;
};
