#pragma once

#include <cstddef>
#include <cstdint>

// What the game network asks of the server: how to remove a departed peer's player, how to
// return to the idle level, and how to allocate memory (the NETWORK pool); its fixed limits;
// and two small bit helpers.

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

const NetHostCallbackTable& NetHostCallbacks();

// The game that owns the avatars installs how a player's avatar is found and released.
using ReleasePlayerAvatarHook = void (*)(int32_t playerIndex);
void SetReleasePlayerAvatarHook(ReleasePlayerAvatarHook hook);

struct NetTuningRecord {
  uint8_t maxPlayers;
  uint8_t reserved;
  uint16_t limit2500;
  uint16_t limit600;
  uint16_t idTableSizeBasis;
  uint16_t idRegistryCapacity;
  uint16_t sendIntervalMs;
  uint16_t limit250;
  uint16_t limit10000;
  uint16_t limit1000;
  uint16_t limit100;
  uint16_t objectsPerPacket;
  uint8_t count6;
  uint8_t count9;
  uint32_t firstFreeNetId;
};

const NetTuningRecord& NetTuning();

// The smallest n >= 1 with 2^n >= v; 0 for v = 0.
uint32_t BitsForValue(uint32_t v);

// True when player 0's network index equals `index`. The player module installs the
// look-up of player 0's index (-1 while there is no player 0).
using LocalNetworkIndexHook = int32_t (*)();
void SetLocalNetworkIndexHook(LocalNetworkIndexHook hook);
bool IsLocalPlayerIndex(int32_t index);
