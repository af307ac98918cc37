// Bots of an off-line team game in a built world: the character factory with records for the
// group-0 body models, two starts per team, the real script system and scene. The four bots
// spawn at their team's starts in the scheduled order, a removed bot comes back after its
// delay, and the level's end leaves no record, soldier or script object behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/data/game_vars.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "player/bot_spawner.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "player/soldier_spawner.h"
#include "system/memory_manager.h"

namespace {

class BotWorldMultiplayer : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return true; }
};

BotGameSettings BotWorldSettings() {
  BotGameSettings settings;
  settings.teamGame = true;
  settings.levelNumber = 182;
  return settings;
}

// Team 1's starts at x = 10 and 11, team 2's at x = -10 and -11.
const char* const kBotWorldDb = R"({"classes": [
  {"name": "Player", "properties": [{"name": "ID", "type": 3, "offset": 0}]}],
 "instances": [
  {"name": "a1", "class": "Player", "values": {"ID": 1}, "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,1]},
  {"name": "b1", "class": "Player", "values": {"ID": 2}, "transform": [1,0,0, 0,1,0, 0,0,1, -10,0,1]},
  {"name": "a2", "class": "Player", "values": {"ID": 1}, "transform": [1,0,0, 0,1,0, 0,0,1, 11,0,1]},
  {"name": "b2", "class": "Player", "values": {"ID": 2}, "transform": [1,0,0, 0,1,0, 0,0,1, -11,0,1]}]})";

class BotWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    NodeTypeMap_Build();
    CGameVarStore::Init();
    ScriptSystem_InstallSpawnQueue(&PendingSpawns_ScriptHooks());
    ASSERT_TRUE(ScriptSystem_Init(false));
    block_ = datagen::GenerateBlock("flexprop", kBotWorldDb);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
    PlayerStartServices starts;
    starts.settingsFlags = [] { return static_cast<uint8_t>(kSettingsMultiplayer | kSettingsTeamGame); };
    starts.randomRange = [](int32_t low, int32_t) { return low; };
    PlayerStart_InstallServices(starts);
    SetWorldUpdateServices(&multiplayer_);
    CreateFactory();
    for (int side = 0; side < 2; ++side) {
      for (uint32_t model : kBotBodyModels[side][0]) {
        AnimObjectRecord record;
        record.id = model;
        CCharacterFactory::Instance()->Records().Add(record);
      }
    }
    CCharacterFactory::Instance()->SetUpPools(CharacterPoolSettings{});
    BotSpawner_InstallServices(&BotWorldSettings);
    CBotSpawner::SetRandomSource(&random_);
  }
  void TearDown() override {
    BotSpawner_LevelEnd();
    ScriptSystem_Shutdown();
    EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0);
    EXPECT_EQ(CCharacterFactory::Instance()->SoldierPool().Used(), 0);
    CCharacterFactory::Instance()->ReleasePools();
    DestroyFactory();
    SoldierSpawner_InstallHooks(nullptr);
    ScriptSystem_InstallSpawnQueue(nullptr);
    CBotSpawner::SetRandomSource(nullptr);
    BotSpawner_InstallServices(nullptr);
    PlayerStart_InstallServices({});
    SetWorldUpdateServices(nullptr);
    CGameVarStore::Shutdown();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
  }

  // The x of the soldier's place.
  static float XOf(const CGameObject* soldier) {
    RQ::Vector3 at;
    soldier->GetPosition(at);
    return at.x;
  }
  // The frame's ticks for that many seconds, a little over.
  static float TicksFor(float seconds) { return seconds / kBotTickSeconds + 0.01f; }

  BotWorldMultiplayer multiplayer_;
  BotRandomSource random_;
  std::vector<uint8_t> block_;
};

