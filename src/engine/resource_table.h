#pragma once

#include <cstdint>

// The caller's description of one resource: what to find or add, and what the table hands
// back (type, data and size).
struct ResourceRecord {
  uint32_t key = 0;  // name hash
  uint32_t type = 0;
  uint32_t size = 0;
  void* data = nullptr;
  uint32_t alignment = 0;  // 0: 16
  const char* tag = nullptr;
};

// The blocks of loaded resources by name hash: a category of the name registry, created for
// each session and released with the level. Every type code, 0 included, is kept as given.
// Main thread only.
class ResourceTable {
 public:
  static constexpr uint32_t kCategory = 0x036C5266u;
  static constexpr uint32_t kCapacity = 400;
  // Inserting a resource of this type makes the animation library forget its cached name
  // look-up table (through the callback that library registers for it).
  static constexpr uint32_t kAnimationDataType = 0x7C5686D5u;

  // A module above the table that caches views of one resource type registers a callback
  // that runs before each insertion of that type. One callback per type; null removes it.
  // False when every slot holds another type.
  using InsertCallback = void (*)();
  static constexpr uint32_t kMaxInsertCallbacks = 4;
  static bool SetInsertCallback(uint32_t type, InsertCallback callback);
  static InsertCallback GetInsertCallback(uint32_t type);

  // Makes the table in the name registry (an existing one is kept); false without a
  // registry or when it cannot be made.
  static bool Create();
  // Fills type, data and size from the entry; false when the key is absent.
  static bool Find(ResourceRecord& record);
  // A new block of record.size bytes under the key. When the key is already there the
  // record receives the existing entry's type, data and size (the block is shared) and the
  // answer is false; false with data null when the entry cannot be made.
  static bool Add(ResourceRecord& record);
  // Fills the record from the entry, frees its block and forgets the key; false when absent.
  static bool Remove(ResourceRecord& record);
  // Frees the entry's old block and stores the record's type, data and size instead; false
  // when the key is absent.
  static bool Replace(const ResourceRecord& record);
  // Grows the table for `count` more entries.
  static bool Reserve(uint32_t count);
  // Frees every entry's block, then removes the table from the registry.
  static void ReleaseAll();
};
