#pragma once

#include <cstdint>

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

// The level's physics world from its description.
void CreatePhysicsWorld();
void CollisionPools_LevelEnd();
void ReleasePhysicsWorld();
void Collision_LevelEnd();

// What the level's physics world is made from.
struct PhysicsWorldDescription {
  float gravity[3];
  int32_t mode;
  float size;
  float extra;  // the further field of the kit's description
};
void CreatePhysicsWorld(const PhysicsWorldDescription& description);
