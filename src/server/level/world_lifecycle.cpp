#include "server/level/world_lifecycle.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "logic/level_logic.h"
#include "logic/mp_game_mode.h"
#include "object/compartments/compartment_streamer.h"
#include "object/scene/lod_manager.h"
#include "render/camera.h"
#include "render/viewport.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/data/name_table.h"
#include "server/level/level_data.h"
#include "server/level/level_services.h"
#include "server/level/loading_view.h"
#include "server/match/game_frame.h"

namespace {

// A single-player game whose first level-counter byte holds this sets no controller.
constexpr uint8_t kNoControllerLevel = 15;
constexpr uint8_t kWorldStartLocalPlayersBit = 0x01;
constexpr float kSecondsPerGameTick = 1.0f / 59.94f;

// Statistic kinds the mission result reads.
constexpr int kStatShots = 0;
constexpr int kStatHits = 1;
constexpr int kStatScore = 3;
constexpr int kStatCleanBreaks = 5;
constexpr int kStatGameSeconds = 17;
constexpr int kMeleeCategory = 0;

void RunAll(LevelServices& services, std::initializer_list<LevelOp> ops) {
  for (LevelOp op : ops) services.Run(op);
}

int32_t LocalPlayerCount(const CCoreGame& core) {
  // The player count is a byte; the slots stop at 32.
  return std::min<int32_t>(core.GetNumPlayers(), kMaxPlayers);
}

void QueueStreamerLoads(LevelServices& services, const CCoreGame& core) {
  CCompartmentStreamer* streamer = services.Streamer();
  if (streamer == nullptr) return;
  if (core.IsMultiplayer()) {
    streamer->QueueLoads(CCompartmentStreamer::kModeMultiplayer, RQ::Vector3());
  } else {
    streamer->QueueLoads(CCompartmentStreamer::kModeSinglePlayer, services.FirstPlayerPosition());
  }
}

// The camera planes and the main view's clear colour of the level data.
void ApplyLevelLook(LevelServices& services) {
  const LevelData* data = GetCommonData();
  if (data == nullptr) return;
  services.SetCameraPlanes(data->nearPlane, data->farPlane);
  GetMainView().SetClearColour(ClearColour{static_cast<uint8_t>(data->clearRed & 0xFF),
                                           static_cast<uint8_t>(data->clearGreen & 0xFF),
                                           static_cast<uint8_t>(data->clearBlue & 0xFF), 255});
}

// A multiplayer level is set up: the live mode starts its round before the first frame.
void ResetGameModeRound(const CCoreGame& core) {
  if (!core.IsMultiplayer()) return;
  if (MPGameMode* mode = CurrentGameMode()) mode->ResetRound();
}

void SetRoundFlags(CCoreGame& core) {
  core.roundWaiting = core.IsNetworked() && core.IsTeamGame() ? 1 : 0;
  core.massRespawn = 0;
}

// What the mission result keeps beside the summary.
struct MissionOutcome {
  int32_t accuracy = 0;
  int32_t score = 0;
  bool allPrimary = false;
  bool allSecondary = false;
  bool bonus = false;
  bool rankRose = false;
};
MissionOutcome gOutcome;

bool AllSet(const uint8_t* states, int32_t count) {
  const int32_t n = std::clamp<int32_t>(count, 0, kObjectiveStates);
  for (int32_t i = 0; i < n; ++i) {
    if (states[i] == 0) return false;
  }
  return true;
}

constexpr int kRecordShortestSeconds = MissionRecordWord::kShortestSeconds;
constexpr int kRecordBestGrade = MissionRecordWord::kBestGrade;
constexpr int kRecordBestAccuracy = MissionRecordWord::kBestAccuracy;
constexpr int kRecordResultKind = MissionRecordWord::kResultKind;
constexpr int kRecordTotalSeconds = MissionRecordWord::kTotalSeconds;
constexpr int kRecordPasses = MissionRecordWord::kPasses;
constexpr int kRecordFails = MissionRecordWord::kFails;
constexpr int kRecordClean = MissionRecordWord::kClean;

// Words and bytes of the mission summary.
constexpr int kSummaryObjectiveResult = 0;
constexpr int kSummaryResultKind = 1;
constexpr int kSummaryGrade = 2;
constexpr int kSummaryAccuracy = 0;
constexpr int kSummaryClean = 1;
constexpr int kSummaryPassed = 0;
constexpr int kSummaryFailed = 1;

constexpr int32_t kResultFailed = 0;
constexpr int32_t kResultPassed = 1;
constexpr int32_t kResultFirstPass = 3;

constexpr int32_t kRankThresholds[] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 65, 75};
constexpr int32_t kRanks = sizeof kRankThresholds / sizeof kRankThresholds[0];

}  // namespace

