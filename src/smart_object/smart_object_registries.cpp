/*
 * Keeps four sorted tables that map a pair of key and smart object to one pointer-sized value.
 * Lookup, insertion and single removal share one lower-bound search, so they rely on the vector
 * staying ordered. Dropping an object hands its sound and light values to the current services,
 * whereas a level reset calls no service at all.
 */
#include "smart_object/smart_object_registries.h"

#include <algorithm>

#include "smart_object/smart_object_services.h"

namespace {

// Addresses are compared as integers because < on pointers to unrelated objects has no specified
// result. Key 5 sorts before key 7 whatever the objects; equal keys fall back to the address.
bool EntryBefore(const SmartObjectRegistry::Entry& entry, uint32_t key, const CSmartObject* object) {
  if (entry.key != key) return entry.key < key;
  return reinterpret_cast<uintptr_t>(entry.object) < reinterpret_cast<uintptr_t>(object);
}

SmartObjectRegistry gSmartObjectRegistries[kSmartObjectRegistryCount];

}  // namespace

void SmartObjectRegistry::Reserve(int32_t entries) {
  if (entries > 0) entries_.reserve(static_cast<std::size_t>(entries));
}

// Swapping with an empty temporary gives up the capacity, which clear() would keep.
void SmartObjectRegistry::Free() { std::vector<Entry>().swap(entries_); }

std::vector<SmartObjectRegistry::Entry>::iterator SmartObjectRegistry::LowerBound(
    uint32_t key, const CSmartObject* object) {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [object](const Entry& entry, uint32_t k) { return EntryBefore(entry, k, object); });
}

std::vector<SmartObjectRegistry::Entry>::const_iterator SmartObjectRegistry::LowerBound(
    uint32_t key, const CSmartObject* object) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [object](const Entry& entry, uint32_t k) { return EntryBefore(entry, k, object); });
}

bool SmartObjectRegistry::Contains(uint32_t key, const CSmartObject* object) const {
  const auto it = LowerBound(key, object);
  return it != entries_.end() && it->key == key && it->object == object;
}

// The reference points into the vector, so use it before the next insertion or removal, which may
// move the entries.
uintptr_t& SmartObjectRegistry::GetOrInsert(uint32_t key, const CSmartObject* object) {
  auto it = LowerBound(key, object);
  if (it != entries_.end() && it->key == key && it->object == object) return it->value;
  it = entries_.insert(it, Entry{key, object, 0});
  return it->value;
}

// A result of 0 can also be a stored 0; Contains tells the two apart beforehand.
uintptr_t SmartObjectRegistry::Remove(uint32_t key, const CSmartObject* object) {
  const auto it = LowerBound(key, object);
  if (it == entries_.end() || it->key != key || it->object != object) return 0;
  const uintptr_t value = it->value;
  entries_.erase(it);
  return value;
}

void SmartObjectRegistry::RemoveAllOf(const CSmartObject* object,
                                      const std::function<void(uintptr_t)>& release) {
  // The values are taken out first: a release may reach the registry again.
  std::vector<uintptr_t> values;
  // Compacts in place and keeps the order, so no new sort is needed: objects A, B, A, C become B,
  // C, and the erase cuts the last two slots.
  auto kept = entries_.begin();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->object == object) {
      values.push_back(it->value);
    } else {
      *kept++ = *it;
    }
  }
  entries_.erase(kept, entries_.end());
  if (release) {
    for (uintptr_t value : values) release(value);
  }
}

SmartObjectRegistry& SmartObjectRegistries_Get(SmartObjectRegistryKind kind) {
  // The kinds 0 to 3 are the array indices, so a new kind also needs a higher
  // kSmartObjectRegistryCount.
  return gSmartObjectRegistries[static_cast<int32_t>(kind)];
}

void SmartObjectRegistries_Reserve() {
  for (int32_t i = 0; i < kSmartObjectRegistryCount; ++i) {
    gSmartObjectRegistries[i].Reserve(kSmartObjectRegistryReserve[i]);
  }
}

void SmartObjectRegistries_LevelReset() {
  for (SmartObjectRegistry& registry : gSmartObjectRegistries) registry.Free();
}

void SmartObjectRegistries_DropObject(const CSmartObject* object) {
  SmartObjectServices& services = GetSmartObjectServices();
  SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound)
      .RemoveAllOf(object, [&services](uintptr_t handle) { services.StopSound(handle); });
  SmartObjectRegistries_Get(SmartObjectRegistryKind::kLight)
      .RemoveAllOf(object, [&services](uintptr_t light) { services.ReleaseLight(light); });
  // With a null function the values are simply discarded.
  SmartObjectRegistries_Get(SmartObjectRegistryKind::kEffectsA).RemoveAllOf(object, nullptr);
  SmartObjectRegistries_Get(SmartObjectRegistryKind::kEffectsB).RemoveAllOf(object, nullptr);
}
