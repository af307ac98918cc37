#pragma once

#include <cstdint>

// The main-side idle table: callbacks that the host runs through NetConnIdle from its main
// loop. Main thread only.

using NetConnIdleFn = void (*)(void* reference, uint32_t tick);

constexpr int kNetConnIdleSlots = 32;

// 0 when stored in the first empty slot, -1 when the pair is already in any slot, -2 when
// every slot is used.
int32_t NetConnIdleAdd(NetConnIdleFn callback, void* reference);
// 0 when removed, -1 when not found.
int32_t NetConnIdleDel(NetConnIdleFn callback, void* reference);
// Runs every set slot with the current tick; while the network is open at most once per
// 5 ms.
void NetConnIdle();
// Empties every slot and forgets the last run.
void NetConnIdleReset();