void SetLevelControllers(LevelServices& services) {
  CCoreGame& core = GetCoreGame();
  const SCoreGameSettings& settings = core.Settings();
  const uint32_t configuration = settings.controls.configuration;
  const bool localPlayers =
      core.IsMultiplayer() || (settings.worldStartByte & kWorldStartLocalPlayersBit) != 0;
  if (!localPlayers) {
    if (settings.levelCounters.sceneBytes[0] == kNoControllerLevel) return;
    services.ApplyControlConfiguration(0, configuration);
    return;
  }
  const int32_t players = LocalPlayerCount(core);
  for (int32_t i = 0; i < players; ++i) {
    const int32_t port = settings.slots[i].controllerPort;
    services.AssignControllerPort(i, port);
    services.ApplyControlConfiguration(port, configuration);
  }
}

void CreateLocalPlayers(LevelServices& services) {
  CCoreGame& core = GetCoreGame();
  if (core.IsNetworked()) return;
  if (core.IsMultiplayer()) {
    const int32_t players = LocalPlayerCount(core);
    for (int32_t i = 0; i < players; ++i) services.CreateLocalPlayer(i);
    if (players == 1) services.ClearMainCameraController();
    services.SendMessageToObject(kLocalPlayersCreatedObjectId);
    return;
  }
  services.CreateSinglePlayer(services.ScenePlayerCount());
}

void StartLevelWorld(LevelServices& services) {
  ApplyLevelLook(services);
  QueueStreamerLoads(services, GetCoreGame());
  services.Run(LevelOp::kQueueStreamerIntoScene);
}

LevelLoadResult StartWorld(LevelServices& services) {
  CCoreGame& core = GetCoreGame();
  // The render side keeps one shared viewport; the new level's camera attach nodes come with
  // its world build.
  GetSharedViewport().SetRect(0, 0, kScreenWidth, kScreenHeight);
  CameraAttach_Clear();
  SetLevelControllers(services);
  ResetLevelLoad();
  const LevelLoadResult result = TickLevelLoad(services);
  if (result != LevelLoadResult::kLoaded) return result;
  ResetGameModeRound(core);
  SetRoundFlags(core);
  services.SendMessageToObject(kWorldStartedObjectId);
  if (core.IsMultiplayer() && !core.IsNetworked()) services.Run(LevelOp::kPlaceBots);
  ResetGameTime();
  return result;
}

LevelLoadResult StartWorld() { return StartWorld(DefaultLevelServices()); }

