// The round end on the dedicated server: the next map from the rotation and the rounds per
// map, the one pending round end and its delay, and the level change with its operator
// lines, the lobby's map and the players' round counts.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "game_doubles.h"
#include "net/game/round_end_broadcast.h"
#include "player/bot_spawner.h"
#include "server/base/lobby_maps.h"
#include "server/match/round_end.h"

namespace {

using testdoubles::FakePlayer;

// Stands in for the level list, the log and the lobby. The current map follows the level
// that is made current, found from its name hash over every map code.
class FakeRoundEndServices : public RoundEndServices {
 public:
  // Installs itself for as long as it lives; as a member of the fixture it serves the code under
  // test for one test.
  FakeRoundEndServices() { SetRoundEndServices(this); }
  ~FakeRoundEndServices() override { SetRoundEndServices(nullptr); }

  bool HostsLocalPlayer() override { return console; }
  bool IsTamberServer() override { return tamber; }
  int32_t CurrentMapCode() override { return currentMap; }
  // A hash cannot be turned back into a name, so the names "2_100" to "2_999" are hashed in turn
  // until one agrees. A hash that fits none of them leaves currentMap as it was.
  void MakeLevelCurrent(uint32_t nameHash) override {
    for (int32_t code = 100; code < 1000; ++code) {
      char name[8];
      std::snprintf(name, sizeof name, "2_%d", code);
      if (Crc32StringUpper(name) == nameHash) currentMap = code;
    }
  }
  void LogSystem(const char* line) override { lines.emplace_back(line); }
  void ChangeLobbyMap(int32_t code) override { lobbyMaps.push_back(code); }
  void RemoveFromScene(CGameObject* object) override { removed.push_back(object); }
  void CountLocalRound(int32_t kind) override { localRounds.push_back(kind); }

  bool console = false;
  bool tamber = false;
  int32_t currentMap = 0;
  std::vector<std::string> lines;
  std::vector<int32_t> lobbyMaps;
  std::vector<CGameObject*> removed;
  std::vector<int32_t> localRounds;
};

// One call of the map play hook. The comparison lets a whole vector of calls be checked at once,
// order included.
struct MapPlay {
  PlayerInterface* player;
  int32_t mapIndex;
  int32_t mode;
  int32_t team;
  bool operator==(const MapPlay& o) const {
    return player == o.player && mapIndex == o.mapIndex && mode == o.mode && team == o.team;
  }
};

class RoundEndTest : public testdoubles::GameStateTest {
 protected:
  // Also called by hand from the rotation test after a reset, so each step here must bear being
  // repeated within one test.
  void SetUp() override {
    GameStateTest::SetUp();
    // The round end controller is shared by the tests, and a round end still pending would make
    // the next one change nothing.
    ClearRoundEndPending();
    RoundEndBroadcast::Reset();
    Settings().networked = 1;
    Settings().isServer = 1;
    Core().SetMultiplayer(true);
    Core().SetTeamGame(true);
    // The hooks capture this fixture, so TearDown has to replace them before the fixture is
    // destroyed.
    InstallRoundEndScoreHooks(RoundEndScoreHooks{
        [this](PlayerInterface* p, int32_t event) { events.push_back({p, event}); },
        [this](PlayerInterface* p, int32_t map, int32_t mode, int32_t team) {
          plays.push_back({p, map, mode, team});
        },
        [this](PlayerInterface* p) { reports.push_back(p); }});
  }
  void TearDown() override {
    InstallRoundEndScoreHooks({});
    ClearRoundEndPending();
    GameStateTest::TearDown();
  }

  // Makes the first map the running one, in step with rotation index 0. An empty rotation leaves
  // the fake's current map alone, and roundsPlayed is not touched in either case.
  void SetRotation(std::vector<uint32_t> maps, uint8_t roundsPerMap) {
    Settings().rotationLength = static_cast<uint8_t>(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) Settings().rotationMaps[i] = maps[i];
    Settings().rotationIndex = 0;
    Settings().roundsPerMap = roundsPerMap;
    if (!maps.empty()) fake.currentMap = static_cast<int32_t>(maps[0]);
  }

