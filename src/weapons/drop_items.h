#pragma once

#include <cstdint>

// The item type of a drop-table item id; kDropTypeUnresolved (-1) while the item is unknown.
// TODO(pending): resolved through the weapon types once they are loaded.
int32_t ResolveDropItemType(int32_t itemId);
