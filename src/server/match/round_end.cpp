/*
 * Carries a multiplayer round from its result to the next level. EndRound counts the round, picks
 * the next map and hands over to ScheduleLevelChange, which fills the single gController and
 * raises gPending; further round ends are dropped until that flag falls. The controller's Update
 * then settles the totals on its first run, waits out the delay and calls ChangeLevel, which sets
 * the game loop's flags and counts the results. In networked sessions PrepareNextLevel uses the
 * next map code the controller still holds, so that code must have been set before it runs.
 */
#include "server/match/round_end.h"

#include <cstdio>
#include <utility>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "net/game/net_avatar.h"
#include "net/game/round_end_broadcast.h"
#include "platform/print.h"
#include "player/bot_spawner.h"
#include "player/player.h"
#include "server/base/command_line.h"
#include "server/base/lobby_maps.h"
#include "server/base/server_log.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/match/game_frame.h"
#include "server/match/game_mode_install.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "server/online/online_server.h"

namespace {

constexpr uint8_t kNeverChangeMap = kRoundsPerMapNeverChange;  // rounds per map -1
constexpr int kFreeForAllModeDigit = 8;

// A row's position is the map index handed to addMapPlay, so moving a row changes what a recorded
// index means. Codes may share a name but keep separate rows: 131 is index 2 and 181 is index 5,
// both with "$O_Map_101".
const MapStatsEntry kMapStatsTable[] = {
    {115, "$O_Map_105"}, {124, "$O_Map_104"}, {131, "$O_Map_101"}, {132, "$O_Map_102"},
    {153, "$O_Map_103"}, {181, "$O_Map_101"}, {182, "$O_Map_102"}, {183, "$O_Map_103"},
    {184, "$O_Map_104"}, {185, "$O_Map_105"}, {211, "$O_Map_201"}, {216, "$O_Map_206"},
    {222, "$O_Map_202"}, {245, "$O_Map_205"}, {281, "$O_Map_201"}, {282, "$O_Map_202"},
    {283, "$O_Map_203"}, {285, "$O_Map_205"}, {286, "$O_Map_206"}, {324, "$O_Map_304"},
    {336, "$O_Map_306"}, {341, "$O_Map_301"}, {352, "$O_Map_302"}, {381, "$O_Map_301"},
    {382, "$O_Map_302"}, {383, "$O_Map_303"}, {384, "$O_Map_304"}, {386, "$O_Map_306"}};
constexpr int32_t kMapStatsCount = sizeof kMapStatsTable / sizeof kMapStatsTable[0];
static_assert(kMapStatsCount == 28, "the score report counts 28 maps");

// Its fields outlive the round end: nothing clears them when the delay runs out, so the queries
// about a running round end test gPending as well.
RoundEndController gController;
uint8_t gPending = 0;

RoundEndServices gDefaultRoundEndServices;
// Never null, because SetRoundEndServices swaps nullptr for the default. It is not owned, so
// installed services must outlive their use.
RoundEndServices* gRoundEndServices = &gDefaultRoundEndServices;
RoundEndScoreHooks gScoreHooks;

// The null tests keep a round without a winner from matching a player who has no object, where two
// null pointers would compare equal.
bool IsPlayerOf(CGameObject* object, PlayerInterface* player) {
  return object != nullptr && player != nullptr && object == player->GetPlayerObject();
}

// The rotation as far as it is valid: its stored length, never past the map table.
int RotationLength(const SCoreGameSettings& settings) {
  return settings.rotationLength < kRotationCapacity ? settings.rotationLength
                                                     : kRotationCapacity;
}

// The rotation's current map; an empty rotation or an index past its end keeps the map that
// runs (reading past it would name a map nobody configured).
int32_t RotationCurrentMap(const SCoreGameSettings& settings, int32_t currentMap) {
  if (settings.rotationIndex >= RotationLength(settings)) return currentMap;
  return static_cast<int32_t>(settings.rotationMaps[settings.rotationIndex]);
}

// A map of the same mode digit, drawn uniformly (the running map may come again); a map of
// no known mode digit stays.
uint32_t DrawMapOfSameMode(uint32_t code) {
  const LobbyMapTable table = MapsOfModeDigit(MapModeDigit(static_cast<int32_t>(code)));
  if (table.count <= 0) return code;
  return static_cast<uint32_t>(table.maps[RandomRange(0, table.count)].code);
}

// The dedicated server's next map; moves the rotation when the rounds per map are used up.
int32_t ChooseDedicatedNextMap(SCoreGameSettings& settings, int32_t currentMap,
                               bool explicitLevel, bool tamberServer) {
  if (explicitLevel) return currentMap;
  const uint8_t perMap = settings.roundsPerMap;
  // -1 is tested first: stored as 0xFF, it would read as 255 rounds below.
  if (perMap == kNeverChangeMap) return RotationCurrentMap(settings, currentMap);
  // EndRound has already counted the round that just ended. With 2 rounds per map, the first end
  // arrives as 1 and keeps the map, the second arrives as 2 and goes on. With 0, every end goes
  // on.
  if (settings.roundsPlayed < perMap) return RotationCurrentMap(settings, currentMap);
  const int length = RotationLength(settings);
  if (length == 0) return currentMap;
  if (length == 1) {
    if (!tamberServer) return RotationCurrentMap(settings, currentMap);
    settings.rotationIndex = 0;
    settings.rotationMaps[0] = DrawMapOfSameMode(settings.rotationMaps[0]);
    settings.roundsPlayed = 0;
    return static_cast<int32_t>(settings.rotationMaps[0]);
  }
  // The modulo wraps the last map to the first: with 3 maps, index 2 gives (2 + 1) % 3 = 0. Length
  // 0 has returned above, so the division is defined.
  settings.rotationIndex = static_cast<uint8_t>((settings.rotationIndex + 1) % length);
  settings.roundsPlayed = 0;
  return static_cast<int32_t>(settings.rotationMaps[settings.rotationIndex]);
}

void RaiseRoundsPlayed(SCoreGameSettings& settings) {
  // The byte goes from 255 back to 0. With rounds per map -1 the count rises without a reset, but
  // it is never compared there.
  settings.roundsPlayed = static_cast<uint8_t>(settings.roundsPlayed + 1);
}

// With rounds per map -1 the map never changes.
bool RoundsUsedUp(const SCoreGameSettings& settings) {
  return settings.roundsPerMap != kNeverChangeMap &&
         settings.roundsPlayed >= settings.roundsPerMap;
}

// Won by the team in a team game, by the player himself in every other.
bool WonRound(CCoreGame& core, PlayerInterface* player, int32_t winningTeam,
              CGameObject* winner) {
  if (player == nullptr) return false;
  // Without the kTeamNone test, a round that no team won would count as won for a player whose own
  // team is kTeamNone.
  if (core.IsTeamGame()) return winningTeam != kTeamNone && player->GetTeam() == winningTeam;
  return IsPlayerOf(winner, player);
}

void CountLocalRound(CCoreGame& core, const RoundEndController& roundEnd) {
  PlayerInterface* local = CurrentMPGameServices().PlayerAt(0);
  if (local == nullptr) return;
  const bool won = WonRound(core, local, roundEnd.winningTeam, roundEnd.winner);
  CurrentRoundEndServices().CountLocalRound(won ? kScoreEventRoundWon : kScoreEventRoundLost);
}

void CountPlayerRounds(CCoreGame& core, const RoundEndController& roundEnd) {
  MPGameServices& game = CurrentMPGameServices();
  const int32_t mapIndex = FindMapStatsIndex(CurrentRoundEndServices().CurrentMapCode());
  const int32_t count = game.PlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    PlayerInterface* player = game.PlayerAt(i);
    if (player == nullptr) continue;
    const bool won = WonRound(core, player, roundEnd.winningTeam, roundEnd.winner);
    // Each hook is tested on its own, because calling an empty std::function throws
    // std::bad_function_call.
    if (gScoreHooks.recordEvent) {
      // Outside team games only the winner gets an event. In a team game everyone who did not win
      // gets a loss, so a round without a winning team is a loss for both sides.
      if (won) {
        gScoreHooks.recordEvent(player, kScoreEventRoundWon);
      } else if (core.IsTeamGame()) {
        gScoreHooks.recordEvent(player, kScoreEventRoundLost);
      }
    }
    if (gScoreHooks.addMapPlay) {
      gScoreHooks.addMapPlay(player, mapIndex, core.GetGameMode(), player->GetTeam());
    }
    if (gScoreHooks.queueScoreReport) gScoreHooks.queueScoreReport(player);
  }
}

