#pragma once

// The end of a multiplayer round: the choice of the next map from the lobby's rotation and
// the rounds-per-map rule, the one pending round end with its delay, and the level change at
// its end (operator line, end of the level, the lobby's new map, the players' round counts
// and score reports). Main thread only.

#include <cstdint>
#include <functional>

#include "object/scene/game_object.h"

class PlayerInterface;

// A game mode's round end and an administrator's or a vote's map change wait 5 seconds.
constexpr float kModeRoundEndDelayTicks = 299.7f;

// The one round-end entity. It stays for the program's lifetime: it enters the scene when a
// round end is scheduled and leaves it when its delay has run out.
class RoundEndController : public CGameObject {
 public:
  // Counts the delay; on the first update adds the round to the totals and tells the
  // players; at the delay's end changes the level and leaves the scene.
  void Update(float deltaTicks) override;

  int32_t winningTeam = 0;  // 0 none, 1 Allied, 2 Axis
  CGameObject* winner = nullptr;
  uint8_t freezePlayers = 0;
  uint8_t outcome = 0;
  float delayTicks = 0.0f;
  uint8_t started = 0;
  uint8_t changeMap = 0;
  uint8_t restart = 0;
  uint32_t nextMapCode = 0;
  uint8_t firstUpdate = 0;
  float elapsedTicks = 0.0f;
  // The live mode's value for the result, taken at the first update for the presentation
  // (-1: none).
  int32_t outcomeValue = -1;
};

RoundEndController& GetRoundEndController();

// What the round end asks of other modules. The default forwards to them; tests install
// their own.
class RoundEndServices {
 public:
  virtual ~RoundEndServices() = default;

  // This side hosts the session with a player of its own (a console); never on this server.
  virtual bool HostsLocalPlayer();
  // The server was started with "-tamberserver".
  virtual bool IsTamberServer();
  // The map code of the current level ("2_%d"); 0 without a current level.
  virtual int32_t CurrentMapCode();
  // Makes the level of this upper-case name hash current; unknown names change nothing.
  virtual void MakeLevelCurrent(uint32_t nameHash);
  // One SYSTEM line of the server log.
  virtual void LogSystem(const char* line);
  // The lobby's map moves and is published again.
  virtual void ChangeLobbyMap(int32_t mapCode);
  // Sends the round end's eight values to every peer.
  virtual void BroadcastRoundEnd(const RoundEndController& roundEnd);
  virtual void RemoveFromScene(CGameObject* object);
  // Presentation of the round end (cues, music, winner text); nothing is drawn here.
  virtual void PresentRoundEnd(int32_t winningTeam, CGameObject* winner);
  // Every player's character learns of the round end, or is held still.
  virtual void NotifyPlayersRoundEnd(int32_t winningTeam, CGameObject* winner);
  virtual void FreezePlayer(PlayerInterface* player);
  // The local player's statistics of a console host: a round won (15) or lost (16).
  virtual void CountLocalRound(int32_t kind);
};

RoundEndServices& CurrentRoundEndServices();
// For tests; nullptr restores the default.
void SetRoundEndServices(RoundEndServices* services);

// The players' score counters belong to the game network's avatars; their owner installs
// these. Without them the level change counts nothing and queues no report.
struct RoundEndScoreHooks {
  // A score event of the player's counters: 15 round won, 16 round lost.
  std::function<void(PlayerInterface* player, int32_t event)> recordEvent;
  // One round on the map (its report-table index, -1 when absent), game mode and team.
  std::function<void(PlayerInterface* player, int32_t mapIndex, int32_t gameMode, int32_t team)>
      addMapPlay;
  // Queues the player's score report for the online service.
  std::function<void(PlayerInterface* player)> queueScoreReport;
};
void InstallRoundEndScoreHooks(RoundEndScoreHooks hooks);
// Whether every hook is set.
bool RoundEndScoreHooksInstalled();

// Score events of the level change.
constexpr int32_t kScoreEventRoundWon = 15;
constexpr int32_t kScoreEventRoundLost = 16;

// Ends the round: chooses the next map and schedules the round end after the delay in ticks.
// Nothing outside multiplayer, on a client, or while a round end is pending.
void EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks, uint8_t freeze,
              uint8_t outcome, uint8_t explicitLevel);
// Records the pending round end and queues the controller; nothing while one is pending.
void ScheduleLevelChange(int32_t winningTeam, CGameObject* winner, float delayTicks,
                         uint8_t freeze, uint8_t outcome, uint8_t changeMap, uint8_t restart,
                         uint32_t nextMapCode);
// A round end has been scheduled and its delay has not run out.
bool IsRoundEndPending();
// Pending, and started, changing the map or restarting.
bool IsRoundEnding();
// Pending, and its round over has begun (the controller's first update has run).
bool IsRoundOverStarted();
void ClearRoundEndPending();
void SetNextMapCode(uint32_t code);
bool GetChangeMap();
// The end of the delay: the operator's line, the level's end, the lobby's map and the
// players' counts and reports.
void ChangeLevel();
// Makes the level of the next lobby map current (networked sessions).
void PrepareNextLevel();

// The report map table: the 28 maps whose rounds a score report counts, in report order.
struct MapStatsEntry {
  int32_t code;
  const char* nameTextId;
};
const MapStatsEntry* GetMapStatsTable();
int32_t GetMapStatsIndexCount();
// The map's index in the report map table; -1 when absent.
int32_t FindMapStatsIndex(int32_t code);
