#pragma once

#include <cstddef>
#include <cstdint>

#include "net/objects/net_host_hooks.h"

// What the game network asks of the server: how to remove a departed peer's player, how to
// return to the idle level, and how to allocate memory (the NETWORK pool); its fixed limits;
// and two small bit helpers. The record types are the network's (net/objects/net_host_hooks.h);
// the composition root hands these to it at start-up.

const NetHostCallbackTable& NetHostCallbacks();

// The game that owns the avatars installs how a player's avatar is found and released.
using ReleasePlayerAvatarHook = void (*)(int32_t playerIndex);
void SetReleasePlayerAvatarHook(ReleasePlayerAvatarHook hook);
ReleasePlayerAvatarHook GetReleasePlayerAvatarHook();

const NetTuningRecord& NetTuning();

// The smallest n >= 1 with 2^n >= v; 0 for v = 0.
uint32_t BitsForValue(uint32_t v);

// Always false: the server is never a player, so no player index is local here.
bool IsLocalPlayerIndex(int32_t index);