void TeardownWorld(bool nextLevelChosen, LevelServices& services) {
  CCoreGame& core = GetCoreGame();
  const GameLoopFlags& flags = GetGameLoopFlags();
  const bool networked = core.IsNetworked();
  const bool multiplayer = core.IsMultiplayer();

  // The level-end values. The shared round word is the countdown stage; the second round
  // value has no holder yet.
  RoundState& round = GetRoundState();
  round.timeLeftTicks = 0.0f;
  round.countdownStage = 0;
  ResetLoadProgress();
  SetGamePhase(kPhaseTornDown);
  NameTable_ResetReadCounter();

  // The level's objects, streams and scene leave, the scene's own lists last.
  RunAll(services, {LevelOp::kObjectiveListLevelEnd, LevelOp::kUnloadStreamManager,
                    LevelOp::kProjectilesLevelEnd, LevelOp::kPlatformLevelEnd,
                    LevelOp::kRenderNodesLevelEnd, LevelOp::kFlushDeferredReleases,
                    LevelOp::kCameraSystemLevelEnd, LevelOp::kAnimLightsLevelEnd,
                    LevelOp::kCharactersLevelEnd, LevelOp::kStaticMeshesLevelEnd});
  if (networked) services.Run(LevelOp::kAvatarManagerLevelEnd);
  // The detail manager goes before the scene deletes its cameras and players.
  CLodManager::Destroy();
  RunAll(services, {LevelOp::kSceneLevelEnd, LevelOp::kSceneObjectsLevelEnd});

  // The compartment streamer goes; no game mode holds until the next level sets one.
  services.Run(LevelOp::kDeleteCompartmentStreamer);
  core.SetGameMode(0);

  // Every subsystem releases what the level loaded, the resource table last.
  RunAll(services, {LevelOp::kAnimPlaybackLevelEnd,
                    LevelOp::kCharacterFactoryLevelEnd,
                    LevelOp::kWeaponsLevelEnd,
                    LevelOp::kProjectilesLevelEnd,
                    LevelOp::kReleaseCharacterFactoryPools,
                    LevelOp::kFlushDeferredReleases,
                    LevelOp::kWeaponObjectsLevelEnd,
                    LevelOp::kSmartObjectsLevelEnd,
                    LevelOp::kMeshActorsLevelEnd,
                    LevelOp::kEffectObjectPoolLevelEnd,
                    LevelOp::kRelocationTablesLevelEnd,
                    LevelOp::kLevelObjectsLevelEnd,
                    LevelOp::kRelocationTableTypeLevelEnd,
                    LevelOp::kAnimDataLevelEnd,
                    LevelOp::kAnimBanksLevelEnd,
                    LevelOp::kScriptSystemShutdown,
                    LevelOp::kAILevelEnd,
                    LevelOp::kClearVolumeTrackers,
                    LevelOp::kCollisionPoolsLevelEnd,
                    LevelOp::kReleaseHitZoneShapes,
                    LevelOp::kReleasePhysicsWorld,
                    LevelOp::kAnimTracksLevelEnd,
                    LevelOp::kResetDefaultTypeCounters,
                    LevelOp::kNameRegistryLevelEnd,
                    LevelOp::kSoundEventsLevelEnd,
                    LevelOp::kPlatformLevelEnd,
                    LevelOp::kReleaseResourceTable,
                    LevelOp::kFlushDeferredReleases});

  // A multiplayer round's team objectives, and off-line its bots.
  if (multiplayer) {
    services.Run(LevelOp::kDeleteTeamObjectiveLists);
    if (!networked) services.Run(LevelOp::kBotSpawnerLevelEnd);
  }

  // A networked multiplayer session, or the lobby: its connections and network players.
  const bool idle = flags.idle != 0;
  if ((multiplayer && networked) || idle) {
    if (networked) RunAll(services, {LevelOp::kEndGameConnections, LevelOp::kResetNetIdSerials});
    if (nextLevelChosen) {
      RunAll(services, {LevelOp::kClearAvatarNewLevelFlag, LevelOp::kClearRespawnSlots,
                        LevelOp::kNetSpawnManagerLevelEnd});
    } else if (!idle || core.IsLobbyGameRunning()) {
      services.Run(LevelOp::kNetPlayersLevelEnd);
    }
  }

  // The level's entities, compartments and collision, then its event framework.
  RunAll(services, {LevelOp::kObjectiveEntitiesLevelEnd, LevelOp::kClearWorldObjectFlag,
                    LevelOp::kCompartmentsLevelEnd, LevelOp::kCollisionLevelEnd,
                    LevelOp::kCharacterFactoryFinalLevelEnd, LevelOp::kEventFrameworkLevelEnd});

  // The level's data tables go last.
  services.Run(LevelOp::kClearLevelData);
}

void TeardownWorld(bool nextLevelChosen) { TeardownWorld(nextLevelChosen, DefaultLevelServices()); }

