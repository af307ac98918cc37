/*
 * Runs the server's main loop against a fake set of steps and compares the trace of calls it
 * makes. The loop waits in a lobby phase, updating the online server, until a game is started or a
 * quit arrives; it then sets up a session, runs frames for one or more rounds, tears the session
 * down in a fixed order, and goes on to another session, the lobby or the end. The test callbacks
 * drive it by changing the global loop flags, settings and core game that the loop shares with
 * them, so leftover state from one run would steer the next.
 */
#include "server/app/main_loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "game_doubles.h"
#include "host/process_signals.h"
#include "platform/print.h"
#include "server/base/command_line.h"
#include "server/data/level_list.h"
#include "server/game_network/server_status.h"
#include "server/match/round_end.h"
#include "system/memory_manager.h"

namespace {

using testdoubles::GameStateTest;
using testdoubles::ResetGameState;

constexpr const char* kMapLevel = "2_182";
constexpr const char* kOtherMapLevel = "2_245";

// The online server, the level list, level loading and the frames, as the loop sees them.
// Every step is written to a trace; a few steps run the test's own actions.
class FakeSteps : public MainLoopSteps {
 public:
  // AddLevel writes to the trace, so a new fake already holds three entries; tests that compare
  // the whole trace clear it first.
  FakeSteps() {
    AddLevel("1_99", kLevelTypeIdle);
    AddLevel(kMapLevel, kLevelTypeMultiplayer);
    AddLevel(kOtherMapLevel, kLevelTypeMultiplayer);
  }

  const LevelRecord* CurrentLevel() override { return current; }
  void AddLevel(const char* name, int32_t levelType) override {
    trace.push_back(std::string("add-level ") + name);
    const uint32_t hash = Crc32StringUpper(name);
    // A level that is already listed keeps its record and type. Since std::map does not move its
    // nodes on insertion, current also stays valid when levels are added.
    if (levels.count(hash) != 0) return;
    LevelRecord record;
    record.levelType = levelType;
    record.nameHash = hash;
    levels[hash] = record;
  }
  void MakeLevelCurrent(uint32_t hash) override {
    auto found = levels.find(hash);
    // An unknown hash leaves the current level as it was, but the attempt is still traced, so a
    // test can remove the idle level and see that the loop asked for it.
    if (found != levels.end()) current = &found->second;
    trace.push_back("make-current " + NameOf(hash));
  }
  void LoadSharedModeFile(MapCycle&) override { trace.push_back("load-shared-mode-file"); }

  void StartOnlineServer() override { trace.push_back("start-online"); }
  void UpdateOnlineServer() override {
    ++updates;
    trace.push_back("update-online");
    if (onUpdate) onUpdate(updates);
  }
  void SleepLobbyStep() override { trace.push_back("sleep"); }
  void RunTickTasks() override { trace.push_back("tick-tasks"); }

  void ApplyControlConfiguration() override { trace.push_back("controls"); }
  void OpenLuaState() override { trace.push_back("open-lua"); }
  void ResetSession() override { trace.push_back("reset-session"); }
  void CreateCompartmentStreamer() override { trace.push_back("streamer"); }
  bool StartWorld() override {
    trace.push_back("start-world");
    // The signal arrives while the level loads.
    if (loadQuit) std::raise(SIGTERM);
    // Both causes stop the session, but a quit leaves LevelLoadFailure with no reason to give, so
    // there is nothing to report as an error.
    return loadFailure == nullptr && !loadQuit;
  }
  bool LevelLoadFailure(const char** level, const char** reason) override {
    if (loadFailure == nullptr) return false;
    *level = kMapLevel;
    *reason = loadFailure;
    return true;
  }

  void PrepareRound(bool first) override {
    trace.push_back(first ? "prepare-first-round" : "prepare-round");
    // Reads the clock at this point, so the loop must have set the round's time before it prepares
    // the round.
    roundTimes.push_back(GetRoundState().timeLeftTicks);
  }
  void RunFrame() override {
    ++frames;
    trace.push_back("frame");
    if (onFrame) onFrame(frames);
  }
  void EndFrameLoop() override { trace.push_back("end-frames"); }
  void ReloadLevel() override { trace.push_back("reload-level"); }

