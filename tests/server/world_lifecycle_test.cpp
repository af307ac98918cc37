// World start, level change and teardown: the order of what they ask of the other subsystems,
// the branches that depend on the kind of session, what a teardown leaves behind, and the
// single-player mission bookkeeping.

#include "server/level/world_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/name_registry.h"
#include "engine/resource_table.h"
#include "game_doubles.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "net/game/net_message_ids.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/net_driver.h"
#include "object/compartments/compartment_streamer.h"
#include "object/compartments/world_session.h"
#include "server/base/frame_clock.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"
#include "server/level/level_services.h"
#include "server/match/game_frame.h"
#include "system/memory_manager.h"

namespace {

// The streamer's calls go into the same trace.
class WorldLifecycleStreamer : public CCompartmentStreamer {
 public:
  // The streamer keeps only the pointer and writes through it on each call, so the vector must
  // outlive it.
  explicit WorldLifecycleStreamer(std::vector<std::string>* trace) : trace_(trace) {}
  void QueueLoads(int32_t mode, const RQ::Vector3&) override {
    trace_->push_back("streamer-queue " + std::to_string(mode));
  }
  void Unload(int32_t flags) override { trace_->push_back("streamer-unload " + std::to_string(flags)); }

 private:
  std::vector<std::string>* trace_;
};

// Everything the lifecycle asks, in one trace; the operations also run their real forms when
// asked to, so that a teardown of a partly built world meets the real ones.
class TracingServices : public LevelServices {
 public:
  // The name goes into the trace before the real operation runs, so anything that operation
  // reports through these services lands after its own name. With realOperations off the call
  // stops at the trace and no subsystem is touched.
  void Run(LevelOp op) override {
    trace.push_back(LevelOpName(op));
    if (realOperations) LevelServices::Run(op);
  }
  void SendMessageToObject(uint32_t id) override { Note("message", id); }
  void LocalPlayerLevelEnd(int32_t i) override { Note("local-player-level-end", i); }
  void RemoveFromAvatarManager(int32_t i) override { Note("remove-avatar", i); }
  void PlaceAtStart(int32_t i) override { Note("place-at-start", i); }
  // The two plane values are dropped; a trace shows that the planes were set, not what they were
  // set to.
  void SetCameraPlanes(float, float) override { trace.push_back("camera-planes"); }
  void AssignControllerPort(int32_t player, int32_t port) override {
    trace.push_back("port " + std::to_string(player) + "->" + std::to_string(port));
  }
  void ApplyControlConfiguration(int32_t port, uint32_t configuration) override {
    trace.push_back("configure " + std::to_string(port) + " " + std::to_string(configuration));
  }
  // Tests choose this count to drive the loops over scene players: with 3, a level change is
  // expected to place players 0, 1 and 2.
  int32_t ScenePlayerCount() override { return scenePlayers; }
  RQ::Vector3 FirstPlayerPosition() override { return RQ::Vector3(); }
  bool IsSessionHostPlayer() override { return hostPlayer; }
  // Handing out the member instead of a real streamer puts its queue and unload calls between the
  // operation names, which lets a test check their order against the rest.
  CCompartmentStreamer* Streamer() override { return &streamer; }
  void RunTickTasks() override {}
  void NetworkTick() override {}
  bool QuitRequested() override { return false; }
  float FrameDeltaTicks() override { return 2.0f; }

  // Builds the words that the expected lists spell out, for example "remove-avatar 2", so a change
  // to this format breaks every list that holds such an entry.
  void Note(const char* what, int64_t value) {
    trace.push_back(std::string(what) + " " + std::to_string(value));
  }

