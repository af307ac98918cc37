#include "logic/game_mode_services.h"

#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"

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
void GameModeServices::AwardPoints(CGameObject*, int32_t) {}
void GameModeServices::SnapToGround(const RQ::Vector3& position, RQ::Matrix4* out) {
  out->Identity();
  out->m[12] = position.x;
  out->m[13] = position.y;
  out->m[14] = position.z;
}
SpawnedSlot* GameModeServices::SpawnPickup(const RQ::Matrix4& placement, int32_t model,
                                           uint32_t kind, uintptr_t owner) {
  return SpawnedObjectPool::Spawn(placement, model, false, false, owner, 0, kind, false, nullptr,
                                  true);
}
void GameModeServices::ReleasePickup(SpawnedSlot* slot) { SpawnedObjectPool::Release(slot); }
void GameModeServices::PlayAnnouncerEvent(int32_t, int32_t) {}
void GameModeServices::ShowPlayerText(CGameObject*, const char*) {}
void GameModeServices::ShowTeamText(int32_t, const char*) {}
void GameModeServices::ShowEveryoneText(const char*) {}
int32_t GameModeServices::SoldierCount(int32_t) { return 0; }
CGameObject* GameModeServices::SoldierAt(int32_t, int32_t) { return nullptr; }

GameModeServices& CurrentGameModeServices() { return *gGameModeServices; }

void SetGameModeServices(GameModeServices* services) {
  gGameModeServices = services != nullptr ? services : &gDefaultGameModeServices;
}