  // Runs the pending round end to its end with one-tick updates; the number of updates.
  int RunRoundEnd() {
    // The cap turns a round end that never finishes into a failed expectation instead of a test
    // that hangs.
    int updates = 0;
    while (IsRoundEndPending() && updates < 100000) {
      GetRoundEndController().Update(1.0f);
      ++updates;
    }
    return updates;
  }

  // One whole round end as the main loop sees it: the line it logs, and the next level.
  std::string PlayRound() {
    // The order follows a real round: the end is scheduled, its delay runs out, the next level is
    // prepared, and levelEnded is cleared so the following round starts with it at 0.
    fake.lines.clear();
    EndRound(kTeamAllied, nullptr, kModeRoundEndDelayTicks, 1, 1, 0);
    RunRoundEnd();
    PrepareNextLevel();
    GetGameLoopFlags().levelEnded = 0;
    // Anything but exactly one line comes back as a count such as "<0>", which cannot equal a
    // cycling line and shows in the failure message.
    return fake.lines.size() == 1 ? fake.lines[0] : "<" + std::to_string(fake.lines.size()) + ">";
  }

  static std::string Cycling(int code) {
    return "Server cycling to map " + std::to_string(code) + "\n";
  }

  FakeRoundEndServices fake;
  std::vector<std::pair<PlayerInterface*, int32_t>> events;
  std::vector<MapPlay> plays;
  std::vector<PlayerInterface*> reports;
};

// expectedMaps holds the map each round end chooses, not the map the round was played on.
struct RotationCase {
  const char* name;
  std::vector<uint32_t> rotation;
  uint8_t roundsPerMap;
  std::vector<int> expectedMaps;
};

TEST_F(RoundEndTest, RotationAndRoundsPerMapChooseEachRoundsNextMap) {
  // With two rounds per map, the end of the first round names 132 again and the second moves on to
  // 245. With one round per map, the first end already gives 245, then 341, then wraps to 132.
  const RotationCase cases[] = {
      {"two rounds per map", {132, 245}, 2, {132, 245, 245, 132, 132, 245}},
      {"never change", {132, 245}, kRoundsPerMapNeverChange, {132, 132, 132, 132, 132}},
      {"one round per map wraps", {132, 245, 341}, 1, {245, 341, 132, 245}},
      {"one-map rotation", {132}, 1, {132, 132, 132}},
      {"empty rotation keeps the map", {}, 1, {182, 182}},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test body, so each begins with a reset, after which SetUp restores the
    // multiplayer server settings and the hooks.
    testdoubles::ResetGameState();
    SetUp();
    SetRotation(c.rotation, c.roundsPerMap);
    // An empty rotation has no first map for SetRotation to make current.
    if (c.rotation.empty()) fake.currentMap = 182;
    for (std::size_t round = 0; round < c.expectedMaps.size(); ++round) {
      EXPECT_EQ(PlayRound(), Cycling(c.expectedMaps[round])) << "round " << round + 1;
      EXPECT_EQ(fake.currentMap, c.expectedMaps[round]) << "round " << round + 1;
      ASSERT_FALSE(fake.lobbyMaps.empty());
      EXPECT_EQ(fake.lobbyMaps.back(), c.expectedMaps[round]);
    }
  }
}

TEST_F(RoundEndTest, OneMapRotationOfTheMakersServerDrawsMapsOfTheSameMode) {
  fake.tamber = true;
  SetRotation({132}, 1);
  // Seeds the generator, then plays 40 rounds and notes the map after each. With a fixed seed the
  // sequence repeats, so the check that the draws cover the whole set cannot fail by chance.
  auto draw = [&](uint32_t seed) {
    RandomSeed(seed);
    std::vector<int32_t> maps;
    for (int round = 0; round < 40; ++round) {
      PlayRound();
      maps.push_back(fake.currentMap);
    }
    return maps;
  };
  const std::vector<int32_t> first = draw(7);
  const LobbyMapTable mode3 = MapsOfModeDigit(3);
  std::set<int32_t> allowed;
  for (int i = 0; i < mode3.count; ++i) allowed.insert(mode3.maps[i].code);
  const std::set<int32_t> seen(first.begin(), first.end());
  EXPECT_EQ(seen, allowed) << "every map of the mode digit, the running one included";
  // The draws leave the rotation itself alone: it still has its one entry, and the round count is
  // back at 0.
  EXPECT_EQ(Settings().rotationLength, 1);
  EXPECT_EQ(Settings().roundsPlayed, 0);

  // Puts the running map back to 132, so the second series starts from the same position as the
  // first.
  SetRotation({132}, 1);
  EXPECT_EQ(draw(7), first) << "the program's generator, seeded, draws the same maps";

  // Two rounds per map: the draw comes only when the rounds are used up.
  SetRotation({245}, 2);
  EXPECT_EQ(PlayRound(), Cycling(245));
  PlayRound();
  // The mode digit is the middle one: a map drawn in place of 245 must again have a 4 there.
  EXPECT_EQ(MapModeDigit(fake.currentMap), 4);
}

TEST_F(RoundEndTest, ARoundEndWaitsItsDelayAndASecondOneChangesNothing) {
  SetRotation({132, 245}, 1);
  EXPECT_FALSE(IsRoundEndPending());
  // The fifth argument is the outcome; the 3 turns up again in the core game and in the broadcast.
  EndRound(kTeamAxis, nullptr, kModeRoundEndDelayTicks, 1, 3, 0);
  ASSERT_TRUE(IsRoundEndPending());
  // Scheduling attaches the controller to the scene once; a second round end must not attach it
  // again.
  ASSERT_EQ(services.attached.size(), 1u);
  EXPECT_EQ(services.attached[0], &GetRoundEndController());
  EXPECT_FALSE(IsRoundEnding()) << "scheduled, not yet started, no map change or restart";

  // Another round end during the delay: neither the rotation nor the round end move.
  EndRound(kTeamAllied, nullptr, 1.0f, 0, 1, 0);
  ScheduleLevelChange(kTeamAllied, nullptr, 1.0f, 0, 1, 1, 1, 999);
  // The rotation moved from 0 to 1 when the first round end was scheduled, not when the level
  // changes, so a second call that got through would show up here.
  EXPECT_EQ(Settings().rotationIndex, 1);
  EXPECT_EQ(Settings().roundsPlayed, 0);
  EXPECT_EQ(services.attached.size(), 1u);
  EXPECT_EQ(RoundEndBroadcast::SendCount(), 1u);

  // Given a value above zero so that the stopped clock can be told from one that never ran.
  GetRoundState().timeLeftTicks = 500.0f;
  // The delay is 299.7 ticks: after 299 updates of one tick 0.7 remains, and the next update
  // carries out the level change.
  for (int i = 0; i < 299; ++i) GetRoundEndController().Update(1.0f);
  EXPECT_TRUE(IsRoundEnding());
  EXPECT_EQ(GetRoundState().timeLeftTicks, 0.0f) << "the first update stops the clock";
  EXPECT_TRUE(fake.lines.empty()) << "299 of 299.7 ticks";
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 0);