  std::vector<std::string> trace;
  // It holds the address of this object's own trace. A copied TracingServices would have a
  // streamer that still writes to the original's trace, so pass the object by reference.
  WorldLifecycleStreamer streamer{&trace};
  int32_t scenePlayers = 0;
  bool hostPlayer = false;
  bool realOperations = false;
};

// The teardown's lists with the networked multiplayer session's branches, written out.
const std::vector<std::string> kNetworkedTeardown = {
    // the level's objects, streams and scene
    "ObjectiveListLevelEnd", "UnloadStreamManager", "ProjectilesLevelEnd", "PlatformLevelEnd",
    "RenderNodesLevelEnd", "FlushDeferredReleases", "CameraSystemLevelEnd", "AnimLightsLevelEnd",
    "CharactersLevelEnd", "StaticMeshesLevelEnd", "AvatarManagerLevelEnd", "SceneLevelEnd",
    "SceneObjectsLevelEnd",
    // the compartment streamer
    "DeleteCompartmentStreamer",
    // every subsystem's level data, the resource table last
    "AnimPlaybackLevelEnd", "CharacterFactoryLevelEnd", "WeaponsLevelEnd", "ProjectilesLevelEnd",
    "ReleaseCharacterFactoryPools", "FlushDeferredReleases", "WeaponObjectsLevelEnd",
    "SmartObjectsLevelEnd", "MeshActorsLevelEnd", "EffectObjectPoolLevelEnd",
    "RelocationTablesLevelEnd", "LevelObjectsLevelEnd", "RelocationTableTypeLevelEnd",
    "AnimDataLevelEnd", "AnimBanksLevelEnd", "ScriptSystemShutdown", "AILevelEnd",
    "ClearVolumeTrackers", "CollisionPoolsLevelEnd", "ReleaseHitZoneShapes", "ReleasePhysicsWorld",
    "AnimTracksLevelEnd", "ResetDefaultTypeCounters", "NameRegistryLevelEnd", "SoundEventsLevelEnd",
    "PlatformLevelEnd", "ReleaseResourceTable", "FlushDeferredReleases",
    // the team objectives
    "DeleteTeamObjectiveLists",
    // the connections and network players
    "EndGameConnections", "ResetNetIdSerials", "NetPlayersLevelEnd",
    // entities, compartments, collision and the event framework
    "ObjectiveEntitiesLevelEnd", "ClearWorldObjectFlag", "CompartmentsLevelEnd",
    "CollisionLevelEnd", "CharacterFactoryFinalLevelEnd", "EventFrameworkLevelEnd",
    // the level's data tables
    "ClearLevelData"};

class WorldLifecycle : public testdoubles::GameStateTest {
 protected:
  // The flag is or-ed in and leaves the other settings bits alone. Call this after ResetGameState,
  // as the level change cases do, or the reset undoes it.
  void MakeNetworkedMultiplayer() {
    Settings().flags |= kFlagMultiplayer;
    Settings().networked = 1;
  }

