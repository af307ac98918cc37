// The level load as the world start runs it: the real "level_a.str" of a generated level folder
// read by the real stream reader, the set-up steps and the other subsystems replaced by a fake
// that writes down what it is asked; the frame delta injected, the online library's tick on a
// manual clock.

#include "server/level/level_load.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_banks.h"
#include "engine/name_registry.h"
#include "engine/resource_table.h"
#include "game_doubles.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "object/compartments/compartment_streamer.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"
#include "server/level/level_services.h"
#include "server/level/loading_view.h"
#include "server/level/world_lifecycle.h"
#include "server_test_tick.h"
#include "support/online_test_support.h"
#include "system/memory_manager.h"

namespace {

// The stream arrives from the file system's device thread, so how many updates a load takes
// depends on the machine: the loops end on the load's own state, and a generous time limit only
// ends a hung one.
class LoadDeadline {
 public:
  // Yields before it looks at the clock, so the device thread gets a turn between two updates even
  // on a machine with a single core. Callers ask it once per update, in the loop condition.
  bool Passed() {
    std::this_thread::yield();
    return std::chrono::steady_clock::now() > end_;
  }

 private:
  // Fixed when the object is made, so the 120 seconds cover the whole loop and not a single
  // update. Make the object just before its loop.
  std::chrono::steady_clock::time_point end_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
};

// The descriptors this process holds open: an oracle for "no file is left open" that does not
// ask the code under test.
int OpenDescriptors() {
  // The count also takes in "." and ".." and the descriptor that opendir itself holds while the
  // folder is read. Those are the same in each call, so only the comparison of two counts means
  // something, not the number itself.
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// Writes down what the load asks of the other subsystems; its clock, quit signal and frame
// delta are the test's.
class FakeStreamer : public CCompartmentStreamer {
 public:
  FakeStreamer() = default;
  // A world object cannot be copied; a case's fresh fake takes only what the fake records.
  FakeStreamer& operator=(const FakeStreamer& other) {
    // Field by field, with the base class left as it is. A field added to this fake must be added
    // here too, or a case that assigns a fresh fake keeps the old value of the case before.
    pending = other.pending;
    updates = other.updates;
    failAfterUpdates = other.failAfterUpdates;
    failure = other.failure;
    queuedModes = other.queuedModes;
    return *this;
  }
  void QueueLoads(int32_t mode, const RQ::Vector3&) override { queuedModes.push_back(mode); }
  // Each update finishes one piece of pending work, then checks for the arranged failure. With
  // pending 5 and failAfterUpdates 2, the second update leaves 3 pending and sets the failure, so
  // the load meets it while work is still outstanding. A failAfterUpdates of 0 means no failure.
  void Update(float) override {
    ++updates;
    if (pending > 0) --pending;
    if (failAfterUpdates > 0 && updates >= failAfterUpdates)
      failure = "compartment 'C7' is missing";
  }
  int32_t PendingWork() const override { return pending; }
  const char* Failure() const override { return failure; }

  int32_t pending = 0;
  int updates = 0;
  int failAfterUpdates = 0;
  const char* failure = nullptr;
  std::vector<int32_t> queuedModes;
};

// The program's clock while a level-load test runs (the fixture's).
online_test::ManualClock* gLevelLoadTestClock = nullptr;

// Operations go to `ops` and the player and camera requests to `calls`. The two lists are
// separate, so a test can check the order within each but not between them.
class FakeLevelServices : public LevelServices {
 public:
  void Run(LevelOp op) override {
    ops.push_back(LevelOpName(op));
    // The hook runs after the operation is written down, so an operation that a test turns into a
    // failure still appears in `ops`.
    if (onOp) onOp(op);
  }
  void SendMessageToObject(uint32_t id) override {
    calls.push_back("message " + std::to_string(id));
  }
  void CreateLocalPlayer(int32_t i) override {
    calls.push_back("local-player " + std::to_string(i));
  }
  void CreateSinglePlayer(int32_t n) override {
    calls.push_back("single-player " + std::to_string(n));
  }
  void ClearMainCameraController() override { calls.push_back("clear-camera-controller"); }
  void SendAvatarInfo(int32_t i) override { calls.push_back("avatar-info " + std::to_string(i)); }
  void FinishPlayer(int32_t i) override { calls.push_back("finish-player " + std::to_string(i)); }
  void SetCameraPlanes(float nearPlane, float farPlane) override {
    planes.push_back({nearPlane, farPlane});
  }
  void AssignControllerPort(int32_t, int32_t) override {}
  void ApplyControlConfiguration(int32_t, uint32_t) override {}
  int32_t ScenePlayerCount() override { return scenePlayers; }
  RQ::Vector3 FirstPlayerPosition() override { return RQ::Vector3(); }
  CCompartmentStreamer* Streamer() override { return &streamer; }

  // The load reads the online library's tick right after its tick tasks: each pass reads
  // `tick`, and `tick` moves on by a step.
  void RunTickTasks() override {
    ++tickTaskRuns;
    // The clock is set before `tick` moves on, so the load reads the old value in this pass. The
    // pointer is null outside a fixture's SetUp and TearDown, and then only the fake's own counter
    // advances.
    if (gLevelLoadTestClock != nullptr) server_test::SetSdkTickForward(*gLevelLoadTestClock, tick);
    tick += tickStep;
  }
  // Notes the value `tick` has already moved on to, which is one tickStep ahead of what the load
  // read in the same pass.
  void NetworkTick() override { networkTicks.push_back(tick); }
  // An empty quitWhen means that nobody asks to quit.
  bool QuitRequested() override { return quitWhen && quitWhen(); }
  // While the stage is held the base class is not called, so the real bank steps do not advance.
  // The answer true means there is more to do and keeps the load in this stage.
  bool StepSoundBanks() override { return holdSoundBanks || LevelServices::StepSoundBanks(); }
  float FrameDeltaTicks() override { return frameDelta; }

  std::vector<std::string> ops;
  std::vector<std::string> calls;
  std::vector<std::pair<float, float>> planes;
  std::vector<uint32_t> networkTicks;
  std::function<void(LevelOp)> onOp;
  std::function<bool()> quitWhen;
  FakeStreamer streamer;
  int32_t scenePlayers = 0;
  int tickTaskRuns = 0;
  uint32_t tick = 1000;
  // At 0 the library's tick stands still, so a test that wants time to pass must set a step.
  uint32_t tickStep = 0;
  float frameDelta = 2.0f;
  bool holdSoundBanks = false;
};

constexpr const char* kLevel = "2_182";
// A relative path with forward slashes. It is both the key under which the generator writes the
// stream and the name that std::remove takes away again.
constexpr const char* kLevelStream = "data/2/2_182/level_a.str";

// Thirty resources of 10000 bytes before the level data: the reader reads at most a window
// (32768 bytes) or one of them per update: less than a quarter of what is left after its first
// read.
std::string LevelStream(const std::string& extra = "") {
  std::string resources;
  for (int i = 0; i < 30; ++i) {
    // Each piece ends in a comma because the "Level" entry always follows the last one. The seed
    // differs from blob to blob, and the thirty together make 300000 bytes of data.
    resources += "{\"name\": \"Blob" + std::to_string(i) +
                 "\", \"type\": \"DefaultType\", \"fields\": [{\"key\": \"Data\", \"type\": 9, "
                 "\"fill\": {\"size\": 10000, \"seed\": " + std::to_string(i) + "}}]},";
  }
  return "{\"entries\": [" + resources + R"(
      {"name": "Level", "type": "LevelSpecificDataType", "fields": [
          {"key": "#EC5767E1", "type": 8, "f32": [0.5]},
          {"key": "#D65B9428", "type": 8, "f32": [900]},
          {"key": "#97192EED", "type": 5, "u32": [300]},
          {"key": "#FAC4CA06", "type": 5, "u32": [20]},
          {"key": "#8AAE3E89", "type": 5, "u32": [30]}]})" + extra + "]}";
}

