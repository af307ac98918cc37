#pragma once

#include <cstddef>
#include <new>

#include <cstdint>

class HashTable;

// One slot. Key 0 is a never-used slot; count 0 with a non-zero key is a removed slot whose key
// stays as a marker; count kSubTableMarker holds a nested HashTable in `value`.
struct HashSlot {
  uint32_t key;
  uint32_t count;
  uintptr_t value;
  uintptr_t value2;
};

class HashTableVisitor {
 public:
  virtual ~HashTableVisitor() = default;
  virtual void Visit(HashTable& table, HashSlot& slot) = 0;
};

// Open addressing keyed by 32-bit hashes: a probe starts at key modulo (capacity - 1) and moves
// downward, wrapping from 0 to capacity - 1. A full table grows by half. Not locked.
class HashTable {
 public:
  static constexpr uint32_t kSubTableMarker = 0xB112F7F8u;
  // Probing needs a modulus of at least 1; smaller capacities are raised to this.
  static constexpr uint32_t kMinCapacity = 2;
  // Keeps growth arithmetic and slot arrays within reason; larger sizes are refused.
  static constexpr uint32_t kMaxCapacity = 1u << 24;

  // A table with `capacity` empty slots, or null when it cannot be allocated.
  static HashTable* Create(uint32_t ownerCode, uint32_t capacity);
  // Destroys the sub-tables and the slot array (Destroy).
  ~HashTable();
  // Tables and their slots live in the SYSTEM pool.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* address) noexcept;
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // The slot of a live key (count above 0 as a signed value), else null; key 0 finds nothing.
  HashSlot* Find(uint32_t key);
  // Copies the record into the first free slot of its probe path and answers that slot; null
  // when the key is already in the table (live or holding a sub-table), for key 0, or when the
  // table is full and cannot grow. A record {key, kSubTableMarker, table} hands the table
  // (made by Create) to this one, which destroys it with itself.
  HashSlot* Insert(const HashSlot& record);
  // Makes the key's slot a removed slot, destroying a sub-table held there. False when the key
  // is absent or already removed.
  bool Remove(uint32_t key);
  // The nested table held under the key, else null.
  HashTable* GetSubTable(uint32_t key);

  // Rebuilds the slots at a new capacity, keeping removed slots as removed. False (and the old
  // table kept as it was) when the new slots cannot be allocated.
  bool Resize(uint32_t capacity);
  // Room for `extra` more entries: resizes to c + c / 2 where c = capacity + extra + extra / 2.
  bool Reserve(uint32_t extra);

  // Every slot with a non-zero key and count, sub-table slots included.
  void ForEach(HashTableVisitor& visitor);
  // Destroys and frees the nested sub-tables, then frees the slot array; the table is left
  // without slots.
  void Destroy();

  uint32_t OwnerCode() const { return ownerCode_; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Used() const { return used_; }
  const HashSlot* Slots() const { return slots_; }

 private:
  explicit HashTable(uint32_t ownerCode) : ownerCode_(ownerCode) {}

  static HashSlot* AllocateSlots(uint32_t capacity);
  static void FreeSlots(HashSlot* slots);
  // The first slot on the key's probe path that carries the key (whatever its count), or null.
  HashSlot* Locate(uint32_t key);
  // Places the record in the first free slot of its path; null when the key is present with a
  // non-zero count or when no slot is free. `duplicate` tells the two apart.
  HashSlot* Place(const HashSlot& record, bool& duplicate);
  bool Grow();

  HashSlot* slots_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  uint32_t ownerCode_;
};
