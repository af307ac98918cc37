#pragma once

#include <cstdint>

#include "engine/hash_table.h"

// The slots of the registry's category tables. A HashTable slot tells live from removed by
// its count, so the count only ever carries kLiveEntry here; what the entry is (the entry
// kind of a text, the type code of a resource) lives beside the value, where every 32-bit
// code, 0 and the sub-table marker included, is kept like any other.
namespace RegistryEntry {

constexpr uint32_t kLiveEntry = 1;

static_assert(sizeof(uintptr_t) >= 8, "a resource slot packs its type and size in one word");

inline HashSlot Text(uint32_t key, uint32_t kind, const char* text) {
  return HashSlot{key, kLiveEntry, reinterpret_cast<uintptr_t>(text), kind};
}

inline HashSlot Resource(uint32_t key, uint32_t type, void* data, uint32_t size) {
  return HashSlot{key, kLiveEntry, reinterpret_cast<uintptr_t>(data),
                  (uintptr_t{type} << 32) | size};
}

inline uint32_t Kind(const HashSlot& slot) { return static_cast<uint32_t>(slot.value2); }
inline uint32_t ResourceType(const HashSlot& slot) {
  return static_cast<uint32_t>(slot.value2 >> 32);
}
inline uint32_t ResourceSize(const HashSlot& slot) { return static_cast<uint32_t>(slot.value2); }
inline void* ResourceData(const HashSlot& slot) { return reinterpret_cast<void*>(slot.value); }

}  // namespace RegistryEntry