  void CloseLevel() override { trace.push_back("close-level"); }
  void RecordMissionResult() override { trace.push_back("mission-result"); }
  void PrepareNextLevel() override { trace.push_back("prepare-next-level"); }
  void TeardownWorld(bool chosen) override {
    trace.push_back(chosen ? "teardown next-chosen" : "teardown");
  }
  void LoadGameSettings() override { trace.push_back("load-settings"); }
  void CloseLuaState() override { trace.push_back("close-lua"); }
  void SkipFailedLobbyMap() override { trace.push_back("skip-failed-map"); }
  void EndOnlineSession() override { trace.push_back("end-online"); }

  std::string NameOf(uint32_t hash) const {
    for (const char* name : {"1_99", kMapLevel, kOtherMapLevel}) {
      if (Crc32StringUpper(name) == hash) return name;
    }
    return std::to_string(hash);
  }

  // The online server's switch to a networked session when the lobby game starts.
  void StartLobbyGame() {
    SCoreGameSettings& settings = gCoreGameSettings;
    settings.isServer = 1;
    settings.lobbyGameRunning = 1;
    settings.networked = 1;
    GetCoreGame().SetMultiplayer(true);
    MakeLevelCurrent(Crc32StringUpper(kMapLevel));
    GetGameLoopFlags().idle = 0;
    // The exit request ends the lobby wait, not the game that follows. Tests that call this before
    // RunMainLoop have no lobby wait to leave, so they clear the flag again.
    GetGameLoopFlags().exitRequested = 1;
  }

  std::map<uint32_t, LevelRecord> levels;
  const LevelRecord* current = nullptr;
  std::vector<std::string> trace;
  std::vector<float> roundTimes;
  int updates = 0;
  int frames = 0;
  std::function<void(int)> onUpdate;
  std::function<void(int)> onFrame;
  // A level load that fails with this reason, or ends for a quit.
  const char* loadFailure = nullptr;
  bool loadQuit = false;
};

bool Contains(const std::vector<std::string>& trace, const std::string& step) {
  for (const std::string& s : trace) {
    if (s == step) return true;
  }
  return false;
}

int Count(const std::vector<std::string>& trace, const std::string& step) {
  int n = 0;
  for (const std::string& s : trace) n += s == step ? 1 : 0;
  return n;
}

class MainLoopTest : public GameStateTest {
 protected:
  void SetUp() override {
    // A static initialiser runs once per process, while SetUp runs for each test, so the memory
    // manager is started a single time.
    static const bool memoryStarted = (MemoryManager_Startup(), true);
    (void)memoryStarted;
    GameStateTest::SetUp();
    // The quit signal is kept outside the fixture, so one raised by an earlier test would end this
    // test's loop too early.
    ClearQuitSignal();
  }
  void TearDown() override {
    ClearQuitSignal();
    ResetCommandLine();
    GameStateTest::TearDown();
  }

  void MakeCurrent(const char* name) { steps.MakeLevelCurrent(Crc32StringUpper(name)); }

