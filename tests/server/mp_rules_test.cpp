/*
 * Checks the scoring rules and the choice of a winner when time runs out. OnPlayerKilled and
 * AwardPoints write to the player records and team scores, and DecideTimeOutWinner later picks a
 * side or a player from team scores, the mode's answer, its tallies or the player records,
 * depending on the team flag and the game mode. All this state sits in the shared Core() and
 * Settings() objects and in the services, so a test sets flags and mode before each call, and its
 * loops must reset or overwrite what the last case left.
 */
#include "server/match/mp_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game_doubles.h"
#include "logic/game_mode_services.h"
#include "logic/objective_mode.h"
#include "server/match/mp_game_services.h"
#include "server/match/session_services.h"

namespace {

using testdoubles::FakeEntity;
using testdoubles::FakePlayer;
using testdoubles::GameStateTest;
using testdoubles::ResetGameState;

bool operator==(const ScoreRecord& a, const ScoreRecord& b) {
  return a.score == b.score && a.deaths == b.deaths && a.kills == b.kills && a.extra == b.extra;
}

// Gives a record as text, used in failure messages and also compared directly, so that a mismatch
// prints both records in full.
std::string Show(const ScoreRecord& r) {
  return "{score " + std::to_string(r.score) + ", deaths " + std::to_string(r.deaths) +
         ", kills " + std::to_string(r.kills) + ", extra " + std::to_string(r.extra) + "}";
}

// Players A (index 0, Allied), B (1, Axis), C (2, Allied); an Allied and an Axis gun.
class RulesTest : public GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    Settings().flags |= kFlagMultiplayer;
    // The players go in by index, so a place in this list and the number of a score record mean
    // the same player.
    for (FakePlayer* p : {&a, &b, &c}) services.players.push_back(p);
  }

  // Turns the letters of the kill table into objects. A letter not listed, such as '-', gives
  // null, which stands for a death without a killer.
  CGameObject* Entity(char name) {
    switch (name) {
      case 'A': return &a;
      case 'B': return &b;
      case 'C': return &c;
      case 'l': return &alliedGun;
      case 'x': return &axisGun;
      default: return nullptr;
    }
  }

  FakePlayer a{0, kTeamAllied};
  FakePlayer b{1, kTeamAxis};
  FakePlayer c{2, kTeamAllied};
  FakeEntity alliedGun{kTeamAllied};
  FakeEntity axisGun{kTeamAxis};
};

// One kill and the state expected after it, starting from empty records. Player arrays run A, B,
// C, and team arrays hold the Allies at 0 and the Axis at 1.
struct KillCase {
  const char* what;
  bool teamGame;
  bool networked;
  int32_t mode;
  char killer;  // A, B, C; l Allied gun, x Axis gun; - none
  char victim;
  // Compared with the player scores, while the next field is compared with the accumulated ones.
  // They differ where a gun or nobody kills a player without teams.
  ScoreRecord scores[3];
  ScoreRecord accumulated[3];
  // Team scores and team totals part ways for guns: a death by an enemy gun in mode 2 adds 1 to
  // the total and leaves the score alone.
  int32_t teamScores[2];
  int32_t teamTotals[2];
};

