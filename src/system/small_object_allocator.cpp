/*
 * Serves small requests from one arena cut into runs of equal items, one run per size class. Init
 * measures the arena with ArenaBytes, lays out the runs and threads a free list through the items
 * themselves; until it succeeds, Alloc gives null. Alloc pops an item and notes its class in the
 * in-use map, and Free reads that note to find the list to push the item back on. The mutex covers
 * lists and map only when Init was told to lock.
 */
#include "system/small_object_allocator.h"

#include <cstring>

namespace {

// Holds the mutex for a scope, or does nothing when `locked` is false. The choice is kept as a
// null pointer, so lock and unlock cannot disagree.
class OptionalLock {
 public:
  OptionalLock(std::mutex& mutex, bool locked) : mutex_(locked ? &mutex : nullptr) {
    if (mutex_ != nullptr) mutex_->lock();
  }
  ~OptionalLock() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;

 private:
  std::mutex* mutex_;
};

}  // namespace

// Starts at one granule for the reserved first one. The entries skipped here must be the ones Init
// skips, or the runs would not fit the arena.
uint32_t SOA::ArenaBytes(const SoaConfig& config, int32_t granularity) {
  uint32_t bytes = static_cast<uint32_t>(granularity);
  for (uint32_t i = 0; i < config.classEntries; ++i) {
    const SoaClassCount& entry = config.classes[i];
    if (entry.itemSize == 0 || entry.itemSize % granularity != 0 ||
        entry.itemSize > static_cast<uint32_t>(config.maximumSize)) {
      continue;
    }
    bytes += entry.itemSize * entry.count;
  }
  return bytes;
}

// Granularity must be a power of two, because Alloc and Free shift and mask by it. After a false
// return no item can be handed out.
bool SOA::Init(const SoaConfig& config, int32_t granularity, uint32_t poolId, bool locked,
               SoaArrayAllocator allocate, void* context) {
  // The in-use map keeps class + 1 in a byte.
  if (granularity <= 0 || (granularity & (granularity - 1)) != 0 || config.maximumSize < 0 ||
      config.maximumSize / granularity > 255) {
    return false;
  }
  granularity_ = granularity;
  granularityShift_ = 0;
  while ((1 << granularityShift_) < granularity) ++granularityShift_;
  roundUp_ = true;
  poolId_ = poolId;
  locked_ = locked;
  maximumSize_ = config.maximumSize;
  classCount_ = maximumSize_ / granularity_;

  const std::size_t classes = static_cast<std::size_t>(classCount_);
  if (classes != 0) {
    mpArenaSizes = static_cast<uint32_t*>(
        allocate(context, "SOA::mpArenaSizes", classes * sizeof(uint32_t)));
    mpPoolFreeItems = static_cast<void**>(
        allocate(context, "SOA::mpPoolFreeItems", classes * sizeof(void*)));
    mpEndOfPools = static_cast<uint32_t*>(
        allocate(context, "SOA::mpEndOfPools", classes * sizeof(uint32_t)));
    if (mpArenaSizes == nullptr || mpPoolFreeItems == nullptr || mpEndOfPools == nullptr) {
      return false;
    }
    // Classes the configuration does not name keep a count of 0 and so get an empty list.
    std::memset(mpArenaSizes, 0, classes * sizeof(uint32_t));
  }
  for (uint32_t i = 0; i < config.classEntries; ++i) {
    const SoaClassCount& entry = config.classes[i];
    if (entry.itemSize == 0 || entry.itemSize % granularity_ != 0 ||
        entry.itemSize > static_cast<uint32_t>(maximumSize_)) {
      continue;
    }
    mpArenaSizes[entry.itemSize / granularity_ - 1] = entry.count;
  }

  const uint32_t arenaBytes = ArenaBytes(config, granularity_);
  mpArena = static_cast<uint8_t*>(allocate(context, "SOA::mpArena", arenaBytes));
  const std::size_t mapBytes = arenaBytes / granularity_;
  mpInUse = static_cast<uint8_t*>(allocate(context, "SOA::mpInUse", mapBytes));
  if (mpArena == nullptr || mpInUse == nullptr) {
    mpArena = nullptr;
    return false;
  }
  std::memset(mpInUse, 0, mapBytes);
  arenaSize_ = arenaBytes;

  // The first granule is never handed out; the classes follow in order of size.
  uint32_t offset = static_cast<uint32_t>(granularity_);
  // With granularity 16 and the classes {16, 128}, {32, 64}, {48, 8}, the runs end at offsets
  // 2064, 4112 and 4496, the last being the arena's size.
  for (int32_t c = 0; c < classCount_; ++c) {
    const uint32_t itemSize = static_cast<uint32_t>((c + 1) * granularity_);
    const uint32_t count = mpArenaSizes[c];
    mpPoolFreeItems[c] = nullptr;
    if (count > 0) {
      uint8_t* first = mpArena + offset;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* item = first + i * itemSize;
        *reinterpret_cast<void**>(item) = (i + 1 < count) ? item + itemSize : nullptr;
      }
      mpPoolFreeItems[c] = first;
      offset += count * itemSize;
    }
    mpEndOfPools[c] = offset;
  }
  initialised_ = 1;
  return true;
}

