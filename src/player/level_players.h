#pragma once

#include <cstdint>

class CGameObject;

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void CharacterFactory_PreparePools();
void Characters_PreparePools();
void Characters_LevelEnd();
void CharacterFactory_LevelEnd();
void CharacterFactory_ReleasePools();
void BotSpawner_LevelEnd();
void CharacterFactory_FinalLevelEnd();
void CharacterFactory_Reset();
void Characters_Reset();

// Local players of an off-line multiplayer game, by local index (each into its player slot and
// queued into the scene), and the one player of a single-player game with its input and
// camera (near 0.4, far 200, half angle 0.6108652), which it answers (null without one).
void LocalPlayer_Create(int32_t localIndex);
CGameObject* SinglePlayer_Create(int32_t playerCount);
void MainCamera_ClearController();
void LocalPlayer_LevelEnd(int32_t localIndex);
// The final set-up of the scene's player i once the level is built.
void Player_FinalSetup(int32_t scenePlayer);
void Controller_AssignPort(int32_t localPlayer, int32_t port);
// The bot spawner places its bots (off-line multiplayer).
void BotSpawner_PlaceBots();
