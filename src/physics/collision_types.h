#pragma once

// The collision definition types a level's resource stream carries; the records live until the
// level is torn down (CollisionTypes_Clear) or the server stops (CollisionTypes_Destroy).

#include <cstdint>

#include "physics_kit/collision_definition.h"

void CollisionTypes_Create();
void CollisionTypes_Destroy();
// Drops every record read so far; the types stay registered.
void CollisionTypes_Clear();
// The compound with that id, or null.
const PhysicsKit::CustomCollisionDefinition* CollisionTypes_FindDefinition(uint32_t definitionId);
