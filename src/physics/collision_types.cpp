#include "physics/collision_types.h"

// TODO(pending): the collision definition types.
void CollisionTypes_Create() {}
void CollisionTypes_Destroy() {}
void CollisionTypes_Clear() {}
const PhysicsKit::CustomCollisionDefinition* CollisionTypes_FindDefinition(uint32_t) {
  return nullptr;
}
