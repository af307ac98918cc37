// The score-limit modes on fake round rules: who ends the round, when, and that they ask only
// once; the mode base's globals, outcome values and factory code.

#include "logic/score_limit_modes.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/name_hash.h"
#include "logic/logic_fixture.h"
#include "object/scene/scene_root.h"
#include "player/bot_spawner.h"

namespace {

using logic_fixture::Placed;

// The three hashed properties come back as outcome values 0, 1 and 2 of the mode placed as "mode":
// 11, -22 and 33. "Limit" is spelled out because a test hashes that very text to read it. "second"
// gives none of them, so its outcome value 0 reads 0.
const char* const kModesDatabase = R"({"classes": [
  {"name": "Mode", "properties": [{"name": "Group", "type": 6},
    {"name": "#b7b0c46a", "type": 3}, {"name": "#f8c3eebb", "type": 3},
    {"name": "#474ebce8", "type": 3}, {"name": "Limit", "type": 3}]}],
 "instances": [
  {"name": "mode", "class": "Mode", "values": {"Group": [300], "#b7b0c46a": 11,
    "#f8c3eebb": -22, "#474ebce8": 33, "Limit": 8}},
  {"name": "second", "class": "Mode", "values": {"Group": [300]}},
  {"name": "bare", "class": "Mode", "values": {}}]})";

// The fields stand in the order of EndRound's parameters, because the fake fills the struct by
// position.
struct ModesEndCall {
  int32_t team;
  CGameObject* winner;
  float delay;
  uint8_t freeze, outcome, explicitLevel;
};

// The round rules as the modes see them; its round end refuses while one is pending, as the
// real one does.
class ModesFakeServices : public GameModeServices {
 public:
  int32_t ScoreLimit() override { return limit; }
  bool IsRoundEndPending() override { return pending; }
  // Records each call, even one made while pending is set, so a mode that asks twice shows up as
  // two entries. Setting pending is what the mode sees on its next update; tests that run several
  // modes clear it by hand.
  void EndRound(int32_t team, CGameObject* winner, float delay, uint8_t freeze, uint8_t outcome,
                uint8_t explicitLevel) override {
    calls.push_back({team, winner, delay, freeze, outcome, explicitLevel});
    pending = true;
  }
  void SetGameMode(int32_t code) override { codes.push_back(code); }
  void ClearDrawFlag() override { ++drawCleared; }
  // Side 0 is Allied and side 1 Axis; another side scores 0 instead of reading past the array.
  int32_t TeamScore(int32_t side) override { return side == 0 || side == 1 ? teams[side] : 0; }
  // Bounded by the table, not by the scene's player count, so a test can hold scores for more
  // slots than the scene has players. On false, out is left untouched.
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    if (slot < 0 || slot >= static_cast<int32_t>(scores.size())) return false;
    *out = scores[static_cast<std::size_t>(slot)];
    return true;
  }
  bool IsLocalMultiplayer() override { return localMultiplayer; }
  int32_t ScenePlayerCount() override { return players; }
  // Hands out addresses inside objects, which tests compare with the recorded winner. There are
  // four, so players must not go above 4.
  CGameObject* ScenePlayer(int32_t slot) override {
    return slot >= 0 && slot < players ? &objects[slot] : nullptr;
  }
  // Only notes the object; nothing enters the real scene, so an update happens only when a test
  // calls it.
  void QueueIntoScene(CGameObject* object) override { queued.push_back(object); }

  // With -1 the modes do nothing, so a test that expects a round end has to set a limit first.
  int32_t limit = -1;
  bool pending = false;
  bool localMultiplayer = false;
  int32_t teams[2] = {0, 0};
  std::vector<GameModeScore> scores;
  int32_t players = 0;
  CGameObject objects[4];
  std::vector<ModesEndCall> calls;
  std::vector<int32_t> codes;
  int32_t drawCleared = 0;
  std::vector<CGameObject*> queued;
};

