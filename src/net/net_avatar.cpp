#include "net/net_avatar.h"

// TODO(pending): the networked player avatar.
int32_t NetAvatar::GetPlayerIndex() const { return 0; }