  FakeSteps steps;
};

TEST_F(MainLoopTest, LobbyPhaseStepsUntilQuit) {
  MakeCurrent("1_99");
  steps.trace.clear();
  // Setting quit inside the third update still lets that lobby step finish, so tick-tasks follows
  // the last update-online.
  steps.onUpdate = [](int n) {
    if (n == 3) GetGameLoopFlags().quit = 1;
  };
  RunMainLoop(steps);
  const std::vector<std::string> expected = {
      "start-online", "sleep", "update-online", "tick-tasks", "sleep", "update-online",
      "tick-tasks",   "sleep", "update-online", "tick-tasks"};
  EXPECT_EQ(steps.trace, expected);
  EXPECT_EQ(GetGameLoopFlags().idle, 1);
}

TEST_F(MainLoopTest, LobbyGameRunsNetworkedSessionsUntilExitBringsTheIdleLevelBack) {
  MakeCurrent("1_99");
  steps.trace.clear();
  steps.onUpdate = [this](int n) {
    if (n == 2) steps.StartLobbyGame();
  };
  int session = 0;
  // The round end of the first session starts the next from frame 1 again.
  steps.onFrame = [&, frameBase = 0](int n) mutable {
    // n counts frames over the whole run. The first session ends on n = 3, which becomes the base,
    // so n = 4 is frame 1 of session 2, and n = 5, its frame 2, asks for the exit.
    const int frame = n - frameBase;
    if (frame == 1) ++session;
    if (session == 1 && frame == 3) {
      GetGameLoopFlags().SetLevelEnded(1);
      frameBase = n;
    }
    if (session == 2 && frame == 2) GetGameLoopFlags().SetExitRequested(1);
  };
  // No quit is set here: the exit request alone makes RunMainLoop return once the online session
  // has ended.
  RunMainLoop(steps);

  // A level that ended has its successor prepared before the teardown, whereas the exit in session
  // 2 makes the idle level current before it and then ends the online session. The lobby is not
  // started between the two sessions.
  const std::vector<std::string> session1 = {
      "controls",      "open-lua",    "reset-session", "streamer",     "start-world",
      "prepare-first-round", "frame", "frame",         "frame",        "end-frames",
      "close-level",   "prepare-next-level", "teardown next-chosen", "close-lua"};
  const std::vector<std::string> session2 = {
      "controls",   "open-lua",    "reset-session",        "streamer",   "start-world",
      "prepare-first-round", "frame", "frame", "end-frames", "close-level",
      "make-current 1_99", "teardown", "close-lua", "end-online"};
  std::vector<std::string> expected = {"start-online",  "sleep",     "update-online",
                                       "tick-tasks",    "sleep",     "update-online",
                                       "make-current 2_182", "tick-tasks"};
  expected.insert(expected.end(), session1.begin(), session1.end());
  expected.insert(expected.end(), session2.begin(), session2.end());
  EXPECT_EQ(steps.trace, expected);
  // Code 5 is the result of leaving a networked session. The tests further down expect 6 for an
  // exit from single player, and 3 and 4 for a level that ended in single player and in off-line
  // multiplayer.
  EXPECT_EQ(GetServerStatus().GetOutcomeCode(), 5u);
  ASSERT_NE(steps.current, nullptr);
  EXPECT_EQ(steps.current->nameHash, kIdleLevelHash);
  EXPECT_EQ(GetGameLoopFlags().exitRequested, 0);
  EXPECT_EQ(GetGameLoopFlags().inFrameLoop, 0);
  ASSERT_NE(GetApplication(), nullptr);
  EXPECT_EQ(GetApplication()->sessionRun, 1);
}

TEST_F(MainLoopTest, LevelChangeKeepsTheSessionAndReloadsTheLevel) {
  steps.StartLobbyGame();
  GetGameLoopFlags().exitRequested = 0;
  Settings().roundSecondsOverride = 90;
  Settings().timeLimitMinutes = 5;
  steps.trace.clear();
  steps.onFrame = [](int n) {
    GameLoopFlags& flags = GetGameLoopFlags();
    // With levelChangeRequested set, the ended level is reloaded inside the same session, so the
    // Lua state and the world stay up. The second end, on frame 4, comes without a new request and
    // closes the session, which shows that the first request was used up.
    if (n == 2) {
      flags.levelChangeRequested = 1;
      flags.pendingLevelEndDelayTicks = 50.0f;
      flags.SetLevelEnded(1);
    }
    // The 50 ticks set for the old round must not carry over into the first frame of the reloaded
    // one.
    if (n == 3) {
      EXPECT_EQ(flags.pendingLevelEndDelayTicks, 0.0f);
    }
    if (n == 4) {
      flags.SetLevelEnded(1);
      flags.quit = 1;
    }
  };
  RunMainLoop(steps);

  const std::vector<std::string> expected = {
      "controls",   "open-lua",     "reset-session", "streamer",      "start-world",
      "prepare-first-round", "frame", "frame",       "end-frames",    "reload-level",
      "prepare-round", "frame",     "frame",         "end-frames",    "close-level",
      "prepare-next-level", "teardown next-chosen", "close-lua"};
  EXPECT_EQ(steps.trace, expected);
  ASSERT_EQ(steps.roundTimes.size(), 2u);
  // Both numbers come from 59.94 ticks per second: 90 * 59.94 = 5394.6, and 5 * 60 * 59.94 =
  // 17982.
  EXPECT_FLOAT_EQ(steps.roundTimes[0], 5394.6f) << "the one-shot 90 seconds";
  EXPECT_FLOAT_EQ(steps.roundTimes[1], 17982.0f) << "then the 5 minutes";
  EXPECT_EQ(Settings().roundSecondsOverride, kRoundSecondsNotSet);
  EXPECT_EQ(static_cast<uint16_t>(Settings().roundSecondsOverride), 0xFFFF);
}

TEST_F(MainLoopTest, SessionWithoutACurrentLevelReturnsToTheLobby) {
  // The operator's log stays silent even with "-logging"; the diagnostic channel tells it.
  gCommandLine.logging = true;
  PRINT_setchannel(kPrintChannelGeneral, true);
  steps.trace.clear();
  steps.onUpdate = [](int) { GetGameLoopFlags().quit = 1; };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunMainLoop(steps);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  PRINT_setchannel(kPrintChannelGeneral, false);
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("MainLoop - no level to load; the server returns to its lobby\n"),
            std::string::npos)
      << out;
  const std::vector<std::string> expected = {"make-current 1_99", "start-online", "sleep",
                                             "update-online", "tick-tasks"};
  EXPECT_EQ(steps.trace, expected);

