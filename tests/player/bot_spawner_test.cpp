// The bot roster with a scripted random source: the first schedule and squads of a team game
// and of free-for-all, the body-model groups by level, the loadout draw against the weights'
// ranges, respawns after their delay one a frame, the game mode without respawns, the weak
// soldier reference, names cut to their field, and a networked game's silence.

#include "player/bot_spawner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "player/soldier_spawner.h"
#include "system/memory_manager.h"

namespace {

// Draws from the test's lists; an empty list gives the default (the shuffle keeps each name
// in place, sides come out 1, percents 10).
class BotScriptedRandom : public BotRandomSource {
 public:
  uint32_t NextInt() override {
    const uint32_t position = intCalls++ % kBotNameCount;
    if (ints.empty()) return position;
    const uint32_t value = ints.front();
    ints.pop_front();
    return value;
  }
  float NextUnit() override { return Take(units, 0.25f); }
  float NextPercent() override { return Take(percents, 10.0f); }

  std::deque<uint32_t> ints;
  std::deque<float> units;
  std::deque<float> percents;
  uint32_t intCalls = 0;

 private:
  static float Take(std::deque<float>& list, float otherwise) {
    if (list.empty()) return otherwise;
    const float value = list.front();
    list.pop_front();
    return value;
  }
};

class BotRosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    // The roster reads the settings it was made with, not a source another test left behind.
    BotSpawner_InstallServices(nullptr);
    CBotSpawner::SetRandomSource(&random_);
  }
  void TearDown() override {
    BotSpawner_LevelEnd();
    EXPECT_EQ(CBotSpawner::Instance(), nullptr);
    CBotSpawner::SetRandomSource(nullptr);
    SpawnedSoldiers_ReleaseAll();
    EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0);
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
  }
  static CBotSpawner* Make(bool teamGame, int32_t level = 182, int32_t mode = 0,
                           bool networked = false) {
    BotGameSettings settings;
    settings.teamGame = teamGame;
    settings.levelNumber = level;
    settings.gameModeCode = mode;
    settings.networked = networked;
    return CBotSpawner::Create(settings);
  }

  BotScriptedRandom random_;
};

TEST_F(BotRosterTest, ATeamGameSchedulesEntriesZeroTwoOneThreeAndUsesEachTeamsFirstSquad) {
  CBotSpawner* bots = Make(true);
  ASSERT_NE(bots, nullptr);
  ASSERT_EQ(CBotSpawner::Instance(), bots);
  EXPECT_EQ(bots->EntryCount(), 4);
  EXPECT_EQ(bots->Team1Looks(), 1);
  EXPECT_EQ(bots->Team2Looks(), 1);
  BotSpawner_PlaceBots();
  const uint32_t sides[] = {1, 1, 2, 2};
  const uint32_t squads[] = {kBotSquadsTeam1[0], kBotSquadsTeam1[0], kBotSquadsTeam2[0],
                             kBotSquadsTeam2[0]};
  // Identity shuffle: entry i carries name number i + 1, so k = (i + 1) mod 6 in group 0.
  const uint32_t bodies[] = {kBotBodyModels[0][0][1], kBotBodyModels[0][0][2],
                             kBotBodyModels[1][0][3], kBotBodyModels[1][0][4]};
  for (int32_t i = 0; i < 4; ++i) {
    const BotRosterEntry* entry = bots->GetEntry(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->side, sides[i]) << i;
    EXPECT_EQ(entry->squad, squads[i]) << i;
    EXPECT_EQ(entry->bodyModel, bodies[i]) << i;
    EXPECT_EQ(std::string(entry->name), "Bot_Name" + std::to_string(i + 1)) << "named by its key";
    EXPECT_EQ(entry->grenade, kBotGrenades[sides[i] - 1]);
  }
  EXPECT_EQ(bots->GetEntry(4), nullptr);
  // Entry 0 (delay 0) went at once; with no start in this world it waits again at the tail.
  const std::vector<int32_t> queue = {2, 1, 3, 0};
  EXPECT_EQ(bots->WaitQueue(), queue);
  const float delays[] = {kBotRespawnDelay, 0.6f, 0.3f, 0.9f};
  for (int32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(bots->GetEntry(i)->spawnDelay, delays[i]) << i;
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0) << "the failed spawn left no record";
}

