#include "server/app/main_loop.h"

#include <cstdlib>

#include "ai/lua_bindings/lua_bindings.h"
#include "engine/name_hash.h"
#include "host/process_signals.h"
#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "object/compartments/world_session.h"
#include "platform/print.h"
#include "platform/sync_task.h"
#include "player/controller.h"
#include "render/viewport.h"
#include "server/app/settings_files.h"
#include "server/base/frame_clock.h"
#include "server/base/server_log.h"
#include "server/data/campaign_tables.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/data/unlock_table.h"
#include "server/game_network/server_status.h"
#include "server/level/application.h"
#include "server/level/level_load.h"
#include "server/level/loading_view.h"
#include "server/level/world_lifecycle.h"
#include "server/match/game_frame.h"
#include "server/match/mp_rules.h"
#include "server/match/round_end.h"
#include "server/match/server_avatar_install.h"
#include "server/match/slow_motion.h"
#include "server/online/online_server.h"
#include "weapons/player_weapon_types.h"

namespace {

constexpr int64_t kLobbyStepNanoseconds = 16 * kNanosecondsPerMillisecond;
constexpr int kAccumulatedRecordsClearedAtCycleEnd = 4;
// The server status request raised when the map cycle stops.
constexpr uint8_t kCycleStoppedRequest = 1;

// Session outcome codes.
constexpr uint32_t kOutcomeMissionEnded = 3;
constexpr uint32_t kOutcomeMultiplayer = 4;
constexpr uint32_t kOutcomeNetworkedServer = 5;
constexpr uint32_t kOutcomeMissionLeft = 6;


#if defined(AGFX_TEST_HOOKS)
// Test builds only: the setting AGFX_TEST_ROUND_SECONDS ends each round of a networked
// session after that many seconds of game time, as the round clock's time-out does, whether
// or not anyone plays (the round clock waits for a player). So the tests of the real program
// reach a normal round end. The round clock of a round with a time limit is shortened to the
// same length, so that a round someone plays gives its countdown cues.
struct TestRoundClock {
  double startSeconds = 0.0;
  bool ended = false;
};
TestRoundClock gTestRoundClock;

double TestRoundSeconds() {
  static const double limit = [] {
    const char* text = std::getenv("AGFX_TEST_ROUND_SECONDS");
    return text != nullptr ? std::atof(text) : 0.0;
  }();
  return limit;
}

void StartTestRoundClock() {
  gTestRoundClock = TestRoundClock{GetGameTimeSeconds(), false};
  const double limit = TestRoundSeconds();
  const CCoreGame& core = GetCoreGame();
  if (!(limit > 0.0) || !core.IsMultiplayer() || !core.IsNetworked()) return;
  float& left = GetRoundState().timeLeftTicks;
  const float shortened = static_cast<float>(limit) * kTicksPerSecond;
  if (left > shortened) left = shortened;
}

void RunTestRoundClock() {
  const double limit = TestRoundSeconds();
  CCoreGame& core = GetCoreGame();
  if (!(limit > 0.0) || gTestRoundClock.ended || !core.IsMultiplayer() || !core.IsNetworked()) {
    return;
  }
  if (GetGameTimeSeconds() - gTestRoundClock.startSeconds < limit) return;
  gTestRoundClock.ended = true;
  // Decided as the round clock's time-out decides it, so that a mode's tallies count.
  const TimeOutResult result = DecideTimeOutWinner();
  core.DrawFlag() = (result.team == kTeamNone && result.winner == nullptr) ? 1 : 0;
  core.SetLastWinningTeam(result.team);
  EndRound(result.team, result.winner, kTimeOutRoundEndDelayTicks, 1, 1, 0);
}
#endif

// A quit signal ends the phase in progress the way a lost connection does.
void ObserveQuitSignal(GameLoopFlags& flags) {
  if (!QuitSignalReceived()) return;
  flags.quit = 1;
  flags.exitRequested = 1;
}

// Lobby phase: log in and host until the lobby game starts or the program must quit.
// Returns true when the program must quit.
bool RunLobbyPhase(MainLoopSteps& steps, GameLoopFlags& flags) {
  flags.exitRequested = 0;
  steps.StartOnlineServer();
  for (;;) {
    ObserveQuitSignal(flags);
    if (flags.exitRequested != 0 || flags.quit != 0) break;
    steps.SleepLobbyStep();
    steps.UpdateOnlineServer();
    steps.RunTickTasks();
  }
  return flags.quit != 0;
}

// Rounds of frames until the level ends without a level change.
void RunRounds(MainLoopSteps& steps, GameLoopFlags& flags, CCoreGame& core) {
  bool firstRound = true;
  for (;;) {
    core.ResetScores();
    if (core.IsMultiplayer()) {
      SCoreGameSettings& settings = core.Settings();
      const MapCycle& cycle = settings.mapCycle;
      if (cycle.currentIndex < kMapCycleEntries) {
        settings.cycleEntryByte =
            static_cast<uint8_t>(cycle.entries[cycle.currentIndex].nameHash & 0xFF);
      }
      GetRoundState().timeLeftTicks = TakeRoundTimeLimit();
      // Each round announces its own countdown, also after a level change.
      GetRoundState().countdownStage = 0;
    }
    steps.PrepareRound(firstRound && core.IsMultiplayer() && core.IsNetworked());

    flags.inFrameLoop = 1;
    StartFrameClock();
    while (flags.levelEnded == 0) {
      ObserveQuitSignal(flags);
      if (flags.exitRequested != 0 || flags.reload != 0) break;
      steps.RunFrame();
    }
    steps.EndFrameLoop();
    flags.inFrameLoop = 0;
    CancelSlowMotion();

    if (flags.levelChangeRequested == 0) return;
    steps.ReloadLevel();
    flags.levelEnded = 0;
    flags.reload = 0;
    flags.levelChangeRequested = 0;
    core.ResetMissionStats();
    flags.pendingLevelEndDelayTicks = 0.0f;
    if (core.IsMultiplayer()) firstRound = false;
  }
}

// The next level of a multiplayer session is chosen without leaving the lobby game; every
// other session returns to the idle level. Returns whether the next level was chosen.
bool ChooseNextLevel(MainLoopSteps& steps, const GameLoopFlags& flags, CCoreGame& core) {
  if (core.IsMultiplayer() && flags.exitRequested == 0) {
    if (core.UsesMapCycle()) {
      core.nextLevelHash = NextCycleLevel(core.GetMapCycle());
    } else {
      steps.PrepareNextLevel();
    }
    return true;
  }
  const LevelRecord* current = steps.CurrentLevel();
  const bool ranIdleLevel = current != nullptr && current->nameHash == kIdleLevelHash;
  if (!ranIdleLevel) core.nextLevelHash = kIdleLevelHash;
  steps.MakeLevelCurrent(core.nextLevelHash);
  return false;
}

// A session without a current level has nothing to load: the server goes back to its lobby.
// A networked server waiting for its lobby game meets this in normal running, so the operator's
// log is not told; the line is a diagnostic. Returns true when the program must quit.
bool AbandonSessionWithoutLevel(MainLoopSteps& steps, GameLoopFlags& flags, CCoreGame& core) {
  PRINT_print(kPrintChannelGeneral, "MainLoop - no level to load; the server returns to its lobby\n");
  steps.MakeLevelCurrent(kIdleLevelHash);
  flags.idle = 1;
  if (core.IsLobbyGameRunning()) steps.EndOnlineSession();
  return flags.quit != 0;
}

// A level that could not be loaded ends its session before any frame: the partly built world is
// torn down and the server goes back to its lobby. Returns true when the program must quit.
bool AbandonUnloadedLevel(MainLoopSteps& steps, GameLoopFlags& flags, CCoreGame& core) {
  const char* level = "";
  const char* reason = "";
  if (steps.LevelLoadFailure(&level, &reason)) {
    GetServerLog().Log(kLogError,
                       "Level '%s' could not be loaded (%s); the server returns to its lobby\n",
                       level, reason);
  }
  steps.TeardownWorld(false);
  steps.CloseLuaState();
  steps.MakeLevelCurrent(kIdleLevelHash);
  flags.idle = 1;
  if (core.IsLobbyGameRunning()) {
    // The next lobby game goes on with the rotation instead of trying this map again.
    steps.SkipFailedLobbyMap();
    steps.EndOnlineSession();
  }
  ObserveQuitSignal(flags);
  return flags.quit != 0;
}

// Session phase. Returns true when the program must quit.
bool RunSession(MainLoopSteps& steps, GameLoopFlags& flags, CCoreGame& core) {
  if (steps.CurrentLevel() == nullptr) return AbandonSessionWithoutLevel(steps, flags, core);

  steps.ApplyControlConfiguration();
  steps.OpenLuaState();
  steps.ResetSession();
  steps.CreateCompartmentStreamer();
  core.BeginLevel();
  flags.exitRequested = 0;
  flags.levelEnded = 0;
  if (!steps.StartWorld()) return AbandonUnloadedLevel(steps, flags, core);

  RunRounds(steps, flags, core);

  steps.CloseLevel();
  uint32_t outcome = kOutcomeMultiplayer;
  if (core.IsMultiplayer()) {
    if (core.IsNetworked()) outcome = kOutcomeNetworkedServer;
  } else if (flags.exitRequested != 0) {
    outcome = kOutcomeMissionLeft;
  } else {
    steps.RecordMissionResult();
    outcome = kOutcomeMissionEnded;
  }
  GetServerStatus().SetOutcomeCode(outcome);

  const bool nextLevelChosen = ChooseNextLevel(steps, flags, core);
  const bool quit = flags.exitRequested != 0 || flags.quit != 0;

  steps.TeardownWorld(nextLevelChosen);
  if (CApplication* application = GetApplication()) application->sessionRun = 1;
  if (!core.IsMultiplayer()) steps.LoadGameSettings();
  flags.exitRequested = 0;
  steps.CloseLuaState();
  if (!nextLevelChosen) steps.EndOnlineSession();
  return quit;
}

}  // namespace