  GetRoundEndController().Update(1.0f);
  EXPECT_FALSE(IsRoundEndPending());
  EXPECT_EQ(fake.lines, std::vector<std::string>{Cycling(245)});
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 1);
  EXPECT_EQ(Core().GetOutcome(), 3);
  EXPECT_EQ(Core().GetLastWinningTeam(), kTeamAxis);
  // Once done, the controller takes itself out of the scene, the counterpart of the attachment
  // made when it was scheduled.
  EXPECT_EQ(fake.removed, std::vector<CGameObject*>{&GetRoundEndController()});

  const RoundEndValues& sent = RoundEndBroadcast::LastSent();
  EXPECT_EQ(RoundEndBroadcast::LastPeerMask(), kAllPeers);
  EXPECT_EQ(sent.winningTeam, kTeamAxis);
  // Clients get the code of the next map, 245, already chosen at the time of sending; changeMap
  // stays 0 beside it.
  EXPECT_EQ(sent.nextMapCode, 245u);
  EXPECT_EQ(sent.changeMap, 0);
  EXPECT_EQ(sent.outcome, 3);
  EXPECT_FLOAT_EQ(sent.delayTicks, kModeRoundEndDelayTicks);
}

TEST_F(RoundEndTest, NoRoundEndOffMultiplayerOrOnAClient) {
  SetRotation({132, 245}, 1);
  Core().SetMultiplayer(false);
  EndRound(kTeamAllied, nullptr, 1.0f, 0, 1, 0);
  EXPECT_FALSE(IsRoundEndPending());
  Core().SetMultiplayer(true);
  // Multiplayer is on again here, so being a client is the one thing left that can stop the round
  // end.
  services.networkClient = true;
  EndRound(kTeamAllied, nullptr, 1.0f, 0, 1, 0);
  EXPECT_FALSE(IsRoundEndPending());
  EXPECT_EQ(Settings().roundsPlayed, 0);
  EXPECT_EQ(RoundEndBroadcast::SendCount(), 0u);
}

