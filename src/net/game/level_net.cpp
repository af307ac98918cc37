#include "net/game/level_net.h"

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_player_info.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/player_interface.h"

void AvatarManager_LevelEnd() {
  // Before the scene clears its tables: the pooled avatars leave it and go back to their pool,
  // so that the scene never deletes one.
  if (AvatarManager* avatars = GetAvatarManager()) avatars->Reset();
}

// TODO(pending): the connections' level end, the new-level flag and the networked players'
// level end have nothing to reset yet.
void GameConnections_End() {}
void AvatarManager_ClearNewLevelFlag() {}
void NetPlayers_LevelEnd() {}

void NetSpawnManager_LevelEnd() {
  if (NetSpawnManager* spawns = GetNetSpawnManager()) spawns->Reset();
}

void NetAvatar_SendInfo(int32_t scenePlayer) {
  CGameObject* object = SceneRoot::GetPlayerObject(scenePlayer);
  PlayerInterface* player = object != nullptr ? object->AsPlayerInterface() : nullptr;
  NetAvatar* avatar = player != nullptr ? player->GetNetAvatar() : nullptr;
  if (avatar == nullptr) return;
  // Class, team and name, with the looks flag, to every peer but the avatar's owner.
  avatar->GetPlayerInfo().SendToOthers(
      NetPlayerInfo::kClassBit | NetPlayerInfo::kTeamBit | NetPlayerInfo::kNameBit, false, true);
}

// TODO(pending): a level reload keeps every avatar; nothing takes one out here yet.
void AvatarManager_RemovePlayer(int32_t) {}
