/*
 * Builds, packs, validates and searches a sorted table of keyed blobs held in one block. Building
 * runs Reserve, Add, then Pack or RelocateForSave; loading runs Attach, or Create and a read into
 * the block, then FixupAfterLoad. Two flags steer every step: packed_ says the blobs lie inside
 * the block rather than in blobs_, and relocated_ says the block is in its saved form, which
 * lookups and edits refuse until FixupAfterLoad accepts it.
 */
#include "rtc/rtc_block.h"

#include <cstring>

#include "engine/image/image_view.h"
#include "platform/byte_fields.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

constexpr char kTag[] = "RtcBlock";
constexpr uint8_t kMagic[4] = {'R', 'T', 'C', 0};
constexpr uint32_t kTagOffset = 4;
constexpr uint32_t kVersionOffset = 8;
constexpr uint32_t kTotalOffset = 12;
constexpr uint32_t kCountOffset = 16;
constexpr uint32_t kCapacityOffset = 20;

// The end of a table of that many entries, and equally the address offset of the entry with that
// index: 3 gives 24 + 12 * 3 = 60. The 64-bit sum cannot wrap for a 32-bit capacity.
uint64_t TableEnd(uint64_t capacity) { return kRtcHeaderSize + kRtcEntrySize * capacity; }

uint8_t* Allocate(uint64_t bytes) {
  if (bytes > INT32_MAX) return nullptr;
  return static_cast<uint8_t*>(PoolAlloc(kPoolSystem, kTag, static_cast<int32_t>(bytes), 0, 16));
}

}  // namespace

uint32_t RtcBlock::Word(uint32_t offset) const { return ReadLittleEndian32(block_ + offset); }

void RtcBlock::SetWord(uint32_t offset, uint32_t value) { WriteLittleEndian32(block_ + offset, value); }

void RtcBlock::EntryAt(uint32_t index, int32_t* key, uint32_t* blob, uint32_t* size) const {
  const uint8_t* at = block_ + TableEnd(index);
  std::memcpy(key, at, 4);
  std::memcpy(blob, at + 4, 4);
  std::memcpy(size, at + 8, 4);
}

void RtcBlock::SetEntry(uint32_t index, int32_t key, uint32_t blob, uint32_t size) {
  uint8_t* at = block_ + TableEnd(index);
  std::memcpy(at, &key, 4);
  std::memcpy(at + 4, &blob, 4);
  std::memcpy(at + 8, &size, 4);
}

// The callback serves one block only: it is cleared before the call, so a block allocated here
// later goes back to the SYSTEM pool.
void RtcBlock::FreeBlock(uint8_t* block) {
  if (block == nullptr) return;
  if (freeCallback_) {
    FreeCallback callback = freeCallback_;
    freeCallback_ = nullptr;
    callback(block);
  } else {
    PoolFree(kPoolSystem, block);
  }
}

void RtcBlock::Attach(void* block, uint32_t length, FreeCallback freeCallback) {
  if (block_ != nullptr || block == nullptr) return;
  block_ = static_cast<uint8_t*>(block);
  length_ = length;
  freeCallback_ = freeCallback;
  packed_ = true;
  // Marked as saved, so Find and GetEntry refuse the block until FixupAfterLoad has checked it.
  relocated_ = true;
}

bool RtcBlock::FixupAfterLoad() {
  if (block_ == nullptr || !packed_ || !relocated_) return false;
  const char* fault = nullptr;
  // The order of the checks matters: the length comes before any header read, and the count and
  // capacity are bounded before the loop reads table entries.
  if (length_ < kRtcHeaderSize) {
    fault = "shorter than its header";
  } else if (std::memcmp(block_, kMagic, 4) != 0) {
    fault = "no RTC magic";
  } else if (Word(kVersionOffset) != kRtcVersion) {
    fault = "not version 2";
  } else if (block_[kTagOffset] != 'L' && block_[kTagOffset] != 'B') {
    fault = "never relocated for saving";
  } else if (Word(kCountOffset) > Word(kCapacityOffset)) {
    fault = "more entries than room";
  } else if (TableEnd(Word(kCapacityOffset)) > Word(kTotalOffset) || Word(kTotalOffset) > length_) {
    fault = "its table or total passes its length";
  } else {
    const uint32_t total = Word(kTotalOffset);
    const uint64_t tableEnd = TableEnd(Word(kCapacityOffset));
    for (uint32_t i = 0; i < Word(kCountOffset) && fault == nullptr; ++i) {
      int32_t key;
      uint32_t blob;
      uint32_t size;
      EntryAt(i, &key, &blob, &size);
      // The sum is taken in 64 bits, since offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in
      // 32 bits and pass.
      if (blob < tableEnd || uint64_t{blob} + size > total) fault = "a blob lies outside it";
      if (i > 0) {
        int32_t previous;
        uint32_t ignored;
        EntryAt(i - 1, &previous, &ignored, &ignored);
        // Equal keys are refused too; LowerBound's binary search relies on strictly ascending
        // order.
        if (previous >= key) fault = "its keys are not ascending";
      }
    }
  }
  if (fault) {
    PRINT_alert("RtcBlock: refused a loaded block (%s)\n", fault);
    return false;
  }
  if (block_[kTagOffset] == 'B') block_[kTagOffset] = 'L';
  relocated_ = false;
  return true;
}

