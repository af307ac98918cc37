/*
 * Owns the single registry behind one global pointer; clearing or deleting does nothing while none
 * exists, and the add and remove entry points ignore their arguments.
 */
#include "render/world_object_registry.h"

namespace {
WorldObjectRegistry* gWorldObjectRegistry = nullptr;
}  // namespace

WorldObjectRegistry* WorldObjectRegistry::Get() { return gWorldObjectRegistry; }

void WorldObjectRegistry_Create() {
  if (gWorldObjectRegistry == nullptr) gWorldObjectRegistry = new WorldObjectRegistry();
}

void WorldObjectRegistry_Delete() {
  delete gWorldObjectRegistry;
  // Nulling the pointer lets a later create make a fresh registry.
  gWorldObjectRegistry = nullptr;
}

void WorldObjectRegistry_Clear() {
  if (gWorldObjectRegistry != nullptr) gWorldObjectRegistry->Clear();
}

void WorldObjectRegistry_Add(uint32_t, const RQ::Matrix4&, uint32_t, uint32_t) {}
void WorldObjectRegistry_Remove(uint32_t) {}
