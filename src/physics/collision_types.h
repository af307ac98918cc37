#pragma once

// TODO(pending): the collision definition types; declared for the start-up and shutdown lists.
void CollisionTypes_Create();
void CollisionTypes_Destroy();