  TracingServices fake_;
};

// The whole trace is compared, so an operation that is added, dropped, repeated or moved fails
// here. A deliberate change to the teardown needs the same change in kNetworkedTeardown.
TEST_F(WorldLifecycle, TheTeardownRunsItsListsInOrder) {
  MakeNetworkedMultiplayer();
  TeardownWorld(false, fake_);
  EXPECT_EQ(fake_.trace, kNetworkedTeardown);
}

// Each row sets up one kind of session and checks the connection step by its exact operations,
// then three operations from other steps by their presence alone.
TEST_F(WorldLifecycle, TheTeardownEndsTheSessionsConnectionsByItsKind) {
  // The operations of the connection step, from all its branches together. The filter below keeps
  // just these names, so a new operation in that step goes unnoticed until it is added here.
  const std::set<std::string> stepSix = {"EndGameConnections", "ResetNetIdSerials",
                                         "ClearAvatarNewLevelFlag",
                                         "ClearRespawnSlots", "NetSpawnManagerLevelEnd",
                                         "NetPlayersLevelEnd"};
  // Read down the rows, the first two operations appear exactly where networked is true. The
  // avatar flag, respawn slots and spawn manager go where the next map is chosen, and
  // NetPlayersLevelEnd where a lobby game runs with no next map chosen.
  const struct {
    const char* what;
    bool multiplayer, networked, idle, nextChosen, lobbyRunning;
    std::vector<std::string> expected;
  } cases[] = {
      {"networked multiplayer, next map chosen",
       true,
       true,
       false,
       true,
       true,
       {"EndGameConnections", "ResetNetIdSerials", "ClearAvatarNewLevelFlag",
        "ClearRespawnSlots", "NetSpawnManagerLevelEnd"}},
      {"networked multiplayer, back to the lobby",
       true,
       true,
       false,
       false,
       true,
       {"EndGameConnections", "ResetNetIdSerials", "NetPlayersLevelEnd"}},
      {"off-line multiplayer", true, false, false, false, false, {}},
      {"single player", false, false, false, false, false, {}},
      {"the lobby, not networked, no lobby game", false, false, true, false, false, {}},
      {"the lobby, not networked, lobby game running",
       false,
       false,
       true,
       false,
       true,
       {"NetPlayersLevelEnd"}},
      {"the lobby, not networked, next map chosen",
       false,
       false,
       true,
       true,
       false,
       {"ClearAvatarNewLevelFlag", "ClearRespawnSlots", "NetSpawnManagerLevelEnd"}},
      {"the lobby, networked",
       false,
       true,
       true,
       false,
       false,
       {"EndGameConnections", "ResetNetIdSerials"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The multiplayer flag is only ever switched on below, so without this reset it would leak
    // from one row into the next.
    testdoubles::ResetGameState();
    if (c.multiplayer) Settings().flags |= kFlagMultiplayer;
    Settings().networked = c.networked ? 1 : 0;
    Settings().lobbyGameRunning = c.lobbyRunning ? 1 : 0;
    GetGameLoopFlags().idle = c.idle ? 1 : 0;
    // One fake serves all the rows, so the previous row's operations have to go before the next
    // teardown.
    fake_.trace.clear();
    // The choice of a next map reaches the teardown as an argument, while the rest of the row is
    // read from the settings and the loop flags.
    TeardownWorld(c.nextChosen, fake_);
    std::vector<std::string> seen;
    // The filter keeps the order of the trace, so the comparison still checks sequence, though not
    // what ran in between.
    std::copy_if(fake_.trace.begin(), fake_.trace.end(), std::back_inserter(seen),
                 [&](const std::string& op) { return stepSix.count(op) != 0; });
    EXPECT_EQ(seen, c.expected);
    // This one follows networked alone: the networked lobby row expects it although that session
    // is not multiplayer.
    const bool avatarEnd =
        std::count(fake_.trace.begin(), fake_.trace.end(), "AvatarManagerLevelEnd") != 0;
    EXPECT_EQ(avatarEnd, c.networked);
    // Team objective lists follow the multiplayer flag, whether or not the session is networked.
    const bool teamLists =
        std::count(fake_.trace.begin(), fake_.trace.end(), "DeleteTeamObjectiveLists") != 0;
    EXPECT_EQ(teamLists, c.multiplayer);
    // Bots belong to multiplayer without a network, so the off-line multiplayer row is the single
    // one that expects this operation.
    const bool bots = std::count(fake_.trace.begin(), fake_.trace.end(), "BotSpawnerLevelEnd") != 0;
    EXPECT_EQ(bots, c.multiplayer && !c.networked);
  }
}

class WorldTeardownOfALoadedLevel : public WorldLifecycle {
 protected:
  // Real operations need real subsystems, so this fixture starts them from the bottom up, with the
  // level data tables last. If the resource table cannot be created, the assertion leaves SetUp at
  // once and the test body is skipped, but TearDown still runs.
  void SetUp() override {
    WorldLifecycle::SetUp();
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    CreateLevelDataTables();
  }
  // Undoes SetUp in reverse order, so the tables and file types go while the resource table and
  // the name registry are still there. It also runs after a body that has already torn the world
  // down with the real operations.
  void TearDown() override {
    DeleteLevelDataTables();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
    WorldLifecycle::TearDown();
  }
};

// Every value checked at the end is first given something else where the test can do so, because a
// field that was zero from the start would prove nothing.
TEST_F(WorldTeardownOfALoadedLevel, LeavesTheLevelDataAllZeroAndTheRoundOver) {
  datagen::GeneratedDataRoot data;
  MakeNetworkedMultiplayer();
  LevelData& level = *GetCommonData();
  level.nearPlane = 0.5f;
  level.clearRed = 7;
  level.listCount = 2;
  // A value deep inside a nested table, so that clearing just the leading fields would be caught.
  level.dropTables[LevelData::kAxisTable].entries[0].itemId = 9;
  GetRoundState().timeLeftTicks = 1234.0f;
  GetLoadProgress().stages = 9;
  GetLoadProgress().stageFraction = 0.5f;
  Core().SetGameMode(3);
  // Without a streamer here, the null check after the teardown would hold even if nothing had been
  // deleted.
  CompartmentStreamer_Create();

  // The real operations, on a world that was never fully built.
  fake_.realOperations = true;
  TeardownWorld(false, fake_);

  // Comparing raw bytes covers the whole structure, padding included, so a field added to
  // LevelData later is checked without touching this test.
  const auto* bytes = reinterpret_cast<const uint8_t*>(GetCommonData());
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(LevelData), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(GetRoundState().timeLeftTicks, 0.0f);
  EXPECT_EQ(GetLoadProgress().stages, 0);
  EXPECT_EQ(GetLoadProgress().stageFraction, 0.0f);
  EXPECT_EQ(GetGamePhase(), kPhaseTornDown);
  EXPECT_EQ(Core().GetGameMode(), 0);
  EXPECT_EQ(GetCompartmentStreamer(), nullptr);
  // A second teardown of nothing at all is as safe.
  TeardownWorld(true, fake_);
}

// A level object the network registers: its id comes from a range with a next serial.
class WorldLifecycleNetObject : public NetObject {
 public:
  WorldLifecycleNetObject() : NetObject({}, 47, 0, kNetOwnerNobody) {}
};

TEST_F(WorldLifecycle, TheTeardownsSerialResetGivesTheNextLevelTheSameIdsAgain) {
  // The driver and the registry start afresh, so the ids seen here do not depend on tests that ran
  // earlier in the same process.
  DestroyNetDriver();
  ResetNetIdRegistry();
  RegisterNetMessageIds();
  ASSERT_NE(CreateNetDriver(), nullptr);
  // The ids are copied out because the objects that carry them are destroyed at the end of the
  // next block.
  uint32_t firstLevel[2];
  {
    // The block ends the objects' lives before the serials are reset. Were they still alive, the
    // repeated ids would belong to two objects at once.
    WorldLifecycleNetObject a, b;
    firstLevel[0] = a.NetId();
    firstLevel[1] = b.NetId();
  }
  {
    // Without the reset the next objects continue the range.
    WorldLifecycleNetObject c;
    // Shows that destroying the objects does not rewind the serials by itself; otherwise the
    // equality after the reset would prove nothing about the reset.
    EXPECT_NE(c.NetId(), firstLevel[0]);
  }
  // This goes to the real services, since fake_ would merely write the name into its trace.
  DefaultLevelServices().Run(LevelOp::kResetNetIdSerials);
  {
    WorldLifecycleNetObject a, b;
    // Ids repeat by order of creation: the first object gets the first id again and the second the
    // second, which holds only if both levels create their objects in the same order.
    EXPECT_EQ(a.NetId(), firstLevel[0]);
    EXPECT_EQ(b.NetId(), firstLevel[1]);
  }
  DestroyNetDriver();
  ResetNetIdRegistry();
}

TEST_F(WorldLifecycle, ALevelChangeRebuildsTheWorldInOrder) {
  // The rows differ only in who is taken out of the avatar manager; the rest of the rebuild is the
  // same for both.
  const struct {
    const char* what;
    bool hostPlayer;
    std::vector<std::string> removed;
  } cases[] = {
      {"a dedicated server takes every player out of the avatar manager",
       false,
       {"remove-avatar 0", "remove-avatar 1", "remove-avatar 2"}},
      {"a hosting console keeps its own first player",
       true,
       {"remove-avatar 1", "remove-avatar 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testdoubles::ResetGameState();
    MakeNetworkedMultiplayer();
    // One local player beside three scene players keeps the two counts apart: the local level end
    // is expected once, for index 0, but the placing at the start three times.
    Settings().numPlayers = 1;
    Settings().flags |= kFlagTeamGame;
    // Moves the clock off zero, so that the zero expected after the reload shows a real reset.
    AdvanceGameTime(50.0f);
    fake_.trace.clear();
    fake_.scenePlayers = 3;
    // With a host player the removal begins at index 1 instead of 0, yet player 0 is still placed
    // at its start later on.
    fake_.hostPlayer = c.hostPlayer;
    ReloadLevel(fake_);

    // The expected trace is joined from three parts: the local player's end, the row's removals
    // and the shared remainder. The whole is then compared exactly.
    std::vector<std::string> expected = {"local-player-level-end 0"};
    expected.insert(expected.end(), c.removed.begin(), c.removed.end());
    const std::vector<std::string> rest = {
        "UpdateAvatarManager",
        // cameras, lights, smart objects, render nodes and objectives
        "FlushDeferredReleases", "PlatformLevelEnd", "ResetCameras", "ResetAnimLights",
        "ResetSmartObjects", "ResetRenderNodes", "ClearNodeValueTable", "ResetPlayerArms",
        "ResetObjectiveList", "FlushDeferredReleases",
        // the world rebuilt, each step's releases flushed
        "ReattachWorldObjects", "ResetStaticObjects", "FlushDeferredReleases", "ResetOccluders",
        "FlushDeferredReleases", "ResetCharacterFactory", "FlushDeferredReleases",
        "ResetPlayerArms", "FlushDeferredReleases", "ResetStaticObjectTypes",
        "FlushDeferredReleases", "ResetRenderNodes", "FlushDeferredReleases", "ResetSmartObjects",
        "FlushDeferredReleases", "ResetCharacters", "FlushDeferredReleases", "ResetStaticMeshes",
        "FlushDeferredReleases", "ResetProjectilesAndWeapons", "FlushDeferredReleases",
        "ResetScenePlayers", "FlushDeferredReleases", "ResetAnimTracks", "FlushDeferredReleases",
        "ResetFileTypes", "FlushDeferredReleases", "PlatformStep", "FlushDeferredReleases",
        "ResetObjectiveList", "FlushDeferredReleases", "ResetWorldObjectPool",
        "FlushDeferredReleases",
        // the AI, the level objects and the scripts
        "ResetAI", "ResetLevelObjects", "StartScriptSystem",
        // the players at their starts, the compartments into the scene
        "ClearVolumeTrackers", "place-at-start 0", "place-at-start 1", "place-at-start 2",
        // the old base compartment released before the new one is asked for
        "streamer-unload 3", "streamer-queue 1", "SendEntriesMessage1", "UpdateNavBlocking",
        "QueueStreamerIntoScene",
        "CompartmentStreamerFinalStep",
        // the world's start
        "message " + std::to_string(kWorldStartedObjectId)};
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Without level data no camera planes are set.
    EXPECT_EQ(fake_.trace, expected);
    EXPECT_EQ(GetGamePhase(), kPhaseLevelPlaced);
    EXPECT_EQ(GetGameTimeTicks(), 0.0);
    EXPECT_EQ(Core().roundWaiting, 1) << "a networked team round waits for both sides";
  }
}

TEST_F(WorldLifecycle, TheControllersOfALevelFollowItsKindOfGame) {
  // In single player port 0 is configured with no port assigned, and a first counter byte of 15
  // suppresses even that. The multiplayer row carries the same 15 and is still configured. A world
  // start byte of 1 sends a single player down the multiplayer path.
  const struct {
    const char* what;
    bool multiplayer;
    uint8_t worldStartByte;
    uint8_t firstCounterByte;
    uint8_t players;
    std::vector<std::string> expected;
  } cases[] = {
      {"single player", false, 0, 0, 1, {"configure 0 77"}},
      {"single player on a level without controls", false, 0, 15, 1, {}},
      {"multiplayer",
       true,
       0,
       15,
       2,
       {"port 0->3", "configure 3 77", "port 1->1", "configure 1 77"}},
      {"local players asked for", false, 1, 0, 1, {"port 0->3", "configure 3 77"}},
      {"a count past the slots stops at 32", true, 0, 0, 200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testdoubles::ResetGameState();
    if (c.multiplayer) Settings().flags |= kFlagMultiplayer;
    Settings().worldStartByte = c.worldStartByte;
    Settings().levelCounters.sceneBytes[0] = c.firstCounterByte;
    Settings().numPlayers = c.players;
    Settings().controls.configuration = 77;
    // The ports differ from the slot numbers, so code that used the player's index in place of its
    // port would show: player 0 must configure port 3.
    Settings().slots[0].controllerPort = 3;
    Settings().slots[1].controllerPort = 1;
    fake_.trace.clear();
    SetLevelControllers(fake_);
    // The row with 200 players leaves its expected list empty and is checked by size alone: each
    // of the 32 slots gives one port line and one configure line, 64 in all.
    if (c.players > kMaxPlayers) {
      EXPECT_EQ(fake_.trace.size(), 2u * kMaxPlayers);
    } else {
      EXPECT_EQ(fake_.trace, c.expected);
    }
  }
}

// The percent is the way covered towards the next rank, cut down and not rounded. Score 5 gives
// 66, which is two of the three points from 3 to 6. From 75 upwards the rank stays at 12 with 100
// percent, and a negative score counts as 0.
TEST(CampaignRank, ScoresAgainstTheTwelveThresholds) {
  const struct {
    int32_t score, rank, percent;
  } cases[] = {{0, 0, 0},    {1, 1, 0},     {2, 1, 50},     {5, 2, 66}, {45, 9, 0},
               {74, 11, 90}, {75, 12, 100}, {500, 12, 100}, {-3, 0, 0}};
  for (const auto& c : cases) {
    const CampaignRank rank = RankForScore(c.score);
    EXPECT_EQ(rank.rank, c.rank) << c.score;
    EXPECT_EQ(rank.percent, c.percent) << c.score;
  }
}

class MissionResult : public WorldLifecycle {
 protected:
  // The name registry comes up before the level list, and TearDown frees them the other way round.
  // The thresholds are 50 for accuracy and 10 for score, which the rows below are chosen to meet
  // or miss.
  void SetUp() override {
    WorldLifecycle::SetUp();
    MemoryManager_Startup();
    NameRegistry::Init();
    GetLevelList().Create(2);
    LevelRecord* level = GetLevelList().AddLevel("1_101", 0);
    level->SetAccuracyThresholds(50, 50, 50);
    level->SetScoreThresholds(10, 10, 10);
    GetLevelList().MakeCurrentByName("1_101");
    // This record is tied in advance to campaign 0, mission 1, the pair the test reports, so the
    // results gather in it and can be read back at the end.
    Settings().missionRecords[1][0].campaign = 0;
    Settings().missionRecords[1][0].mission = 1;
  }
  void TearDown() override {
    GetLevelList().Free();
    NameRegistry::Shutdown();
    WorldLifecycle::TearDown();
  }
};

TEST_F(MissionResult, TheSummaryGradesTheMissionAndTheRecordKeepsTheBest) {
  // The accuracy leaves melee out of the shots. In the second row 4 shots less 1 melee make 3, and
  // 2 hits out of 3 round to 67. The failed row hits with all 4 shots but still reports 0, and no
  // shots give 0 instead of a division by zero.
  const struct {
    const char* what;
    int32_t shots, melee, hits, score;
    bool primary, secondary;
    int32_t kind, grade, accuracy;
  } cases[] = {
      {"failed", 4, 0, 4, 50, false, true, 0, 0, 0},
      {"passed for the first time with every bonus", 4, 1, 2, 10, true, true, 3, 3, 67},
      {"passed again without the accuracy", 10, 0, 1, 50, true, false, 1, 1, 10},
      {"no shots fired", 0, 0, 0, 50, true, false, 1, 1, 0},
  };
  // The order of the rows matters: the mission record is not reset between them, and the final
  // checks depend on all four results.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerStatRecord& stats = Settings().localStats;
    stats.Reset();
    stats.Add(0, 0, c.melee);
    // The row's shots are a total that includes melee, so the melee part is taken off before the
    // rest is added under the other index.
    stats.Add(0, 1, c.shots - c.melee);
    stats.Add(1, -1, c.hits);
    stats.Add(3, -1, c.score);
    LevelCounters& counters = Settings().levelCounters;
    counters.primaryObjectiveCount = 2;
    // The first primary objective is always done, so the row's flag decides the second. The failed
    // row therefore shows that one open primary objective is enough to fail the mission.
    counters.primaryObjectiveStates[0] = 1;
    counters.primaryObjectiveStates[1] = c.primary ? 1 : 0;
    counters.secondaryObjectiveCount = 1;
    counters.secondaryObjectiveStates[0] = c.secondary ? 1 : 0;
    RecordMissionResult(0, 1);
    const MissionSummary& summary = Settings().missionSummary;
    EXPECT_EQ(summary.campaign, 0);
    EXPECT_EQ(summary.mission, 1);
    EXPECT_EQ(summary.summaryWords[1], c.kind) << "result kind";
    EXPECT_EQ(summary.summaryWords[2], c.grade) << "grade";
    EXPECT_EQ(summary.summaryBytes[0], c.accuracy) << "accuracy";
    // Folds the summary just checked into the lasting record, so it has to come after
    // RecordMissionResult and before the next row overwrites the summary.
    UpdateMissionRecord();
  }
  const int32_t* values = Settings().missionRecords[1][0].values;
  // Grades 0, 3, 1, 1 and accuracies 0, 67, 10, 0 leave the best of each, not the latest. The
  // result kind below behaves differently: the later 1 replaces the earlier 3.
  EXPECT_EQ(values[MissionRecordWord::kBestGrade], 3);
  EXPECT_EQ(values[MissionRecordWord::kBestAccuracy], 67);
  EXPECT_EQ(values[MissionRecordWord::kResultKind], 1) << "the last result that was no failure";
  EXPECT_EQ(values[MissionRecordWord::kPasses], 3);
  EXPECT_EQ(values[MissionRecordWord::kFails], 1);
  EXPECT_EQ(values[MissionRecordWord::kClean], 1) << "no clean-break statistic in any case";

  // A campaign too high, a negative one and a mission that does not exist. The summary must still
  // hold what the last row left in it, which is campaign 0, mission 1 and result kind 1.
  for (auto [campaign, mission] : {std::pair{3, 0}, std::pair{-1, 0}, std::pair{0, 5}}) {
    RecordMissionResult(campaign, mission);
    const MissionSummary& summary = Settings().missionSummary;
    EXPECT_EQ(summary.campaign, 0) << campaign << " " << mission << " changes nothing";
    EXPECT_EQ(summary.mission, 1);
    EXPECT_EQ(summary.summaryWords[1], 1);
  }
}

}  // namespace
