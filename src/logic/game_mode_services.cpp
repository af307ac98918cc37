/*
 * Gives the game mode code its default services and holds the pointer to the set in use. Most
 * queries answer with neutral values and most commands do nothing, so callers can run without a
 * mode behind them. The rest do real work through the scene, the spawn pool, the ray cast and the
 * level node services. Callers reach the set through CurrentGameModeServices, and
 * SetGameModeServices swaps it.
 */
#include "logic/game_mode_services.h"

#include "logic/level_node_services.h"
#include "logic/mp_bomb.h"
#include "object/data/world_entry.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"
#include "physics/collision_queries.h"
#include "weapons/explosion.h"

namespace {
GameModeServices gDefaultGameModeServices;
// Points at the default from the start, so callers need no set to be installed first.
GameModeServices* gGameModeServices = &gDefaultGameModeServices;
}  // namespace

GameModeServices::~GameModeServices() = default;
// Answers -1, while the frag and mode limits below answer 0, so one test does not cover them all.
int32_t GameModeServices::ScoreLimit() { return -1; }
bool GameModeServices::IsRoundEndPending() { return false; }
void GameModeServices::EndRound(int32_t, CGameObject*, float, uint8_t, uint8_t, uint8_t) {}
void GameModeServices::SetGameMode(int32_t) {}
void GameModeServices::ClearDrawFlag() {}
bool GameModeServices::IsRoundIdle() { return false; }
int32_t GameModeServices::TeamScore(int32_t) { return 0; }
// Leaves the score untouched, so callers must check the result before reading it.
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
// Searches for no ground here: the height stays as given and the rotation is identity. Position
// (3, 5, -2) lands in elements 12, 13 and 14 as 3, 5 and -2.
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
// Fits the zero from SoldierCount: a loop bounded by that count never asks for a soldier.
CGameObject* GameModeServices::SoldierAt(int32_t, int32_t) { return nullptr; }
int32_t GameModeServices::AddTeamObjective(int32_t, uint32_t) { return 0; }
bool GameModeServices::MarkTeamObjectiveDone(int32_t, uint32_t) { return false; }
bool GameModeServices::IsTeamBombPlanted(int32_t) { return false; }
void GameModeServices::SetTeamBombPlanted(int32_t, bool) {}
bool GameModeServices::TeamEliminated(int32_t) { return false; }
bool GameModeServices::IsNetworked() { return false; }
void GameModeServices::PlaySoundEvent(uint32_t) {}
void GameModeServices::PlayAnnouncerNumber(int32_t) {}
bool GameModeServices::TeamStartPosition(int32_t team, int32_t* startIndex, RQ::Vector3* at) {
  // The choice answers start 0 when none is of the team: only a start of the team counts.
  const int32_t start = PlayerStart_Choose(static_cast<uint8_t>(team));
  // Two numberings meet here: the start number is what the caller gets back, the world index only
  // finds the entry. A negative index leaves the entry null and fails the test below.
  const int32_t index = PlayerStart_WorldIndex(start);
  WorldEntry* entry = index >= 0 ? World_At(index) : nullptr;
  // If team 2 has no start, the choice is start 0; an entry there with id 1 is turned down. Both
  // outputs are optional and stay unwritten on failure.
  if (entry == nullptr || entry->GetId() != team) return false;
  if (startIndex != nullptr) *startIndex = start;
  if (at != nullptr) entry->GetPosition(at);
  return true;
}
bool GameModeServices::CastGroundRay(const RQ::Vector3& from, const RQ::Vector3& to,
                                     uint32_t layer, RQ::Vector3* hit) {
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {to.x, to.y, to.z};
  // The ray cast gives the hit as a fraction of the way from start to end, with 1 as the far end.
  float f = 1.0f;
  if (!CastRayFraction(a, b, &f, layer)) return false;
  if (hit != nullptr) {
    // From height 10 to height 0 with a fraction of 0.25, the hit is at 10 + (0 - 10) * 0.25 =
    // 7.5. A miss never gets here, so the caller's vector keeps its old value.
    hit->Set(a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f);
  }
  return true;
}
// Differs from SpawnPickup in its fixed model and kind, its owner of 0, and the network flag,
// which the other always passes as false.
SpawnedSlot* GameModeServices::SpawnBombPickup(const RQ::Matrix4& placement, bool networkForced) {
  return SpawnedObjectPool::Spawn(placement, static_cast<int32_t>(kBombPickupModel), false, false,
                                  0, 0, kBombPickupKind, networkForced, nullptr, true);
}
void GameModeServices::ApplyExplosion(const RQ::Vector3& at, int32_t sizeClass, float radius,
                                      float strength, CGameObject* instigator) {
  // The size class fills in the blast first; radius and damage are then replaced by the caller's
  // values, so the class decides only what is left. These writes must come before Explode.
  CExplosion blast = CExplosion::CExplosionOfSize(sizeClass, at);
  blast.radius = radius;
  blast.damage = strength;
  blast.instigator = instigator;
  CurrentLevelNodeServices().Explode(blast);
}
bool GameModeServices::IsTeamGame() { return false; }
void GameModeServices::PlayAnnouncerTeamEvent(int32_t, int32_t) {}
void GameModeServices::SetTeamGame() {}
int32_t GameModeServices::SoldierLimit() { return 32; }
void GameModeServices::PlayAnnouncerHillLine(int32_t, int32_t, int32_t) {}

// Never refers to null, because the setter puts the default in its place. A reference kept by a
// caller does not follow a later swap.
GameModeServices& CurrentGameModeServices() { return *gGameModeServices; }

// Stores the pointer without taking ownership: the object must stay alive while installed, and
// passing null before destroying it restores the default.
void SetGameModeServices(GameModeServices* services) {
  gGameModeServices = services != nullptr ? services : &gDefaultGameModeServices;
}