// Builds the real tables that the stream reader fills. The load, its progress and the level list
// are reached through global functions, so each test starts by resetting them, and TearDown takes
// things down in the reverse order of SetUp.
class LevelLoad : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    gLevelLoadTestClock = &clock_;
    MemoryManager_Startup();
    NameRegistry::Init();
    // A failure here ends SetUp and gtest skips the test's body, but TearDown still runs.
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    CreateLevelDataTables();
    GetLevelList().Create(2);
    GetLevelList().AddLevel(kLevel, kLevelTypeMultiplayer);
    GetLevelList().MakeCurrentByName(kLevel);
    // The state of the load outlives a test, so a finished or failed load from the test before
    // must be cleared before the first update.
    ResetLevelLoad();
    GetLoadProgress() = LoadProgress{};
  }
  void TearDown() override {
    // The clock is a member of the fixture and is destroyed after TearDown, so the global pointer
    // to it must be dropped before then.
    gLevelLoadTestClock = nullptr;
    ResetLevelLoad();
    GetLevelList().Free();
    DeleteLevelDataTables();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
    GameStateTest::TearDown();
  }

  void WriteLevel(const std::string& stream) {
    // Wraps the stream's description in a document keyed by path, so the result reads
    // {"data/2/2_182/level_a.str": {"stream": {...}}}. The argument must therefore be a complete
    // JSON object.
    data_.Generate(std::string("{\"") + kLevelStream + "\": {\"stream\": " + stream + "}}");
  }

  // Runs the machine one update at a time, noting the stage name after each.
  std::vector<std::string> RunToEnd() {
    std::vector<std::string> stages;
    LoadDeadline deadline;
    // Ends on done, on a failure or on the time limit without saying which, so the caller must
    // check the state before it trusts the list of stages.
    while (GetLevelLoadState() != kLoadDone && LevelLoadFailure() == nullptr &&
           !deadline.Passed()) {
      UpdateLevelLoad(fake_);
      const char* name = GetLoadProgress().stageName;
      // The list's strings are compared by content, and only with the last one noted. A stage that
      // lasts many updates is listed once, but one that came back after another stage would be
      // listed again.
      if (name != nullptr && (stages.empty() || stages.back() != name)) stages.push_back(name);
    }
    return stages;
  }

  online_test::ManualClock clock_;
  datagen::GeneratedDataRoot data_;
  FakeLevelServices fake_;
};