TEST_F(RulesTest, KillBookkeeping) {
  // Records are {score, deaths, kills, extra}.
  const KillCase cases[] = {
      {"team game: enemy kill", true, true, 0, 'B', 'A',
       {{0, 1, 0, 0}, {1, 0, 1, 0}, {}}, {{0, 1, 0, 0}, {1, 0, 1, 0}, {}}, {0, 0}, {0, 0}},
      {"team game, mode 2: enemy kill scores for the side", true, true, 2, 'B', 'A',
       {{0, 1, 0, 0}, {1, 0, 1, 0}, {}}, {{0, 1, 0, 0}, {1, 0, 1, 0}, {}}, {0, 1}, {0, 1}},
      {"team game, mode 2: team kill on a networked session", true, true, 2, 'C', 'A',
       {{0, 1, 0, 0}, {}, {-1, 0, -1, 0}}, {{0, 1, 0, 0}, {}, {-1, 0, -1, 0}}, {-1, 0},
       {-1, 0}},
      {"team game: team kill off-line costs no score", true, false, 0, 'C', 'A',
       {{0, 1, 0, 0}, {}, {0, 0, -1, 0}}, {{0, 1, 0, 0}, {}, {0, 0, -1, 0}}, {0, 0}, {0, 0}},
      {"team game, mode 2: suicide", true, true, 2, 'A', 'A',
       {{0, 1, -1, 0}, {}, {}}, {{0, 1, -1, 0}, {}, {}}, {-1, 0}, {-1, 0}},
      {"team game, mode 2: killed by an enemy gun", true, true, 2, 'x', 'A',
       {{0, 1, 0, 0}, {}, {}}, {{0, 1, 0, 0}, {}, {}}, {0, 0}, {0, 1}},
      {"team game, mode 2: killed by an own gun", true, true, 2, 'l', 'A',
       {{0, 1, 0, 0}, {}, {}}, {{0, 1, 0, 0}, {}, {}}, {0, 0}, {-1, 0}},
      {"team game, mode 2: killed by nobody scores for no side", true, true, 2, '-', 'B',
       {{}, {0, 1, 0, 0}, {}}, {{}, {0, 1, 0, 0}, {}}, {0, 0}, {0, 0}},
      {"no teams, mode 1: kill", false, true, 1, 'B', 'A',
       {{0, 1, 0, 0}, {1, 0, 1, 1}, {}}, {{0, 1, 0, 0}, {1, 0, 1, 1}, {}}, {0, 0}, {0, 0}},
      {"no teams: kill", false, true, 0, 'B', 'A',
       {{0, 1, 0, 0}, {1, 0, 1, 0}, {}}, {{0, 1, 0, 0}, {1, 0, 1, 0}, {}}, {0, 0}, {0, 0}},
      {"no teams, mode 1: suicide", false, true, 1, 'A', 'A',
       {{0, 1, -1, -1}, {}, {}}, {{0, 1, -1, -1}, {}, {}}, {0, 0}, {0, 0}},
      {"no teams: killed by a gun", false, true, 1, 'x', 'A',
       {{0, 1, -1, 0}, {}, {}}, {{}, {}, {}}, {0, 0}, {0, 0}},
      {"no teams: killed by nobody", false, true, 1, '-', 'A',
       {{0, 1, -1, 0}, {}, {}}, {{}, {}, {}}, {0, 0}, {0, 0}},
      {"a victim that is no player", true, true, 2, 'B', 'x',
       {{}, {}, {}}, {{}, {}, {}}, {0, 0}, {0, 0}},
  };
  for (const KillCase& k : cases) {
    // The records add up from kill to kill, so each case starts from a clean state. The
    // multiplayer flag is then set again, as in SetUp.
    ResetGameState();
    Settings().flags |= kFlagMultiplayer;
    Core().SetTeamGame(k.teamGame);
    Settings().networked = k.networked ? 1 : 0;
    Core().SetGameMode(k.mode);
    Core().OnPlayerKilled(Entity(k.killer), Entity(k.victim));
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(Settings().playerScores[i] == k.scores[i])
          << k.what << ": player " << i << " " << Show(Settings().playerScores[i]);
      EXPECT_TRUE(Settings().accumulatedScores[i] == k.accumulated[i])
          << k.what << ": accumulated " << i << " " << Show(Settings().accumulatedScores[i]);
    }
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(Core().GetTeamScore(t), k.teamScores[t]) << k.what << ": team score " << t;
      EXPECT_EQ(Core().GetTeamTotal(t), k.teamTotals[t]) << k.what << ": team total " << t;
    }
  }
}

TEST_F(RulesTest, NoKillCountsWhileTheRoundWaitsOrThePlayersLevelEnds) {
  Core().SetTeamGame(true);
  Core().SetGameMode(2);
  Settings().networked = 1;
  // The kill is one that would otherwise score for B and the Axis. The two conditions are tried
  // one after the other, with the first cleared before the second is set, so each has to block the
  // kill by itself.
  Core().roundWaiting = 1;
  Core().OnPlayerKilled(&b, &a);
  Core().roundWaiting = 0;
  services.playerLevelEnding = true;
  Core().OnPlayerKilled(&b, &a);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Settings().playerScores[i] == ScoreRecord{}) << i;
    EXPECT_TRUE(Settings().accumulatedScores[i] == ScoreRecord{}) << i;
  }
  EXPECT_EQ(Core().GetTeamScore(1), 0);
  EXPECT_EQ(Core().GetTeamTotal(1), 0);
}

