#include "physics/world_physics.h"

// TODO(pending): the physics world.
void InstallPhysicsAllocHooks() {}