TEST_F(BotRosterTest, FreeForAllTakesTheFirstFourSquadsAndDrawsItsSides) {
  random_.units = {0.7f, 0.7f};  // entry 0: side 2 for its looks and its loadout
  CBotSpawner* bots = Make(false);
  ASSERT_NE(bots, nullptr);
  EXPECT_EQ(bots->EntryCount(), kBotsFreeForAll);
  bots->InitRoster();
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bots->GetEntry(i)->side, kBotSideNone);
    EXPECT_EQ(bots->GetEntry(i)->squad, kBotSquadsFreeForAll[i]) << i;
  }
  EXPECT_EQ(bots->GetEntry(0)->bodyModel, kBotBodyModels[1][0][1]);
  EXPECT_EQ(bots->GetEntry(0)->grenade, kBotGrenades[1]);
  EXPECT_EQ(bots->GetEntry(1)->bodyModel, kBotBodyModels[0][0][2]);
  EXPECT_EQ(bots->GetEntry(1)->grenade, kBotGrenades[0]);
  const std::vector<int32_t> queue = {1, 2, 3, 0};
  EXPECT_EQ(bots->WaitQueue(), queue);
  EXPECT_FLOAT_EQ(bots->GetEntry(3)->spawnDelay, 0.9f);
}

TEST_F(BotRosterTest, TheLevelNumberChoosesTheBodyModelGroup) {
  const struct {
    int32_t level;
    int32_t group;
  } cases[] = {{182, 0}, {250, 1}, {350, 2}, {400, 0}, {50, 0}, {99, 0}, {0, 0}};
  for (const auto& c : cases) {
    CBotSpawner* bots = Make(true, c.level);
    ASSERT_NE(bots, nullptr);
    // Name number 1 at position 0: k = 1.
    EXPECT_EQ(bots->ChooseBodyModel(0, kBotSideTeam1), kBotBodyModels[0][c.group][1]) << c.level;
    EXPECT_EQ(bots->ChooseBodyModel(0, kBotSideTeam2), kBotBodyModels[1][c.group][1]) << c.level;
    EXPECT_EQ(bots->ChooseBodyModel(0, 7), kBotFallbackBodyModel);
  }
}

TEST_F(BotRosterTest, TheShuffleSwapsEachPositionWithTheDrawModuloThirtySix) {
  CBotSpawner* bots = Make(true);
  ASSERT_NE(bots, nullptr);
  // Position 0 swaps with 36 mod 36 = 0, position 1 with 37 mod 36 = 1, position 2 with 0.
  random_.ints = {36, 37, 0};
  bots->ShuffleBotNames();
  EXPECT_EQ(bots->NameNumber(0), 3);
  EXPECT_EQ(bots->NameNumber(1), 2);
  EXPECT_EQ(bots->NameNumber(2), 1);
  EXPECT_EQ(bots->NameNumber(35), 36);
  EXPECT_EQ(random_.intCalls, 36u);
}

// The weights' ranges as the text states them: 1 for r 0-44, 2 for 45-59, 3 for 60-74, 4 for
// 75-84 and 5 for 85-99.
int32_t BotLoadoutIndexOf(int32_t r) {
  if (r <= 44) return 1;
  if (r <= 59) return 2;
  if (r <= 74) return 3;
  if (r <= 84) return 4;
  return 5;
}