// The index of the first entry whose key is not below the given one, or the count when every key
// is smaller. For keys 10, 20, 30, key 20 gives 1, 25 gives 2 and 31 gives 3. Add uses the result
// as its insertion point.
uint32_t RtcBlock::LowerBound(int32_t key) const {
  uint32_t first = 0;
  uint32_t count = Word(kCountOffset);
  while (count > 0) {
    const uint32_t half = count / 2;
    int32_t probe;
    uint32_t blob;
    uint32_t size;
    EntryAt(first + half, &probe, &blob, &size);
    if (probe < key) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

bool RtcBlock::GetEntry(int32_t index, RtcRecord* record) const {
  *record = RtcRecord{};
  if (block_ == nullptr || relocated_ || index < 0 || uint32_t(index) >= Word(kCountOffset)) return false;
  uint32_t blob;
  EntryAt(uint32_t(index), &record->key, &blob, &record->size);
  if (!packed_) {
    record->blob = blobs_[uint32_t(index)];
    return true;
  }
  record->blob = ImageView(block_, length_).At(blob, record->size);
  // An empty blob counts as found even when its address is null.
  return record->blob != nullptr || record->size == 0;
}

// The caller puts the key in the record; on a miss the key stays, with a null blob and size 0.
bool RtcBlock::Find(RtcRecord* record) const {
  const int32_t key = record->key;
  record->blob = nullptr;
  record->size = 0;
  if (block_ == nullptr || relocated_) return false;
  const uint32_t at = LowerBound(key);
  if (at >= Word(kCountOffset)) return false;
  RtcRecord found;
  GetEntry(int32_t(at), &found);
  if (found.key != key) return false;
  *record = found;
  return true;
}

// The length test keeps these three getters from reading a header that a short attached block does
// not have; they answer even before validation.
uint32_t RtcBlock::GetTotalBytes() const { return block_ && length_ >= kRtcHeaderSize ? Word(kTotalOffset) : 0; }
uint32_t RtcBlock::GetCount() const { return block_ && length_ >= kRtcHeaderSize ? Word(kCountOffset) : 0; }
uint32_t RtcBlock::GetVersion() const { return block_ && length_ >= kRtcHeaderSize ? Word(kVersionOffset) : 0; }

void RtcBlock::Release() {
  if (!packed_) {
    for (uint8_t* blob : blobs_) delete[] blob;
  }
  blobs_.clear();
  FreeBlock(block_);
  block_ = nullptr;
  length_ = 0;
  packed_ = false;
  relocated_ = false;
  freeCallback_ = nullptr;
}

// Makes an empty table or grows the present one; it never shrinks. While building, length_ covers
// only the header and table, whereas the total word also counts the blobs kept aside. Growing from
// 4 to 8 entries with 10 blob bytes takes the total from 82 to 130 and length_ from 72 to 120.
bool RtcBlock::Reserve(uint32_t capacity) {
  if (packed_ || relocated_) return false;
  if (block_ == nullptr) {
    uint8_t* block = Allocate(TableEnd(capacity));
    if (block == nullptr) return false;
    std::memset(block, 0, TableEnd(capacity));
    std::memcpy(block, kMagic, 4);
    block[kTagOffset] = 'N';
    block_ = block;
    length_ = static_cast<uint32_t>(TableEnd(capacity));
    SetWord(kVersionOffset, kRtcVersion);
    SetWord(kTotalOffset, length_);
    SetWord(kCapacityOffset, capacity);
    return true;
  }
  const uint32_t old = Capacity();
  if (capacity <= old) return true;
  // The blobs' bytes stay counted: the total is header, table and blobs.
  const uint64_t total = uint64_t{Word(kTotalOffset)} + kRtcEntrySize * uint64_t{capacity - old};
  if (total > UINT32_MAX) return false;
  uint8_t* block = Allocate(TableEnd(capacity));
  if (block == nullptr) return false;
  std::memset(block, 0, TableEnd(capacity));
  std::memcpy(block, block_, TableEnd(old));
  uint8_t* previous = block_;
  block_ = block;
  length_ = static_cast<uint32_t>(TableEnd(capacity));
  FreeBlock(previous);
  // Written after the copy, which brought the old capacity and total along with the header.
  SetWord(kCapacityOffset, capacity);
  SetWord(kTotalOffset, static_cast<uint32_t>(total));
  return true;
}

// Copies the data and inserts it in key order; a key already present is refused, not replaced.
bool RtcBlock::Add(int32_t key, const void* data, uint32_t size) {
  if (block_ == nullptr || packed_ || relocated_) return false;
  const uint32_t count = Word(kCountOffset);
  const uint32_t at = LowerBound(key);
  if (at < count) {
    int32_t present;
    uint32_t blob;
    uint32_t bytes;
    EntryAt(at, &present, &blob, &bytes);
    if (present == key) return false;
  }
  if (uint64_t{Word(kTotalOffset)} + size > UINT32_MAX) return false;
  if (count == Capacity()) {
    // A table without room doubles; one of capacity 0 gets room for one entry.
    const uint64_t wanted = count == 0 ? 1 : uint64_t{count} * 2;
    if (wanted > UINT32_MAX || !Reserve(static_cast<uint32_t>(wanted))) return false;
    // Checked again because growing the table raised the total by 12 bytes per new slot.
    if (uint64_t{Word(kTotalOffset)} + size > UINT32_MAX) return false;
  }
  auto* copy = new uint8_t[size ? size : 1];
  if (size) std::memcpy(copy, data, size);
  std::memmove(block_ + TableEnd(at + 1), block_ + TableEnd(at), kRtcEntrySize * (count - at));
  // Offset 0 is a placeholder until Pack assigns the real one.
  SetEntry(at, key, 0, size);
  // Inserted at the same index as the table entry, because GetEntry and Pack pair the two by
  // position.
  blobs_.insert(blobs_.begin() + at, copy);
  SetWord(kTotalOffset, Word(kTotalOffset) + size);
  SetWord(kCountOffset, count + 1);
  return true;
}

bool RtcBlock::Pack() {
  if (block_ == nullptr || packed_ || relocated_) return false;
  const uint32_t count = Word(kCountOffset);
  // Drops the unused slots: capacity 4, 3 entries and 10 blob bytes go from 82 to 70 bytes, with
  // the first blob at offset 60.
  const uint32_t total = Word(kTotalOffset) - kRtcEntrySize * (Capacity() - count);
  uint8_t* block = Allocate(total);
  // Nothing has changed yet, so a failed allocation leaves the set still buildable.
  if (block == nullptr) return false;
  std::memcpy(block, block_, TableEnd(count));
  uint8_t* previous = block_;
  block_ = block;
  length_ = total;
  SetWord(kTotalOffset, total);
  SetWord(kCapacityOffset, count);
  uint32_t offset = static_cast<uint32_t>(TableEnd(count));
  for (uint32_t i = 0; i < count; ++i) {
    int32_t key;
    uint32_t blob;
    uint32_t size;
    EntryAt(i, &key, &blob, &size);
    std::memcpy(block_ + offset, blobs_[i], size);
    SetEntry(i, key, offset, size);
    offset += size;
    delete[] blobs_[i];
  }
  blobs_.clear();
  FreeBlock(previous);
  packed_ = true;
  return true;
}

bool RtcBlock::RelocateForSave(bool bigEndianTag) {
  if (block_ == nullptr || relocated_) return false;
  if (!packed_ && !Pack()) return false;
  block_[kTagOffset] = bigEndianTag ? 'B' : 'L';
  // Lookups stop here as well, until FixupAfterLoad takes the block back.
  relocated_ = true;
  return true;
}

bool RtcBlock::Create(uint32_t bytes) {
  if (block_ != nullptr || bytes < kRtcHeaderSize) return false;
  uint8_t* block = Allocate(bytes);
  if (block == nullptr) return false;
  // Only the header is cleared. Its tag byte stays 0, so FixupAfterLoad refuses the block if
  // nothing is read into it.
  std::memset(block, 0, kRtcHeaderSize);
  block_ = block;
  length_ = bytes;
  std::memcpy(block_, kMagic, 4);
  SetWord(kVersionOffset, kRtcVersion);
  SetWord(kTotalOffset, bytes);
  packed_ = true;
  relocated_ = true;
  return true;
}
