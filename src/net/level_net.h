#pragma once

#include <cstdint>

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void AvatarManager_LevelEnd();
void GameConnections_End();
void AvatarManager_ClearNewLevelFlag();
void NetSpawnManager_LevelEnd();
void NetPlayers_LevelEnd();

// Sends the avatar information of the scene's player i to the peers.
void NetAvatar_SendInfo(int32_t scenePlayer);
// Takes the scene's player i out of the avatar manager (level change).
void AvatarManager_RemovePlayer(int32_t scenePlayer);