TEST_F(RoundEndTest, AnExplicitLevelIsTheNextMapAndLeavesTheRotation) {
  SetRotation({132, 245}, 1);
  fake.currentMap = 341;  // the administrator's map, already current
  // The final 1 keeps the map that is already current as the next one. Without it the rotation
  // would move on to 245.
  EndRound(kTeamNone, nullptr, kModeRoundEndDelayTicks, 1, 1, 1);
  RunRoundEnd();
  EXPECT_EQ(fake.lines, std::vector<std::string>{Cycling(341)});
  EXPECT_EQ(Settings().rotationIndex, 0);
}

TEST_F(RoundEndTest, ARestartLogsItsLineAndAsksForTheLevelAgain) {
  fake.currentMap = 132;
  ScheduleLevelChange(kTeamNone, nullptr, 0.0f, 0, 1, 0, 1, 132);
  // With a delay of 0 the round end starts within the call, so this is true before any update.
  // With a delay it stays false until the controller is updated.
  EXPECT_TRUE(IsRoundEnding());
  RunRoundEnd();
  EXPECT_EQ(fake.lines, std::vector<std::string>{"Server restarting current level\n"});
  // A restart sets both flags: levelEnded ends the running level and the request has it loaded
  // again.
  EXPECT_EQ(GetGameLoopFlags().levelChangeRequested, 1);
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 1);
}