void ResetBotCounters() {
  CBotSpawner* bots = CBotSpawner::Instance();
  if (bots == nullptr) return;
  for (int32_t i = 0; i < bots->EntryCount(); ++i) {
    if (BotRosterEntry* bot = bots->GetEntry(i)) {
      bot->kills = 0;
      bot->deaths = 0;
    }
  }
}

// Runs once per round end, from the controller's first update. Team totals of {3, 1} and round
// scores of {2, 4} give {5, 5}; outside team games each player's extra score is added up instead.
// The two modes tested first leave the totals alone.
void AddRoundToTotals(CCoreGame& core) {
  const int32_t mode = core.GetGameMode();
  if (mode == kGameModeDeathmatch || mode == kGameModeTeamPoints) return;
  SCoreGameSettings& settings = core.Settings();
  if (core.IsTeamGame()) {
    for (int team = 0; team < 2; ++team) settings.teamTotals[team] += settings.teamScores[team];
    return;
  }
  const int players = settings.numPlayers < kMaxPlayers ? settings.numPlayers : kMaxPlayers;
  for (int i = 0; i < players; ++i) {
    settings.accumulatedScores[i].extra += settings.playerScores[i].extra;
  }
}

}  // namespace

RoundEndController& GetRoundEndController() { return gController; }