  // A lobby game that started without a level is ended before the lobby hosts again.
  ResetGameState();
  // The pointer is cleared before the idle record is erased. With that level gone, the
  // make-current below changes nothing, and the lobby has to open without any current level.
  steps.current = nullptr;
  steps.levels.erase(kIdleLevelHash);
  steps.trace.clear();
  steps.updates = 0;
  Settings().lobbyGameRunning = 1;
  testing::internal::CaptureStderr();
  RunMainLoop(steps);
  // The output is not compared, but gtest allows one stderr capture at a time, so this one has to
  // be closed.
  testing::internal::GetCapturedStderr();
  const std::vector<std::string> withLobbyGame = {"make-current 1_99", "end-online",
                                                  "start-online", "sleep", "update-online",
                                                  "tick-tasks"};
  EXPECT_EQ(steps.trace, withLobbyGame);
  EXPECT_FALSE(Contains(steps.trace, "open-lua"));
  EXPECT_FALSE(Contains(steps.trace, "start-world"));
}

TEST_F(MainLoopTest, ALevelThatCannotBeLoadedEndsItsSessionBeforeAnyFrame) {
  gCommandLine.logging = true;
  for (bool lobbyGame : {false, true}) {
    SCOPED_TRACE(lobbyGame ? "with the lobby game running" : "without a lobby game");
    ResetGameState();
    Settings().lobbyGameRunning = lobbyGame ? 1 : 0;
    GetCoreGame().SetMultiplayer(true);
    MakeCurrent(kMapLevel);
    steps.trace.clear();
    steps.updates = 0;
    steps.loadFailure = "its level stream is damaged";
    steps.onUpdate = [](int) { GetGameLoopFlags().quit = 1; };
    testing::internal::CaptureStderr();
    RunMainLoop(steps);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR:\tLevel '2_182' could not be loaded (its level stream is damaged); the "
              "server returns to its lobby\n");
    // With no frame run there is no end-frames or close-level, but the world and the Lua state
    // opened before the load are still taken down.
    std::vector<std::string> expected = {"controls", "open-lua", "reset-session", "streamer",
                                         "start-world", "teardown", "close-lua",
                                         "make-current 1_99"};
    // The next lobby game goes on with the map after the failed one.
    if (lobbyGame) {
      expected.push_back("skip-failed-map");
      expected.push_back("end-online");
    }
    for (const char* lobby : {"start-online", "sleep", "update-online", "tick-tasks"}) {
      expected.push_back(lobby);
    }
    EXPECT_EQ(steps.trace, expected);
    EXPECT_EQ(steps.frames, 0);
  }
}

TEST_F(MainLoopTest, AQuitDuringTheLoadTearsDownWithoutAnError) {
  gCommandLine.logging = true;
  GetCoreGame().SetMultiplayer(true);
  MakeCurrent(kMapLevel);
  steps.trace.clear();
  steps.loadQuit = true;
  // Without the handler SIGTERM would end the test process. It goes in before the run because the
  // signal is raised from inside StartWorld.
  InstallProcessSignalHandlers();
  testing::internal::CaptureStderr();
  RunMainLoop(steps);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The idle level is made current as after a failed load, but with quit pending the lobby is not
  // started, and end-online is missing because no lobby game was running.
  const std::vector<std::string> expected = {"controls", "open-lua", "reset-session", "streamer",
                                             "start-world", "teardown", "close-lua",
                                             "make-current 1_99"};
  EXPECT_EQ(steps.trace, expected);
  EXPECT_EQ(steps.frames, 0);
}

