#include "render/world_object_registry.h"

// TODO(pending): the world-object factory.
void WorldObjectFactory_Create() {}
void WorldObjectFactory_Delete() {}
