// The marked-player mode on a generated level (the mode and nine bazooka points among other
// props) with fake round rules: the points it collects, the kill booking in team and free
// games, the limit, the mark's end by death, an empty bazooka and a leaver, and the timer.

#include "logic/marked_player_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "logic/ctf_mode.h"
#include "logic/use_trigger_nodes.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/spawning/spawned_objects.h"
#include "player/avatar.h"

namespace {

// Builds a level from generated JSON, runs the marked-player mode on it and checks what the mode
// asks of a fake set of round rules. Build loads the database, builds the world's objects, fetches
// the mode and posts its initialise event; the tests then mark a player, report kills, call Update
// or post events. Scores, limit and team flag are plain fields of fake_ that a test sets before
// the step that reads them, and the fake's vectors keep the calls that came back. A test that
// builds a second level clears the world first.
std::string MarkedTestLevel(bool withProperties) {
  // Without them the class has none of the three properties: absent, not 0.
  std::string json = R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},)";
  json += withProperties ? R"(
    {"name": "MODEGEIKOOGACCAEAAAA", "parent": "Base", "properties": [
      {"name": "#0bea8915", "type": 4}, {"name": "#62a616b0", "type": 3},
      {"name": "#75c39e85", "type": 3}]},)"
                         : R"(
    {"name": "MODEGEIKOOGACCAEAAAA", "parent": "Base"},)";
  json += R"(
    {"name": "MPObject", "parent": "Base"}],
   "instances": [)";
  json += withProperties ? R"({"name": "marked", "class": "MODEGEIKOOGACCAEAAAA",
      "values": {"Group": [100], "#0bea8915": 2.0, "#62a616b0": 3, "#75c39e85": 2}})"
                         : R"({"name": "marked", "class": "MODEGEIKOOGACCAEAAAA",
      "values": {"Group": [100]}})";
  // Nine matching names, one more than the mode keeps, so that the capacity is reached and the
  // last one has to be dropped.
  for (int i = 0; i < 9; ++i) {
    json += R"(, {"name": "Bazooka_)" + std::to_string(i) +
            R"(", "class": "MPObject", "values": {"Group": [200]}})";
  }
  json += R"(, {"name": "bazooka_lower", "class": "MPObject", "values": {"Group": [200]}})";
  // A prop whose name has nothing to do with the search, which must stay out of the points.
  json += R"(, {"name": "crate", "class": "MPObject", "values": {"Group": [200]}})";
  return json + "]}";
}

// Team and slot are fixed at construction, while health is open to the test: setting it to 0 plays
// a death without any damage code.
class MarkedTestPlayer final : public CAvatar {
 public:
  MarkedTestPlayer(int32_t team, int32_t slot) : team_(team), slot_(slot) {}
  int32_t GetTeam() const override { return team_; }
  int32_t GetSlotIndex() const override { return slot_; }
  float GetHealth() const override { return health; }
  float health = 100.0f;

 private:
  int32_t team_;
  int32_t slot_;
};

struct MarkedEnd {
  int32_t team;
  CGameObject* winner;
};

// The round rules as plain data: the queries answer from the fields below and the commands append
// to the vectors. Nothing is cleared automatically, so a test that counts calls from a certain
// point empties the vector itself.
class MarkedFakeServices : public GameModeServices {
 public:
  int32_t ScoreLimit() override { return limit; }
  // Just the team and the winner are kept; the delay and the three flags are dropped.
  void EndRound(int32_t team, CGameObject* winner, float, uint8_t, uint8_t, uint8_t) override {
    ends.push_back({team, winner});
  }
  void SetGameMode(int32_t c) override { code = c; }
  int32_t GameModeCode() override { return code; }
  void QueueIntoScene(CGameObject*) override {}
  bool IsTeamGame() override { return teamGame; }
  // Side 0 reads the first entry and any other side the second, so no argument can run past the
  // array.
  int32_t TeamScore(int32_t side) override { return side == 0 ? teamScores[0] : teamScores[1]; }
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    // Slots outside 0 to 3 have no score; out is left untouched then and the array is not read.
    if (slot < 0 || slot > 3) return false;
    out->points = points[slot];
    return true;
  }
  void AwardPoints(CGameObject* object, int32_t n) override { awards.push_back({object, n}); }
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announced.push_back({event, team});
  }
  void PlayAnnouncerTeamEvent(int32_t event, int32_t index) override {
    teamEvents.push_back({event, index});
  }
  void ReleasePickup(SpawnedSlot* slot) override { released.push_back(slot); }

  // With -1 the mode falls back on the limit from its own property; any other value, 0 included,
  // takes precedence.
  int32_t limit = -1;
  int32_t code = 0;
  bool teamGame = true;
  // Indexed from 0, while the players' teams count from 1: the score of team 2 stands at index 1.
  int32_t teamScores[2] = {0, 0};
  int32_t points[4] = {0, 0, 0, 0};
  std::vector<MarkedEnd> ends;
  std::vector<std::pair<CGameObject*, int32_t>> awards;
  std::vector<std::pair<int32_t, int32_t>> announced;
  std::vector<std::pair<int32_t, int32_t>> teamEvents;
  std::vector<SpawnedSlot*> released;
};

class MarkedPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers and subscriptions are global, so leftovers of an earlier test could otherwise call
    // into this one.
    StopAllTimers();
    ClearAllSubscriptions();
    // Installed before any level is built, because the mode reports its code through these
    // services.
    SetGameModeServices(&fake_);
    ASSERT_TRUE(ScriptSystem_Init(false));
  }
  void TearDown() override {
    // The objects go first, while the database they were built from and the services are still in
    // place.
    World_Clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  // Replaces the loaded level and returns its initialised mode, or null after a noted failure. The
  // previous database is unloaded before its block is overwritten.
  MPGameModeMarkedPlayer* Build(bool withProperties = true) {
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop", MarkedTestLevel(withProperties));
    EXPECT_FALSE(block_.empty());
    EXPECT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    EXPECT_TRUE(World_BuildObjects());
    MPGameModeMarkedPlayer* mode = MarkedPlayerGameMode();
    EXPECT_NE(mode, nullptr);
    // Posted once the whole level is built, so that the mode and all the props exist by then.
    if (mode != nullptr) Node_PostCode(mode->GetReceiver(), kInitialiseEvent);
    return mode;
  }
  // The fixture owns the players. Growing the vector moves the unique_ptrs and not the players, so
  // pointers handed out earlier stay valid until the test object is destroyed.
  MarkedTestPlayer* Player(int32_t team, int32_t slot) {
    players_.emplace_back(new MarkedTestPlayer(team, slot));
    return players_.back().get();
  }

  MarkedFakeServices fake_;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<MarkedTestPlayer>> players_;
};

TEST_F(MarkedPlayerTest, TheModeReadsItsFieldsAndCollectsEightBazookaPoints) {
  MPGameModeMarkedPlayer* mode = Build();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeMarkedPlayer);
  // The property holds seconds: 2.0 at 59.94 ticks per second makes 119.88 ticks.
  EXPECT_FLOAT_EQ(mode->RespawnDelay(), 2.0f * 59.94f);
  EXPECT_EQ(mode->BazookaAmmo(), 3);
  // The fake's limit is still -1, so the value 2 from the level counts.
  EXPECT_EQ(mode->ScoreLimit(), 2);
  // Nine named with "Bazooka" (as written; "bazooka" is not): the capacity's eight are kept.
  EXPECT_EQ(mode->BazookaPointCount(), kMarkedPlayerBazookaPoints);
  for (int32_t i = 0; i < mode->BazookaPointCount(); ++i) {
    ASSERT_NE(mode->BazookaPoint(i), nullptr);
    // The points keep the order of the level, so Bazooka_8 is the one left out.
    EXPECT_EQ(std::string(mode->BazookaPoint(i)->m_pInstance->GetName()),
              "Bazooka_" + std::to_string(i));
  }
  // Takes the first level's objects away before the second is built.
  World_Clear();
  fake_.limit = 4;
  mode = Build(false);
  ASSERT_NE(mode, nullptr);
  // Without the properties the mode uses its defaults: 5 seconds, which is 299.7 ticks, and -1 for
  // the ammunition.
  EXPECT_FLOAT_EQ(mode->RespawnDelay(), 5.0f * 59.94f);
  EXPECT_EQ(mode->BazookaAmmo(), -1);
  // The core's limit holds unless it is -1.
  EXPECT_EQ(mode->ScoreLimit(), 4);
}

TEST_F(MarkedPlayerTest, TheMarkedPlayersKillsScoreInTeamAndFreeGames) {
  struct Case {
    const char* name;
    bool teamGame;
    int victimTeam;  // 0: the killer himself
    bool byMarked;
    int32_t award;  // 0: none
  };
  const Case cases[] = {
      {"an enemy", true, 2, true, 1},         {"a team-mate", true, 1, true, 0},
      {"a suicide", true, 0, true, -1},       {"a team-mate, no teams", false, 1, true, 1},
      {"by somebody else", true, 2, false, 0},
  };
  MPGameModeMarkedPlayer* mode = Build();
  ASSERT_NE(mode, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.teamGame = c.teamGame;
    // Only the awards are emptied per case. The announcements pile up over the loop, which is why
    // front() is checked after it.
    fake_.awards.clear();
    // New players for each case. The marked one is in team 1 and slot 0, so a victim of team 1 is
    // a team-mate and one of team 2 an enemy.
    MarkedTestPlayer* marked = Player(1, 0);
    MarkedTestPlayer* other = Player(1, 1);
    mode->SetMarkedPlayer(marked, true);
    ASSERT_EQ(mode->MarkedPlayer(), marked);
    CGameObject* victim = c.victimTeam == 0 ? static_cast<CGameObject*>(marked)
                                            : Player(c.victimTeam, 2);
    MarkedPlayerMode_OnPlayerKilled(c.byMarked ? marked : other, victim);
    if (c.award == 0) {
      EXPECT_TRUE(fake_.awards.empty());
    } else {
      ASSERT_EQ(fake_.awards.size(), 1u);
      EXPECT_EQ(fake_.awards[0], std::make_pair(static_cast<CGameObject*>(marked), c.award));
    }
  }
  // The mark is announced to the team, or with the player's index without teams.
  EXPECT_EQ(fake_.announced.front(), std::make_pair(kMarkedPlayerAnnounceTeam, 1));
  // The first entry comes from the fourth case, the one without teams; the 0 is the marked
  // player's slot.
  EXPECT_EQ(fake_.teamEvents.front(), std::make_pair(kMarkedPlayerAnnounceSolo, 0));
}