RoundEndServices& CurrentRoundEndServices() { return *gRoundEndServices; }
void SetRoundEndServices(RoundEndServices* services) {
  gRoundEndServices = services != nullptr ? services : &gDefaultRoundEndServices;
}

void InstallRoundEndScoreHooks(RoundEndScoreHooks hooks) { gScoreHooks = std::move(hooks); }
bool RoundEndScoreHooksInstalled() {
  return gScoreHooks.recordEvent && gScoreHooks.addMapPlay && gScoreHooks.queueScoreReport;
}

bool RoundEndServices::HostsLocalPlayer() { return false; }
bool RoundEndServices::IsTamberServer() { return gCommandLine.tamberServer; }
int32_t RoundEndServices::CurrentMapCode() {
  const LevelRecord* current = GetLevelList().CurrentRecord();
  return current != nullptr ? current->levelNumber : 0;
}
void RoundEndServices::MakeLevelCurrent(uint32_t nameHash) {
  GetLevelList().MakeCurrent(nameHash);
}
// The line is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void RoundEndServices::LogSystem(const char* line) {
  GetServerLog().Log(kLogSystem, "%s", line);
}
void RoundEndServices::ChangeLobbyMap(int32_t mapCode) { OnlineServer::ChangeMap(mapCode); }
// Reads its values from the controller, so ScheduleLevelChange must have filled it first.
void RoundEndServices::BroadcastRoundEnd(const RoundEndController& roundEnd) {
  RoundEndValues values;
  values.winningTeam = roundEnd.winningTeam;
  PlayerInterface* winner = PlayerOf(roundEnd.winner);
  values.winnerIndex = GetPlayerSlotIndex(winner);
  // A peer knows the winner by his avatar's net id; a winner without one goes as none.
  NetAvatar* winnerAvatar = winner != nullptr ? winner->GetNetAvatar() : nullptr;
  values.winnerNetId = winnerAvatar != nullptr ? winnerAvatar->NetId() : kNoNetId;
  values.delayTicks = roundEnd.delayTicks;
  values.freeze = roundEnd.freezePlayers;
  values.outcome = roundEnd.outcome;
  values.changeMap = roundEnd.changeMap;
  values.restart = roundEnd.restart;
  values.nextMapCode = roundEnd.nextMapCode;
  RoundEndBroadcast::Send(values, kAllPeers);
}
// The controller is one entity reused by every round, so it only leaves the scene: a
// destroyed object would be released.
void RoundEndServices::RemoveFromScene(CGameObject* object) { QueueDetach(object); }
// TODO(pending): the announcer cues, music and winner text of the presentation layer.
void RoundEndServices::PresentRoundEnd(int32_t, CGameObject*) {}
// TODO(pending): the player module's round-end values and freeze flag of a character.
void RoundEndServices::NotifyPlayersRoundEnd(int32_t, CGameObject*) {}
void RoundEndServices::FreezePlayer(PlayerInterface*) {}
void RoundEndServices::CountLocalRound(int32_t kind) {
  GetCoreGame().AddPlayerStat(0, kind, 0, 1);
}

const MapStatsEntry* GetMapStatsTable() { return kMapStatsTable; }
int32_t GetMapStatsIndexCount() { return kMapStatsCount; }
int32_t FindMapStatsIndex(int32_t code) {
  for (int32_t i = 0; i < kMapStatsCount; ++i) {
    if (kMapStatsTable[i].code == code) return i;
  }
  return -1;
}

void EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks, uint8_t freeze,
              uint8_t outcome, uint8_t explicitLevel) {
  CCoreGame& core = GetCoreGame();
  // The pending test has to come before the count is raised: a second end during the delay would
  // otherwise count the same round twice.
  if (!core.IsMultiplayer() || gPending != 0) return;
  SCoreGameSettings& settings = core.Settings();
  RoundEndServices& services = CurrentRoundEndServices();
  const int32_t currentMap = services.CurrentMapCode();

  if (!core.IsNetworked()) {
    // With 3 rounds per map, the first two ends schedule the running map with changeMap 0, and the
    // third schedules changeMap 1 with next map 0. Nothing is broadcast, and explicitLevel plays
    // no part.
    RaiseRoundsPlayed(settings);
    const bool change = RoundsUsedUp(settings);
    ScheduleLevelChange(winningTeam, winner, delayTicks, freeze, outcome, change ? 1 : 0, 0,
                        change ? 0u : static_cast<uint32_t>(currentMap));
    return;
  }

  if (settings.isServer == 0 || CurrentMPGameServices().IsNetworkClient()) return;
  RaiseRoundsPlayed(settings);
  uint8_t changeMap = 0;
  int32_t nextMap = currentMap;
  if (services.HostsLocalPlayer()) {
    if (RoundsUsedUp(settings)) {
      changeMap = 1;
      nextMap = 0;
    }
  } else {
    // changeMap stays 0 even when the rotation moves on, which is what makes ChangeLevel log the
    // map it cycles to.
    nextMap = ChooseDedicatedNextMap(settings, currentMap, explicitLevel != 0,
                                     services.IsTamberServer());
  }
  ScheduleLevelChange(winningTeam, winner, delayTicks, freeze, outcome, changeMap, 0,
                      static_cast<uint32_t>(nextMap));
  services.BroadcastRoundEnd(gController);
}

void ScheduleLevelChange(int32_t winningTeam, CGameObject* winner, float delayTicks,
                         uint8_t freeze, uint8_t outcome, uint8_t changeMap, uint8_t restart,
                         uint32_t nextMapCode) {
  // Direct callers get neither the round count nor the broadcast, which EndRound adds around this
  // call. The test is repeated for them, so that the first round end's values and delay stand.
  if (gPending != 0) return;
  RoundEndController& c = gController;
  c.winningTeam = winningTeam;
  c.winner = winner;
  c.delayTicks = delayTicks;
  c.freezePlayers = freeze;
  c.outcome = outcome;
  c.changeMap = changeMap;
  c.restart = restart;
  c.nextMapCode = nextMapCode;
  // Must be reset because the controller is reused: a leftover 1 would make IsRoundOverStarted
  // true before the first update.
  c.started = 0;
  c.firstUpdate = 1;
  c.elapsedTicks = 0.0f;
  CurrentMPGameServices().QueueAttach(&c);
  gPending = 1;
  PRINT_print(kPrintChannelGeneral,
              "RoundEnd - the round ends in %.1f ticks: team %d, winner slot %d, next map %u\n",
              static_cast<double>(delayTicks), winningTeam,
              GetPlayerSlotIndex(PlayerOf(winner)), nextMapCode);
}

bool IsRoundEndPending() { return gPending != 0; }

bool IsRoundEnding() {
  const RoundEndController& c = gController;
  // A plain round end, with neither changeMap nor restart, counts as ending only once the first
  // update has set started.
  return gPending != 0 && (c.started != 0 || c.changeMap != 0 || c.restart != 0);
}

bool IsRoundOverStarted() { return gPending != 0 && gController.started != 0; }

void ClearRoundEndPending() {
  gPending = 0;
  RoundEndBroadcast::EndPending();
}
// Works during the delay too, since ChangeLevel reads the code only when the delay has run out.
void SetNextMapCode(uint32_t code) { gController.nextMapCode = code; }
bool GetChangeMap() { return gController.changeMap != 0; }

