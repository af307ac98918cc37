#include "engine/name_registry.h"

// TODO(pending): name registry.
void NameRegistry::Init() {}
void NameRegistry::Shutdown() {}
void ResourceTable::Create() {}
