#include "net/level_net.h"

// TODO(pending): nothing to start, reset or release yet.

void AvatarManager_LevelEnd() {}
void GameConnections_End() {}
void AvatarManager_ClearNewLevelFlag() {}
void NetSpawnManager_LevelEnd() {}
void NetPlayers_LevelEnd() {}
void NetAvatar_SendInfo(int32_t) {}
void AvatarManager_RemovePlayer(int32_t) {}