void RoundEndController::Update(float deltaTicks) {
  CCoreGame& core = GetCoreGame();
  RoundEndServices& services = CurrentRoundEndServices();
  MPGameServices& game = CurrentMPGameServices();
  elapsedTicks += deltaTicks;

  // Runs once per scheduled round end; otherwise the totals would grow with every update of the
  // delay.
  if (firstUpdate != 0) {
    firstUpdate = 0;
    GetRoundState().timeLeftTicks = 0.0f;
    AddRoundToTotals(core);
    outcomeValue = RoundEndOutcomeValue(winningTeam);
    services.PresentRoundEnd(winningTeam, winner);
    services.NotifyPlayersRoundEnd(winningTeam, winner);
    started = 1;
  }

  if (freezePlayers != 0) {
    const int32_t count = game.PlayerCount();
    for (int32_t i = 0; i < count; ++i) {
      if (PlayerInterface* player = game.PlayerAt(i)) services.FreezePlayer(player);
    }
  }

  // With a delay of 299.7 and updates of 1 tick, 299 updates return here and the 300th changes the
  // level. A delay of 0 runs the first-update block and the level change in the same call.
  if (elapsedTicks < delayTicks) return;
  core.SetOutcome(outcome);
  core.SetLastWinningTeam(winningTeam);
  ChangeLevel();
  services.RemoveFromScene(this);
  // Falls only after ChangeLevel, so an EndRound made during the change is still refused.
  gPending = 0;
  RoundEndBroadcast::EndPending();
}

void ChangeLevel() {
  CCoreGame& core = GetCoreGame();
  SCoreGameSettings& settings = core.Settings();
  RoundEndServices& services = CurrentRoundEndServices();
  GameLoopFlags& flags = GetGameLoopFlags();
  const RoundEndController& c = gController;

  if (core.IsNetworked()) {
    if (c.changeMap == 0) {
      if (c.restart != 0) {
        // Only a restart asks the main loop for a level change here; cycling to a map leaves that
        // flag as it was.
        flags.levelChangeRequested = 1;
        services.LogSystem("Server restarting current level\n");
      } else {
        char line[64];
        std::snprintf(line, sizeof line, "Server cycling to map %u\n", c.nextMapCode);
        services.LogSystem(line);
      }
    }
    const bool console = services.HostsLocalPlayer();
    if (console) CountLocalRound(core, c);
    flags.SetLevelEnded(1);
    services.ChangeLobbyMap(static_cast<int32_t>(c.nextMapCode));
    if (!console) CountPlayerRounds(core, c);
    return;
  }

  // With changeMap set, off-line play skips the reload, the score limit and the bot reset; it just
  // ends the level and counts the local round.
  if (c.changeMap == 0) {
    if (c.restart == 0) {
      char name[16];
      // Level names are built from the map code: 115 gives "2_115", whose hash selects the level.
      std::snprintf(name, sizeof name, "2_%u", c.nextMapCode);
      services.MakeLevelCurrent(Crc32StringUpper(name));
      const bool frags = MapModeDigit(static_cast<int32_t>(c.nextMapCode)) ==
                         kFreeForAllModeDigit;
      core.SetScoreLimit(frags ? settings.dmFragLimit : settings.activePointLimit);
    }
    // The next round is played on that level: the main loop loads it again, which starts the
    // mode's round afresh (a latched mode would never end another). The bots count again
    // from nothing, as the players' score records do.
    flags.levelChangeRequested = 1;
    ResetBotCounters();
  }
  // Off-line too the round is over: nothing else would end the frame loop.
  flags.SetLevelEnded(1);
  CountLocalRound(core, c);
}

void PrepareNextLevel() {
  CCoreGame& core = GetCoreGame();
  if (!core.IsNetworked()) return;
  SCoreGameSettings& settings = core.Settings();
  const uint32_t code = gController.nextMapCode;
  const int digit = MapModeDigit(static_cast<int32_t>(code));
  // A client keeps this value because it skips the switch; on the server every case overwrites it.
  int32_t limit = CCoreGame::kNoScoreLimit;
  if (!CurrentMPGameServices().IsNetworkClient()) {
    switch (digit) {
      case 2:
        limit = settings.mode2Limit;
        settings.activePointLimit = settings.mode2Limit;
        break;
      case 4:
        limit = settings.mode4Limit;
        settings.activePointLimit = settings.mode4Limit;
        break;
      case 5:
        limit = settings.mode5Limit;
        settings.activePointLimit = settings.mode5Limit;
        break;
      case kFreeForAllModeDigit:
        limit = settings.deathmatchLimit;
        settings.dmFragLimit = settings.deathmatchLimit;
        break;
      default:
        // A digit without a limit of its own gets 0, while activePointLimit and dmFragLimit keep
        // what an earlier mode left there.
        limit = 0;
        break;
    }
  }
  // Derived from the map code alone and outside the client test, so a server and a client holding
  // the same code agree on it.
  core.SetTeamGame(digit != kFreeForAllModeDigit);
  char name[16];
  std::snprintf(name, sizeof name, "2_%u", code);
  CurrentRoundEndServices().MakeLevelCurrent(Crc32StringUpper(name));
  core.SetScoreLimit(limit);
}
