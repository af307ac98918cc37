#include "physics/world_physics.h"

// TODO(pending): the physics world.
void InstallPhysicsAllocHooks() {}
void PhysicsMemory_Create() {}
void PhysicsKit_Start() {}
