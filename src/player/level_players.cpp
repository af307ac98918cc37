#include "player/level_players.h"

#include "object/scene/scene_root.h"
#include "player/character/character_hooks.h"
#include "player/character_factory.h"
#include "player/controller.h"
#include "player/player.h"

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

// TODO(pending): nothing to start, reset or release yet.
void MainCamera_ClearController() {}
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

// TODO(pending): the camera (near 0.4, far 200, half angle 0.6108652) of the single player.
void SinglePlayer_Create(int32_t playerCount) { LevelPlayers_AddPlayer(playerCount, 0); }

// TODO(pending): what a local player gives up when its level reloads.
void LocalPlayer_LevelEnd(int32_t) {}

void Player_FinalSetup(int32_t scenePlayer) {
  if (CPlayer* player = GetPlayerByIndex(scenePlayer)) player->OnAddedToScene();
}