TEST_F(BotRosterTest, TheLoadoutDrawFollowsTheWeightsForEveryR) {
  CBotSpawner* bots = Make(true);
  ASSERT_NE(bots, nullptr);
  for (uint32_t side : {kBotSideTeam1, kBotSideTeam2}) {
    for (int32_t r = 0; r < 100; ++r) {
      // A draw of r + 0.3 rounds to r after the 0.499999 offset.
      random_.percents = {static_cast<float>(r) + 0.3f};
      bots->ChooseLoadout(0, side);
      EXPECT_EQ(bots->GetEntry(0)->primaryWeapon, kBotLoadoutWeapons[side - 1][BotLoadoutIndexOf(r)])
          << "side " << side << " r " << r;
      EXPECT_EQ(bots->GetEntry(0)->grenade, kBotGrenades[side - 1]);
    }
  }
  // The edges of the draw itself.
  const struct {
    float draw;
    int32_t index;
  } edges[] = {{44.9f, 1}, {45.0f, 2}, {0.0f, 1}, {99.999f, 5}, {100.0f, 5}};
  for (const auto& e : edges) {
    random_.percents = {e.draw};
    bots->ChooseLoadout(1, kBotSideTeam1);
    EXPECT_EQ(bots->GetEntry(1)->primaryWeapon, kBotLoadoutWeapons[0][e.index]) << e.draw;
  }
}

TEST_F(BotRosterTest, QueuedBotsCountDownAndOneSpawnsAFrame) {
  CBotSpawner* bots = Make(true);
  ASSERT_NE(bots, nullptr);
  ASSERT_TRUE(bots->QueueRespawn(1, kBotRespawnDelay));
  ASSERT_TRUE(bots->QueueRespawn(2, kBotRespawnDelay));
  EXPECT_FALSE(bots->QueueRespawn(1, 0.0f)) << "already queued";
  EXPECT_FALSE(bots->QueueRespawn(9, 0.0f));
  // 299 ticks of 0.016683351 s leave 0.0117 s.
  bots->UpdateRespawns(299.0f);
  EXPECT_EQ(bots->WaitQueue().size(), 2u);
  EXPECT_NEAR(bots->GetEntry(1)->spawnDelay, 5.0f - 299.0f * kBotTickSeconds, 1e-4f);
  bots->UpdateRespawns(1.0f);
  // Both are due; only the head went (and, without a start, waits again at the tail).
  const std::vector<int32_t> afterOne = {2, 1};
  EXPECT_EQ(bots->WaitQueue(), afterOne);
  EXPECT_FLOAT_EQ(bots->GetEntry(1)->spawnDelay, kBotRespawnDelay);
  EXPECT_LE(bots->GetEntry(2)->spawnDelay, 0.0f);
  bots->UpdateRespawns(0.0f);
  const std::vector<int32_t> afterTwo = {1, 2};
  EXPECT_EQ(bots->WaitQueue(), afterTwo);
  ASSERT_TRUE(bots->QueueRespawn(0, 1.0f));
  ASSERT_TRUE(bots->QueueRespawn(3, 1.0f));
  EXPECT_FALSE(bots->QueueRespawn(3, 1.0f));
}

class BotStandInSoldier : public CGameObject {};

TEST_F(BotRosterTest, ARemovedSoldierComesBackAfterFiveSecondsUnlessTheModeForbidsIt) {
  const struct {
    int32_t mode;
    bool comesBack;
  } cases[] = {{0, true}, {kBotNoRespawnGameMode, false}};
  for (const auto& c : cases) {
    CBotSpawner* bots = Make(true, 182, c.mode);
    ASSERT_NE(bots, nullptr);
    // The game mode is read by the roster's set-up; without it entry 2 waits for no spawn.
    if (!c.comesBack) bots->InitRoster();
    EXPECT_EQ(bots->Respawns(), c.comesBack);
    const std::vector<int32_t> before = bots->WaitQueue();
    bots->GetEntry(2)->side = kBotSideTeam2;
    auto soldier = std::make_unique<BotStandInSoldier>();
    bots->GetEntry(2)->soldier.Set(soldier.get());
    random_.percents = {50.3f};  // the new loadout: index 2
    bots->OnSoldierRemoved(soldier.get());
    EXPECT_EQ(bots->GetEntry(2)->Soldier(), nullptr);
    if (c.comesBack) {
      EXPECT_EQ(bots->WaitQueue(), std::vector<int32_t>{2});
      EXPECT_FLOAT_EQ(bots->GetEntry(2)->spawnDelay, kBotRespawnDelay);
      EXPECT_EQ(bots->GetEntry(2)->primaryWeapon, kBotLoadoutWeapons[1][2]);
    } else {
      EXPECT_EQ(bots->WaitQueue(), before);
    }
    // A soldier of no entry is ignored.
    BotStandInSoldier stranger;
    bots->OnSoldierRemoved(&stranger);
  }
}

