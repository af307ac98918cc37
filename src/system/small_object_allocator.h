#pragma once

// The small-object allocator (SOA) in front of a pool's heap: equal-sized items in size
// classes of granularity steps, each class a contiguous run of its arena with a free list.
// An allocation or release is one division and one pop or push.

#include <cstddef>
#include <cstdint>
#include <mutex>

struct SoaClassCount {
  uint32_t itemSize;
  uint32_t count;
};

// What a pool's configuration sets: the maximum size and the item count of some classes.
struct SoaConfig {
  int32_t maximumSize;
  const SoaClassCount* classes;
  uint32_t classEntries;
};

// Supplies the allocator's arrays and arena (the manager takes them from the pool's heap).
using SoaArrayAllocator = void* (*)(void* context, const char* tag, std::size_t bytes);

class SOA {
 public:
  enum class Release { kReleased, kNotInArena, kNotAnItemInUse };

  SOA() = default;
  SOA(const SOA&) = delete;
  SOA& operator=(const SOA&) = delete;

  // `locked`: other threads use this pool, so the free lists are changed under a lock.
  bool Init(const SoaConfig& config, int32_t granularity, uint32_t poolId, bool locked,
            SoaArrayAllocator allocate, void* context);
  // Null when the size is above the maximum or its class is empty; never borrows from a
  // larger class. A zero-byte request takes an item of the smallest class.
  void* Alloc(int32_t size);
  Release Free(void* address);
  bool Contains(const void* address) const {
    return address >= mpArena && address < mpArena + arenaSize_;
  }
  // The class size of an item in use, 0 for any other address.
  int32_t ItemSize(const void* address);

  static uint32_t ArenaBytes(const SoaConfig& config, int32_t granularity);
  uint32_t PoolId() const { return poolId_; }
  uint32_t FreeItems(int32_t sizeClass);

 private:
  // The class of the item in use at `address`, or -1.
  int32_t ClassInUse(const void* address) const;

  void** mpPoolFreeItems = nullptr;
  uint32_t* mpEndOfPools = nullptr;
  uint8_t* mpArena = nullptr;
  uint32_t arenaSize_ = 0;
  uint8_t initialised_ = 0;
  uint32_t* mpArenaSizes = nullptr;
  int32_t maximumSize_ = 0;
  // A power of two; items are found by shifting.
  int32_t granularity_ = 16;
  int32_t granularityShift_ = 4;
  int32_t classCount_ = 0;
  bool roundUp_ = true;
  uint32_t poolId_ = 0;
  // One byte per granule of the arena: class + 1 where an item in use starts, else 0. A
  // release finds its class in one load, and a stray or second release is refused instead
  // of corrupting a free list.
  uint8_t* mpInUse = nullptr;
  bool locked_ = false;
  std::mutex lock_;
};
