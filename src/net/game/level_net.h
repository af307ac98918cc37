#pragma once

#include <cstdint>

// What a level's start, level change and teardown call here, in the order that the level
// code's lists fix.

// Level teardown of a networked session: every avatar leaves the scene and goes back to its
// pool (AvatarManager::Reset), before the scene clears its tables.
void AvatarManager_LevelEnd();
void GameConnections_End();
void AvatarManager_ClearNewLevelFlag();
// The level's end in a session that goes on: the spawn manager's fixed places are forgotten.
void NetSpawnManager_LevelEnd();
void NetPlayers_LevelEnd();

// The last load step: the class, team and name of the scene's player i (an avatar) go to every
// peer but its owner. Nothing for a player without a network part.
void NetAvatar_SendInfo(int32_t scenePlayer);
// Takes the scene's player i out of the avatar manager (level change).
void AvatarManager_RemovePlayer(int32_t scenePlayer);
