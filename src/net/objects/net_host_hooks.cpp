/*
 * Holds the tuning record and callback table in use, and takes pool blocks from that table or the
 * C heap. The table is fixed while the network is active; the tuning is not.
 */
#include "net/objects/net_host_hooks.h"

#include <cstdlib>

#include "net/objects/net_object.h"
#include "platform/print.h"

namespace {

constexpr NetTuningRecord kBuiltInTuning = {32,  0,    2500, 600, 200, 128, 100, 250,
                                            10000, 1000, 100, 100, 6,   9,   512};

const NetTuningRecord* gNetTuning = &kBuiltInTuning;
const NetHostCallbackTable* gNetHostCallbacks = nullptr;

}  // namespace

const NetTuningRecord& DefaultNetTuning() { return kBuiltInTuning; }

void InstallNetHostHooks(const NetTuningRecord* tuning, const NetHostCallbackTable* callbacks) {
  // Set before the check below, so new tuning applies even when the callbacks are refused.
  gNetTuning = tuning != nullptr ? tuning : &kBuiltInTuning;
  // Blocks taken while the network runs go back to the allocator they came from.
  if (IsNetworkActive() && callbacks != gNetHostCallbacks) {
    PRINT_print(kPrintChannelGeneral,
                "WARNING: the network's allocation hooks cannot change while it runs\n");
    return;
  }
  gNetHostCallbacks = callbacks;
}

const NetTuningRecord& ActiveNetTuning() { return *gNetTuning; }

const NetHostCallbackTable* InstalledNetHostCallbacks() { return gNetHostCallbacks; }

// Allocation and release each test their own callback, so a table must supply both or neither for
// a block to return to its own allocator.
void* NetPoolAlloc(size_t size) {
  if (gNetHostCallbacks != nullptr && gNetHostCallbacks->malloc != nullptr) return gNetHostCallbacks->malloc(size, 0);
  return std::malloc(size);
}

void NetPoolFree(void* block) {
  if (block == nullptr) return;
  if (gNetHostCallbacks != nullptr && gNetHostCallbacks->free != nullptr) {
    gNetHostCallbacks->free(block);
    return;
  }
  std::free(block);
}
