#pragma once

#include <cstdint>

// The item type of a drop-table item id: the network index of the player weapon type with
// that id, or -1 while no loaded weapon type has one (the table asks again later).
int32_t ResolveDropItemType(int32_t itemId);
