#include "logic/game_mode_services.h"

#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"

namespace {
GameModeServices gDefaultGameModeServices;
GameModeServices* gGameModeServices = &gDefaultGameModeServices;
}  // namespace

GameModeServices::~GameModeServices() = default;
int32_t GameModeServices::ScoreLimit() { return -1; }
bool GameModeServices::IsRoundEndPending() { return false; }
void GameModeServices::EndRound(int32_t, CGameObject*, float, uint8_t, uint8_t, uint8_t) {}
void GameModeServices::SetGameMode(int32_t) {}
void GameModeServices::ClearDrawFlag() {}
bool GameModeServices::IsRoundIdle() { return false; }
int32_t GameModeServices::TeamScore(int32_t) { return 0; }
bool GameModeServices::PlayerScore(int32_t, GameModeScore*) { return false; }
bool GameModeServices::IsLocalMultiplayer() { return false; }
int32_t GameModeServices::ScenePlayerCount() { return SceneRoot::PlayerCount(); }
CGameObject* GameModeServices::ScenePlayer(int32_t slot) { return SceneRoot::GetPlayerObject(slot); }
void GameModeServices::QueueIntoScene(CGameObject* object) { QueueAttach(object, nullptr); }
int32_t GameModeServices::GameModeCode() { return 0; }
int32_t GameModeServices::LevelCode() { return 0; }
int32_t GameModeServices::TimeLimitMinutes() { return 0; }
int32_t GameModeServices::DeathmatchFragLimit() { return 0; }
int32_t GameModeServices::ModeScoreLimit() { return 0; }
float GameModeServices::RoundTicksLeft() { return 0.0f; }
bool GameModeServices::RespawnTimersRun() { return false; }

GameModeServices& CurrentGameModeServices() { return *gGameModeServices; }

void SetGameModeServices(GameModeServices* services) {
  gGameModeServices = services != nullptr ? services : &gDefaultGameModeServices;
}
