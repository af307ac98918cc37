#pragma once

// The keyed registries of what smart objects start and may stop again by a key of their
// action text: sounds, lights and two tables of effects. Each entry is {key (a name hash),
// smart object, value}, sorted by key and then by object address and found by bisection; the
// value is pointer-sized (a sound handle, a light). Storage is reserved at start-up and freed
// at each level load, which drops the previous level's entries without stopping anything.
// Main thread only.

#include <cstdint>
#include <functional>
#include <vector>

class CSmartObject;

class SmartObjectRegistry {
 public:
  struct Entry {
    uint32_t key = 0;
    const CSmartObject* object = nullptr;
    uintptr_t value = 0;
  };

  void Reserve(int32_t entries);
  // Empty, and the storage freed.
  void Free();
  bool Contains(uint32_t key, const CSmartObject* object) const;
  // The pair's value, made 0 when the pair is new.
  uintptr_t& GetOrInsert(uint32_t key, const CSmartObject* object);
  // The pair's value, 0 when absent; the pair is gone afterwards.
  uintptr_t Remove(uint32_t key, const CSmartObject* object);
  // Every entry of the object leaves, each value handed to the function first (in key order).
  void RemoveAllOf(const CSmartObject* object, const std::function<void(uintptr_t)>& release);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  int32_t Reserved() const { return static_cast<int32_t>(entries_.capacity()); }
  const Entry& At(int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<Entry>::iterator LowerBound(uint32_t key, const CSmartObject* object);
  std::vector<Entry>::const_iterator LowerBound(uint32_t key, const CSmartObject* object) const;
  std::vector<Entry> entries_;
};

enum class SmartObjectRegistryKind : int32_t { kSound = 0, kLight = 1, kEffectsA = 2, kEffectsB = 3 };
constexpr int32_t kSmartObjectRegistryCount = 4;
constexpr int32_t kSmartObjectRegistryReserve[kSmartObjectRegistryCount] = {50, 50, 100, 100};

SmartObjectRegistry& SmartObjectRegistries_Get(SmartObjectRegistryKind kind);
// The start-up list: each registry reserves its entries.
void SmartObjectRegistries_Reserve();
// Each level load: every registry emptied and its storage freed.
void SmartObjectRegistries_LevelReset();
// A smart object's destructor: its sounds are stopped, its lights released and its effects
// forgotten, so that a reused pool element inherits none of them.
void SmartObjectRegistries_DropObject(const CSmartObject* object);