// GoogleTest builds a new fixture, and with it a new fake_, for each test, but the cases of one
// table share it. Such loops have to reset what the case before left in it.
class ScoreLimitModesTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kModesDatabase); }
  void SetUp() override {
    LogicTest::SetUp();
    SetGameModeServices(&fake_);
  }
  void TearDown() override {
    // Unregistered before the base tears down, in reverse of SetUp; fake_ dies with the fixture,
    // so the global pointer must not outlast it.
    SetGameModeServices(nullptr);
    LogicTest::TearDown();
  }
  // {kills, deaths} per slot, all in the scene.
  void Scores(std::vector<std::pair<int32_t, int32_t>> table) {
    // Also sets the scene's player count to the table's size. A test that wants a different count
    // has to set it after this call.
    fake_.scores.clear();
    for (auto [kills, deaths] : table) fake_.scores.push_back({kills, deaths, 0, 0});
    fake_.players = static_cast<int32_t>(table.size());
  }
  ModesFakeServices fake_;
};

// Builds the mode through its factory and finds it again as the first component of the holder. The
// cast is unchecked, so Mode and kCode must be the pair that belongs together. Returns null if the
// factory attached nothing.
template <typename Mode, int32_t kCode>
Mode* ModesCreate(Placed& placed) {
  GameMode_Factory<Mode, kCode>(&placed.object, 0, kFactoryCreate, 0);
  CEventReceiver* component = placed.holder.Get(0);
  return component != nullptr ? static_cast<Mode*>(CStateMachineEntity::FromComponent(component))
                              : nullptr;
}
// Takes the same Mode and kCode as the ModesCreate call. The mode is gone afterwards, and pointers
// to it or its scene part may only be compared, not followed.
template <typename Mode, int32_t kCode>
void ModesDestroy(Placed& placed) {
  GameMode_Factory<Mode, kCode>(&placed.object, 0, kFactoryRelease, 0);
}

// The bots' soldiers, for the deathmatch's scan of an off-line game's roster.
CGameObject gBotSoldiers[kBotsFreeForAll];

