#pragma once

#include "online/core/online_hooks.h"

// The server's hooks for the online library: NETWORK pool for the tagged and plain pairs,
// GUI pool for the flagged pair; the rest empty.
void InstallOnlineHooks(OnlineHookTable* table);
