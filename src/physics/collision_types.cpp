#include "physics/collision_types.h"

// TODO(pending): the collision definition types.
void CollisionTypes_Create() {}
void CollisionTypes_Destroy() {}