TEST_F(RulesTest, PointsGoToTheSideOrThePlayerAndOnlyGainsAreAnnounced) {
  Settings().networked = 1;
  Core().SetTeamGame(true);
  // In a team game the points go to the player's side: B's three to the Axis at index 1, C's loss
  // of two to the Allies at index 0.
  Core().AwardPoints(&b, 3);
  Core().AwardPoints(&c, -2);
  EXPECT_EQ(Core().GetTeamScore(1), 3);
  EXPECT_EQ(Core().GetTeamScore(0), -2);
  EXPECT_EQ(services.announcerEvents.size(), 1u) << "one cue for the gain, none for a loss";

  services.announcerEvents.clear();
  Core().SetTeamGame(false);
  // With a limit of 3, the first award leaves A at 2, below the limit, and the second brings him
  // exactly to it, where the cue changes.
  Core().SetScoreLimit(3);
  Core().AwardPoints(&a, 2);
  // Without teams, awarded points are kept in the extra field and not in the score.
  EXPECT_EQ(Settings().playerScores[0].extra, 2);
  EXPECT_EQ(services.announcerPlayerEvents.size(), 1u) << "scored, below the limit";
  Core().AwardPoints(&a, 1);
  EXPECT_EQ(Settings().playerScores[0].extra, 3);
  EXPECT_EQ(services.announcerPlayerEvents.size(), 1u) << "at the limit no score cue";
  EXPECT_FALSE(services.announcerEvents.empty()) << "but the limit is announced";
  // Index 33 is past the player slots. This award and the one to nobody must pass without touching
  // a record.
  FakePlayer stranger(33, kTeamAxis);
  Core().AwardPoints(&stranger, 1);
  Core().AwardPoints(nullptr, 1);
}

struct TimeOutCase {
  const char* what;
  bool teamGame;
  int32_t mode;
  // Team scores set before the decision. Modes that ask elsewhere have to ignore them, which is
  // why some rows give the Allies 9 against 0 and still expect another result.
  int32_t allied, axis;
  int32_t expectedTeam;
};

TEST_F(RulesTest, TimeOutWinnerOfATeamGame) {
  // The mode's winner and the tallies go by team number, 1 for the Allies and 2 for the Axis,
  // while team scores are indexed from 0.
  services.modeWinner = 2;
  services.timerTally[1] = 7.9f;
  services.timerTally[2] = 3.2f;
  services.counterTally[1] = 1;
  services.counterTally[2] = 5;
  services.heldTally[1] = 4;
  services.heldTally[2] = 4;
  const TimeOutCase cases[] = {
      {"Allied ahead", true, 2, 3, 2, kTeamAllied},
      {"Axis ahead", true, 2, 3, 8, kTeamAxis},
      {"equal scores: no winner", true, 2, 5, 5, kTeamNone},
      {"mode 3 asks the mode", true, 3, 9, 0, kTeamAxis},
      {"mode 4 asks the mode", true, 4, 9, 0, kTeamAxis},
      {"mode 13: timer tally, cut to whole numbers", true, 13, 0, 0, kTeamAllied},
      {"mode 14: counter tally", true, 14, 9, 0, kTeamAxis},
      {"mode 15: held tally, equal", true, 15, 9, 0, kTeamNone},
  };
  for (const TimeOutCase& t : cases) {
    Core().SetTeamGame(t.teamGame);
    Core().SetGameMode(t.mode);
    Core().SetTeamScore(0, t.allied);
    Core().SetTeamScore(1, t.axis);
    const TimeOutResult result = DecideTimeOutWinner();
    EXPECT_EQ(result.team, t.expectedTeam) << t.what;
    EXPECT_EQ(result.winner, nullptr) << t.what;
  }
  Core().SetGameMode(13);
  // The decision has a side effect: in mode 13 it overwrites the team scores with the tallies cut
  // to whole numbers, 7.9 to 7 and 3.2 to 3.
  DecideTimeOutWinner();
  EXPECT_EQ(Core().GetTeamScore(0), 7);
  EXPECT_EQ(Core().GetTeamScore(1), 3);
}