void ReloadLevel(LevelServices& services) {
  CCoreGame& core = GetCoreGame();
  SetGamePhase(kPhaseLevelReload);

  // Only the players that are not this side's own keep their network identities.
  if (core.IsMultiplayer()) {
    const int32_t players = LocalPlayerCount(core);
    for (int32_t i = 0; i < players; ++i) services.LocalPlayerLevelEnd(i);
  }
  if (core.IsNetworked()) {
    const int32_t scenePlayers = services.ScenePlayerCount();
    for (int32_t i = services.IsSessionHostPlayer() ? 1 : 0; i < scenePlayers; ++i) {
      services.RemoveFromAvatarManager(i);
    }
    services.Run(LevelOp::kUpdateAvatarManager);
  }

  // The level's cameras, lights, smart objects, render nodes and objectives start again.
  RunAll(services,
         {LevelOp::kFlushDeferredReleases, LevelOp::kPlatformLevelEnd, LevelOp::kResetCameras,
          LevelOp::kResetAnimLights, LevelOp::kResetSmartObjects, LevelOp::kResetRenderNodes,
          LevelOp::kClearNodeValueTable, LevelOp::kResetPlayerArms, LevelOp::kResetObjectiveList,
          LevelOp::kFlushDeferredReleases});
  // The restarted level evaluates the detail levels afresh at its first update.
  if (CLodManager* lod = CLodManager::Instance()) lod->Reset();

  // The world rebuilt from what is loaded, each step's releases flushed before the next.
  services.Run(LevelOp::kReattachWorldObjects);
  for (LevelOp op :
       {LevelOp::kResetStaticObjects, LevelOp::kResetOccluders, LevelOp::kResetCharacterFactory,
        LevelOp::kResetPlayerArms, LevelOp::kResetStaticObjectTypes, LevelOp::kResetRenderNodes,
        LevelOp::kResetSmartObjects, LevelOp::kResetCharacters, LevelOp::kResetStaticMeshes,
        LevelOp::kResetProjectilesAndWeapons, LevelOp::kResetScenePlayers,
        LevelOp::kResetAnimTracks, LevelOp::kResetFileTypes, LevelOp::kPlatformStep,
        LevelOp::kResetObjectiveList, LevelOp::kResetWorldObjectPool}) {
    services.Run(op);
    services.Run(LevelOp::kFlushDeferredReleases);
  }

  // The level is placed: the AI, the level objects and the scripts start.
  SetGamePhase(kPhaseLevelPlaced);
  RunAll(services, {LevelOp::kResetAI, LevelOp::kResetLevelObjects, LevelOp::kStartScriptSystem});

  // The players go to their start points and the streamed compartments come into the scene.
  services.Run(LevelOp::kClearVolumeTrackers);
  const int32_t scenePlayers = services.ScenePlayerCount();
  for (int32_t i = 0; i < scenePlayers; ++i) services.PlaceAtStart(i);
  // The old base compartment goes and the streamer stops first: without it the new base request
  // would wait for the old one for ever.
  if (CCompartmentStreamer* streamer = services.Streamer()) streamer->Unload(3);
  QueueStreamerLoads(services, core);
  RunAll(services, {LevelOp::kSendEntriesMessage1, LevelOp::kUpdateNavBlocking});
  ApplyLevelLook(services);
  RunAll(services, {LevelOp::kQueueStreamerIntoScene, LevelOp::kCompartmentStreamerFinalStep});

  // The game clock and round flags start afresh and the world hears that it has started.
  ResetGameTime();
  ResetGameModeRound(core);
  SetRoundFlags(core);
  services.SendMessageToObject(kWorldStartedObjectId);
}

void ReloadLevel() { ReloadLevel(DefaultLevelServices()); }

void CCoreGame::CloseLevel() {
  if (IsMultiplayer()) return;
  const int32_t difficulty = GetDifficulty();
  if (difficulty < 0 || difficulty >= kDifficulties) return;
  settings_->difficultyStats[difficulty].AddRecord(settings_->localStats,
                                                   static_cast<float>(GetGameTimeTicks()));
}

CampaignRank RankForScore(int32_t score) {
  int32_t lower = 0;
  for (int32_t rank = 0; rank < kRanks; ++rank) {
    const int32_t upper = kRankThresholds[rank];
    if (score < upper) {
      const int32_t percent = (std::max(score, lower) - lower) * 100 / (upper - lower);
      return CampaignRank{rank, percent};
    }
    lower = upper;
  }
  return CampaignRank{kRanks, 100};
}

CampaignRank GetRankForScore(int32_t campaign) {
  // The campaign's total score: the best grades of its missions at the current difficulty.
  CCoreGame& core = GetCoreGame();
  const int32_t difficulty = core.GetDifficulty();
  int32_t score = 0;
  if (difficulty >= 0 && difficulty < kDifficulties) {
    for (const MissionRecord& record : core.Settings().missionRecords[difficulty]) {
      if (record.campaign == campaign) score += record.values[kRecordBestGrade];
    }
  }
  return RankForScore(score);
}

