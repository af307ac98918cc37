#pragma once

// The record table of a data-type handler whose records must never move once made (weapons,
// weapon objects and the users of modifiers keep pointers into them). It lives here, beside
// the resource reader whose type summaries size it, so that the handlers of every layer above
// (the world objects' modifier table, the weapons' types) share one.
//
// Room grows by each summary's count, capped; a later summary adds a block behind the records
// already read, and a deque leaves those where they are. An entry begins the next free record,
// reset to its defaults and holding the entry's key, which stays open for that entry's fields;
// the entry's end counts it. An entry past the room is refused, with one warning per summary.
// Look-ups see only counted records. Main thread only.

#include <cstdint>
#include <deque>

#include "engine/resource_types.h"

// No level announces more; a summary beyond it would only ask for memory it never fills.
constexpr int32_t kRecordTableMostRecords = 1 << 16;

// The room n more records add to a table of that capacity: never negative, never past the cap.
int32_t RecordTable_Room(int32_t n, int32_t capacity);
// The refusal's one line: "<type> - record <key> refused: only <room> announced".
void RecordTable_WarnRefused(const char* typeName, uint32_t entryKey, int32_t room);

template <typename Record, uint32_t Record::*Key = &Record::id>
class RecordTable {
 public:
  // The name the refusal line gives (a constant string).
  explicit RecordTable(const char* typeName) : typeName_(typeName) {}
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;

  // A type summary: room for its count more; the refusal may be said again.
  void AddRoom(const RQ::TypeSummaryCount* count) {
    warned_ = false;
    if (count != nullptr) AddRecords(count->entries);
  }
  // n more records with their defaults.
  void AddRecords(int32_t n) {
    const int32_t room = RecordTable_Room(n, Capacity());
    if (room > 0) records_.resize(records_.size() + static_cast<size_t>(room));
  }

  // The next free record, reset and given the key, open for the entry; null (the warning once
  // per summary) when every record of the room is used.
  Record* Begin(uint32_t entryKey) {
    open_ = nullptr;
    openCounted_ = false;
    if (count_ >= Capacity()) {
      if (!warned_) RecordTable_WarnRefused(typeName_, entryKey, Capacity());
      warned_ = true;
      return nullptr;
    }
    Record& record = records_[static_cast<size_t>(count_)];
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

  Record* At(int32_t i) {
    return i >= 0 && i < count_ ? &records_[static_cast<size_t>(i)] : nullptr;
  }
  const Record* At(int32_t i) const {
    return i >= 0 && i < count_ ? &records_[static_cast<size_t>(i)] : nullptr;
  }
  // The first or the last counted record with the key; -1 when none has it.
  int32_t IndexOf(uint32_t key) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (records_[static_cast<size_t>(i)].*Key == key) return i;
    }
    return -1;
  }
  int32_t LastIndexOf(uint32_t key) const {
    for (int32_t i = count_ - 1; i >= 0; --i) {
      if (records_[static_cast<size_t>(i)].*Key == key) return i;
    }
    return -1;
  }
  Record* Find(uint32_t key) { return At(IndexOf(key)); }
  const Record* Find(uint32_t key) const { return At(IndexOf(key)); }
  const Record* FindLast(uint32_t key) const { return At(LastIndexOf(key)); }

  // Level end: every record and the room go.
  void Release() {
    records_.clear();
    count_ = 0;
    open_ = nullptr;
  }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return static_cast<int32_t>(records_.size()); }

 private:
  const char* typeName_;
  std::deque<Record> records_;
  int32_t count_ = 0;
  Record* open_ = nullptr;
  bool openCounted_ = false;
  bool warned_ = false;
};