const LevelRecord* MainLoopSteps::CurrentLevel() { return GetLevelList().CurrentRecord(); }
void MainLoopSteps::AddLevel(const char* name, int32_t levelType) {
  GetLevelList().AddLevel(name, levelType);
}
void MainLoopSteps::MakeLevelCurrent(uint32_t nameHash) { GetLevelList().MakeCurrent(nameHash); }
void MainLoopSteps::LoadSharedModeFile(MapCycle& cycle) { LoadSharedModeXml(cycle); }

void MainLoopSteps::StartOnlineServer() { OnlineServer::Start(); }
void MainLoopSteps::UpdateOnlineServer() { OnlineServer::Update(); }
void MainLoopSteps::SleepLobbyStep() { CurrentTimeSource().SleepFor(kLobbyStepNanoseconds); }
void MainLoopSteps::RunTickTasks() { SYNCTASK_run(0); }

void MainLoopSteps::ApplyControlConfiguration() {
  Controller::SetConfiguration(0, GetCoreGame().GetControlBlock().configuration);
}
void MainLoopSteps::OpenLuaState() { RegisterLuaBindings(); }
void MainLoopSteps::ResetSession() {
  ResetMPSession();
  ChooseLoadingPicture();
}
void MainLoopSteps::CreateCompartmentStreamer() { CompartmentStreamer_Create(); }
bool MainLoopSteps::StartWorld() {
  const bool loaded = ::StartWorld() == LevelLoadResult::kLoaded;
  HideLoadingView();
  return loaded;
}
bool MainLoopSteps::LevelLoadFailure(const char** level, const char** reason) {
  if (::LevelLoadFailure() == nullptr) return false;
  *level = LevelLoadLevelName();
  *reason = ::LevelLoadFailure();
  return true;
}

