/*
 * Holds the tuning record and callback table in use, and takes pool blocks from that table or the
 * C heap. Both pointers are borrowed, not copied.
 */
#include "net/net_host_hooks.h"

#include <cstdlib>

namespace {

constexpr NetTuningRecord kBuiltInTuning = {32,  0,    2500, 600, 200, 128, 100, 250,
                                            10000, 1000, 100, 100, 6,   9,   512};

const NetTuningRecord* gTuning = &kBuiltInTuning;
const NetHostCallbackTable* gCallbacks = nullptr;

}  // namespace

const NetTuningRecord& DefaultNetTuning() { return kBuiltInTuning; }

void InstallNetHostHooks(const NetTuningRecord* tuning, const NetHostCallbackTable* callbacks) {
  gTuning = tuning != nullptr ? tuning : &kBuiltInTuning;
  // Takes effect at once. A block must be freed under the table that allocated it, since
  // NetPoolFree asks whichever table is installed then.
  gCallbacks = callbacks;
}

const NetTuningRecord& ActiveNetTuning() { return *gTuning; }

const NetHostCallbackTable* InstalledNetHostCallbacks() { return gCallbacks; }

void* NetPoolAlloc(size_t size) {
  if (gCallbacks != nullptr && gCallbacks->malloc != nullptr) return gCallbacks->malloc(size, 0);
  return std::malloc(size);
}

void NetPoolFree(void* block) {
  if (block == nullptr) return;
  if (gCallbacks != nullptr && gCallbacks->free != nullptr) {
    gCallbacks->free(block);
    return;
  }
  std::free(block);
}
