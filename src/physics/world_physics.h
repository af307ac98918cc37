#pragma once

// The one physics world of a running level, and the memory the physics kit runs on.
// Main thread only.

#include <cstddef>
#include <cstdint>

#include "physics_kit/physics_kit.h"

// The kit's memory: every block from the PHYSICS pool, searched alternately from the two ends
// of the pool's heap. A block the pool refuses comes from the C runtime (one WARNING per
// level) rather than failing the kit, and every block is freed by its address. The object
// lives from InstallPhysicsAllocHooks to the end of the program, so the kit never uses a
// released one.
class CPhysicsMemory {
 public:
  using PoolAllocFunction = void* (*)(uint32_t pool, const char* tag, int32_t size,
                                      uint32_t flags, uint32_t alignment, int32_t offset);
  using FreeByAddressFunction = bool (*)(void* block);
  static constexpr uint32_t kOtherEnd = 0x100;

  // Tests pass recording functions; the program's object takes the pools'.
  CPhysicsMemory(PoolAllocFunction allocate, FreeByAddressFunction release);
  virtual ~CPhysicsMemory() = default;
  CPhysicsMemory(const CPhysicsMemory&) = delete;
  CPhysicsMemory& operator=(const CPhysicsMemory&) = delete;

  virtual void* AllocateChunk(size_t size, int32_t memoryClass);
  virtual void FreeChunk(void* block, size_t size, int32_t memoryClass);
  virtual void* AlignedAllocate(size_t alignment, size_t size, int32_t memoryClass);
  virtual void AlignedFree(void* block);
  virtual void* Allocate(size_t size, int32_t memoryClass);
  virtual void Free(void* block);

  // The next refusal of the pool is reported again.
  void BeginLevel() { warned_ = false; }
  uint32_t Placement() const { return placement_; }
  // Blocks handed out, and those of them that came from the C runtime, since it was made.
  size_t AllocationCount() const { return allocations_; }
  size_t FallbackCount() const { return fallbacks_; }

 private:
  void* Take(size_t size, size_t alignment);

  PoolAllocFunction allocate_;
  FreeByAddressFunction release_;
  uint32_t placement_ = 0;
  bool warned_ = false;
  size_t allocations_ = 0;
  size_t fallbacks_ = 0;
};

// The program's memory object; null before InstallPhysicsAllocHooks.
CPhysicsMemory* PhysicsMemory();

// The world of the running level; null between levels.
extern PhysicsKit::World* gPhysicsWorld;

// Once at start-up (InitGame): makes the memory object and hands the kit its allocation hooks
// (again on a later call, which must come while the kit holds no block).
void InstallPhysicsAllocHooks();
// Start of each session. The kit needs no stack block of its own; both check that no world is
// left over from the last session and release one that is.
void PhysicsMemory_Create();
void PhysicsKit_Start();
// End of each session, in the teardown, after ReleasePhysicsWorld.
void PhysicsMemory_Release();

// The game's world parameters: four solver iterations, tau 0.6, damping 1.0, gravity
// (0, 0, -9.8), a 5000 m cube, contact tolerance 0.2.
PhysicsKit::WorldInfo LevelWorldInfo();
// Creates the world from the info with the game's collision filter (and the reader of
// collision resources for the body builder) and keeps it in
// gPhysicsWorld; nothing while one exists. Callers write ::CreatePhysicsWorld: the kit's own
// is found through the info's namespace as well.
void CreatePhysicsWorld(const PhysicsKit::WorldInfo& info);
// Releases the world (every body and phantom still in it goes with it) and clears
// gPhysicsWorld; nothing without one.
void ReleasePhysicsWorld();