TEST_F(RoundEndTest, TheLevelChangeCountsEveryPlayersRoundAndQueuesHisReport) {
  FakePlayer allied(1, kTeamAllied), axis(2, kTeamAxis), alliedToo(3, kTeamAllied);
  services.players = {&allied, &axis, &alliedToo};
  Core().SetGameMode(4);
  // The expected index 3 therefore belongs to the map just played, not to 245, which comes next.
  // The mode in the record is the core game's 4, although the middle digit of 132 is 3.
  SetRotation({132, 245}, 1);  // 132 is the report table's fourth map

  EndRound(kTeamAllied, nullptr, 0.0f, 0, 1, 0);
  RunRoundEnd();
  EXPECT_EQ(events, (std::vector<std::pair<PlayerInterface*, int32_t>>{
                        {&allied, kScoreEventRoundWon},
                        {&axis, kScoreEventRoundLost},
                        {&alliedToo, kScoreEventRoundWon}}));
  EXPECT_EQ(plays, (std::vector<MapPlay>{{&allied, 3, 4, kTeamAllied},
                                         {&axis, 3, 4, kTeamAxis},
                                         {&alliedToo, 3, 4, kTeamAllied}}));
  // Reports are queued for winners and losers alike, in the order of the player list.
  EXPECT_EQ(reports, (std::vector<PlayerInterface*>{&allied, &axis, &alliedToo}));

  // Every player for himself: only the winner counts a won round; a map missing from the
  // report table gives index -1.
  events.clear();
  // The reports are not cleared, as the second half checks the events and the plays alone.
  plays.clear();
  Core().SetTeamGame(false);
  Core().SetGameMode(1);
  FakePlayer one(1, kTeamEveryPlayerForHimself), two(2, kTeamEveryPlayerForHimself);
  services.players = {&one, &two};
  SetRotation({}, 1);
  fake.currentMap = 999;
  // Without teams the winner is passed as a player. The loser gets no lost-round event, yet his
  // play is still recorded.
  EndRound(kTeamNone, &two, 0.0f, 0, 1, 0);
  RunRoundEnd();
  EXPECT_EQ(events,
            (std::vector<std::pair<PlayerInterface*, int32_t>>{{&two, kScoreEventRoundWon}}));
  EXPECT_EQ(plays, (std::vector<MapPlay>{{&one, -1, 1, kTeamEveryPlayerForHimself},
                                         {&two, -1, 1, kTeamEveryPlayerForHimself}}));
  // The broadcast names the winner by his player index, the 2 given to the fake above.
  EXPECT_EQ(RoundEndBroadcast::LastSent().winnerIndex, 2);
}

TEST_F(RoundEndTest, AConsoleHostChangesTheMapItselfAndCountsOnlyItsOwnRound) {
  fake.console = true;
  FakePlayer local(0, kTeamAxis), other(1, kTeamAllied);
  services.players = {&local, &other};
  SetRotation({132, 245}, 2);
  EndRound(kTeamAxis, nullptr, 0.0f, 0, 1, 0);
  // One of two rounds is played, so the same map is named by its code and no map change is asked
  // for.
  EXPECT_FALSE(GetChangeMap());
  EXPECT_EQ(GetRoundEndController().nextMapCode, 132u);
  RunRoundEnd();
  EndRound(kTeamAllied, nullptr, 0.0f, 0, 1, 0);
  EXPECT_TRUE(GetChangeMap()) << "the rounds are used up";
  // For a map change the code is 0, so change flag and map code are never both set here.
  EXPECT_EQ(GetRoundEndController().nextMapCode, 0u);
  RunRoundEnd();
  // The lines are not cleared between the two rounds, so the single entry comes from the first.
  EXPECT_EQ(fake.lines, std::vector<std::string>{Cycling(132)}) << "no line for a map change";
  // The local player is on the axis side: the axis win counts as won, the allied win after it as
  // lost.
  EXPECT_EQ(fake.localRounds, (std::vector<int32_t>{kScoreEventRoundWon, kScoreEventRoundLost}));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Settings().rotationIndex, 0) << "the console's rotation does not move";
}