void* SOA::Alloc(int32_t size) {
  // The test for no classes matters when the maximum is 0: a zero-byte request passes the size
  // tests, but there is no list to index.
  if (!initialised_ || size < 0 || size > maximumSize_ || classCount_ == 0) return nullptr;
  // With granularity 16, size 17 gives (32 >> 4) - 1 = class 1, the 32-byte items; size 0 gives
  // -1, raised to class 0.
  int32_t sizeClass = ((size + granularity_ - 1) >> granularityShift_) - 1;
  if (sizeClass < 0) sizeClass = 0;
  OptionalLock guard(lock_, locked_);
  void* item = mpPoolFreeItems[sizeClass];
  if (item == nullptr) return nullptr;
  mpPoolFreeItems[sizeClass] = *static_cast<void**>(item);
  mpInUse[(static_cast<uint8_t*>(item) - mpArena) >> granularityShift_] =
      static_cast<uint8_t>(sizeClass + 1);
  return item;
}

// Callers hold the lock already, and std::mutex cannot be taken twice by one thread. An address
// inside a larger item finds 0 in the map and gives -1, as only the item's first granule is
// marked.
int32_t SOA::ClassInUse(const void* address) const {
  if (!initialised_ || !Contains(address)) return -1;
  const auto offset = static_cast<uint32_t>(static_cast<const uint8_t*>(address) - mpArena);
  if ((offset & (granularity_ - 1)) != 0) return -1;
  return static_cast<int32_t>(mpInUse[offset >> granularityShift_]) - 1;
}

SOA::Release SOA::Free(void* address) {
  if (!Contains(address)) return Release::kNotInArena;
  OptionalLock guard(lock_, locked_);
  const int32_t sizeClass = ClassInUse(address);
  if (sizeClass < 0) return Release::kNotAnItemInUse;
  // Clearing the mark makes a second release of this address answer kNotAnItemInUse. The item goes
  // to the head of its list, so it is the next one handed out.
  mpInUse[(static_cast<uint8_t*>(address) - mpArena) >> granularityShift_] = 0;
  *static_cast<void**>(address) = mpPoolFreeItems[sizeClass];
  mpPoolFreeItems[sizeClass] = address;
  return Release::kReleased;
}

int32_t SOA::ItemSize(const void* address) {
  OptionalLock guard(lock_, locked_);
  return (ClassInUse(address) + 1) * granularity_;
}

// Takes a class index, not a byte size, and walks the whole list under the lock, so the cost grows
// with the count.
uint32_t SOA::FreeItems(int32_t sizeClass) {
  if (sizeClass < 0 || sizeClass >= classCount_ || !initialised_) return 0;
  OptionalLock guard(lock_, locked_);
  uint32_t count = 0;
  for (void* item = mpPoolFreeItems[sizeClass]; item != nullptr;
       item = *static_cast<void**>(item)) {
    ++count;
  }
  return count;
}
