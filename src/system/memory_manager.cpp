#include "system/memory_manager.h"

#include <malloc.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/align.h"
#include "platform/print.h"
#include "platform/runtime_block.h"
#include "system/pool_backing.h"

namespace {

constexpr uint32_t kPoolAlignment = 16;
constexpr uint32_t kPoolBlockAlignment = 128;
constexpr uint32_t kRuntimeBlockAlignment = 128;

struct SoaArrayContext {
  PlatformHeaps* heaps;
  uint32_t heapId;
};

// Static storage, never destroyed: frees run from static destructors at exit.
alignas(MemoryManager) unsigned char gManagerStorage[sizeof(MemoryManager)];

thread_local bool tReportingOutOfMemory = false;
thread_local uint64_t tPoolAllocCalls = 0;

}  // namespace

MemoryManager& GetMemoryManager() {
  static MemoryManager* const manager =
      new (gManagerStorage) MemoryManager(ProgramHeaps(), ProgramBacking());
  return *manager;
}

MemoryManager::MemoryManager(PlatformHeaps& heaps, Backing backing)
    : heaps_(heaps), backing_(backing) {
  // No table entry belongs to a pool until start-up says so.
  std::fill(std::begin(heapIdTable_), std::end(heapIdTable_), -1);
}

MemoryManager::~MemoryManager() {
  if (backing_ != Backing::kPools || state_.load() == kBeforeStartup) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (PoolRecord& record : pools_) {
    if (record.soa != nullptr) record.soa->~SOA();
    record = PoolRecord{};
  }
  heaps_.SetOutOfMemoryHook(nullptr, nullptr);
  heaps_.DeleteAll();
}

bool MemoryManager::Startup(std::size_t ramBytes) {
  uint32_t missingPool = kPoolCount;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (state_.load() != kBeforeStartup) return state_.load() == kRunning;
    heapIdTable_[0] = -1;
    heaps_.SetOutOfMemoryHook(OutOfMemory, this);
    bool haveRam = true;
    if (backing_ == Backing::kPools) {
      heaps_.Clear();
      haveRam = heaps_.CreateRam(ramBytes) != 0;
      if (haveRam) {
        ramStart_ = reinterpret_cast<uintptr_t>(heaps_.Get(0)->runtimeBlock);
        ramEnd_ = ramStart_ + ramBytes;
        for (uint32_t pool = 0; pool < kPoolCount && missingPool == kPoolCount; ++pool) {
          if (!CreatePool(pool)) missingPool = pool;
        }
      }
    }
    state_.store(kRunning, std::memory_order_release);
    if (missingPool == kPoolCount) return haveRam;
  }
  // Raised without the lock, as every fatal error of the manager is.
  PRINT_raise("MemoryManager::Startup - UNABLE TO CREATE THE '%s' POOL\n", PoolName(missingPool));
}

bool MemoryManager::CreatePool(uint32_t pool) {
  const PoolDefinition& definition = GetPoolDefinition(pool);
  const uint32_t bytes = definition.Bytes();
  if (bytes == 0) return true;
  const uint32_t heapId = heaps_.NewId();
  if (heapId >= kHeapCount) return false;  // 64 would alias heap 0
  // The offset puts the pool heap's record, just after its first header, on the alignment.
  void* memory = heaps_.Alloc(definition.name, static_cast<int32_t>(bytes), kPoolAlignment,
                              static_cast<int32_t>(kHeapHeaderSize), 0);
  if (memory == nullptr) return false;
  std::memset(memory, 0, bytes);
  HeapInitOptions options;
  options.alignment = definition.alignment;
  options.blockAlignment = kPoolBlockAlignment;
  options.locked = true;
  if (heaps_.Init(heapId, definition.name, memory, bytes, options) == 0) return false;
  pools_[pool] = PoolRecord{heapId, static_cast<uint8_t*>(memory), nullptr};
  if (heapId < kHeapIdTableSize) heapIdTable_[heapId] = static_cast<int32_t>(pool);

  // Without its small-object allocator the pool still serves everything from its heap.
  if (definition.soa == nullptr) return true;
  void* record = heaps_.Alloc("SOA", sizeof(SOA), alignof(SOA), 0, heapId);
  if (record == nullptr) return true;
  SOA* soa = new (record) SOA();
  SoaArrayContext context{&heaps_, heapId};
  soa->Init(*definition.soa, static_cast<int32_t>(definition.alignment), pool,
            definition.shared, AllocateSoaArray, &context);
  pools_[pool].soa = soa;
  return true;
}