TEST_F(RoundEndTest, TheFirstUpdateAddsTheRoundToTheTotalsOutsideModesOneAndTwo) {
  struct Case {
    int32_t mode;
    bool team;
    int32_t alliedTotal;
    int32_t extraTotal;
  };
  // In mode 3 the allied score of 7 joins the total of 10 to make 17; in mode 2 it stays 10.
  // Without teams the player's own extra points are carried over instead: 4 in mode 5, none in
  // mode 1.
  for (const Case& c : {Case{3, true, 17, 0}, Case{2, true, 10, 0}, Case{5, false, 10, 4},
                        Case{1, false, 10, 0}}) {
    SCOPED_TRACE(c.mode);
    // The previous case stops after two of its five ticks, so its round end is still pending and
    // would block this one.
    ClearRoundEndPending();
    Core().SetGameMode(c.mode);
    Core().SetTeamGame(c.team);
    Settings().numPlayers = 2;
    Settings().teamTotals[0] = 10;
    Settings().teamScores[0] = 7;
    Settings().playerScores[1].extra = 4;
    Settings().accumulatedScores[1].extra = 0;
    // Five ticks keep the round end pending through both updates, so the second has the chance to
    // add the scores again.
    ScheduleLevelChange(kTeamAllied, nullptr, 5.0f, 0, 1, 1, 0, 0);
    GetRoundEndController().Update(1.0f);
    GetRoundEndController().Update(1.0f);
    EXPECT_EQ(Settings().teamTotals[0], c.alliedTotal) << "added once";
    EXPECT_EQ(Settings().accumulatedScores[1].extra, c.extraTotal);
  }
}

TEST_F(RoundEndTest, OffLineRoundsChangeTheMapWhenUsedUp) {
  Settings().networked = 0;
  // There is no rotation off-line; rounds remaining repeat the running map, here 245.
  Settings().roundsPerMap = 2;
  fake.currentMap = 245;
  EndRound(kTeamAllied, nullptr, 0.0f, 0, 1, 0);
  EXPECT_FALSE(GetChangeMap());
  EXPECT_EQ(GetRoundEndController().nextMapCode, 245u);
  RunRoundEnd();
  EndRound(kTeamAllied, nullptr, 0.0f, 0, 1, 0);
  EXPECT_TRUE(GetChangeMap());
  // Code 0 goes with the map change: off-line no next map is named once the rounds are used up.
  EXPECT_EQ(GetRoundEndController().nextMapCode, 0u);
  EXPECT_EQ(RoundEndBroadcast::SendCount(), 0u) << "nobody to tell off-line";
  RunRoundEnd();
  EXPECT_TRUE(fake.lines.empty());
}