void MainLoopSteps::PrepareRound(bool firstRoundOfNetworkedSession) {
  PlayerWeaponType::BuildIdIndex();
  // A console's weapon change names the round's types by these indices.
  InstallNetWeaponTypes();
  AvatarManager* avatars = GetAvatarManager();
  if (firstRoundOfNetworkedSession && avatars != nullptr) avatars->PrepareAvatarPool();
  Controller::ResetFilters();
#if defined(AGFX_TEST_HOOKS)
  StartTestRoundClock();
#endif
}
void MainLoopSteps::RunFrame() {
  UpdateGameFrame();
#if defined(AGFX_TEST_HOOKS)
  RunTestRoundClock();
#endif
}
void MainLoopSteps::EndFrameLoop() {
  GetSharedViewport().SetRect(0, 0, kScreenWidth, kScreenHeight);
}
void MainLoopSteps::ReloadLevel() {
  MakeMainViewVisible();
  ::ReloadLevel();
}

void MainLoopSteps::CloseLevel() { GetCoreGame().CloseLevel(); }
void MainLoopSteps::RecordMissionResult() {
  int32_t campaign = -1;
  int32_t mission = -1;
  FindCurrentMission(GetCoreGame().GetDifficulty(), &campaign, &mission);
  ::RecordMissionResult(campaign, mission);
  UpdateMissionRecord();
  EvaluateUnlocks();
}
void MainLoopSteps::PrepareNextLevel() { ::PrepareNextLevel(); }
void MainLoopSteps::TeardownWorld(bool nextLevelChosen) { ::TeardownWorld(nextLevelChosen); }
void MainLoopSteps::LoadGameSettings() { ::LoadGameSettings(); }
void MainLoopSteps::CloseLuaState() { CloseLuaBindings(); }
void MainLoopSteps::SkipFailedLobbyMap() { OnlineServer::SkipFailedMap(); }
void MainLoopSteps::EndOnlineSession() { OnlineServer::EndSession(); }

