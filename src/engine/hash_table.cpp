/*
 * Stores records by 32-bit key in one flat slot array that is probed in place. Locate walks the
 * probe path for lookups and removals, Place walks it for insertions and for the copying done by
 * Resize. Insert alternates Place with Grow until the record fits or growing fails. A removed slot
 * keeps its key so that paths running through it stay connected, and a slot may own a nested table
 * that is deleted with it.
 */
#include "engine/hash_table.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "system/memory_manager.h"

namespace {

// The sub-table marker has its top bit set and is negative as a signed number, so Find answers
// null for nested tables and they are reached through GetSubTable.
bool IsLive(const HashSlot& slot) { return static_cast<int32_t>(slot.count) > 0; }

HashTable* SubTableOf(const HashSlot& slot) { return reinterpret_cast<HashTable*>(slot.value); }

}  // namespace

void* HashTable::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return PoolAlloc(kPoolSystem, "HashTable", static_cast<int32_t>(size));
}

void HashTable::operator delete(void* address) noexcept { PoolFree(kPoolSystem, address); }

HashTable* HashTable::Create(uint32_t ownerCode, uint32_t capacity) {
  HashTable* table = new (std::nothrow) HashTable(ownerCode);
  if (table == nullptr) return nullptr;
  if (!table->Resize(capacity)) {
    delete table;
    return nullptr;
  }
  return table;
}

HashTable::~HashTable() { Destroy(); }

HashSlot* HashTable::AllocateSlots(uint32_t capacity) {
  const std::size_t bytes = std::size_t{capacity} * sizeof(HashSlot);
  if (bytes > INT32_MAX) return nullptr;
  void* block = PoolAlloc(kPoolSystem, "HashTable::Slots", static_cast<int32_t>(bytes), 0, 16);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  return static_cast<HashSlot*>(block);
}

void HashTable::FreeSlots(HashSlot* slots) { PoolFree(kPoolSystem, slots); }

HashSlot* HashTable::Locate(uint32_t key) {
  if (slots_ == nullptr || key == 0) return nullptr;
  // With capacity 10 and key 20 the walk starts at 20 % 9 = 2 and goes 2, 1, 0, 9, 8. Slot 9 is no
  // key's start and is reached by wrapping.
  uint32_t index = key % (capacity_ - 1);
  for (uint32_t step = 0; step < capacity_; ++step) {
    HashSlot& slot = slots_[index];
    if (slot.key == key) return &slot;
    if (slot.key == 0) return nullptr;
    index = (index == 0) ? capacity_ - 1 : index - 1;
  }
  return nullptr;
}

HashSlot* HashTable::Find(uint32_t key) {
  HashSlot* slot = Locate(key);
  return (slot != nullptr && IsLive(*slot)) ? slot : nullptr;
}

HashSlot* HashTable::Place(const HashSlot& record, bool& duplicate) {
  duplicate = false;
  if (slots_ == nullptr) return nullptr;
  HashSlot* firstFree = nullptr;
  uint32_t index = record.key % (capacity_ - 1);
  // The walk goes on past the first free slot up to a never-used one, so that a key that is
  // already present further along is not entered a second time.
  for (uint32_t step = 0; step < capacity_; ++step) {
    HashSlot& slot = slots_[index];
    if (slot.key == record.key && slot.count != 0) {
      duplicate = true;
      return nullptr;
    }
    if (slot.count == 0 && firstFree == nullptr) firstFree = &slot;
    if (slot.key == 0) break;
    index = (index == 0) ? capacity_ - 1 : index - 1;
  }
  if (firstFree == nullptr) return nullptr;
  *firstFree = record;
  // A removed record copied by Resize takes a slot without counting as used.
  if (record.count != 0) ++used_;
  return firstFree;
}

HashSlot* HashTable::Insert(const HashSlot& record) {
  if (record.key == 0) return nullptr;
  for (;;) {
    bool duplicate = false;
    if (HashSlot* slot = Place(record, duplicate)) return slot;
    // Null without duplicate means there was no free slot. After Destroy the same path gives the
    // table new slots, since growing from 0 is raised to kMinCapacity.
    if (duplicate || !Grow()) return nullptr;
  }
}

bool HashTable::Grow() {
  const uint64_t grown = uint64_t{capacity_} + capacity_ / 2;
  if (grown > kMaxCapacity) return false;
  return Resize(static_cast<uint32_t>(grown));
}

bool HashTable::Remove(uint32_t key) {
  HashSlot* slot = Locate(key);
  if (slot == nullptr || slot->count == 0) return false;
  if (slot->count == kSubTableMarker) delete SubTableOf(*slot);
  // The key stays: clearing it would end the walk here and hide keys placed further along the
  // path.
  slot->count = 0;
  slot->value = 0;
  slot->value2 = 0;
  --used_;
  return true;
}

HashTable* HashTable::GetSubTable(uint32_t key) {
  HashSlot* slot = Locate(key);
  return (slot != nullptr && slot->count == kSubTableMarker) ? SubTableOf(*slot) : nullptr;
}

bool HashTable::Resize(uint32_t capacity) {
  if (capacity < kMinCapacity) capacity = kMinCapacity;
  if (capacity > kMaxCapacity) return false;
  HashSlot* fresh = AllocateSlots(capacity);
  if (fresh == nullptr) return false;

  HashSlot* const oldSlots = slots_;
  const uint32_t oldCapacity = capacity_;
  const uint32_t oldUsed = used_;
  // The new array goes in before the copying because Place and Grow work on the members. A Grow in
  // the loop below rebuilds the partly filled array and frees it, while oldSlots stays untouched
  // for the rollback.
  slots_ = fresh;
  capacity_ = capacity;
  used_ = 0;
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    if (oldSlots[i].key == 0) continue;
    bool duplicate = false;
    // A new capacity below the number of entries grows again on the way.
    while (Place(oldSlots[i], duplicate) == nullptr && !duplicate) {
      if (!Grow()) {
        // Slots alone are freed: the nested tables named in these copies still belong to oldSlots.
        FreeSlots(slots_);
        slots_ = oldSlots;
        capacity_ = oldCapacity;
        used_ = oldUsed;
        return false;
      }
    }
  }
  FreeSlots(oldSlots);
  return true;
}

bool HashTable::Reserve(uint32_t extra) {
  // Capacity 16 with extra 8 gives c = 16 + 8 + 4 = 28 and a target of 28 + 14 = 42. The 64-bit
  // sums keep a huge extra from wrapping below the limit.
  const uint64_t c = uint64_t{capacity_} + extra + extra / 2;
  const uint64_t target = c + c / 2;
  if (target > kMaxCapacity) return false;
  return Resize(static_cast<uint32_t>(target));
}

void HashTable::ForEach(HashTableVisitor& visitor) {
  for (uint32_t i = 0; i < capacity_ && slots_ != nullptr; ++i) {
    HashSlot& slot = slots_[i];
    if (slot.key != 0 && slot.count != 0) visitor.Visit(*this, slot);
  }
}

void HashTable::Destroy() {
  if (slots_ != nullptr) {
    for (uint32_t i = 0; i < capacity_; ++i) {
      if (slots_[i].count == kSubTableMarker) delete SubTableOf(slots_[i]);
    }
  }
  FreeSlots(slots_);
  slots_ = nullptr;
  capacity_ = 0;
  used_ = 0;
}
