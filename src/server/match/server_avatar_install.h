#pragma once

#include <cstdint>

// The server avatars' services as the server answers them (the physics world's rays, the
// weapons, the game clock, the statistics categories, the slots' sides) and their pool as the
// avatar manager's factory. Installed at start-up with the network messages.
void InstallServerAvatarServicesOfServer();
// True once the server's answers are the installed ones.
bool ServerAvatarServicesOfServerInstalled();
// The score records close up behind a leaver's slot: from `slot` on each takes the next one's,
// and the last of the `used` ones is cleared.
void CloseServerAvatarSlot(int32_t slot, int32_t used);