TEST_F(RulesTest, TheServersOwnAnswerForTheBombModesIsTheAxis) {
  // The doubles' answer aside: the server's asks the live bomb mode, the Axis without one too.
  EXPECT_EQ(services.MPGameServices::ModeTimeOutWinner(), kTeamAxis);
}

TEST_F(RulesTest, TimeOutWinnerWithoutTeamsIsTheBestScoreMinusDeaths) {
  Settings().networked = 1;
  // The values compared are score minus deaths. The rows give 4, 2, 2 (A leads), then 4, 4, 2 (a
  // tie), 4, 4, 5 (C passes the tie), 5, 4, 5 (the last one ties again) and -3, -1, -2 (B is
  // highest). The last row would fail if the search for the best started from 0.
  const struct {
    const char* what;
    ScoreRecord a, b, c;
    CGameObject* winner;
  } cases[] = {
      {"one leader", {5, 1, 0, 0}, {6, 4, 0, 0}, {2, 0, 0, 0}, &a},
      {"two share the lead: nobody wins", {5, 1, 0, 0}, {6, 2, 0, 0}, {2, 0, 0, 0}, nullptr},
      {"a later greater value clears the tie", {5, 1, 0, 0}, {6, 2, 0, 0}, {5, 0, 0, 0}, &c},
      {"a later equal value ties", {5, 0, 0, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}, nullptr},
      {"negative values count", {0, 3, 0, 0}, {0, 1, 0, 0}, {0, 2, 0, 0}, &b},
  };
  for (const auto& t : cases) {
    // All three records are overwritten in each round, so nothing is left over from the row
    // before.
    Settings().playerScores[0] = t.a;
    Settings().playerScores[1] = t.b;
    Settings().playerScores[2] = t.c;
    const TimeOutResult result = DecideTimeOutWinner();
    EXPECT_EQ(result.winner, t.winner) << t.what;
    EXPECT_EQ(result.team, kTeamNone) << t.what;
  }
  // With an empty list there is no leader, and the result holds null.
  services.players.clear();
  EXPECT_EQ(DecideTimeOutWinner().winner, nullptr) << "no players";
}

TEST_F(RulesTest, TeamWithoutLivingPlayer) {
  // Both Allied players have to be down for the side to count as lost. Health of 0 or less means
  // dead, and 0.5 is still alive.
  a.health = 0.0f;
  c.health = -5.0f;
  EXPECT_TRUE(IsTeamWithoutLivingPlayer(kTeamAllied));
  EXPECT_FALSE(IsTeamWithoutLivingPlayer(kTeamAxis));
  c.health = 0.5f;
  EXPECT_FALSE(IsTeamWithoutLivingPlayer(kTeamAllied));
  // B is the one Axis player, so his side would count as lost now if the round were not waiting.
  b.health = 0.0f;
  Core().roundWaiting = 1;
  EXPECT_FALSE(IsTeamWithoutLivingPlayer(kTeamAxis)) << "the round has not begun";
}

// The rules see a console's avatar through the player interface, as any player: its score
// records are those of its slot, not of its console's player index.
TEST_F(RulesTest, AvatarsCountByTheirSlotsThroughThePlayerInterface) {
  using testdoubles::FakeNetPlayer;
  Settings().networked = 1;
  // The arguments are slot, owner index, team and name. The owner indices 5 and 2 differ from the
  // slots 0 and 1, so a record filed under the wrong index would show up.
  FakeNetPlayer first(0, 5, kTeamAllied, "Hauptmann");
  FakeNetPlayer second(1, 2, kTeamAxis, "Sergeant");
  services.players = {&first, &second};

  Core().SetTeamGame(true);
  Core().OnPlayerKilled(&first, &second);
  EXPECT_EQ(Show(Settings().playerScores[0]), Show({1, 0, 1, 0}));
  EXPECT_EQ(Show(Settings().playerScores[1]), Show({0, 1, 0, 0}));
  EXPECT_EQ(Show(Settings().playerScores[5]), Show({})) << "not by the owner index";
  // A counted death goes into the current and the accumulated record alike.
  Core().CountDeath(&first);
  EXPECT_EQ(Settings().playerScores[0].deaths, 1);
  EXPECT_EQ(Settings().accumulatedScores[0].deaths, 1);

  second.health = 0.0f;
  EXPECT_TRUE(IsTeamWithoutLivingPlayer(kTeamAxis));
  EXPECT_FALSE(IsTeamWithoutLivingPlayer(kTeamAllied));

  Core().SetTeamGame(false);
  // Without teams the values are 4 - 0 = 4 and 6 - 1 = 5, so the second player wins.
  Settings().playerScores[0] = {4, 0, 0, 0};
  Settings().playerScores[1] = {6, 1, 0, 0};
  EXPECT_EQ(DecideTimeOutWinner().winner, static_cast<CGameObject*>(&second));

  int32_t team = 0;
  // The name is returned and the team comes back through the pointer, which starts at 0 so that a
  // missing write would be noticed.
  EXPECT_EQ(GetEntityNameAndTeam(&second, &team), u"Sergeant") << "named by its avatar";
  EXPECT_EQ(team, kTeamAxis);
}

}  // namespace