TEST_F(BotRosterTest, ASoldierDeletedUnderItsEntryCountsAsRemoved) {
  CBotSpawner* bots = Make(true);
  ASSERT_NE(bots, nullptr);
  auto soldier = std::make_unique<BotStandInSoldier>();
  bots->GetEntry(1)->soldier.Set(soldier.get());
  soldier.reset();
  EXPECT_EQ(bots->GetEntry(1)->Soldier(), nullptr);
  EXPECT_EQ(bots->WaitQueue(), std::vector<int32_t>{1});
}

TEST_F(BotRosterTest, CountersFindTheSoldiersEntryAndANetworkedGameHasNone) {
  CBotSpawner* bots = Make(true);
  ASSERT_NE(bots, nullptr);
  BotStandInSoldier a, b;
  bots->GetEntry(0)->soldier.Set(&a);
  bots->GetEntry(3)->soldier.Set(&b);
  bots->AddKill(&b);
  bots->AddKill(&b);
  bots->AddDeath(&a);
  EXPECT_EQ(bots->FindEntry(&b), bots->GetEntry(3));
  EXPECT_EQ(bots->GetEntry(3)->kills, 2u);
  EXPECT_EQ(bots->GetEntry(0)->deaths, 1u);
  EXPECT_EQ(BotSpawner_NameOf(&a), bots->GetEntry(0)->name);
  bots->GetEntry(0)->soldier.Set(nullptr);
  bots->GetEntry(3)->soldier.Set(nullptr);

  CBotSpawner* networked = Make(true, 182, 0, true);
  ASSERT_NE(networked, nullptr);
  EXPECT_EQ(CBotSpawner::Instance(), networked) << "a new round replaces the spawner";
  networked->InitRoster();
  EXPECT_TRUE(networked->WaitQueue().empty());
  networked->GetEntry(0)->soldier.Set(&a);
  EXPECT_EQ(networked->FindEntry(&a), nullptr);
  networked->AddKill(&a);
  networked->AddDeath(&a);
  EXPECT_EQ(networked->GetEntry(0)->kills, 0u);
  EXPECT_EQ(networked->GetEntry(0)->deaths, 0u);
  EXPECT_EQ(BotSpawner_NameOf(&a), nullptr);
  networked->OnSoldierRemoved(&a);
  EXPECT_EQ(networked->GetEntry(0)->Soldier(), &a);
  networked->GetEntry(0)->soldier.Set(nullptr);
}

TEST_F(BotRosterTest, NamesAreCutAtACharacterBoundaryWithinTheirField) {
  const struct {
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {u"Hans", "Hans"},
      {u"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNO"},
      // Seven two-byte letters fill 14 bytes; the eighth would need 16 with the terminator.
      {u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      // Three-byte characters: five take 15 bytes.
      {u"\u4e00\u4e00\u4e00\u4e00\u4e00\u4e00", "\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80"},
      {u"NO LOCALE", "Bot_Name7"},
      {nullptr, "Bot_Name7"},
      {u"", "Bot_Name7"},
  };
  for (const auto& c : cases) {
    char name[kBotNameBytes];
    std::memset(name, 'x', sizeof(name));
    BotSpawner_MakeName(c.text, "Bot_Name7", name);
    EXPECT_STREQ(name, c.expected);
  }
  char name[kBotNameBytes];
  BotSpawner_MakeName(nullptr, "Bot_NameWithAVeryLongKey", name);
  EXPECT_EQ(std::strlen(name), 15u);
}

}  // namespace
