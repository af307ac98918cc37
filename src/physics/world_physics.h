#pragma once

// TODO(pending): the physics world; declared for the start-up and shutdown lists.
// The physics kit allocates from the SYSTEM pool with the alignment it asks for.
void InstallPhysicsAllocHooks();
