#include "engine/resource_table.h"

#include <cstdlib>

#include "anim/anim_data.h"
#include "engine/hash_table.h"
#include "engine/name_registry.h"
#include "engine/registry_entries.h"

namespace {

constexpr uint32_t kDefaultAlignment = 16;

HashTable* Table() {
  HashTable* root = NameRegistry::GetRootTable();
  return root != nullptr ? root->GetSubTable(ResourceTable::kCategory) : nullptr;
}

// TODO(pending): memory manager — resource blocks come from the GAME pool under the record's
// tag and are freed back to it.
void* AllocateResourceBlock(const char* /*tag*/, uint32_t size, uint32_t alignment) {
  if (alignment == 0) alignment = kDefaultAlignment;
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  const std::size_t rounded =
      (std::size_t{size == 0 ? 1 : size} + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void FreeResourceBlock(void* data) { std::free(data); }

void CopyEntry(const HashSlot& slot, ResourceRecord& record) {
  record.type = RegistryEntry::ResourceType(slot);
  record.data = RegistryEntry::ResourceData(slot);
  record.size = RegistryEntry::ResourceSize(slot);
}

class BlockReleaser final : public HashTableVisitor {
 public:
  void Visit(HashTable&, HashSlot& slot) override {
    FreeResourceBlock(RegistryEntry::ResourceData(slot));
  }
};

}  // namespace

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
  if (record.type == kAnimationDataType) AnimData::ResetLookupCache();
  if (table->Insert(RegistryEntry::Resource(record.key, record.type, data, record.size)) ==
      nullptr) {
    FreeResourceBlock(data);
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
  CopyEntry(*slot, record);
  FreeResourceBlock(record.data);
  table->Remove(record.key);
  return true;
}

bool ResourceTable::Replace(const ResourceRecord& record) {
  HashTable* table = Table();
  HashSlot* slot = table != nullptr ? table->Find(record.key) : nullptr;
  if (slot == nullptr) return false;
  void* const old = RegistryEntry::ResourceData(*slot);
  // Handing back the block the entry already holds must not free it under the entry.
  if (old != record.data) FreeResourceBlock(old);
  *slot = RegistryEntry::Resource(record.key, record.type, record.data, record.size);
  return true;
}

bool ResourceTable::Reserve(uint32_t count) {
  HashTable* table = Table();
  return table != nullptr && table->Reserve(count);
}

void ResourceTable::ReleaseAll() {
  if (HashTable* table = Table()) {
    BlockReleaser releaser;
    table->ForEach(releaser);
  }
  NameRegistry::RemoveCategory(kCategory);
}
