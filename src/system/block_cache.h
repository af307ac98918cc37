#pragma once

// Six fixed-size block caches: one contiguous run of equal blocks from a pool, handed out
// from a free list. A cache that was never created stays disabled and passes every request
// on to its pool.

#include <cstdint>

struct BlockCacheRecord {
  uint8_t* rangeStart;
  uint8_t* rangeEnd;
  void* freeHead;
  uint32_t blockSize;
  uint32_t blockCount;
  uint32_t blocksInUse;
  uint32_t poolId;
  uint8_t enabled;
  // The sum of range start, range end, block size and block count: a record whose check
  // word disagrees (garbage) counts as disabled.
  uintptr_t checkWord;
};

namespace BlockCache {

constexpr int kCacheCount = 6;

// Cache 0 to 5, null for another index.
BlockCacheRecord* Get(int index);
// Block size rounded up to 4 below 8, to 8 below 16, else to 16; count rounded up to even.
bool Create(int index, uint32_t pool, uint32_t blockSize, uint32_t blockCount);
void* Alloc(int index, uint32_t pool, const char* tag, int32_t size, uint32_t flags,
            uint32_t alignment, int32_t offset);
void Free(void* address);
void* Pop(BlockCacheRecord* cache);
void Push(BlockCacheRecord* cache, void* block);

}  // namespace BlockCache
