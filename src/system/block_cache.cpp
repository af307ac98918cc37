/*
 * Serves requests of one exact size from preallocated runs of equal blocks, and leaves the rest to
 * the memory pools. Create cuts a run into blocks and threads a free list through them; Alloc pops
 * from that list and Free finds the owning cache by address range and pushes the block back. Both
 * sides test the record's check word before trusting its pointers.
 */
#include "system/block_cache.h"

#include <cstring>

#include "platform/align.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

BlockCacheRecord gCaches[BlockCache::kCacheCount];

// Covers only fields that stay fixed after Create. The free head and the use count change with
// each block, so including them would disable the cache at the first Pop.
uintptr_t CheckWordOf(const BlockCacheRecord& cache) {
  return reinterpret_cast<uintptr_t>(cache.rangeStart) +
         reinterpret_cast<uintptr_t>(cache.rangeEnd) + cache.blockSize + cache.blockCount;
}

bool IsEnabled(const BlockCacheRecord& cache) {
  return cache.enabled != 0 && cache.checkWord == CheckWordOf(cache);
}

// For example 12 becomes 16 and 20 becomes 32. Create raises the size to at least a pointer first.
uint32_t RoundBlockSize(uint32_t size) {
  return static_cast<uint32_t>(AlignUp(size, size < 8 ? 4 : size < 16 ? 8 : 16));
}

}  // namespace

namespace BlockCache {

BlockCacheRecord* Get(int index) {
  return index >= 0 && index < kCacheCount ? &gCaches[index] : nullptr;
}

bool Create(int index, uint32_t pool, uint32_t blockSize, uint32_t blockCount) {
  BlockCacheRecord* cache = Get(index);
  if (cache == nullptr || IsEnabled(*cache)) return false;
  // Each free block holds the link to the next.
  uint32_t size = RoundBlockSize(blockSize < sizeof(void*) ? sizeof(void*) : blockSize);
  // Five blocks become six. The largest 32-bit count wraps to zero here, which the next test
  // refuses.
  uint32_t count = (blockCount + 1) & ~1u;
  // Multiplied in 64 bits so that the product cannot wrap before it is compared with the limit of
  // PoolAlloc's signed size.
  const uint64_t bytes = uint64_t{size} * count;
  if (count == 0 || bytes > static_cast<uint64_t>(INT32_MAX)) return false;
  auto* run = static_cast<uint8_t*>(
      PoolAlloc(pool, "BlockCache", static_cast<int32_t>(bytes), 0, 0, 0));
  if (run == nullptr) return false;
  *cache = BlockCacheRecord{};
  cache->rangeStart = run;
  cache->rangeEnd = run + bytes;
  cache->blockSize = size;
  cache->blockCount = count;
  cache->poolId = pool;
  // With four blocks of 16 bytes the links run from offset 0 to 16, 32 and 48, and the last holds
  // null.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* block = run + uint64_t{i} * size;
    void* next = i + 1 < count ? block + size : nullptr;
    std::memcpy(block, &next, sizeof next);
  }
  cache->freeHead = run;
  cache->enabled = 1;
  // Must come after the range, size and count are set, since it is computed from them.
  cache->checkWord = CheckWordOf(*cache);
  return true;
}

void* Pop(BlockCacheRecord* cache) {
  if (cache == nullptr || !IsEnabled(*cache) || cache->freeHead == nullptr) return nullptr;
  void* block = cache->freeHead;
  // The link sits in the block's first bytes and is read before the caller gets the block and
  // overwrites it.
  std::memcpy(&cache->freeHead, block, sizeof cache->freeHead);
  ++cache->blocksInUse;
  return block;
}

// The block goes to the front, so the last one freed is the next handed out. Its first bytes are
// overwritten by the link.
void Push(BlockCacheRecord* cache, void* block) {
  if (cache == nullptr || !IsEnabled(*cache) || block == nullptr) return;
  std::memcpy(block, &cache->freeHead, sizeof cache->freeHead);
  cache->freeHead = block;
  --cache->blocksInUse;
}

void* Alloc(int index, uint32_t pool, const char* tag, int32_t size, uint32_t flags,
            uint32_t alignment, int32_t offset) {
  BlockCacheRecord* cache = Get(index);
  // The size must equal the rounded one: a cache created for 20 bytes serves requests for 32,
  // while a request for 20 goes to the pool. An exhausted cache falls through to the pool as well.
  if (cache != nullptr && IsEnabled(*cache) && size >= 0 &&
      static_cast<uint32_t>(size) == cache->blockSize) {
    if (void* block = Pop(cache)) return block;
  }
  return PoolAlloc(pool, tag, size, flags, alignment, offset);
}

void Free(void* address) {
  if (address == nullptr) return;
  auto* at = static_cast<uint8_t*>(address);
  for (BlockCacheRecord& cache : gCaches) {
    if (!IsEnabled(cache) || at < cache.rangeStart || at >= cache.rangeEnd) continue;
    // Only the start of a block is accepted: with 32-byte blocks, offset 64 passes and offset 72
    // raises.
    if ((at - cache.rangeStart) % cache.blockSize != 0) {
      PRINT_raise("BlockCache::Free - NOT A BLOCK OF THE CACHE (%p)\n", address);
    }
    Push(&cache, address);
    return;
  }
  // Also takes the blocks that Alloc got from the pool, since their addresses lie outside the
  // cache ranges.
  GetMemoryManager().FreeByAddress(address);
}

}  // namespace BlockCache