TEST_F(MainLoopTest, QuitSignalEndsTheLobbyWait) {
  InstallProcessSignalHandlers();
  MakeCurrent("1_99");
  steps.onUpdate = [](int n) {
    // raise returns after the handler has run, so the signal is noted before this update ends and
    // no third one takes place.
    if (n == 2) std::raise(SIGTERM);
  };
  RunMainLoop(steps);
  EXPECT_EQ(steps.updates, 2);
  EXPECT_EQ(GetGameLoopFlags().quit, 1);
}

TEST_F(MainLoopTest, QuitSignalEndsTheSessionInItsNormalOrder) {
  InstallProcessSignalHandlers();
  steps.StartLobbyGame();
  GetGameLoopFlags().exitRequested = 0;
  steps.trace.clear();
  steps.onFrame = [](int n) {
    if (n == 3) std::raise(SIGTERM);
  };
  RunMainLoop(steps);
  EXPECT_EQ(steps.frames, 3);
  // The signal ends the session the way an exit request does: the idle level becomes current
  // before the teardown, and the online session ends last.
  const std::vector<std::string> tail = {"end-frames", "close-level", "make-current 1_99",
                                         "teardown",   "close-lua",   "end-online"};
  ASSERT_GE(steps.trace.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(steps.trace.end() - static_cast<long>(tail.size()),
                                     steps.trace.end()),
            tail);
  EXPECT_EQ(GetServerStatus().GetOutcomeCode(), 5u);
  EXPECT_EQ(Count(steps.trace, "start-online"), 0);
}

TEST_F(MainLoopTest, SinglePlayerSessionOutcomes) {
  MakeCurrent(kMapLevel);
  // Changes the record in place. current points at this same record, so the new type counts
  // although the level was made current one line earlier. ResetGameState has no access to steps,
  // so the type also holds for the cases below.
  steps.levels[Crc32StringUpper(kMapLevel)].levelType = 1;
  steps.trace.clear();
  steps.onFrame = [](int) {
    GetGameLoopFlags().SetLevelEnded(1);
    GetGameLoopFlags().quit = 1;
  };
  RunMainLoop(steps);
  EXPECT_EQ(GetServerStatus().GetOutcomeCode(), 3u);
  EXPECT_TRUE(Contains(steps.trace, "mission-result"));
  EXPECT_TRUE(Contains(steps.trace, "load-settings"));
  EXPECT_TRUE(Contains(steps.trace, "end-online"));
  EXPECT_EQ(Settings().numPlayers, 1);

  ResetGameState();
  MakeCurrent(kMapLevel);
  steps.trace.clear();
  steps.onFrame = [](int) { GetGameLoopFlags().SetExitRequested(1); };
  RunMainLoop(steps);
  EXPECT_EQ(GetServerStatus().GetOutcomeCode(), 6u);
  EXPECT_FALSE(Contains(steps.trace, "mission-result"));

  // Off-line multiplayer.
  ResetGameState();
  Core().SetMultiplayer(true);
  MakeCurrent(kMapLevel);
  steps.onFrame = [](int) {
    GetGameLoopFlags().SetLevelEnded(1);
    GetGameLoopFlags().quit = 1;
  };
  RunMainLoop(steps);
  EXPECT_EQ(GetServerStatus().GetOutcomeCode(), 4u);
}

// The round end of an off-line game (a game with bots), with the real EndRound and its
// controller: the level it makes current is the fake level list's.
class OffLineRoundEndServices : public RoundEndServices {
 public:
  // Registers itself with the round end code, and the destructor takes it out again, so the object
  // must live until RunMainLoop has returned.
  explicit OffLineRoundEndServices(FakeSteps& steps) : steps_(steps) { SetRoundEndServices(this); }
  ~OffLineRoundEndServices() override { SetRoundEndServices(nullptr); }
  int32_t CurrentMapCode() override { return 182; }
  void MakeLevelCurrent(uint32_t nameHash) override { steps_.MakeLevelCurrent(nameHash); }
  void RemoveFromScene(CGameObject*) override {}
  void CountLocalRound(int32_t) override {}

 private:
  FakeSteps& steps_;
};

