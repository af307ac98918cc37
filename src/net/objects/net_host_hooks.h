#pragma once

#include <cstddef>
#include <cstdint>

// What the game network takes from the server application, which lies above it: the tuning
// record of its fixed limits and the NETWORK pool's allocation functions. The server installs
// both at start-up; tests install fakes. Until something is installed, the network runs on the
// built-in tuning values and the C runtime's heap.

struct NetHostCallbackTable {
  // Releases the avatar of a player index, when there is one.
  void (*removePeerPlayer)(int32_t playerIndex);
  void (*returnToIdleLevel)();
  void* (*malloc)(size_t size, uint32_t flags);
  void* (*mallocAlign)(size_t size, size_t alignment, uint32_t flags);
  // Zeroed; null when count x size overflows.
  void* (*calloc)(size_t count, size_t size, uint32_t flags);
  // The size comes first. The block stays in the NETWORK pool.
  void* (*realloc)(size_t newSize, void* block, uint32_t flags);
  bool (*free)(void* block);
};

struct NetTuningRecord {
  uint8_t maxPlayers;
  uint8_t reserved;
  uint16_t limit2500;
  uint16_t limit600;
  // Node pools of the object lists; lower bound of the in-use table's slot count.
  uint16_t idTableSizeBasis;
  uint16_t idRegistryCapacity;
  uint16_t sendIntervalMs;
  uint16_t limit250;
  uint16_t limit10000;
  uint16_t limit1000;
  // Send records per connection.
  uint16_t limit100;
  uint16_t objectsPerPacket;
  uint8_t count6;
  uint8_t count9;
  uint32_t firstFreeNetId;
};

// The values the network core was built for.
const NetTuningRecord& DefaultNetTuning();

// Either may be null (the built-in value stays). The records must outlive their use. The
// allocation hooks stay as they are while the network is active.
void InstallNetHostHooks(const NetTuningRecord* tuning, const NetHostCallbackTable* callbacks);
// What is in use now.
const NetTuningRecord& ActiveNetTuning();
// Null until the server (or a test) installed a table.
const NetHostCallbackTable* InstalledNetHostCallbacks();

// Blocks of the NETWORK pool (the C runtime's heap until a table is installed). Null when
// memory is short.
void* NetPoolAlloc(size_t size);
void NetPoolFree(void* block);
