/*
 * Gives the network layer a constant table of callbacks and a constant tuning record. The memory
 * callbacks all work on the network pool and answer a size that the pool cannot express with null.
 * Removing a player goes through a replaceable hook, the only state kept here.
 */
#include "server/game_network/net_host_callbacks.h"

#include <cstring>

#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

ReleasePlayerAvatarHook gReleaseAvatar = nullptr;

// The pools take 32-bit sizes.
bool FitsPool(size_t size) { return size <= static_cast<size_t>(INT32_MAX); }

// Until a hook is installed, a departing peer releases no avatar.
void RemovePeerPlayer(int32_t playerIndex) {
  if (gReleaseAvatar) gReleaseAvatar(playerIndex);
}

// Only records which level comes next; the change of level is not made here.
void ReturnToIdleLevel() { GetCoreGame().nextLevelHash = kIdleLevelHash; }

void* NetworkMalloc(size_t size, uint32_t flags) {
  if (!FitsPool(size)) return nullptr;
  return PoolAlloc(kPoolNetwork, "NetworkMalloc", static_cast<int32_t>(size), flags);
}

void* NetworkMallocAlign(size_t size, size_t alignment, uint32_t flags) {
  // The alignment is narrowed to 32 bits below, so a larger one is refused rather than cut.
  if (!FitsPool(size) || alignment > UINT32_MAX) return nullptr;
  return PoolAlloc(kPoolNetwork, "NetworkMallocAlign", static_cast<int32_t>(size), flags,
                   static_cast<uint32_t>(alignment));
}

void* NetworkCalloc(size_t count, size_t size, uint32_t flags) {
  // The division finds a product that would wrap before it is computed: a wrapped product could
  // pass FitsPool as a small number and give a block shorter than requested. Testing size first
  // avoids dividing by zero.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const size_t bytes = count * size;
  if (!FitsPool(bytes)) return nullptr;
  void* block = PoolAlloc(kPoolNetwork, "NetworkCalloc", static_cast<int32_t>(bytes), flags);
  // Callers of a calloc expect zeroes.
  if (block) std::memset(block, 0, bytes);
  return block;
}

// A new NETWORK block, the old contents, the old block freed to its own pool: a system
// realloc would hand the block to another pool's books.
void* NetworkRealloc(size_t newSize, void* block, uint32_t flags) {
  if (!FitsPool(newSize)) return nullptr;
  if (!block) return NetworkMalloc(newSize, flags);
  void* fresh =
      PoolAlloc(kPoolNetwork, "NetworkRealloc", static_cast<int32_t>(newSize), flags);
  // The old block has not been touched yet, so after a failure the caller still owns it with its
  // contents.
  if (!fresh) return nullptr;
  const int64_t oldSize = GetMemoryManager().BlockSize(block);
  if (oldSize > 0) {
    // Copies the smaller of both sizes: growing from 100 to 300 bytes and shrinking from 300 to
    // 100 both copy 100.
    std::memcpy(fresh, block,
                static_cast<size_t>(oldSize) < newSize ? static_cast<size_t>(oldSize) : newSize);
  }
  PoolFree(kPoolNetwork, block);
  return fresh;
}

bool NetworkFree(void* block) { return PoolFree(kPoolNetwork, block); }

// The entries are positional. NetworkMallocAlign and NetworkCalloc have the same signature, so
// swapping them would still compile.
constexpr NetHostCallbackTable kCallbacks = {
    RemovePeerPlayer, ReturnToIdleLevel, NetworkMalloc, NetworkMallocAlign,
    NetworkCalloc,    NetworkRealloc,    NetworkFree,
};

constexpr NetTuningRecord kTuning = {32,  0,    2500, 600, 200, 128, 100, 250,
                                     10000, 1000, 100, 100, 6,   9,   512};

}  // namespace

const NetHostCallbackTable& NetHostCallbacks() { return kCallbacks; }
void SetReleasePlayerAvatarHook(ReleasePlayerAvatarHook hook) { gReleaseAvatar = hook; }
ReleasePlayerAvatarHook GetReleasePlayerAvatarHook() { return gReleaseAvatar; }
const NetTuningRecord& NetTuning() { return kTuning; }

// The result is enough for v different values, 0 to v - 1: 5 gives 3 and 8 also gives 3. Testing n
// < 32 first ends the search at 32 for values above 2^31.
uint32_t BitsForValue(uint32_t v) {
  if (v == 0) return 0;
  uint32_t n = 1;
  while (n < 32 && (uint64_t{1} << n) < v) ++n;
  return n;
}

// The server is never a player: no player index is local here.
bool IsLocalPlayerIndex(int32_t) { return false; }