void PrepareSession(MainLoopSteps& steps) {
  CCoreGame& core = GetCoreGame();
  GameLoopFlags& flags = GetGameLoopFlags();
  const CApplication* application = GetApplication();
  const bool firstPass = application == nullptr || application->sessionRun == 0;

  if (core.IsMultiplayer()) {
    SCoreGameSettings& settings = core.Settings();
    MapCycle& cycle = settings.mapCycle;
    if (firstPass && core.UsesMapCycle()) steps.LoadSharedModeFile(cycle);
    if (cycle.finished == 1) {
      settings.teamTotals[0] = 0;
      settings.teamTotals[1] = 0;
      for (int i = 0; i < kAccumulatedRecordsClearedAtCycleEnd; ++i) {
        settings.accumulatedScores[i] = ScoreRecord{};
      }
    }
    if (core.UsesMapCycle()) {
      char name[sizeof(MapCycleEntry::name) + 1] = {};
      const bool running = cycle.finished == 0 && cycle.stopped == 0 &&
                           cycle.currentIndex < kMapCycleEntries;
      if (running) {
        const MapCycleEntry& entry = cycle.entries[cycle.currentIndex];
        for (std::size_t i = 0; i < sizeof entry.name; ++i) name[i] = entry.name[i];
      }
      // An entry without a name ends the cycle like its end does: its hash, 0, would make
      // the first level of the list current.
      if (running && name[0] != '\0') {
        steps.AddLevel(name, kLevelTypeMultiplayer);
        steps.MakeLevelCurrent(Crc32StringUpper(name));
      } else {
        cycle.stopped = 0;
        core.SetMultiplayer(false);
        steps.MakeLevelCurrent(kIdleLevelHash);
        GetServerStatus().Request(kCycleStoppedRequest);
      }
    }
  }

  if (const LevelRecord* current = steps.CurrentLevel()) {
    if (current->levelType == kLevelTypeIdle) {
      flags.idle = 1;
    } else {
      flags.idle = 0;
      if (!core.IsMultiplayer()) core.SetNumPlayers(1);
    }
  }
}

uint32_t NextCycleLevel(MapCycle& cycle) {
  if (cycle.skip != 0) {
    cycle.skip = 0;
    return 0;
  }
  if (cycle.hold != 0) {
    cycle.hold = 0;
    return 0;
  }
  if (cycle.kind == kMapCycleByWinner) {
    cycle.AdvanceByWinner();
  } else if (cycle.kind == kMapCycleInOrder) {
    cycle.AdvanceNext();
  } else {
    ++cycle.currentIndex;
    cycle.finished = 1;
  }
  ++cycle.levelsPlayed;
  if (cycle.finished != 0 || cycle.currentIndex >= kMapCycleEntries) return 0;
  return cycle.entries[cycle.currentIndex].nameHash;
}

float TakeRoundTimeLimit() {
  CCoreGame& core = GetCoreGame();
  SCoreGameSettings& settings = core.Settings();
  // "Not set" is stored as 0xFFFF; a cleared record holds 0, which is no round length either.
  if (core.IsNetworked() && settings.roundSecondsOverride > 0) {
    const float ticks = static_cast<float>(settings.roundSecondsOverride) * kTicksPerSecond;
    settings.roundSecondsOverride = kRoundSecondsNotSet;
    return ticks;
  }
  return static_cast<float>(settings.timeLimitMinutes) * kTicksPerMinute;
}

void RunMainLoop(MainLoopSteps& steps) {
  GameLoopFlags& flags = GetGameLoopFlags();
  CCoreGame& core = GetCoreGame();
  for (;;) {
    ObserveQuitSignal(flags);
    if (flags.quit != 0) return;
    PrepareSession(steps);
    const bool quit =
        flags.idle != 0 ? RunLobbyPhase(steps, flags) : RunSession(steps, flags, core);
    if (quit) return;
  }
}

void RunMainLoop() {
  MainLoopSteps steps;
  RunMainLoop(steps);
}