void RecordMissionResult(int32_t campaign, int32_t mission) {
  if (campaign < 0 || campaign > 2 || mission < 0 || mission > 4) return;
  CCoreGame& core = GetCoreGame();
  SCoreGameSettings& settings = core.Settings();
  const int32_t difficulty = core.GetDifficulty();
  if (difficulty < 0 || difficulty >= kDifficulties) return;

  // The mission summary: which mission, how long it took, how its objectives went.
  MissionSummary& summary = settings.missionSummary;
  summary = MissionSummary{};
  summary.campaign = campaign;
  summary.mission = mission;
  summary.gameTimeSeconds = static_cast<float>(GetGameTimeTicks()) * kSecondsPerGameTick;
  summary.statisticsTotal =
      static_cast<float>(settings.difficultyStats[difficulty].Get(kStatGameSeconds, -1));
  summary.summaryWords[kSummaryObjectiveResult] = ObjectiveList_ResultValue();

  // Were all primary and all secondary objectives met?
  const LevelCounters& counters = settings.levelCounters;
  gOutcome = MissionOutcome{};
  gOutcome.allPrimary = AllSet(counters.primaryObjectiveStates, counters.primaryObjectiveCount);
  gOutcome.allSecondary =
      AllSet(counters.secondaryObjectiveStates, counters.secondaryObjectiveCount);

  // Accuracy (melee shots left out), score, and whether both reach the level's bonus.
  const PlayerStatRecord& stats = settings.localStats;
  const int32_t divisor = stats.Get(kStatShots, -1) - stats.Get(kStatShots, kMeleeCategory);
  gOutcome.accuracy =
      divisor < 1 ? 0
                  : static_cast<int32_t>(std::lround(100.0 * stats.Get(kStatHits, -1) / divisor));
  gOutcome.score = stats.Get(kStatScore, -1);
  if (const LevelRecord* level = GetLevelList().CurrentRecord()) {
    gOutcome.bonus = gOutcome.accuracy >= level->accuracyThresholds[difficulty] &&
                     gOutcome.score >= level->scoreThresholds[difficulty];
  }

  // The result and grade: failed without every primary objective.
  if (!gOutcome.allPrimary) {
    summary.summaryWords[kSummaryResultKind] = kResultFailed;
    summary.extraWords[kSummaryFailed] = 1;
    return;
  }
  summary.extraWords[kSummaryPassed] = 1;
  int32_t grade = gOutcome.allSecondary ? 2 : 1;
  if (gOutcome.bonus) ++grade;
  summary.summaryWords[kSummaryGrade] = grade;
  const MissionRecord* record = core.FindMissionRecord(difficulty, campaign, mission);
  const bool firstPass = record != nullptr && record->values[kRecordResultKind] == 0;
  summary.summaryWords[kSummaryResultKind] = firstPass ? kResultFirstPass : kResultPassed;
  summary.summaryBytes[kSummaryAccuracy] =
      static_cast<uint8_t>(std::clamp(gOutcome.accuracy, 0, 255));
  summary.summaryBytes[kSummaryClean] = stats.Get(kStatCleanBreaks, -1) == 0 ? 1 : 0;
}

void UpdateMissionRecord() {
  CCoreGame& core = GetCoreGame();
  const MissionSummary& summary = core.Settings().missionSummary;
  MissionRecord* record =
      core.FindMissionRecord(core.GetDifficulty(), summary.campaign, summary.mission);
  if (record == nullptr) return;
  const CampaignRank before = GetRankForScore(summary.campaign);
  int32_t* values = record->values;
  const int32_t seconds = static_cast<int32_t>(summary.gameTimeSeconds);
  if (values[kRecordShortestSeconds] == 0 || seconds < values[kRecordShortestSeconds]) {
    values[kRecordShortestSeconds] = seconds;
  }
  values[kRecordBestGrade] =
      std::max(values[kRecordBestGrade], summary.summaryWords[kSummaryGrade]);
  values[kRecordBestAccuracy] =
      std::max<int32_t>(values[kRecordBestAccuracy], summary.summaryBytes[kSummaryAccuracy]);
  if (summary.summaryWords[kSummaryResultKind] != 0) {
    values[kRecordResultKind] = summary.summaryWords[kSummaryResultKind];
  }
  values[kRecordTotalSeconds] += seconds;
  if (summary.extraWords[kSummaryPassed] != 0) {
    ++values[kRecordPasses];
  } else {
    ++values[kRecordFails];
  }
  if (summary.summaryBytes[kSummaryClean] != 0) values[kRecordClean] = 1;
  gOutcome.rankRose = GetRankForScore(summary.campaign).rank > before.rank;
}