// Each round's mode asks for the round end once, on the round's third frame (as a deathmatch
// whose limit is reached); the round end's delay of 4 ticks takes two frames. Two rounds a
// map: the first round's end plays the map again in the same session, the second's ends it.
TEST_F(MainLoopTest, AnOffLineGameEndsEachOfItsRounds) {
  OffLineRoundEndServices roundEnd(steps);
  ClearRoundEndPending();
  Core().SetMultiplayer(true);
  Settings().roundsPerMap = 2;
  MakeCurrent(kMapLevel);
  steps.trace.clear();
  int roundFrames = 0;
  int rounds = 0;
  steps.onFrame = [&](int n) {
    // An off-line session traces prepare-round for its first round too, so this count is the
    // number of rounds started, and a change in it marks the first frame of a round.
    const int started = Count(steps.trace, "prepare-round");
    if (started != rounds) {
      rounds = started;
      roundFrames = 0;
      // The session ends after the second round, whatever comes next.
      if (rounds == 2) GetGameLoopFlags().quit = 1;
    }
    ++roundFrames;
    // The call on frame 3 is followed by an Update in the same frame: 4 ticks minus 2 leaves 2,
    // and frame 4 brings it to 0, so each round lasts four frames.
    if (roundFrames == 3) EndRound(kTeamNone, nullptr, 4.0f, 1, 1, 0);
    if (IsRoundEndPending()) GetRoundEndController().Update(2.0f);
    // A round that never ends is the fault; the test ends it.
    if (n >= 50) GetGameLoopFlags().SetExitRequested(1);
  };
  RunMainLoop(steps);

  // quit is set on the second round's first frame, yet that round still plays its four frames: the
  // flag does not cut a running round short. It takes effect after the level end has closed the
  // session.
  const std::vector<std::string> expected = {
      "controls", "open-lua", "reset-session", "streamer", "start-world",
      "prepare-round", "frame", "frame", "frame", "frame", "make-current 2_182", "end-frames",
      "reload-level",
      "prepare-round", "frame", "frame", "frame", "frame", "end-frames",
      "close-level", "prepare-next-level", "teardown next-chosen", "close-lua"};
  EXPECT_EQ(steps.trace, expected);
  EXPECT_EQ(GetServerStatus().GetOutcomeCode(), 4u);
  EXPECT_FALSE(IsRoundEndPending());
  ClearRoundEndPending();
}

class PrepareSessionTest : public MainLoopTest {
 protected:
  void SetUp() override {
    // The base SetUp prepares the game state, so it has to run before the cycle is filled.
    MainLoopTest::SetUp();
    Core().SetMultiplayer(true);
    Core().SetMapCycle(true);
    MapCycle& cycle = Core().GetMapCycle();
    cycle.Reset();
    std::snprintf(cycle.entries[0].name, sizeof cycle.entries[0].name, "%s", kMapLevel);
    cycle.entries[0].nameHash = Crc32StringUpper(kMapLevel);
    std::snprintf(cycle.entries[1].name, sizeof cycle.entries[1].name, "%s", kOtherMapLevel);
    cycle.entries[1].nameHash = Crc32StringUpper(kOtherMapLevel);
    cycle.currentIndex = 1;
    steps.trace.clear();
  }
};

TEST_F(PrepareSessionTest, MapCycleEntryBecomesTheCurrentMultiplayerLevel) {
  PrepareSession(steps);
  const std::vector<std::string> expected = {"load-shared-mode-file", "add-level 2_245",
                                             "make-current 2_245"};
  EXPECT_EQ(steps.trace, expected);
  EXPECT_EQ(GetGameLoopFlags().idle, 0);

  // After the first session the shared mode file is not read again.
  ASSERT_NE(GetApplication(), nullptr);
  GetApplication()->sessionRun = 1;
  steps.trace.clear();
  PrepareSession(steps);
  EXPECT_FALSE(Contains(steps.trace, "load-shared-mode-file"));
  EXPECT_TRUE(Contains(steps.trace, "make-current 2_245"));
}

TEST_F(PrepareSessionTest, StoppedCycleReturnsToTheIdleLevel) {
  Core().GetMapCycle().stopped = 1;
  PrepareSession(steps);
  EXPECT_TRUE(Contains(steps.trace, "make-current 1_99"));
  // The stop mark is used up here, and multiplayer is switched off with it, so the next thing to
  // run is the lobby.
  EXPECT_EQ(Core().GetMapCycle().stopped, 0);
  EXPECT_FALSE(Core().IsMultiplayer());
  EXPECT_EQ(GetGameLoopFlags().idle, 1);
}