void* MemoryManager::AllocateSoaArray(void* context, const char* tag, std::size_t bytes) {
  auto* arrays = static_cast<SoaArrayContext*>(context);
  if (bytes > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return arrays->heaps->Alloc(tag, static_cast<int32_t>(bytes), 0, 0, arrays->heapId);
}

void MemoryManager::Disable() {
  int running = kRunning;
  state_.compare_exchange_strong(running, kSwitchedOff, std::memory_order_acq_rel);
}

bool MemoryManager::IsPoolAddress(const void* address) const {
  const auto at = reinterpret_cast<uintptr_t>(address);
  // A heap block's header lies before it, so the first bytes of the RAM block hold none.
  return ramEnd_ != 0 && at >= ramStart_ + kHeapHeaderSize && at < ramEnd_;
}

bool MemoryManager::SoaMayServe(uint32_t pool, uint32_t flags, uint32_t alignment,
                                int32_t offset) const {
  const uint32_t poolAlignment = GetPoolDefinition(pool).alignment;
  if (alignment != 0 || (flags & kHeapBlockAlignment)) {
    if (alignment == 0) return false;  // the heap's block alignment is larger than an item's
    if (!IsPowerOfTwo(alignment) || poolAlignment % alignment != 0) return false;
  }
  // Items are aligned to the pool's alignment; an offset must keep the aligned point there.
  const uint32_t effective = alignment != 0 ? alignment : poolAlignment;
  return offset >= 0 && static_cast<uint32_t>(offset) % effective == 0;
}

void* MemoryManager::Alloc(uint32_t pool, const char* tag, int32_t size, uint32_t flags,
                           uint32_t alignment, int32_t offset) {
  if (state_.load(std::memory_order_acquire) == kBeforeStartup || pool >= kPoolCount) {
    return nullptr;
  }
  ++tPoolAllocCalls;
  if (backing_ == Backing::kRuntime) {
    return RuntimeAlloc(pool, tag, size, flags, alignment, offset);
  }
  const PoolRecord& record = pools_[pool];
  // Heap id 0 is the RAM heap itself: the pool was never made.
  if (record.heapId == 0) return nullptr;
  if (record.soa != nullptr && SoaMayServe(pool, flags, alignment, offset)) {
    if (void* item = record.soa->Alloc(size)) return item;
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The low bits name the pool's heap; a caller's bits there would name another.
  return heaps_.Alloc(tag, size, alignment, offset, record.heapId | (flags & ~kHeapIdMask));
}

void* MemoryManager::RuntimeAlloc(uint32_t pool, const char* tag, int32_t size,
                                  uint32_t flags, uint32_t alignment, int32_t offset) {
  if (size < 0 || (alignment != 0 && !IsPowerOfTwo(alignment)) || offset < 0 || offset > size) return nullptr;
  uint32_t effective = alignment;
  if (effective == 0) {
    effective = (flags & kHeapBlockAlignment) ? kRuntimeBlockAlignment : kPoolAlignment;
  }
  // The runtime aligns the block's start; an offset that moves the aligned point off it
  // cannot be served without a header of our own.
  if (static_cast<uint32_t>(offset) % effective != 0) return nullptr;
  void* block = AllocateRuntimeBlock(static_cast<std::size_t>(size), effective);
  if (block == nullptr) ReportOutOfMemory(size, PoolName(pool), tag);
  return block;
}

bool MemoryManager::ReleasePoolBlock(SOA* soa, void* address, const char* operation) {
  if (soa != nullptr && soa->Contains(address)) {
    if (soa->Free(address) != SOA::Release::kReleased) {
      PRINT_raise("%s - NOT A BLOCK IN USE (%p)\n", operation, address);
    }
    return true;
  }
  bool freed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    freed = heaps_.Free(address);
  }
  // Raised without the lock: the exit callbacks wait for threads that may allocate.
  if (!freed) PRINT_raise("%s - NOT A BLOCK IN USE (%p)\n", operation, address);
  return true;
}

bool MemoryManager::Free(uint32_t pool, void* address) {
  if (address == nullptr) return true;
  if (pool >= kPoolCount) return false;
  if (backing_ == Backing::kRuntime) {
    std::free(address);
    return true;
  }
  if (!IsPoolAddress(address)) PRINT_raise("PoolFree - NOT A BLOCK IN USE (%p)\n", address);
  if (state_.load(std::memory_order_acquire) == kSwitchedOff) return true;
  return ReleasePoolBlock(pools_[pool].soa, address, "PoolFree");
}

bool MemoryManager::FreeByAddress(void* address) {
  if (address == nullptr) return true;
  if (backing_ == Backing::kRuntime || !IsPoolAddress(address)) {
    // A runtime block: taken before start-up (or after the switch-off) by global new.
    std::free(address);
    return true;
  }
  if (state_.load(std::memory_order_acquire) == kSwitchedOff) return true;
  SOA* owner = nullptr;
  for (const PoolRecord& record : pools_) {
    if (record.soa != nullptr && record.soa->Contains(address)) {
      owner = record.soa;
      break;
    }
  }
  return ReleasePoolBlock(owner, address, "MemoryManager::FreeByAddress");
}

int64_t MemoryManager::BlockSize(const void* address) {
  if (address == nullptr) return -1;
  if (backing_ == Backing::kRuntime) {
    return static_cast<int64_t>(malloc_usable_size(const_cast<void*>(address)));
  }
  if (!IsPoolAddress(address)) return -1;
  for (const PoolRecord& record : pools_) {
    if (record.soa != nullptr && record.soa->Contains(address)) {
      const int32_t size = record.soa->ItemSize(address);
      return size > 0 ? size : -1;
    }
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return heaps_.RequestedSize(address);
}

void* MemoryManager::Realloc(const char* tag, void* old, int32_t newSize, uint32_t flags) {
  if (old == nullptr) return Alloc(kPoolSystem, tag, newSize, flags, 0, 0);
  const int64_t oldSize = BlockSize(old);
  if (oldSize < 0) PRINT_raise("SystemRealloc - NOT A BLOCK IN USE (%p)\n", old);
  void* block = Alloc(kPoolSystem, tag, newSize, flags, 0, 0);
  if (block == nullptr) return nullptr;
  const int64_t keep = std::min<int64_t>(oldSize, newSize);
  if (keep > 0) std::memcpy(block, old, static_cast<std::size_t>(keep));
  FreeByAddress(old);
  return block;
}

int MemoryManager::OutOfMemory(void* context, const char* owner, int32_t size, uint32_t flags) {
  auto* manager = static_cast<MemoryManager*>(context);
  const uint32_t heapId = flags & kHeapIdMask;
  const int32_t pool = heapId < kHeapIdTableSize ? manager->heapIdTable_[heapId] : -1;
  ReportOutOfMemory(size, pool < 0 ? "RAM" : PoolName(static_cast<uint32_t>(pool)), owner);
  return 0;  // no retry: the allocation returns null
}

void MemoryManager::ReportOutOfMemory(int32_t size, const char* poolName, const char* owner) {
  // Printing must not come back here when the print path itself runs out of memory.
  if (tReportingOutOfMemory) return;
  tReportingOutOfMemory = true;
  PRINT_alert("Out of memory allocating %d bytes from the '%s' pool for '%s'\n", size,
              poolName != nullptr ? poolName : "(null)", owner != nullptr ? owner : "(null)");
  tReportingOutOfMemory = false;
}

bool MemoryManager::Delete(void* address) {
  if (address == nullptr) return true;
  MemoryManager& manager = GetMemoryManager();
  if (manager.Enabled()) return manager.FreeByAddress(address);
  // Before start-up and after the switch-off: runtime blocks go back to the runtime, and
  // pool blocks (still referenced by static objects) are left where they are.
  if (manager.IsPoolAddress(address)) return true;
  std::free(address);
  return true;
}

bool MemoryManager::DeleteArray(void* address) {
  // Array new of elements with destructors keeps their count in front of them, and an
  // AddressSanitizer build marks that word in its shadow as the array's own. The sanitizer
  // never sees a pool block go back, so the mark would outlive the block and fault the next
  // owner of those bytes (the heap's own free among them): the block is made plain first.
  MemoryManager& manager = GetMemoryManager();
  if (address != nullptr && manager.Enabled() && manager.IsPoolAddress(address)) {
    const int64_t size = manager.BlockSize(address);
    if (size > 0) ASAN_UNPOISON_MEMORY_REGION(address, static_cast<std::size_t>(size));
  }
  return Delete(address);
}

void* PoolAlloc(uint32_t pool, const char* tag, int32_t size, uint32_t flags,
                uint32_t alignment, int32_t offset) {
  return GetMemoryManager().Alloc(pool, tag, size, flags, alignment, offset);
}

bool PoolFree(uint32_t pool, void* address) { return GetMemoryManager().Free(pool, address); }

void* SystemRealloc(const char* tag, void* old, int32_t newSize, uint32_t flags) {
  return GetMemoryManager().Realloc(tag, old, newSize, flags);
}

void PoolFreeIfSet(uint32_t pool, void* address) {
  if (address != nullptr) PoolFree(pool, address);
}

uint64_t PoolAllocCallsOnThisThread() { return tPoolAllocCalls; }

namespace {

void* GlobalAllocate(std::size_t size, std::size_t alignment, const char* tag) {
  MemoryManager& manager = GetMemoryManager();
  if (!manager.Enabled()) return AllocateRuntimeBlock(size, alignment);
  if (size > static_cast<std::size_t>(INT32_MAX) || alignment > UINT32_MAX) return nullptr;
  const uint32_t requested = alignment <= alignof(std::max_align_t) ? 0 : uint32_t(alignment);
  return manager.Alloc(kPoolExtern, tag, static_cast<int32_t>(size), 0, requested, 0);
}

}  // namespace

void* GlobalNew(std::size_t size) { return GlobalAllocate(size, 0, "GLOBAL new!"); }

void* GlobalNewArray(std::size_t size) { return GlobalAllocate(size, 0, "GLOBAL new[]!"); }

void* GlobalNewAligned(std::size_t size, std::size_t alignment) {
  return GlobalAllocate(size, alignment, "GLOBAL new!");
}

void MemoryManager_Startup() {
  MemoryManager& manager = GetMemoryManager();
  if (GlobalNewUsesPools() != (manager.GetBacking() == MemoryManager::Backing::kPools)) {
    PRINT_raise("MemoryManager_Startup - GLOBAL NEW DOES NOT MATCH THE BACKING\n");
  }
  // False while enabled: running without the RAM heap (after the switch-off it is false too).
  if (!manager.Startup() && manager.Enabled()) {
    PRINT_raise("MemoryManager_Startup - UNABLE TO RESERVE THE RAM HEAP (%zu BYTES)\n", kRamHeapBytes);
  }
}

void MemoryManager_Disable() { GetMemoryManager().Disable(); }