TEST_F(MarkedPlayerTest, TheLimitEndsTheRoundAndZeroIsNoLimit) {
  MPGameModeMarkedPlayer* mode = Build();
  ASSERT_NE(mode, nullptr);
  MarkedTestPlayer* marked = Player(2, 1);
  mode->SetMarkedPlayer(marked, true);
  // One point against the level's limit of 2: the round goes on. The second point, set below,
  // reaches the limit, so equality is enough.
  fake_.teamScores[1] = 1;
  mode->Update(1.0f);
  EXPECT_TRUE(fake_.ends.empty());
  fake_.teamScores[1] = 2;
  mode->Update(1.0f);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].team, 2);
  // In a team game the team alone is reported, without a winning player. The mark is gone as soon
  // as the round has been ended.
  EXPECT_EQ(fake_.ends[0].winner, nullptr);
  EXPECT_EQ(mode->MarkedPlayer(), nullptr);
  // Without teams his own points count and he is the winner.
  fake_.teamGame = false;
  // The player sits in slot 1, so this is his own score.
  fake_.points[1] = 2;
  mode->SetMarkedPlayer(marked, true);
  mode->Update(1.0f);
  ASSERT_EQ(fake_.ends.size(), 2u);
  EXPECT_EQ(fake_.ends[1].winner, marked);
  // A limit of 0 (Off) ends nothing.
  World_Clear();
  // A limit of 0 is not -1, so it overrides the level's 2. The player's points still stand at 2
  // from above, and only the switched-off limit keeps the round running.
  fake_.limit = 0;
  fake_.ends.clear();
  mode = Build();
  ASSERT_NE(mode, nullptr);
  mode->SetMarkedPlayer(marked, true);
  mode->Update(1.0f);
  EXPECT_TRUE(fake_.ends.empty());
  EXPECT_EQ(mode->MarkedPlayer(), marked);
}

TEST_F(MarkedPlayerTest, DeathAnEmptyBazookaAndLeavingEndTheMark) {
  MPGameModeMarkedPlayer* mode = Build();
  ASSERT_NE(mode, nullptr);
  MarkedTestPlayer* marked = Player(1, 0);
  mode->SetMarkedPlayer(marked, true);
  // Nothing reports this death to the mode; Update finds it by looking at the health.
  marked->health = 0.0f;
  mode->Update(1.0f);
  EXPECT_EQ(mode->MarkedPlayer(), nullptr);
  // Brought back to life so that the next loss of the mark can come from the false flag alone.
  marked->health = 100.0f;
  mode->SetMarkedPlayer(marked, true);
  // The player's frame code, his bazooka empty.
  mode->SetMarkedPlayer(marked, false);
  EXPECT_EQ(mode->MarkedPlayer(), nullptr);
  mode->SetMarkedPlayer(marked, true);
  // The route for a player who leaves: the mode must drop its pointer before the player object
  // goes.
  GameModes_ForgetPlayer(marked);
  EXPECT_EQ(mode->MarkedPlayer(), nullptr);
  EXPECT_TRUE(fake_.ends.empty());
  // A kill after the mark is gone books nothing.
  MarkedPlayerMode_OnPlayerKilled(marked, Player(2, 3));
  EXPECT_TRUE(fake_.awards.empty());
}

TEST_F(MarkedPlayerTest, TheRespawnTimerReleasesASpawnedBazooka) {
  MPGameModeMarkedPlayer* mode = Build();
  ASSERT_NE(mode, nullptr);
  SpawnedSlot slot;
  // Planted by hand in place of a real spawn. The test needs just the slot's address, to recognise
  // it in the released list.
  mode->SetSpawnedPickup(&slot);
  Node_PostCode(mode->GetReceiver(), kStartEvent);
  EXPECT_TRUE(mode->RespawnTimerRuns());
  // The timer event is posted directly, so the test does not have to let the delay run down.
  Node_PostCode(mode->GetReceiver(), kTimerEvent);
  ASSERT_EQ(fake_.released.size(), 1u);
  EXPECT_EQ(fake_.released[0], &slot);
  EXPECT_EQ(mode->SpawnedPickup(), nullptr);
  // The slot was forgotten at the first timer event, so a second one has nothing to release and
  // the count stays at 1.
  Node_PostCode(mode->GetReceiver(), kTimerEvent);
  EXPECT_EQ(fake_.released.size(), 1u);
}

}  // namespace
