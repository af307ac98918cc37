/*
 * Maps the hash of a class name to the type object that makes its records, in one table for the
 * whole process guarded by a mutex.
 */
#include "engine/image/serial_record.h"

#include "engine/string_hash.h"

namespace {

// Filled by static initialisers before main and read afterwards; the lock keeps late
// registrations (tests) safe as well.
struct Registry {
  std::mutex lock;
  SerialTypeRegistry::Map types;
};

// Built on the first call, so a static initialiser in another source file can register a type
// whatever the order of initialisation.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::pair<const uint32_t, const SerialType*>& SerialTypeRegistry::Register(const char* className,
                                                                          const SerialType* type) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Map entries keep their address while others come and go, so the returned reference holds until
  // this one is erased.
  auto& entry = *registry.types.insert_or_assign(HashString(className), type).first;
  return entry;
}

const SerialType* SerialTypeRegistry::Find(uint32_t hash) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const auto found = registry.types.find(hash);
  return found == registry.types.end() ? nullptr : found->second;
}

std::unique_ptr<SerialRecord> SerialTypeRegistry::Invoke(uint32_t hash, const ImageView& image,
                                                         uint32_t offset) {
  const SerialType* type = Find(hash);
  // Find has released the lock by now, so Create may use the registry itself; the mutex is not
  // recursive.
  return type ? type->Create(image, offset) : nullptr;
}

bool SerialTypeRegistry::Unregister(const char* className) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.types.erase(HashString(className)) != 0;
}
