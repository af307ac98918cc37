#include "player/level_players.h"

#include "object/scene/scene_root.h"
#include "player/character/character_hooks.h"
#include "player/character_factory.h"
#include "player/controller.h"
#include "player/player.h"
#include "player/player_services.h"

// The factory's pools follow the level: made at its load, emptied at a reset, freed at its end.
void CharacterFactory_PreparePools() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) {
    factory->SetUpPools(CharacterHooks_PoolSettings());
  }
}
void CharacterFactory_ReleasePools() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
}
void CharacterFactory_Reset() {
  if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ResetPools();
}
// TODO(pending): the factory's level ends release what later character kinds hold.
void CharacterFactory_LevelEnd() {}
void CharacterFactory_FinalLevelEnd() {}

// TODO(pending): the character kinds that keep level state of their own (soldiers, arms).
void Characters_PreparePools() {}
void Characters_LevelEnd() {}
void Characters_Reset() {}

// The main camera is the first of the scene's table.
void MainCamera_ClearController() { GetPlayerServices().ClearCameraController(GetCameraByIndex(0)); }
void Controller_AssignPort(int32_t localPlayer, int32_t port) {
  Controller::Get().SetSlotPort(localPlayer, port);
}

// ---- the level's own players ----

namespace {

// A new player of that slot, entered into the scene's player table and queued into the scene.
// The scene's teardown deletes it with the table.
CPlayer* LevelPlayers_AddPlayer(int32_t playerIndex, int32_t slot) {
  CPlayer* player = new CPlayer();
  player->m_playerIndex = playerIndex;
  // The input of the slot's pad port (none: every read is 0).
  player->SetInput(new CPlayerInput(Controller::Get().GetSlotPort(slot)));
  if (!QueueAddPlayer(player)) {
    delete player;
    return nullptr;
  }
  QueueAttach(player, nullptr);
  return player;
}

}  // namespace

void LocalPlayer_Create(int32_t localIndex) { LevelPlayers_AddPlayer(localIndex, localIndex); }

// The single player's camera is the next of the scene's camera table; without one (none is
// made) the player looks through none.
CGameObject* SinglePlayer_Create(int32_t playerCount) {
  CPlayer* player = LevelPlayers_AddPlayer(playerCount, 0);
  if (player == nullptr) return nullptr;
  CGameObject* camera = GetPlayerServices().MakePlayerCamera();
  const int32_t index = SceneRoot::CameraCount();
  if (camera == nullptr || !QueueAddCamera(camera)) {
    delete camera;
    player->m_cameraIndex = -1;
    return nullptr;
  }
  player->m_cameraIndex = index;
  QueueAttach(camera, nullptr);
  return camera;
}

// TODO(pending): what a local player gives up when its level reloads.
void LocalPlayer_LevelEnd(int32_t) {}

void Player_FinalSetup(int32_t scenePlayer) {
  CPlayer* player = GetPlayerByIndex(scenePlayer);
  if (player == nullptr) return;
  // The level's own player begins its first life at a start of the first group.
  if (player->AsNetworkPlayer() == nullptr) player->Respawn(CPlayer::kFirstStartGroup);
  player->OnAddedToScene();
}