TEST_F(LevelLoad, ALevelLoadsThroughItsStagesWithOneStepPerUpdate) {
  WriteLevel(LevelStream());
  Settings().flags |= kFlagMultiplayer;
  Settings().numPlayers = 1;
  // Differs from numPlayers on purpose: the local player is created from the settings' count of 1,
  // while finishing goes over the scene's 2 players, as the calls checked below show.
  fake_.scenePlayers = 2;
  std::vector<int32_t> stepIndexes;
  std::vector<std::string> stages;
  int soundUpdates = 0;
  LoadDeadline deadline;
  while (GetLevelLoadState() != kLoadDone && !deadline.Passed()) {
    // Read before the update, because the update may move the load to its next state. Each update
    // is then counted for the state it started in, including the one that leaves that state.
    const int32_t before = GetLevelLoadState();
    UpdateLevelLoad(fake_);
    if (before == kLoadSoundBanks) ++soundUpdates;
    // The index after the update. The first step gives 1 and the eleventh gives 11; the twelfth
    // update finds no step left, so 11 appears twice.
    if (before == kLoadSteps) stepIndexes.push_back(GetLevelLoadStepIndex());
    const char* name = GetLoadProgress().stageName;
    if (name != nullptr && (stages.empty() || stages.back() != name)) stages.push_back(name);
    // Stops at the first failure with its reason, since a failed load would not reach kLoadDone
    // and the loop would run until the time limit.
    ASSERT_EQ(LevelLoadFailure(), nullptr) << LevelLoadFailure();
  }
  ASSERT_EQ(GetLevelLoadState(), kLoadDone);
  EXPECT_EQ(soundUpdates, 7) << "six bank steps, then the one that answers false";
  EXPECT_EQ(stepIndexes, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11}))
      << "one step per update, then the move to the compartments";

  // The reader takes less than a quarter of this stream per update, so each of its stages is
  // named; the steps' labels follow.
  EXPECT_EQ(stages, (std::vector<std::string>{
                        "ResMgr: Stage01", "ResMgr: Stage02", "ResMgr: Stage03", "ResMgr: Stage04",
                        "Shell", "Objects", "Effects", "Weapons", "Skybox", "Unload Relocation",
                        "AI", "Player", "World"}));
  EXPECT_EQ(GetLoadProgress().stages, static_cast<int32_t>(stages.size()));

  // The whole list is compared, so an operation that is added, dropped or moved to another place
  // fails here. A step may ask for several operations, which is why there are more of them than
  // steps.
  EXPECT_EQ(fake_.ops,
            (std::vector<std::string>{"CreatePhysicsWorld",     "CreateLodManager",
                                      "CreateRenderNodePools",  "PrepareCharacterFactoryPools",
                                      "PrepareCharacterPools",  "PrepareWorldObjectPools",
                                      "PrepareRenderPools",     "PrepareSmartObjectPools",
                                      "ClearNodeValueTable",    "PrepareEffectObjectPool",
                                      "InitAnimLights",         "AttachSkybox",
                                      "ReleaseRelocationBlock", "RelocateAnimationData",
                                      "ResetObjectiveList",     "StartAI",
                                      "StartScriptSystem",      "StartProjectiles",
                                      "SetScriptPoolMode2",     "SendEntriesMessage1",
                                      "UpdateNavBlocking",      "QueueStreamerIntoScene"}));
  // The level data reached the "World" step: planes and the clear colour's low bytes.
  ASSERT_EQ(fake_.planes.size(), 1u);
  EXPECT_FLOAT_EQ(fake_.planes[0].first, 0.5f);
  EXPECT_FLOAT_EQ(fake_.planes[0].second, 900.0f);
  const ClearColour colour = GetMainView().GetClearColour();
  // The stream gives 300 for red, which does not fit in a byte: 300 is 256 + 44, so 44 remains.
  // Alpha has no value in the stream and stays 255. The channels are compared as int so that a
  // mismatch prints numbers.
  EXPECT_EQ(std::vector<int>({colour.red, colour.green, colour.blue, colour.alpha}),
            std::vector<int>({300 & 0xFF, 20, 30, 255}));
  EXPECT_EQ(fake_.streamer.queuedModes,
            (std::vector<int32_t>{CCompartmentStreamer::kModeMultiplayer}));
  EXPECT_EQ(fake_.calls,
            (std::vector<std::string>{"local-player 0", "clear-camera-controller",
                                      "message " + std::to_string(kLocalPlayersCreatedObjectId),
                                      "finish-player 0", "finish-player 1"}))
      << "an off-line multiplayer game with one local player";
  EXPECT_TRUE(fake_.networkTicks.empty()) << "no network tick off-line";
  EXPECT_FALSE(LevelLoadHoldsFile());
}

