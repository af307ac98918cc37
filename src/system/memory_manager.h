#pragma once

// All dynamic memory of the program goes through one MemoryManager: thirteen named pools
// carved out of the 64 MB RAM heap, each a heap of its own, seven of them fronted by a
// small-object allocator. Every allocation names its pool, a tag naming the owner, a size,
// heap flags, an alignment and an alignment offset.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/heap.h"
#include "system/pool_table.h"
#include "system/small_object_allocator.h"

class MemoryManager {
 public:
  // kRuntime sends every pool allocation to the C runtime, so that the sanitizers see each
  // block; the program's backing is chosen when it starts (system/pool_backing.h).
  enum class Backing { kPools, kRuntime };

  static constexpr uint32_t kHeapIdTableSize = 26;

  MemoryManager(PlatformHeaps& heaps, Backing backing);
  // Returns the heaps to the runtime library. The program's manager is never destroyed, so
  // that frees from static destructors still find it.
  ~MemoryManager();
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // Once only: the RAM heap and the pools. False when the RAM heap could not be had (every
  // allocation then gives null); a pool that cannot be made in it is fatal.
  bool Startup(std::size_t ramBytes = kRamHeapBytes);
  // From now on frees of pool blocks are ignored and global new and delete use the runtime.
  void Disable();
  bool Enabled() const { return state_.load(std::memory_order_acquire) == kRunning; }
  Backing GetBacking() const { return backing_; }

  // Null before start-up, for a bad pool or bad heap arguments, and when the pool is
  // exhausted (after the out-of-memory report).
  void* Alloc(uint32_t pool, const char* tag, int32_t size, uint32_t flags,
              uint32_t alignment, int32_t offset);
  // Tries only the named pool's small-object allocator before the heap.
  bool Free(uint32_t pool, void* address);
  bool FreeByAddress(void* address);
  // A new SYSTEM block holding the smaller of the two sizes; the old block is freed. On
  // failure the old block stays as it was.
  void* Realloc(const char* tag, void* old, int32_t newSize, uint32_t flags);
  // A block's size: the requested size of a heap block, the class size of a small item.
  int64_t BlockSize(const void* address);

  SOA* Soa(uint32_t pool) const { return pool < kPoolCount ? pools_[pool].soa : nullptr; }
  uint32_t HeapId(uint32_t pool) const { return pool < kPoolCount ? pools_[pool].heapId : 0; }
  // Inside the RAM heap, where every pool block lives.
  bool IsPoolAddress(const void* address) const;

  // Global delete and array delete. An array's block goes back with none of a sanitizer's
  // marks left in it (its array cookie's).
  static bool Delete(void* address);
  static bool DeleteArray(void* address);

  // The exhaustion line, as the heap's out-of-memory hook prints it.
  static void ReportOutOfMemory(int32_t size, const char* poolName, const char* owner);

 private:
  enum State : int { kBeforeStartup, kRunning, kSwitchedOff };

  struct PoolRecord {
    uint32_t heapId;
    uint8_t* base;
    SOA* soa;
  };

  // False when the pool's heap cannot be made.
  bool CreatePool(uint32_t pool);
  bool SoaMayServe(uint32_t pool, uint32_t flags, uint32_t alignment, int32_t offset) const;
  void* RuntimeAlloc(uint32_t pool, const char* tag, int32_t size, uint32_t flags,
                     uint32_t alignment, int32_t offset);
  bool ReleasePoolBlock(SOA* soa, void* address, const char* operation);
  static int OutOfMemory(void* context, const char* owner, int32_t size, uint32_t flags);
  static void* AllocateSoaArray(void* context, const char* tag, std::size_t bytes);

  PoolRecord pools_[kPoolCount] = {};
  // Taken around every call into the platform heap.
  std::recursive_mutex lock_;
  int32_t heapIdTable_[kHeapIdTableSize];
  std::atomic<int> state_{kBeforeStartup};
  PlatformHeaps& heaps_;
  const Backing backing_;
  uintptr_t ramStart_ = 0;
  uintptr_t ramEnd_ = 0;
};

// The program's manager, with the backing ProgramBacking() chose.
MemoryManager& GetMemoryManager();

void* PoolAlloc(uint32_t pool, const char* tag, int32_t size, uint32_t flags = 0,
                uint32_t alignment = 0, int32_t offset = 0);
// True on success; a null address succeeds.
bool PoolFree(uint32_t pool, void* address);
void* SystemRealloc(const char* tag, void* old, int32_t newSize, uint32_t flags);
// Loads a whole file into a block of the pool; outSize gets the file's size (0 when it
// cannot be opened). Null when the file cannot be opened, allocated or read whole.
void* PoolLoadFile(uint32_t pool, const char* path, uint32_t* outSize, uint32_t flags);
void PoolFreeIfSet(uint32_t pool, void* address);
// How many blocks the calling thread has asked any pool for (global new served by the pools
// included), whichever backing serves them: what a benchmark reads beside the count of global
// news, which covers the runtime's blocks too.
uint64_t PoolAllocCallsOnThisThread();

// Global new and new[]: the EXTERN pool while the manager is enabled, else the runtime.
// Null when the request cannot be served.
void* GlobalNew(std::size_t size);
void* GlobalNewArray(std::size_t size);
void* GlobalNewAligned(std::size_t size, std::size_t alignment);

// True when global new and delete are the pools' (the kPools backing); with kRuntime they
// hand every block on to the runtime's own. Start-up calls it, which also keeps the
// replacement in every program that links the manager: a sanitizer runtime defines its own
// new, and the linker would not look further.
bool GlobalNewUsesPools();

// How many times global new (every form) has run on the calling thread, whichever backing
// serves it: what the frame benchmark and the tests read to prove that a step allocates nothing.
uint64_t GlobalNewCallsOnThisThread();

void MemoryManager_Startup();
void MemoryManager_Disable();