TEST_F(BotWorldTest, FourBotsSpawnAtTheirStartsInOrderAndOneComesBackAfterItsDelay) {
  CBotSpawner* bots = CBotSpawner::Create();
  ASSERT_NE(bots, nullptr);
  ASSERT_TRUE(bots->TeamGame());
  BotSpawner_PlaceBots();
  // Entry 0 at once, then 2, 1 and 3 every 0.3 s.
  std::vector<int32_t> order;
  auto noteSpawns = [&] {
    for (int32_t i = 0; i < bots->EntryCount(); ++i) {
      if (bots->GetEntry(i)->Soldier() != nullptr &&
          std::find(order.begin(), order.end(), i) == order.end()) {
        order.push_back(i);
      }
    }
  };
  noteSpawns();
  for (int frame = 0; frame < 3; ++frame) {
    bots->Update(TicksFor(0.3f));
    noteSpawns();
  }
  EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 1, 3}));
  EXPECT_TRUE(bots->WaitQueue().empty());
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 4);
  EXPECT_EQ(SpawnedSoldierList::Count(), 4);
  EXPECT_FALSE(SpawnedSoldierList::IsEmpty());
  for (int32_t i = 0; i < 4; ++i) {
    CGameObject* soldier = bots->GetEntry(i)->Soldier();
    ASSERT_NE(soldier, nullptr);
    ASSERT_NE(soldier->AsSoldier(), nullptr);
    EXPECT_EQ(soldier->AsSoldier()->RecordId(), bots->GetEntry(i)->bodyModel);
    // Team 1 stands at x 10 (the first of its starts), team 2 at x -10.
    EXPECT_EQ(XOf(soldier), i < 2 ? 10.0f : -10.0f) << i;
    EXPECT_EQ(soldier->GetCollisionLayer(), 2) << "every multiplayer layer but 15 is 2";
    EXPECT_STREQ(BotSpawner_NameOf(soldier), bots->GetEntry(i)->name);
  }

  // Entry 1's soldier goes: its record's release tells the roster, which queues it for 5 s.
  CGameObject* gone = bots->GetEntry(1)->Soldier();
  SpawnedSoldierRecord* record = SpawnedSoldiers_FindBySoldier(gone);
  ASSERT_NE(record, nullptr);
  record->Destroy(1);
  DeferredRelease::Tick();
  EXPECT_EQ(bots->GetEntry(1)->Soldier(), nullptr);
  EXPECT_EQ(bots->WaitQueue(), std::vector<int32_t>{1});
  EXPECT_EQ(CCharacterFactory::Instance()->SoldierPool().Used(), 3);
  bots->Update(TicksFor(4.9f));
  EXPECT_EQ(bots->GetEntry(1)->Soldier(), nullptr);
  bots->Update(TicksFor(0.1f));
  ASSERT_NE(bots->GetEntry(1)->Soldier(), nullptr);
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 4);
  EXPECT_EQ(CCharacterFactory::Instance()->SoldierPool().Used(), 4);
}

TEST_F(BotWorldTest, ABotWithoutASoldierWaitsAtTheTailAndTheOthersGoOn) {
  // No records for team 2's models: its bots cannot be made.
  CCharacterFactory::Instance()->ReleasePools();
  for (uint32_t model : kBotBodyModels[0][0]) {
    AnimObjectRecord record;
    record.id = model;
    CCharacterFactory::Instance()->Records().Add(record);
  }
  CCharacterFactory::Instance()->SetUpPools(CharacterPoolSettings{});
  const int32_t scriptsBefore = ScriptObjectPool_InUse();
  CBotSpawner* bots = CBotSpawner::Create();
  ASSERT_NE(bots, nullptr);
  BotSpawner_PlaceBots();
  for (int frame = 0; frame < 3; ++frame) bots->Update(TicksFor(0.3f));
  EXPECT_NE(bots->GetEntry(0)->Soldier(), nullptr);
  EXPECT_NE(bots->GetEntry(1)->Soldier(), nullptr);
  EXPECT_EQ(bots->GetEntry(2)->Soldier(), nullptr);
  EXPECT_EQ(bots->GetEntry(3)->Soldier(), nullptr);
  EXPECT_EQ(bots->WaitQueue(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 2) << "the failed spawns left nothing";
  EXPECT_EQ(ScriptObjectPool_InUse(), scriptsBefore + 2);
}

}  // namespace