TEST_F(LevelLoad, AStreamReadInOneUpdateNamesOnlyTheFourthStage) {
  // A single small entry fits in the reader's first read, so the reader is finished after one
  // update and its first three stages are not named. The other level values are left out, and the
  // load still completes.
  WriteLevel(R"({"entries": [{"name": "Level", "type": "LevelSpecificDataType", "fields": [
      {"key": "#EC5767E1", "type": 8, "f32": [0.5]}]}]})");
  const std::vector<std::string> stages = RunToEnd();
  ASSERT_EQ(GetLevelLoadState(), kLoadDone);
  std::vector<std::string> reader;
  // Keeps the reader's own stages and drops the labels of the steps. rfind with position 0 can
  // only match at the start, so this is a prefix test.
  std::copy_if(stages.begin(), stages.end(), std::back_inserter(reader),
               [](const std::string& name) { return name.rfind("ResMgr", 0) == 0; });
  EXPECT_EQ(reader, (std::vector<std::string>{"ResMgr: Stage04"}));
}

TEST_F(LevelLoad, ProgressCountsStagesAndFractions) {
  struct Call {
    const char* name;
    float fraction;
    float delta;
  };
  // A null name continues the current stage and a negative fraction means that nothing was
  // measured, so time moves the bar instead. In the timed case the deltas add up to 60, then 120,
  // which is not past the limit, then 121, which gives 0.1; the last 121 gives 0.2. The delta of
  // the call that names the stage counts as well.
  const struct {
    const char* what;
    std::vector<Call> calls;
    int32_t stages;
    float fraction;
  } cases[] = {
      {"a repeated name is no new stage", {{"A", 0.5f, 0}, {"A", 0.7f, 0}}, 1, 0.7f},
      {"a new name starts its fraction at 0", {{"A", 0.5f, 0}, {"B", -1.0f, 0}}, 2, 0.0f},
      {"a measured step below a tenth changes nothing",
       {{"A", 0.5f, 0}, {nullptr, 0.55f, 0}},
       1,
       0.5f},
      {"a measured 1 completes the stage", {{"A", 0.95f, 0}, {nullptr, 1.0f, 0}}, 1, 1.0f},
      {"no fraction: a tenth each time the deltas pass 120 ticks",
       {{"A", -1.0f, 60}, {nullptr, -1.0f, 60}, {nullptr, -1.0f, 1}, {nullptr, -1.0f, 121}},
       1,
       0.2f},
      {"exactly 120 ticks is not past them", {{"A", -1.0f, 120}}, 1, 0.0f},
      {"a complete stage stays complete", {{"A", 1.0f, 0}, {nullptr, 0.2f, 0}}, 1, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Progress is global, so without this each case would add its stages to those of the case
    // before.
    GetLoadProgress() = LoadProgress{};
    for (const Call& call : c.calls) SetLoadProgress(call.name, call.fraction, call.delta);
    EXPECT_EQ(GetLoadProgress().stages, c.stages);
    EXPECT_NEAR(GetLoadProgress().stageFraction, c.fraction, 1e-6);
    // The stage in progress already counts as one. A single stage at 0.7 gives (1 + 0.7) / 16 =
    // 0.10625.
    EXPECT_NEAR(GetLoadProgress().overall, (c.stages + c.fraction) / 16.0, 1e-6);
  }
}

TEST_F(LevelLoad, TheNetworkIsKeptAliveEvery500MillisecondsAcrossTheTicksWrap) {
  Settings().networked = 1;
  Settings().flags |= kFlagMultiplayer;
  WriteLevel(LevelStream());
  // The tick wraps during the sound-bank stage; a quit after 20 passes ends the load there.
  fake_.tick = 0xFFFFFF00u;
  // The start is 256 below the wrap, so the ticks read are start, start + 100 and start + 200, and
  // the fourth is 44. The elapsed time comes out right only as an unsigned 32-bit difference.
  fake_.tickStep = 100;
  // Keeps the load from reaching the set-up steps, which make network ticks of their own and would
  // add to the list.
  fake_.holdSoundBanks = true;
  int passes = 0;
  // The load asks once per pass, before the tick tasks. The 21st question is answered with true,
  // so exactly 20 passes run their tasks.
  fake_.quitWhen = [&] { return ++passes > 20; };
  EXPECT_EQ(TickLevelLoad(fake_), LevelLoadResult::kQuit);
  EXPECT_EQ(fake_.tickTaskRuns, 20);
  // The first pass ticks; then each pass that finds more than 500 ms gone.
  const uint32_t start = 0xFFFFFF00u;
  // The load ticks when it reads start, start + 600, start + 1200 and start + 1800. At start + 500
  // exactly 500 ms have gone, which is not more than 500, so the tick waits for the next pass.
  // Each entry is 100 higher than the value read.
  EXPECT_EQ(fake_.networkTicks,
            (std::vector<uint32_t>{start + 100, start + 700, start + 1300, start + 1900}))
      << "the fake's tick has moved on by one step when the network tick runs";
}

TEST_F(LevelLoad, ANetworkedLoadTicksAfterEveryStepAndCreatesNoLocalPlayer) {
  Settings().networked = 1;
  Settings().flags |= kFlagMultiplayer;
  Settings().numPlayers = 1;
  fake_.scenePlayers = 1;
  WriteLevel(LevelStream());
  const std::vector<std::string> stages = RunToEnd();
  ASSERT_EQ(GetLevelLoadState(), kLoadDone);
  // RunToEnd calls UpdateLevelLoad directly and not TickLevelLoad, so the timed tick of the test
  // above adds nothing here.
  EXPECT_EQ(fake_.networkTicks.size(), 11u) << "one after each set-up step";
  // Player 0 is already in the scene of a networked game, so its avatar information is sent
  // instead of a local player being created.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"avatar-info 0", "finish-player 0"}));
}

TEST_F(LevelLoad, ThePlayerStepCreatesThePlayersOfItsKindOfGame) {
  // scenePlayers is 3 in each case, apart from the local count. Single player passes on that 3 and
  // not its own 1, and a networked game creates nobody even with two local players. The camera
  // controller is cleared only for a lone local player.
  const struct {
    const char* what;
    bool multiplayer;
    bool networked;
    uint8_t localPlayers;
    std::vector<std::string> calls;
  } cases[] = {
      {"networked", true, true, 2, {}},
      {"off-line, two local players",
       true,
       false,
       2,
       {"local-player 0", "local-player 1", "message 1138828799"}},
      {"off-line, one local player",
       true,
       false,
       1,
       {"local-player 0", "clear-camera-controller", "message 1138828799"}},
      {"single player", false, false, 1, {"single-player 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The multiplayer flag is only ever or-ed in, so without a reset it would carry over into the
    // single-player case.
    testdoubles::ResetGameState();
    if (c.multiplayer) Settings().flags |= kFlagMultiplayer;
    Settings().networked = c.networked ? 1 : 0;
    Settings().numPlayers = c.localPlayers;
    fake_.calls.clear();
    fake_.scenePlayers = 3;
    // Called directly, so no stream has to be written and the load's state plays no part.
    CreateLocalPlayers(fake_);
    EXPECT_EQ(fake_.calls, c.calls);
  }
  // The cases spell the id out as text; this ties that text to the constant, so a changed id shows
  // up here as well.
  EXPECT_EQ(kLocalPlayersCreatedObjectId, 1138828799u);
}

TEST_F(LevelLoad, EachFailureEndsTheLoadWithItsReasonAndNoFileOpen) {
  const int descriptorsBefore = OpenDescriptors();
  // The lambdas run one by one in the loop below, so a stream exists only from its own case on.
  // The cut stream drops the opening brace of LevelStream with substr(1) and puts "truncate" in
  // front as the first key of the same object. 40000 bytes end among the blobs, well before the
  // level data.
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string reason;
  } cases[] = {
      {"a level without a folder",
       [&] {
         // Replaces the folder key of the new record. The reason then holds the bare file name,
         // while the next case has the level's folder in front of it.
         GetLevelList().AddLevel("2_999", kLevelTypeMultiplayer)->folderKey = 0x1234u;
         GetLevelList().MakeCurrentByName("2_999");
       },
       "level_a.str cannot be opened"},
      {"no level stream", [] {}, "data\\2\\2_182/level_a.str cannot be opened"},
      {"a stream cut short",
       [&] { WriteLevel(R"({"truncate": 40000, )" + LevelStream().substr(1)); },
       "its level stream is damaged"},
      {"a step that cannot go on",
       [&] {
         WriteLevel(LevelStream());
         // Fails the load from inside one of its own operations, the way a subsystem would, and
         // not between two updates.
         fake_.onOp = [](LevelOp op) {
           if (op == LevelOp::kAttachSkybox) LevelLoad_Fail("the sky box is missing");
         };
       },
       "the sky box is missing"},
      {"the compartment streamer",
       [&] {
         WriteLevel(LevelStream());
         fake_.streamer.pending = 5;
         fake_.streamer.failAfterUpdates = 2;
       },
       "compartment 'C7' is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the records, the hook and the streamer's arranged failure of the case before. The
    // streamer member goes through its own assignment operator.
    fake_ = FakeLevelServices{};
    // The first case makes another level current, so each case starts again from kLevel before its
    // arrange step may change that.
    GetLevelList().MakeCurrentByName(kLevel);
    ResetLevelLoad();
    c.arrange();
    EXPECT_EQ(TickLevelLoad(fake_), LevelLoadResult::kFailed);
    ASSERT_NE(LevelLoadFailure(), nullptr);
    EXPECT_EQ(std::string(LevelLoadFailure()), c.reason);
    EXPECT_FALSE(LevelLoadHoldsFile());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    const std::vector<std::string> opsAtFailure = fake_.ops;
    // One more update on the failed load. If it went on with its steps, the list of operations
    // would grow.
    UpdateLevelLoad(fake_);
    EXPECT_EQ(fake_.ops, opsAtFailure) << "an ended load does nothing more";
    // Removes the stream so that the next case does not find it. Cases that wrote none have
    // nothing to remove, and the result is ignored.
    std::remove(kLevelStream);
  }
}

TEST_F(LevelLoad, AQuitWhileTheStreamIsReadClosesItWithoutAFailure) {
  WriteLevel(LevelStream());
  // Counted after the stream is written, so that only the load's own files can make a difference.
  const int descriptorsBefore = OpenDescriptors();
  // Answers true at the first question asked while the stream is being read, so the quit falls in
  // the middle of the load's file work.
  fake_.quitWhen = [] { return GetLevelLoadState() == kLoadStream; };
  EXPECT_EQ(TickLevelLoad(fake_), LevelLoadResult::kQuit);
  EXPECT_EQ(LevelLoadFailure(), nullptr);
  EXPECT_FALSE(LevelLoadHoldsFile());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST(SoundBanks, TheStageEndsOnTheSeventhStep) {
  // The step count is shared by the whole program, and an earlier load may have used it up.
  SoundBank_ResetSteps();
  std::vector<bool> answers;
  for (int i = 0; i < 8; ++i) answers.push_back(SoundBank_Step());
  // Six steps have work and answer true. The seventh answers false, and so does the eighth: the
  // stage stays ended until the steps are reset.
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, true, true, true, false, false}));
  SoundBank_ResetSteps();
  EXPECT_TRUE(SoundBank_Step());
}

}  // namespace
