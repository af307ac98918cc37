#pragma once

// TODO(pending): the physics world; declared for the start-up and shutdown lists and the
// session start.
// The physics kit allocates from the SYSTEM pool with the alignment it asks for.
void InstallPhysicsAllocHooks();
// The physics world object with its 128 KB "HavokStack" block of the PHYSICS pool.
void PhysicsMemory_Create();
// Starts the physics kit (once per run) and gives the calling thread its stack block.
void PhysicsKit_Start();