namespace objective_time_out_test {
namespace {

// The objective mode's own tallies, read by the server's services, decide a time-out.
class OutOfScene : public GameModeServices {
 public:
  // Does nothing, so the mode object can be created without a scene to enter.
  void QueueIntoScene(CGameObject*) override {}
};

TEST_F(RulesTest, TheObjectiveModesTalliesDecideATimeOutThroughTheServersServices) {
  // Takes the test doubles out, so that the tallies come from the live mode object instead of the
  // fixed numbers in the fixture.
  SetMPGameServices(nullptr);
  OutOfScene modeServices;
  SetGameModeServices(&modeServices);
  ScriptObject record;
  CComponentHolder holder("CObjectiveGameMode");
  // The factory finds the holder through this record and puts the new component into it, so the
  // two must be linked before the create call.
  record.m_pHolder = &holder;
  ASSERT_TRUE(Node_Factory<CObjectiveGameMode>(&record, kObjectiveModeTypeHash, kFactoryCreate,
                                               0));
  // The created component is the holder's first. The downcast holds because the factory above was
  // called for exactly this type.
  auto* mode = static_cast<CObjectiveGameMode*>(CStateMachineEntity::FromComponent(holder.Get(0)));
  ASSERT_NE(mode, nullptr);
  // Creating the mode also makes it the active one, and that is how the tallies are found without
  // a pointer being passed on.
  ASSERT_EQ(ObjectiveModeView::GetActive(), mode);
  mode->AddAlliedTime(7.9f);
  mode->AddAxisTime(8.2f);
  mode->AddAlliedCount(4);
  mode->AddAxisCount(1);
  // Each call adds one, so both sides hold 1 and mode 15 ends in a tie.
  mode->AddAlliedHeld();
  mode->AddAxisHeld();
  struct Row {
    int32_t code;
    int32_t allied, axis, team;
  };
  // Times are cut to whole seconds: 7.9 against 8.2 is 7 against 8.
  const Row rows[] = {{13, 7, 8, kTeamAxis}, {14, 4, 1, kTeamAllied}, {15, 1, 1, kTeamNone}};
  for (const Row& row : rows) {
    Core().SetTeamGame(true);
    Core().SetGameMode(row.code);
    const TimeOutResult result = DecideTimeOutWinner();
    EXPECT_EQ(result.team, row.team) << row.code;
    // The team scores were not set in this test, so the values seen here are the tallies written
    // by the decision itself.
    EXPECT_EQ(Core().GetTeamScore(0), row.allied) << row.code;
    EXPECT_EQ(Core().GetTeamScore(1), row.axis) << row.code;
  }
  // The same factory function releases the mode through its record, after which no mode is active.
  Node_Factory<CObjectiveGameMode>(&record, kObjectiveModeTypeHash, kFactoryRelease, 0);
  EXPECT_EQ(ObjectiveModeView::GetActive(), nullptr);
  // The services object is a local of this test, so the global pointer to it must be cleared
  // before it goes out of scope. This comes after the release, so the mode has its services for
  // its whole life.
  SetGameModeServices(nullptr);
}

}  // namespace
}  // namespace objective_time_out_test
