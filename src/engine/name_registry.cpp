/*
 * Keeps a root table whose entries each hold a category's own hash table, and a fixed array into
 * which texts are copied one behind another. Access by category starts at the root, so Init has to
 * run first; without a root GetCategory answers null, and Lookup and Register answer 0. Register
 * and Lookup make a missing category on the way, while LookupString only reads.
 */
#include "engine/name_registry.h"

#include <cstring>
#include <memory>

#include "engine/hash_table.h"
#include "engine/registry_entries.h"
#include "system/memory_manager.h"

namespace {

constexpr char kBlockTag[] = "NameRegistry::Init";

std::unique_ptr<HashTable> gRoot;
uint8_t* gBlock = nullptr;  // SYSTEM pool

char gStringPool[NameRegistry::kStringPoolSize];
uint32_t gStringPoolFill = 0;

}  // namespace

void NameRegistry::Init() {
  if (gRoot != nullptr) return;
  gRoot.reset(HashTable::Create(kRootOwnerCode, kRootCapacity));
  gBlock = static_cast<uint8_t*>(PoolAlloc(kPoolSystem, kBlockTag, 1));
  if (gBlock != nullptr) *gBlock = 0;
}

void NameRegistry::Shutdown() {
  gRoot.reset();
  PoolFreeIfSet(kPoolSystem, gBlock);
  gBlock = nullptr;
  gStringPoolFill = 0;
}

HashTable* NameRegistry::GetRootTable() { return gRoot.get(); }

uint8_t* NameRegistry::GetBlock() { return gBlock; }

HashTable* NameRegistry::CreateCategory(HashTable* root, uint32_t category, uint32_t slots) {
  if (root == nullptr) return nullptr;
  if (HashTable* existing = root->GetSubTable(category)) return existing;
  HashTable* table = HashTable::Create(category, slots);
  if (table == nullptr) return nullptr;
  // The root takes the table over only once the marked entry is in; after a failed insertion it
  // still belongs to this method, which deletes it.
  if (root->Insert(HashSlot{category, HashTable::kSubTableMarker,
                            reinterpret_cast<uintptr_t>(table), 0}) == nullptr) {
    delete table;
    return nullptr;
  }
  return table;
}

HashTable* NameRegistry::GetCategory(uint32_t category) {
  // The capacity counts only when the table is first made; an existing one keeps its own.
  return CreateCategory(gRoot.get(), category,
                        category == kStringCategory ? kStringCategoryCapacity : kCategoryCapacity);
}

uintptr_t NameRegistry::Lookup(uint32_t key, uint32_t category) {
  HashTable* table = GetCategory(category);
  const HashSlot* slot = table != nullptr ? table->Find(key) : nullptr;
  return slot != nullptr ? slot->value : 0;
}

uint32_t NameRegistry::Register(uint32_t kind, const char* text, uint32_t key,
                                uint32_t category) {
  HashTable* table = GetCategory(category);
  if (table == nullptr) return 0;
  if (table->Find(key) != nullptr) return key;
  return table->Insert(RegistryEntry::Text(key, kind, text)) != nullptr ? key : 0;
}

uint32_t NameRegistry::RegisterString(uint32_t key, const char* text, uint32_t category) {
  if (category != kStringCategory) return key;
  HashTable* table = GetCategory(category);
  if (table == nullptr || text == nullptr) return 0;
  if (table->Find(key) != nullptr) return key;

  const std::size_t size = std::strlen(text) + 1;
  // The terminator counts too: with 3070 of 3072 bytes used, "a" takes 2 and fits, "ab" takes 3
  // and is refused. The fill never exceeds the pool size, so the subtraction cannot wrap.
  if (size > kStringPoolSize - gStringPoolFill) return 0;
  char* copy = gStringPool + gStringPoolFill;
  std::memcpy(copy, text, size);
  if (Register(kEntryKindCopiedText, copy, key, category) == 0) return 0;
  // The fill moves on only after the entry is in, so the bytes of a failed registration are
  // overwritten by the next text.
  gStringPoolFill += static_cast<uint32_t>(size);
  return key;
}

const char* NameRegistry::LookupString(uint32_t stringId) {
  HashTable* table = gRoot != nullptr ? gRoot->GetSubTable(kStringCategory) : nullptr;
  const HashSlot* slot = table != nullptr ? table->Find(stringId) : nullptr;
  return slot != nullptr ? reinterpret_cast<const char*>(slot->value) : nullptr;
}

void NameRegistry::RemoveCategory(uint32_t category) {
  // The entries go before the fill is reset, because string entries can point into the pool.
  if (gRoot != nullptr) gRoot->Remove(category);
  // Only the string category points into the pool; other categories leave it alone, so that
  // the registered texts stay intact while the resources come and go with the levels.
  if (category == kStringCategory) gStringPoolFill = 0;
}
