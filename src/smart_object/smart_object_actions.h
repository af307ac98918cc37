#pragma once

// The catalogue of smart-object actions: their ids (the name hashes of their names) in the
// order they register. Action text may name each by any name with that hash.

#include <cstdint>

constexpr uint32_t kSmartObjectActionIds[] = {
    0x9844332Bu, 0x5746C3BDu, 0xB22AC053u, 0x01B0EFA7u, 0x148EF289u, 0x0C7DDC27u, 0x29589DDEu,
    0xD3DEE924u, 0xC05EDEE4u, 0xD78B3B1Cu, 0xE218D7AEu, 0x15C3BBB5u, 0x147FF6F5u, 0x403A6D9Au,
    0x4CDE679Fu, 0x189BFCF0u, 0xA798873Du, 0xF16AEF75u, 0x64DADE25u, 0xABFEE30Fu, 0xAD46921Bu,
    0xCB253575u, 0x4483E964u, 0x71683B71u, 0x0BE1B2D9u, 0xC640D987u, 0xDCC82547u, 0x61CFB4DEu,
    0x5DABF71Cu, 0x7392B093u, 0x6ACC64F9u};
constexpr int32_t kSmartObjectActionCount =
    static_cast<int32_t>(sizeof(kSmartObjectActionIds) / sizeof(kSmartObjectActionIds[0]));

// How many of the catalogue's ids have an action registered.
int32_t SmartObjectActions_Catalogued();
