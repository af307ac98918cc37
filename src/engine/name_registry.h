#pragma once

#include <cstdint>

class HashTable;

// A process-wide two-level dictionary keyed by 32-bit hashes: the root maps a category code
// to a category table, each category table maps a key (a name hash) to a value. One category
// holds the texts behind string ids, another the resource table. Main thread only.
class NameRegistry {
 public:
  static constexpr uint32_t kRootOwnerCode = 0x2EEA5EF0u;
  static constexpr uint32_t kRootCapacity = 17;
  static constexpr uint32_t kStringCategory = 0xD78E8D3Fu;
  static constexpr uint32_t kStringCategoryCapacity = 100;
  static constexpr uint32_t kCategoryCapacity = 17;
  // Entry kinds of the string category: texts copied into the string pool, and texts
  // registered in place by their owner.
  static constexpr uint32_t kEntryKindCopiedText = 0x6D3C8C22u;
  static constexpr uint32_t kEntryKindText = 0x7338DF22u;
  static constexpr uint32_t kStringPoolSize = 3072;

  // Creates the root; Shutdown destroys it with every category.
  static void Init();
  static void Shutdown();

  static HashTable* GetRootTable();
  static uint8_t* GetBlock();

  // The value of the key in the category (0 when absent); the category is created when it
  // does not exist yet.
  static uintptr_t Lookup(uint32_t key, uint32_t category);
  // The category table, created when missing (capacity 100 for the string category, 17 for
  // others); null without a root or when it cannot be made.
  static HashTable* GetCategory(uint32_t category);
  // Makes a category table of `slots` slots under `category` in `root`; an existing one is
  // kept and answered.
  static HashTable* CreateCategory(HashTable* root, uint32_t category, uint32_t slots);

  // Enters {key, kind, text} unless the key is already there. Answers the key, or 0 when the
  // entry cannot be made. The text must outlive its entry.
  static uint32_t Register(uint32_t kind, const char* text, uint32_t key, uint32_t category);
  // Copies the text into the string pool and enters the copy in the string category. A key
  // that is already there, or another category, stores nothing and answers the key; a text
  // that does not fit in what is left of the pool is refused (0).
  static uint32_t RegisterString(uint32_t key, const char* text, uint32_t category);
  // The registered text of a string id, or null.
  static const char* LookupString(uint32_t stringId);
  // The text of a string id: the registered one, else the locale's text of an id that the
  // fallback table knows, else null (null for id 0).
  static const char* GetText(uint32_t stringId);

  // Destroys the category with all its entries. Removing the string category forgets every
  // registered text and reuses the string pool from its start.
  static void RemoveCategory(uint32_t category);
};
