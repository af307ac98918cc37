/*
 * Stores resource blocks as entries of one name-registry category and looks that table up anew on
 * each call, so no table pointer is kept here. Add allocates a block from the game pool and
 * inserts it; from then on the entry owns it until Remove, Replace or ReleaseAll frees it. Insert
 * callbacks live apart in a small file-level array, so they outlast the table, and only Add runs
 * them. Create has to succeed before the other table operations can find anything.
 */
#include "engine/resource_table.h"

#include <cstdint>

#include "engine/hash_table.h"
#include "engine/name_registry.h"
#include "engine/registry_entries.h"
#include "system/memory_manager.h"
#include "system/pool_allocators.h"

namespace {

constexpr uint32_t kDefaultAlignment = 16;

struct InsertCallbackSlot {
  uint32_t type;
  ResourceTable::InsertCallback callback;  // null: the slot is free
};
InsertCallbackSlot gInsertCallbacks[ResourceTable::kMaxInsertCallbacks] = {};

InsertCallbackSlot* FindInsertCallback(uint32_t type) {
  for (InsertCallbackSlot& slot : gInsertCallbacks) {
    // The callback test must stay: free slots start with type 0, which is also a valid type, and a
    // removed callback leaves its type behind.
    if (slot.callback != nullptr && slot.type == type) return &slot;
  }
  return nullptr;
}

HashTable* Table() {
  HashTable* root = NameRegistry::GetRootTable();
  return root != nullptr ? root->GetSubTable(ResourceTable::kCategory) : nullptr;
}

void* AllocateResourceBlock(const char* tag, uint32_t size, uint32_t alignment) {
  // PoolAlloc takes a signed size; 0x80000000 would turn negative in the cast, so it is refused
  // first.
  if (size > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  return PoolAlloc(kPoolGame, tag, static_cast<int32_t>(size), 0,
                   alignment == 0 ? kDefaultAlignment : alignment, 0);
}

// Leaves key, tag and alignment as the caller set them; Remove relies on the key surviving.
void CopyEntry(const HashSlot& slot, ResourceRecord& record) {
  record.type = RegistryEntry::ResourceType(slot);
  record.data = RegistryEntry::ResourceData(slot);
  record.size = RegistryEntry::ResourceSize(slot);
}

// Hands each entry's block to the platform layer's GAME-pool releaser.
class BlockReleaser final : public HashTableVisitor {
 public:
  explicit BlockReleaser(GamePoolReleaser& releaser) : releaser_(releaser) {}
  void Visit(HashTable& table, HashSlot& slot) override {
    releaser_.Visit(&table, RegistryEntry::ResourceData(slot));
  }

 private:
  GamePoolReleaser& releaser_;
};

}  // namespace

bool ResourceTable::SetInsertCallback(uint32_t type, InsertCallback callback) {
  InsertCallbackSlot* slot = FindInsertCallback(type);
  if (slot == nullptr) {
    // Removing a callback that was not registered counts as success and takes no slot.
    if (callback == nullptr) return true;
    for (InsertCallbackSlot& candidate : gInsertCallbacks) {
      if (candidate.callback == nullptr) {
        slot = &candidate;
        break;
      }
    }
    if (slot == nullptr) return false;
  }
  *slot = InsertCallbackSlot{type, callback};
  return true;
}

ResourceTable::InsertCallback ResourceTable::GetInsertCallback(uint32_t type) {
  const InsertCallbackSlot* slot = FindInsertCallback(type);
  return slot != nullptr ? slot->callback : nullptr;
}

bool ResourceTable::Create() {
  return NameRegistry::CreateCategory(NameRegistry::GetRootTable(), kCategory, kCapacity) !=
         nullptr;
}

bool ResourceTable::Find(ResourceRecord& record) {
  HashTable* table = Table();
  const HashSlot* slot = table != nullptr ? table->Find(record.key) : nullptr;
  if (slot == nullptr) return false;
  CopyEntry(*slot, record);
  return true;
}

// False has two meanings here: data is non-null when an existing entry was copied out, and null
// when there is no table, no memory or no room for the entry.
bool ResourceTable::Add(ResourceRecord& record) {
  HashTable* table = Table();
  if (table == nullptr) {
    record.data = nullptr;
    return false;
  }
  if (const HashSlot* slot = table->Find(record.key)) {
    CopyEntry(*slot, record);
    return false;
  }
  void* data = AllocateResourceBlock(record.tag, record.size, record.alignment);
  if (data == nullptr) {
    record.data = nullptr;
    return false;
  }
  // Runs after the allocation, so a failed allocation does not trigger it, but before the
  // insertion, so it has already run if the insertion fails.
  if (const InsertCallbackSlot* hook = FindInsertCallback(record.type)) hook->callback();
  if (table->Insert(RegistryEntry::Resource(record.key, record.type, data, record.size)) ==
      nullptr) {
    // No entry took the block, so this is the last place that knows its address.
    PoolFree(kPoolGame, data);
    record.data = nullptr;
    return false;
  }
  record.data = data;
  return true;
}

bool ResourceTable::Remove(ResourceRecord& record) {
  HashTable* table = Table();
  const HashSlot* slot = table != nullptr ? table->Find(record.key) : nullptr;
  if (slot == nullptr) return false;
  // Copied before the table drops the key, because the slot belongs to the table. Afterwards
  // record.data still holds the address of the freed block and must not be dereferenced.
  CopyEntry(*slot, record);
  PoolFree(kPoolGame, record.data);
  table->Remove(record.key);
  return true;
}

// Overwrites the slot in place and runs no insert callback. The entry takes over record.data,
// which Remove later frees to the game pool, so the block has to come from there.
bool ResourceTable::Replace(const ResourceRecord& record) {
  HashTable* table = Table();
  HashSlot* slot = table != nullptr ? table->Find(record.key) : nullptr;
  if (slot == nullptr) return false;
  void* const old = RegistryEntry::ResourceData(*slot);
  // Handing back the block the entry already holds must not free it under the entry.
  if (old != record.data) GetMemoryManager().FreeByAddress(old);
  *slot = RegistryEntry::Resource(record.key, record.type, record.data, record.size);
  return true;
}

bool ResourceTable::Reserve(uint32_t count) {
  HashTable* table = Table();
  return table != nullptr && table->Reserve(count);
}

void ResourceTable::ReleaseAll() {
  if (HashTable* table = Table()) {
    // The shared releaser exists between the start-up and shutdown lists; one of our own
    // serves outside them.
    GamePoolReleaser fallback;
    GamePoolReleaser* shared = GetGamePoolReleaser();
    BlockReleaser releaser(shared != nullptr ? *shared : fallback);
    // The blocks go before the category, since the entries hold their addresses; between the two
    // steps the entries point at released blocks.
    table->ForEach(releaser);
  }
  NameRegistry::RemoveCategory(kCategory);
}
