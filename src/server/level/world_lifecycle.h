#pragma once

// World start-up, level change and teardown: the order in which every subsystem is started and
// stopped around a session, and the single-player mission bookkeeping. The work of each step
// belongs to its subsystem (level_services.h). Main thread only.

#include <cstdint>

#include "server/level/level_load.h"

class LevelServices;

// Frame phases of a level change and a teardown.
constexpr int32_t kPhaseLevelPlaced = 1;
constexpr int32_t kPhaseLevelReload = 4;
constexpr int32_t kPhaseTornDown = 5;

// Messages of the world start and of the local players' creation.
constexpr uint32_t kWorldStartedObjectId = 0x25E5F251u;
constexpr uint32_t kLocalPlayersCreatedObjectId = 0x43E125FFu;

// Builds the world and loads the current level, blocking. Anything but kLoaded leaves a partly
// built world that the caller tears down (TeardownWorld accepts one).
LevelLoadResult StartWorld(LevelServices& services);
LevelLoadResult StartWorld();
// The controllers of the level's local players.
void SetLevelControllers(LevelServices& services);
// The level load's "Player" and "World" steps.
void CreateLocalPlayers(LevelServices& services);
void StartLevelWorld(LevelServices& services);

// A level change inside a session: the world is rebuilt without reloading its data.
void ReloadLevel(LevelServices& services);
void ReloadLevel();
// Tears the world down after a session; told whether the next level was chosen without
// leaving the lobby game.
void TeardownWorld(bool nextLevelChosen, LevelServices& services);
void TeardownWorld(bool nextLevelChosen);

// The single-player result of (campaign 0 to 2, mission 0 to 4), then the difficulty's
// mission record; outside those ranges nothing changes.
void RecordMissionResult(int32_t campaign, int32_t mission);
void UpdateMissionRecord();

// The words of a mission record (after its campaign and mission) that the results fill.
namespace MissionRecordWord {
constexpr int kShortestSeconds = 0;
constexpr int kBestGrade = 1;
constexpr int kBestAccuracy = 2;
constexpr int kResultKind = 3;  // 0 none yet, 1 passed, 3 passed for the first time
constexpr int kTotalSeconds = 4;
constexpr int kPasses = 5;
constexpr int kFails = 6;
constexpr int kClean = 7;
}  // namespace MissionRecordWord

struct CampaignRank {
  int32_t rank;     // 0 to 12
  int32_t percent;  // of the way from the threshold below to the next
};
// The rank of a campaign's total score.
CampaignRank GetRankForScore(int32_t campaign);
CampaignRank RankForScore(int32_t score);