TEST_F(ScoreLimitModesTest, DeathmatchEndsForTheFirstPlayerAtTheLimit) {
  constexpr int32_t kNoEnd = -1;
  constexpr int32_t kBot = 100;  // winner kBot + i: the bot of roster entry i
  // The last two members have defaults, so rows without bots can stop at the winner. Worked rows
  // at limit 3: {5, 3} nets 2 and ends nothing, {5, 2} nets 3 and wins. {4, 1} in slot 1 beats {9,
  // 0} in slot 2, because the first slot to reach the limit wins, not the highest score. A bot
  // with {3, 7} wins on its 3 kills although its net score is -4.
  const struct {
    const char* what;
    int32_t limit;
    std::vector<std::pair<int32_t, int32_t>> scores;
    int32_t scenePlayers;  // -1: all of the table
    int32_t winner;        // slot, kBot + entry, or kNoEnd
    // An off-line game's bots, {kills, deaths} per roster entry (none: no roster).
    std::vector<std::pair<uint32_t, uint32_t>> bots = {};
    bool localMultiplayer = true;
  } cases[] = {
      {"limit -1: the mode does nothing", -1, {{9, 0}}, -1, kNoEnd},
      {"limit 0 is no limit", 0, {{9, 0}}, -1, kNoEnd},
      {"below the limit", 3, {{2, 0}, {5, 3}}, -1, kNoEnd},
      {"kills minus deaths reach it", 3, {{2, 0}, {5, 2}}, -1, 1},
      {"two at once: the lower index wins", 3, {{1, 0}, {4, 1}, {9, 0}}, -1, 1},
      {"a negative score never wins", 3, {{0, 5}}, -1, kNoEnd},
      {"the scan stops at the scene's player count", 3, {{0, 0}, {0, 0}, {3, 0}}, 2, kNoEnd},
      // The bots count their kills alone, after the players and in roster order.
      {"a bot's kills reach it, whatever its deaths", 3, {{2, 0}}, -1, kBot + 1,
       {{1, 0}, {3, 7}, {5, 0}, {0, 0}}},
      {"the players come first", 3, {{3, 0}}, -1, 0, {{9, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"no bot at the limit", 3, {{2, 0}}, -1, kNoEnd, {{2, 9}, {2, 0}, {0, 0}, {1, 1}}},
      {"limit 0: no bot wins either", 0, {}, -1, kNoEnd, {{0, 0}, {4, 0}, {0, 0}, {0, 0}}},
      {"a networked game has no bots to ask", 3, {{1, 0}}, -1, kNoEnd,
       {{5, 0}, {5, 0}, {5, 0}, {5, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Placed placed("mode");
    fake_.calls.clear();
    // A round end in the previous case leaves pending set; kept, it would make this case's mode
    // latch without asking.
    fake_.pending = false;
    fake_.limit = c.limit;
    fake_.localMultiplayer = c.localMultiplayer;
    Scores(c.scores);
    // Must follow Scores, which sets the count to the table's size. With three rows and a count of
    // 2, slot 2 reaches the limit but is not looked at.
    if (c.scenePlayers >= 0) fake_.players = c.scenePlayers;
    if (!c.bots.empty()) {
      CBotSpawner* roster = CBotSpawner::Create(BotGameSettings{});
      ASSERT_NE(roster, nullptr);
      // The loop below indexes the case's bots by roster entry, so each row with bots has to list
      // exactly as many as the roster holds.
      ASSERT_EQ(roster->EntryCount(), static_cast<int32_t>(c.bots.size()));
      for (int32_t i = 0; i < roster->EntryCount(); ++i) {
        BotRosterEntry* bot = roster->GetEntry(i);
        bot->kills = c.bots[static_cast<size_t>(i)].first;
        bot->deaths = c.bots[static_cast<size_t>(i)].second;
        // Each entry gets its own soldier, so the winner's address tells which bot won.
        bot->soldier.Set(&gBotSoldiers[i]);
      }
    }
    MPGameModeDeathmatch* mode = ModesCreate<MPGameModeDeathmatch, 1>(placed);
    ASSERT_NE(mode, nullptr);
    mode->Update(1.0f);
    mode->Update(1.0f);  // never twice
    // Ends the roster before the checks, because a failing ASSERT returns from the test at once
    // and would leave the bots behind for later ones.
    BotSpawner_LevelEnd();
    if (c.winner == kNoEnd) {
      EXPECT_TRUE(fake_.calls.empty()) << c.what;
    } else {
      ASSERT_EQ(fake_.calls.size(), 1u) << c.what;
      const ModesEndCall& call = fake_.calls[0];
      EXPECT_EQ(call.team, kGameModeTeamNone) << c.what;
      // Winner 101 is kBot + 1 and so means gBotSoldiers[1]; smaller values are slots in the
      // fake's scene.
      EXPECT_EQ(call.winner, c.winner >= kBot ? &gBotSoldiers[c.winner - kBot]
                                              : &fake_.objects[c.winner])
          << c.what;
      EXPECT_FLOAT_EQ(call.delay, 299.7f) << c.what;
      EXPECT_EQ(call.freeze, 1) << c.what;
      EXPECT_EQ(call.outcome, 1) << c.what;
      EXPECT_EQ(call.explicitLevel, 0) << c.what;
    }
    ModesDestroy<MPGameModeDeathmatch, 1>(placed);
  }
}

TEST_F(ScoreLimitModesTest, TeamDeathmatchEndsForTheFirstTeamAtTheLimit) {
  // The row with limit 0 has both teams at 0, where a plain "score >= limit" would end the round
  // immediately. The row with limit -1 gives both teams 9, so only the limit can hold the mode
  // back.
  const struct {
    const char* what;
    int32_t limit;
    int32_t allied, axis;
    int32_t team;  // -1 for no round end
  } cases[] = {
      {"both over: Allied wins", 3, 5, 4, kGameModeTeamAllied},
      {"Axis alone", 3, 2, 3, kGameModeTeamAxis},
      {"neither", 3, 2, 2, -1},
      {"limit 0 is no limit", 0, 0, 0, -1},
      {"limit -1: the mode does nothing", -1, 9, 9, -1},
  };
  for (const auto& c : cases) {
    Placed placed("mode");
    fake_.calls.clear();
    fake_.pending = false;
    fake_.limit = c.limit;
    fake_.teams[0] = c.allied;
    fake_.teams[1] = c.axis;
    MPGameModeTeamDeathmatch* mode = ModesCreate<MPGameModeTeamDeathmatch, 2>(placed);
    ASSERT_NE(mode, nullptr);
    mode->Update(1.0f);
    mode->Update(1.0f);
    if (c.team < 0) {
      EXPECT_TRUE(fake_.calls.empty()) << c.what;
    } else {
      ASSERT_EQ(fake_.calls.size(), 1u) << c.what;
      EXPECT_EQ(fake_.calls[0].team, c.team) << c.what;
      // A team's win names no single player, whereas deathmatch passes a winner and
      // kGameModeTeamNone.
      EXPECT_EQ(fake_.calls[0].winner, nullptr) << c.what;
      EXPECT_FLOAT_EQ(fake_.calls[0].delay, 299.7f) << c.what;
    }
    ModesDestroy<MPGameModeTeamDeathmatch, 2>(placed);
  }
}

// Three updates per mode: the first finds a round end pending and latches, the second finds none
// pending but stays silent though the score is at the limit, and the third asks because ResetRound
// cleared the latch.
TEST_F(ScoreLimitModesTest, APendingRoundEndLatchesUntilTheRoundIsReset) {
  Placed dm("mode");
  fake_.limit = 3;
  Scores({{3, 0}});
  fake_.pending = true;  // another request came first
  MPGameModeDeathmatch* mode = ModesCreate<MPGameModeDeathmatch, 1>(dm);
  mode->Update(1.0f);
  EXPECT_TRUE(mode->Done());
  fake_.pending = false;  // carried out
  mode->Update(1.0f);
  EXPECT_TRUE(fake_.calls.empty());
  mode->ResetRound();
  EXPECT_FALSE(mode->Done());
  mode->Update(1.0f);
  EXPECT_EQ(fake_.calls.size(), 1u);
  ModesDestroy<MPGameModeDeathmatch, 1>(dm);

  // Team deathmatch latches the same way; a level restarted for the next round (which keeps
  // the mode) resets it too, or that round would never end by score.
  Placed tdm("mode");
  // The deathmatch half ended with one recorded call. The limit of 3 still stands, so Allied's 5
  // is enough.
  fake_.calls.clear();
  fake_.pending = true;
  fake_.teams[0] = 5;
  MPGameModeTeamDeathmatch* team = ModesCreate<MPGameModeTeamDeathmatch, 2>(tdm);
  team->Update(1.0f);
  fake_.pending = false;
  team->Update(1.0f);
  EXPECT_TRUE(team->Done());
  EXPECT_TRUE(fake_.calls.empty());
  team->ResetRound();
  EXPECT_FALSE(team->Done());
  team->Update(1.0f);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].team, kGameModeTeamAllied);
  ModesDestroy<MPGameModeTeamDeathmatch, 2>(tdm);
}

// The limit keeps its default of -1 here. The mode has to give up on that before it looks at the
// pending round end, or Done() would be true after the update.
TEST_F(ScoreLimitModesTest, DeathmatchAtLimitMinusOneDoesNotLatch) {
  Placed placed("mode");
  Scores({{4, 0}});
  fake_.pending = true;
  MPGameModeDeathmatch* mode = ModesCreate<MPGameModeDeathmatch, 1>(placed);
  mode->Update(1.0f);
  EXPECT_FALSE(mode->Done());
  ModesDestroy<MPGameModeDeathmatch, 1>(placed);
}

TEST_F(ScoreLimitModesTest, TheTablesStartTheModes) {
  // The events are sent in order and the state's name is checked after the last. Deathmatch needs
  // the initialise event to leave "Inactive", while the passive mode gets to "Ready" by either
  // event and stays there on a trigger.
  const struct {
    const char* what;
    int32_t code;
    std::vector<uint32_t> events;
    const char* end;
  } cases[] = {
      {"deathmatch: InitialiseEvent", 1, {kInitialiseEvent, kLevelStartMessage}, "Active"},
      {"deathmatch: LevelStartMessage alone does not", 1, {kLevelStartMessage}, "Inactive"},
      {"team deathmatch", 2, {kInitialiseEvent}, "Active"},
      {"passive: LevelStartMessage", 12, {kLevelStartMessage, kTriggerMessage}, "Ready"},
      {"passive: InitialiseEvent", 12, {kInitialiseEvent}, "Ready"},
  };
  for (const auto& c : cases) {
    Placed placed("mode");
    fake_.codes.clear();
    // The code is a template argument, so it can't come from the table at run time; each one needs
    // its own branch here and at the release.
    if (c.code == 1) ModesCreate<MPGameModeDeathmatch, 1>(placed);
    if (c.code == 2) ModesCreate<MPGameModeTeamDeathmatch, 2>(placed);
    if (c.code == 12) ModesCreate<MPGameModePassive, 12>(placed);
    EXPECT_EQ(fake_.codes, std::vector<int32_t>{c.code}) << c.what;
    // The level start reaches the mode as a broadcast, the initialise event directly.
    for (uint32_t id : c.events) {
      if (id == kLevelStartMessage) {
        Message_SendToObject(id, 0, nullptr, 0, 0, 0);
      } else {
        placed.holder.Get(0)->HandleEvent(CSimpleMessage(id));
      }
    }
    EXPECT_STREQ(placed.holder.Get(0)->GetName(), c.end) << c.what;
    if (c.code == 1) ModesDestroy<MPGameModeDeathmatch, 1>(placed);
    if (c.code == 2) ModesDestroy<MPGameModeTeamDeathmatch, 2>(placed);
    if (c.code == 12) ModesDestroy<MPGameModePassive, 12>(placed);
  }
}

TEST_F(ScoreLimitModesTest, TheBasePublishesTheLiveModeAndReadsItsLevel) {
  Placed first("mode");
  Placed second("second");
  // Set up so that one update ends the round: 3 kills less 0 deaths meets the limit of 3. The call
  // through the scene part below relies on it.
  fake_.limit = 3;
  Scores({{3, 0}});
  MPGameModeDeathmatch* a = ModesCreate<MPGameModeDeathmatch, 1>(first);
  EXPECT_EQ(CurrentGameMode(), a);
  EXPECT_EQ(fake_.drawCleared, 1);
  ASSERT_EQ(fake_.queued.size(), 1u);
  EXPECT_EQ(fake_.queued[0], &a->GameObjectPart());
  EXPECT_EQ(fake_.queued[0]->GetEventReceiver(), &a->GetReceiver());
  EXPECT_EQ(fake_.queued[0]->GetScriptObjectRef(), &first.object);

  // The frame update reaches the mode through its scene part.
  fake_.queued[0]->Update(1.0f);
  EXPECT_EQ(fake_.calls.size(), 1u);

  EXPECT_EQ(a->GetOutcomeValue(0), 11);
  EXPECT_EQ(a->GetOutcomeValue(1), -22);
  EXPECT_EQ(a->GetOutcomeValue(2), 33);
  // Only 0 to 2 name an outcome; an index on either side gives -1, not a neighbouring property.
  EXPECT_EQ(a->GetOutcomeValue(3), -1);
  EXPECT_EQ(a->GetOutcomeValue(-1), -1);

  // The score limit: the core's unless -1, then the level's (0 when absent).
  a->ReadScoreLimit(Crc32String("Limit"));
  EXPECT_EQ(a->ScoreLimit(), 3);
  // 0 is a valid answer that means no limit, so it must not fall through to the level's 8. Only -1
  // does.
  fake_.limit = 0;
  a->ReadScoreLimit(Crc32String("Limit"));
  EXPECT_EQ(a->ScoreLimit(), 0);
  fake_.limit = -1;
  a->ReadScoreLimit(Crc32String("Limit"));
  EXPECT_EQ(a->ScoreLimit(), 8);

  // A second mode object becomes the live one; the first one's end leaves it standing.
  MPGameModePassive* b = ModesCreate<MPGameModePassive, 12>(second);
  EXPECT_EQ(CurrentGameMode(), b);
  EXPECT_EQ(PassiveGameMode(), b);
  EXPECT_EQ(b->GetOutcomeValue(0), 0);
  // The older mode goes while the newer one is live, so its end may clear the global only if that
  // still points to itself.
  ModesDestroy<MPGameModeDeathmatch, 1>(first);
  EXPECT_EQ(CurrentGameMode(), b);
  ModesDestroy<MPGameModePassive, 12>(second);
  EXPECT_EQ(CurrentGameMode(), nullptr);
  EXPECT_EQ(PassiveGameMode(), nullptr);
  // A subscription left behind would have later messages delivered to a destroyed mode.
  EXPECT_EQ(GetEventSubscriptions().size(), 0u);
}

// The real scene: a level change detaches the mode's part, the mode's end takes it out.
class ModesSceneServices : public ModesFakeServices {
 public:
  // The qualified call skips the recording override of the fake and runs the base's own version,
  // which reaches SceneRoot; queued therefore stays empty.
  void QueueIntoScene(CGameObject* object) override { GameModeServices::QueueIntoScene(object); }
};

// Compares addresses only: the object it looks for may be gone.
class ModesThisObject : public ScenePredicate {
 public:
  explicit ModesThisObject(const CGameObject* object) : object_(object) {}
  bool Test(CGameObject* object) override { return object == object_; }

 private:
  const CGameObject* object_;
};

TEST_F(ScoreLimitModesTest, ALevelChangeOnlyDetachesAndTheModesEndLeavesTheScene) {
  SceneRoot::ResetScene();
  ModesSceneServices scene;
  // Has to come before the mode is created, since creation is what queues its part.
  SetGameModeServices(&scene);
  Placed placed("mode");
  MPGameModeDeathmatch* mode = ModesCreate<MPGameModeDeathmatch, 1>(placed);
  ASSERT_NE(mode, nullptr);
  CGameObject* part = &mode->GameObjectPart();
  ModesThisObject thePart(part);
  EXPECT_TRUE(SceneRoot::IsInSceneAfterPendingOps(part));
  SceneRoot::ResetScene();
  EXPECT_FALSE(SceneRoot::IsInSceneAfterPendingOps(part));
  EXPECT_EQ(CurrentGameMode(), mode) << "a level change does not destroy the mode";

  // The reset took the part out, so it is put back. Otherwise the check after the mode's end would
  // pass without showing anything.
  scene.QueueIntoScene(part);
  ASSERT_TRUE(SceneRoot::IsInSceneAfterPendingOps(part));
  ASSERT_TRUE(SceneRoot::FindInScene(thePart));
  ModesDestroy<MPGameModeDeathmatch, 1>(placed);
  EXPECT_FALSE(SceneRoot::FindInScene(thePart)) << "the scene still holds the destroyed part";
  // An operation still waiting could touch the destroyed part when the scene carries it out later.
  EXPECT_EQ(SceneRoot::QueuedOperations(), 0);
  SceneRoot::ResetScene();
  // The local services object dies at the end of this test, so the global goes back to the
  // fixture's.
  SetGameModeServices(&fake_);
}

// A carried objective of a mode that is not the live one: its end leaves the live one's.
class ModesCarried : public MPCarriedObjective {
 public:
  bool CanPickUp(int32_t, CGameObject*) override { return false; }
  void OnCarrierDropped(CGameObject*) override {}
  void OnPickUp(int32_t, CGameObject*, CGameObject*, bool) override {}
};

TEST_F(ScoreLimitModesTest, AnEndingCarriedObjectiveClearsOnlyItself) {
  ModesCarried live;
  {
    // Destroyed at the end of the inner block while live is the active one; its destructor must
    // compare before it clears.
    ModesCarried other;
    SetActiveCarriedObjective(&live);
    EXPECT_EQ(ActiveCarriedObjective(), &live);
  }
  EXPECT_EQ(ActiveCarriedObjective(), &live);
  ClearActiveCarriedObjective(&live);
  EXPECT_EQ(ActiveCarriedObjective(), nullptr);
}

}  // namespace
