#include "physics/level_physics.h"

// TODO(pending): nothing to start, reset or release yet.

void CreatePhysicsWorld() {}
void CollisionPools_LevelEnd() {}
void ReleasePhysicsWorld() {}
void Collision_LevelEnd() {}
void CreatePhysicsWorld(const PhysicsWorldDescription&) {}
