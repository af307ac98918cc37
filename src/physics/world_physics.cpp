/*
 * Feeds the physics kit's allocations from the PHYSICS pool and keeps the pointer to the one
 * running world. The kit's hooks end in one memory object, which turns to the C runtime when the
 * pool gives nothing. InstallPhysicsAllocHooks must come before any allocation by the kit, since
 * the hooks use that object without a null check. The session steps release a world that is still
 * running, and world creation leaves an existing one untouched.
 */
#include "physics/world_physics.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "physics/collision_filter.h"
#include "physics/collision_resources.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

PhysicsKit::World* gPhysicsWorld = nullptr;

namespace {

CPhysicsMemory* gPhysicsMemory = nullptr;

// Fetches the manager at each call and gives its member function the plain signature that
// CPhysicsMemory stores.
bool FreeByAddressOfTheManager(void* block) { return GetMemoryManager().FreeByAddress(block); }

void* KitAllocate(size_t size, size_t alignment) {
  // The hook passes size first, AlignedAllocate takes alignment first. An alignment of 0 makes no
  // demand.
  return alignment != 0 ? gPhysicsMemory->AlignedAllocate(alignment, size, 0)
                        : gPhysicsMemory->Allocate(size, 0);
}

void KitFree(void* block) { gPhysicsMemory->Free(block); }

// A world left over from the last session goes before the next one starts.
void ReleaseLeftoverWorld(const char* step) {
  if (!PhysicsKit::HasPhysicsWorld()) return;
  PRINT_alert("WARNING: %s found a physics world still running; it is released\n", step);
  ReleasePhysicsWorld();
}

}  // namespace

CPhysicsMemory::CPhysicsMemory(PoolAllocFunction allocate, FreeByAddressFunction release)
    : allocate_(allocate), release_(release) {}

void* CPhysicsMemory::Take(size_t size, size_t alignment) {
  // Flips on every request, even one the pool refuses: the first gets kOtherEnd, the second 0, the
  // third kOtherEnd again.
  placement_ = placement_ == kOtherEnd ? 0 : kOtherEnd;
  ++allocations_;
  void* block = nullptr;
  // The pool takes a 32-bit signed size. A request of 0x80000000 bytes would turn negative in the
  // cast, so it skips the pool and goes straight to the fallback.
  if (size <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) &&
      alignment <= std::numeric_limits<uint32_t>::max()) {
    block = allocate_(kPoolPhysics, "", static_cast<int32_t>(size), placement_,
                      static_cast<uint32_t>(alignment), 0);
  }
  if (block != nullptr) return block;
  // The kit cannot take a refusal: the block comes from the C runtime, which the free by
  // address tells apart from the pool's.
  const size_t align = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
  // posix_memalign needs a power of two that is a multiple of the pointer size, so smaller
  // alignments, 0 included, were raised above. A size of 0 asks for one byte, as a zero size may
  // yield null.
  if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) block = nullptr;
  if (block == nullptr) throw std::bad_alloc();
  ++fallbacks_;
  // Later refusals are only counted, until BeginLevel clears the flag.
  if (!warned_) {
    warned_ = true;
    PRINT_alert("WARNING: the PHYSICS pool refused %zu bytes; the physics kit takes them from the "
                "C runtime\n",
                size);
  }
  return block;
}

void* CPhysicsMemory::AllocateChunk(size_t size, int32_t) { return Take(size, 0); }
void CPhysicsMemory::FreeChunk(void* block, size_t, int32_t) { Free(block); }
void* CPhysicsMemory::AlignedAllocate(size_t alignment, size_t size, int32_t) {
  return Take(size, alignment);
}
void CPhysicsMemory::AlignedFree(void* block) { Free(block); }
void* CPhysicsMemory::Allocate(size_t size, int32_t) { return Take(size, 0); }
void CPhysicsMemory::Free(void* block) {
  if (block != nullptr) release_(block);
}

CPhysicsMemory* PhysicsMemory() { return gPhysicsMemory; }

void InstallPhysicsAllocHooks() {
  // Never deleted: the kit may free blocks as late as the program's static destructors.
  if (gPhysicsMemory == nullptr) {
    gPhysicsMemory = new CPhysicsMemory(PoolAlloc, FreeByAddressOfTheManager);
  }
  // Set on every call, while the memory object is made only once.
  PhysicsKit::SetMemoryHooks(KitAllocate, KitFree);
}

void PhysicsMemory_Create() { ReleaseLeftoverWorld("PhysicsMemory_Create"); }
void PhysicsKit_Start() { ReleaseLeftoverWorld("PhysicsKit_Start"); }
void PhysicsMemory_Release() { ReleaseLeftoverWorld("PhysicsMemory_Release"); }

PhysicsKit::WorldInfo LevelWorldInfo() {
  // Fields not set below keep the kit's defaults.
  PhysicsKit::WorldInfo info;
  info.solverIterations = 4;
  info.solverTau = 0.6f;
  info.solverDamping = 1.0f;
  info.gravity = PhysicsKit::Vec3{0.0f, 0.0f, -9.8f};
  info.worldSize = 5000.0f;
  info.contactTolerance = 0.2f;
  return info;
}

void CreatePhysicsWorld(const PhysicsKit::WorldInfo& info) {
  // Returns before BeginLevel, so a second call neither applies its info nor rearms the pool
  // warning.
  if (PhysicsKit::HasPhysicsWorld()) return;
  if (gPhysicsMemory != nullptr) gPhysicsMemory->BeginLevel();
  InstallGameCollisionFilter();
  InstallCollisionResourceReader();
  PhysicsKit::CreatePhysicsWorld(info);
  gPhysicsWorld = PhysicsKit::GetPhysicsWorld();
}

void ReleasePhysicsWorld() {
  // The kit releases first; gPhysicsWorld still points to the world until that is done.
  PhysicsKit::ReleasePhysicsWorld();
  gPhysicsWorld = nullptr;
}