TEST_F(PrepareSessionTest, AnEntryWithoutANameEndsTheCycleInsteadOfPickingTheFirstLevel) {
  Core().GetMapCycle().currentIndex = 2;  // never filled
  PrepareSession(steps);
  for (const std::string& step : steps.trace) EXPECT_NE(step.rfind("add-level", 0), 0u) << step;
  EXPECT_TRUE(Contains(steps.trace, "make-current 1_99"));
  EXPECT_FALSE(Core().IsMultiplayer());
  EXPECT_EQ(GetGameLoopFlags().idle, 1);
}

TEST_F(PrepareSessionTest, FinishedCycleClearsTheTotalsAndReturnsToTheIdleLevel) {
  Core().GetMapCycle().finished = 1;
  Settings().teamTotals[0] = 3;
  Settings().teamTotals[1] = 4;
  // Fills one score more than the clear covers: entries 0 to 3 must become zero, and entry 4 must
  // keep its 9.
  for (int i = 0; i < 5; ++i) Settings().accumulatedScores[i].kills = 9;
  PrepareSession(steps);
  EXPECT_EQ(Settings().teamTotals[0], 0);
  EXPECT_EQ(Settings().teamTotals[1], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Settings().accumulatedScores[i].kills, 0) << i;
  EXPECT_EQ(Settings().accumulatedScores[4].kills, 9);
  EXPECT_EQ(GetGameLoopFlags().idle, 1);
}

TEST_F(PrepareSessionTest, WithoutACurrentLevelTheIdleFlagStays) {
  // Multiplayer is off, so that the fixture's map cycle does not supply a level. Both flag values
  // are tried, because code that wrote a fixed value would pass with one of them.
  Core().SetMultiplayer(false);
  for (uint8_t idle : {uint8_t{0}, uint8_t{1}}) {
    GetGameLoopFlags().idle = idle;
    steps.current = nullptr;
    PrepareSession(steps);
    EXPECT_EQ(GetGameLoopFlags().idle, idle);
  }
}

TEST(NextCycleLevel, SkipHoldAndSingleEntryCycles) {
  MapCycle cycle;
  cycle.Reset();
  cycle.entries[1].nameHash = 0xABCDu;
  cycle.skip = 1;
  cycle.hold = 1;
  // Skip and hold each use up one call, skip first, and neither adds to the played count.
  EXPECT_EQ(NextCycleLevel(cycle), 0u);
  EXPECT_EQ(cycle.skip, 0);
  EXPECT_EQ(cycle.hold, 1);
  EXPECT_EQ(NextCycleLevel(cycle), 0u);
  EXPECT_EQ(cycle.hold, 0);
  EXPECT_EQ(cycle.levelsPlayed, 0) << "skipped and held levels are not counted";
  cycle.kind = 2;
  EXPECT_EQ(NextCycleLevel(cycle), 0u) << "a single-entry cycle is finished after one level";
  // A result of 0 can mean skipped, held or, as here, finished, and the finished mark tells the
  // last one apart. The hash in entry 1 is not returned although the index ends on it.
  EXPECT_EQ(cycle.currentIndex, 1);
  EXPECT_EQ(cycle.finished, 1);
  EXPECT_EQ(cycle.levelsPlayed, 1);
}

TEST_F(MainLoopTest, RoundTimeLimitOverrideIsUsedOnceOnANetworkedSession) {
  Settings().timeLimitMinutes = 5;
  Settings().roundSecondsOverride = 90;
  EXPECT_FLOAT_EQ(TakeRoundTimeLimit(), 17982.0f) << "off-line the override waits";
  EXPECT_EQ(Settings().roundSecondsOverride, 90);
  Settings().networked = 1;
  // Taking the override resets it to kRoundSecondsNotSet, so the next call falls back to the
  // minutes. Zero minutes give 0 ticks, as the check after that shows.
  EXPECT_FLOAT_EQ(TakeRoundTimeLimit(), 5394.6f);
  EXPECT_EQ(Settings().roundSecondsOverride, kRoundSecondsNotSet);
  EXPECT_FLOAT_EQ(TakeRoundTimeLimit(), 17982.0f);
  Settings().timeLimitMinutes = 0;
  EXPECT_EQ(TakeRoundTimeLimit(), 0.0f);
  // A record cleared to zero holds no override: the minutes apply.
  Settings().timeLimitMinutes = 5;
  Settings().roundSecondsOverride = 0;
  EXPECT_FLOAT_EQ(TakeRoundTimeLimit(), 17982.0f);
}

}  // namespace
