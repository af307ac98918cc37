#include "weapons/drop_items.h"

// TODO(pending): no weapon types are loaded yet, so no item id is known.
int32_t ResolveDropItemType(int32_t) { return -1; }
