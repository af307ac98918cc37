#pragma once

// The platform heap: a range of memory turned into a heap with an address-ordered,
// doubly linked free list. Up to 64 heaps live in a table indexed by a 6-bit heap id;
// every block starts with a header naming its heap, so a block is freed by address alone.

#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr uint32_t kHeapCount = 64;
constexpr uint32_t kHeapIdMask = 0x3F;

// Request flags (ORed with the heap id).
constexpr uint32_t kHeapFromTop = 0x100;
constexpr uint32_t kHeapLargestBlock = 0x200;
constexpr uint32_t kHeapBlockAlignment = 0x400;
constexpr uint32_t kHeapOwnerWord = 0x800;
// Heap options given at creation; carried in every block's flags.
constexpr uint32_t kHeapOption1000 = 0x1000;
constexpr uint32_t kHeapOption2000 = 0x2000;
// Block state flags.
constexpr uint32_t kHeapOnFreeList = 0x4000;
constexpr uint32_t kHeapSentinel = 0x8000;

constexpr uint16_t kBlockTagFree = 0x4246;
constexpr uint16_t kBlockTagInUse = 0x424D;
constexpr uint16_t kBlockTagTaking = 0x424F;
constexpr uint16_t kBlockTagBoundary = 0x4253;

// Packed: a block's header sits right before its payload, and callers may ask for an
// alignment offset that leaves the header at any address.
struct __attribute__((packed)) HeapBlockHeader {
  uint16_t tag;
  uint16_t flags;
  // In use: the requested size. Free: the distance to the next block.
  uint32_t size;
  HeapBlockHeader* next;
  HeapBlockHeader* previous;
};

struct __attribute__((packed)) HeapFreeBlock {
  HeapBlockHeader header;
  HeapFreeBlock* nextFree;
  HeapFreeBlock* previousFree;
};

constexpr std::size_t kHeapHeaderSize = sizeof(HeapBlockHeader);
// A freed payload must hold the free-list links.
constexpr std::size_t kHeapMinimumPayload = sizeof(HeapFreeBlock) - sizeof(HeapBlockHeader);
// The size of the free-list head, which no request ever fits.
constexpr uint32_t kHeapListHeadSize = 0x7FFFFFFF;

// One heap; it lives in the payload of its own low sentinel.
struct PlatformHeap {
  char name[8];
  uint8_t* base;
  HeapBlockHeader* high;
  HeapFreeBlock freeHead;
  uint32_t defaultAlignment;
  uint32_t blockAlignment;
  uint32_t extra;
  uint32_t flags;
  bool locked;
  std::recursive_mutex lock;
  // Heap 0 only: the runtime block to return when the heap is deleted.
  void* runtimeBlock;
};

// Called when no free block fits; returning 1 makes the heap try again.
using HeapOutOfMemoryHook = int (*)(void* context, const char* owner, int32_t size,
                                    uint32_t flags);
using HeapBeforeAllocHook = void (*)(const char* tag, int32_t size, uint32_t flags);
using HeapAfterAllocHook = void (*)(const char* tag, void* payload, int32_t size, uint32_t flags);
using HeapAfterFreeHook = void (*)(void* payload);

struct HeapInitOptions {
  uint32_t alignment = 16;
  uint32_t blockAlignment = 128;
  uint32_t extra = 0;
  bool option2000 = false;
  bool option1000 = false;
  bool locked = true;
};

// The heap table. The program uses the one behind the HEAP_ functions; tests make their own.
class PlatformHeaps {
 public:
  constexpr PlatformHeaps() = default;

  // Makes [base, base + size) heap `id`; returns the size of its first free block
  // (0 when the range cannot hold a heap).
  uint32_t Init(uint32_t id, const char* name, void* base, std::size_t size,
                const HeapInitOptions& options);
  void* Alloc(const char* tag, int32_t size, uint32_t alignment, int32_t offset,
              uint32_t flags);
  // False when the address is not a block in use of an existing heap (stray or double free).
  bool Free(void* address);
  // The requested size of a block in use, -1 for any other address of an existing heap.
  int64_t RequestedSize(const void* address);
  uint32_t NewId() const;
  void Delete(uint32_t id);
  bool FreeAll(uint32_t id);
  PlatformHeap* Get(uint32_t id) const { return id < kHeapCount ? heaps_[id] : nullptr; }
  void Clear();

  // Takes `size` bytes from the runtime library and makes them heap 0 "RAM"; returns the
  // first free block's size, or 0.
  uint32_t CreateRam(std::size_t size);
  uint32_t InitRam(void* base, std::size_t size);
  // Deletes every heap and returns the runtime blocks (the exit-time heap deleter).
  void DeleteAll();

  void SetOutOfMemoryHook(HeapOutOfMemoryHook hook, void* context) {
    outOfMemory_ = hook;
    outOfMemoryContext_ = context;
  }
  void SetHooks(HeapBeforeAllocHook before, HeapAfterAllocHook after, HeapAfterFreeHook freed,
                void* extraWord);
  void SetDefaultId(uint32_t id) { defaultId_ = id & kHeapIdMask; }

  // Walks heap `id` and returns a description of the first broken invariant, or null.
  const char* CheckInvariants(uint32_t id) const;
  // The free blocks of heap `id`: how many, and their bytes.
  struct FreeListTotals {
    uint32_t blocks;
    uint64_t bytes;
  };
  FreeListTotals FreeList(uint32_t id) const;
  uint32_t FreeBlockCount(uint32_t id) const { return FreeList(id).blocks; }
  uint64_t FreeBytes(uint32_t id) const { return FreeList(id).bytes; }

 private:
  PlatformHeap* heaps_[kHeapCount] = {};
  uint32_t defaultId_ = 0;
  HeapOutOfMemoryHook outOfMemory_ = nullptr;
  void* outOfMemoryContext_ = nullptr;
  HeapBeforeAllocHook beforeAlloc_ = nullptr;
  HeapAfterAllocHook afterAlloc_ = nullptr;
  HeapAfterFreeHook afterFree_ = nullptr;
  void* hookWord_ = nullptr;
};

// The program's heap table.
PlatformHeaps& ProgramHeaps();

uint32_t HEAP_init(uint32_t id, const char* name, void* base, std::size_t size,
                   uint32_t alignment, uint32_t blockAlignment, uint32_t extra,
                   bool option2000, bool option1000, bool locked);
void* HEAP_alloc(const char* tag, int32_t size, uint32_t alignment, int32_t offset,
                 uint32_t flags);
void* HEAP_alloc(const char* tag, int32_t size, uint32_t flags);
bool HEAP_free(void* address);
uint32_t HEAP_newid();
void HEAP_delete(uint32_t id);
bool HEAP_freeall(uint32_t id);
PlatformHeap* HEAP_get(uint32_t id);
uint32_t HEAP_createRAM(std::size_t size);
uint32_t HEAP_initRAM(void* base, std::size_t size);
void HEAP_sethooks(HeapBeforeAllocHook before, HeapAfterAllocHook after,
                   HeapAfterFreeHook freed, void* extraWord);

// Queries on a block in use, by payload address.
uint32_t HEAP_blockheap(const void* payload);
// Bytes from the payload to the next block.
std::size_t HEAP_usablesize(const void* payload);
uint32_t HEAP_requestedsize(const void* payload);
// The owner word after the payload, only for blocks allocated with kHeapOwnerWord.
uintptr_t HEAP_getowner(const void* payload);
void HEAP_setowner(void* payload, uintptr_t owner);