// Off-line the next round is played on the level the round end made current (or restarted):
// the frame loop ends and the main loop loads it again, which starts the mode's round afresh;
// the bots' counters start again as the players' do. Once the rounds are used up the level
// ends without a change.
TEST_F(RoundEndTest, AnOffLineRoundEndEndsTheLevelAndAsksForTheNextRound) {
  // The cases differ in how the level goes on: with the same map made current, with a restart that
  // makes none current, or not at all.
  const struct {
    const char* what;
    uint8_t roundsPerMap;
    uint8_t restart;
    bool changeRequested;
    int32_t made;  // the map the level change made current, 0 for none
  } cases[] = {
      {"rounds remain: the same map again", 3, 0, true, 245},
      {"a restart", 3, 1, true, 0},
      {"the rounds are used up", 1, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testdoubles::ResetGameState();
    Core().SetMultiplayer(true);
    Settings().roundsPerMap = c.roundsPerMap;
    fake.currentMap = 245;
    CBotSpawner* bots = CBotSpawner::Create(BotGameSettings{});
    ASSERT_NE(bots, nullptr);
    ASSERT_GT(bots->EntryCount(), 0);
    // Values other than zero, so that a reset of the counters can be seen.
    bots->GetEntry(0)->kills = 10;
    bots->GetEntry(0)->deaths = 2;
    if (c.restart != 0) {
      // A restart is asked for through ScheduleLevelChange, whose seventh argument is the restart
      // flag.
      ScheduleLevelChange(kTeamNone, nullptr, 4.0f, 1, 1, 0, 1, 0);
    } else {
      EndRound(kTeamNone, nullptr, 4.0f, 1, 1, 0);
    }
    // The next map was fixed when the round end was scheduled. Clearing the fake's map now means
    // that a 245 afterwards can only come from the level change making it current.
    fake.currentMap = 0;
    RunRoundEnd();
    const GameLoopFlags& flags = GetGameLoopFlags();
    EXPECT_EQ(flags.levelEnded, 1) << "the frame loop ends";
    EXPECT_EQ(flags.levelChangeRequested, c.changeRequested ? 1 : 0);
    EXPECT_EQ(fake.currentMap, c.made);
    const BotRosterEntry* bot = CBotSpawner::Instance()->GetEntry(0);
    // The counters go back to 0 when another round follows; a level that ends for good keeps its
    // 10 and 2.
    EXPECT_EQ(bot->kills, c.changeRequested ? 0u : 10u);
    EXPECT_EQ(bot->deaths, c.changeRequested ? 0u : 2u);
    BotSpawner_LevelEnd();
  }
  EXPECT_TRUE(fake.lines.empty()) << "off-line the operator's log says nothing";
}

TEST_F(RoundEndTest, TheNextLevelTakesTheLimitOfItsModeDigit) {
  Settings().mode2Limit = 3;
  Settings().mode4Limit = 200;
  Settings().mode5Limit = 150;
  Settings().deathmatchLimit = 25;
  struct Case {
    uint32_t code;
    int32_t limit;
    bool teamGame;
  };
  // The middle digit of the code picks the limit: 124 takes mode2Limit, 245 mode4Limit, 352
  // mode5Limit and 182 deathmatchLimit, which also turns team play off. 132 has no limit of its
  // own here and gets 0.
  for (const Case& c : {Case{124, 3, true}, Case{245, 200, true}, Case{352, 150, true},
                        Case{182, 25, false}, Case{132, 0, true}}) {
    SCOPED_TRACE(c.code);
    SetNextMapCode(c.code);
    // Takes no argument: it works from the code that SetNextMapCode has just stored.
    PrepareNextLevel();
    EXPECT_EQ(fake.currentMap, static_cast<int32_t>(c.code));
    EXPECT_EQ(Core().GetScoreLimit(), c.limit);
    EXPECT_EQ(Core().IsTeamGame(), c.teamGame);
  }
  // Still the 150 from map 352, though 182 and 132 came after it: those modes leave this field
  // alone.
  EXPECT_EQ(Settings().activePointLimit, 150);
  EXPECT_EQ(Settings().dmFragLimit, 25);

  // The same map gave a limit of 200 on the server, so the difference comes from being a client.
  services.networkClient = true;
  SetNextMapCode(245);
  PrepareNextLevel();
  EXPECT_EQ(Core().GetScoreLimit(), CCoreGame::kNoScoreLimit) << "a client looks up no limit";
  EXPECT_EQ(Settings().activePointLimit, 150);
}

// A map's position in this table is the index sent with the play records, so moving or inserting
// an entry changes what the reports mean. Strictly ascending codes also rule out duplicates.
TEST(MapStatsTable, HoldsTheLobbyMapsInReportOrder) {
  ASSERT_EQ(GetMapStatsIndexCount(), 28);
  std::set<int32_t> codes;
  for (int32_t i = 0; i < GetMapStatsIndexCount(); ++i) {
    const MapStatsEntry& entry = GetMapStatsTable()[i];
    EXPECT_TRUE(IsValidMapCode(entry.code)) << entry.code;
    if (i > 0) {
      EXPECT_LT(GetMapStatsTable()[i - 1].code, entry.code) << "ascending";
    }
    EXPECT_EQ(FindMapStatsIndex(entry.code), i);
    codes.insert(entry.code);
  }
  EXPECT_EQ(codes.size(), 28u);
  // The two ends are pinned by value, so a table shifted by one entry fails even if it is still
  // ascending.
  EXPECT_EQ(FindMapStatsIndex(115), 0);
  EXPECT_EQ(FindMapStatsIndex(386), 27);
  EXPECT_EQ(FindMapStatsIndex(999), -1);
}

}  // namespace
