// The soldier spawner over flexprop spawner entries (prefix "Sniper", Team 1 and 3, radii 0.25
// and 3) with the character factory's soldiers, a fake population limiter and fakes of what
// lies above the player layer: the prefixed properties, the layers, the placement, the undo of
// a failed soldier, the limits and their queue, the cull of the farthest soldiers, the
// record's release to the limiter or the bot roster and the spawner's messages.

#include "player/soldier_spawner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "object/spawning/spawned_objects.h"
#include "player/bot_spawner.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "system/memory_manager.h"

namespace {

// Both transforms list nine rotation numbers and then the position: sniperOne is turned a quarter
// about z at (4, 5, 6), sniperThree is unturned at (10, 20, 0). The key "#c7847f48" holds the
// radius. sniperThree leaves out the weapon, prop and squad values, so only its team and radius
// matter to the tests.
const char* const kSoldierSpawnerDb = R"({"classes": [
  {"name": "Spawner", "parent": null, "properties": [
    {"name": "Team", "type": 3}, {"name": "SniperPrimaryWeapon", "type": 3},
    {"name": "SniperGrenade", "type": 3}, {"name": "SniperProp", "type": 3},
    {"name": "SniperOnDeathDrop", "type": 3}, {"name": "SniperSquad", "type": 3},
    {"name": "#c7847f48", "type": 4}]}],
 "instances": [
  {"name": "sniperOne", "class": "Spawner",
   "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6],
   "values": {"Team": 1, "SniperPrimaryWeapon": 11, "SniperGrenade": 22, "SniperProp": 33,
              "SniperOnDeathDrop": 44, "SniperSquad": 55, "#c7847f48": 0.25}},
  {"name": "sniperThree", "class": "Spawner",
   "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 0],
   "values": {"Team": 3, "#c7847f48": 3.0}}]})";

// The factory's soldier records: the sniper's type and a plain one.
constexpr uint32_t kSpawnSniper = 0x1234;
constexpr uint32_t kSpawnPlain = 1;
// No record has this type: the factory makes no soldier of it.
constexpr uint32_t kSpawnUnknown = 0xBAD;

// A game object on the heap: the scene's first player, or a spawner.
class SpawnerFakeSoldier : public CGameObject {
 public:
  uint8_t layer = 0;
  void SetCollisionLayer(uint8_t value) override { layer = value; }
  uint8_t GetCollisionLayer() const override { return layer; }
};

// What the fakes saw during one test. The vectors keep each call in order, while prop, squad and
// archetype keep only the last value. regionFound, networked and accept go the other way: a test
// sets them to choose what the fakes answer.
struct SpawnerJournal {
  std::vector<std::string> calls;
  std::vector<std::pair<int32_t, uint32_t>> weapons;
  uint32_t prop = 0, propJoint = 0, squad = 0, archetype = 0;
  int regionQueries = 0;
  bool regionFound = true;
  bool networked = false;
  std::vector<int32_t> messages;  // sent to the records' script objects
  bool accept = true;
};
// The hooks and script services are shared by all tests and capture nothing, so they reach the
// running test's journal through this pointer. They don't check it for null: it has to be set
// before the first call and stay set until the last release.
SpawnerJournal* gSpawnerJournal = nullptr;

// Stands in for a soldier's script side: it notes the message id, drops the three arguments, and
// answers with the journal's accept flag, which the cull reads as the soldier agreeing to leave or
// not.
class SpawnerRecordingHolder : public CComponentHolder {
 public:
  SpawnerRecordingHolder() : CComponentHolder("") {}
  bool SendMessage(int32_t id, uintptr_t, uintptr_t, uintptr_t) override {
    gSpawnerJournal->messages.push_back(id);
    return gSpawnerJournal->accept;
  }
};

// The table is built once and lives as long as the process, so installing its address is enough.
// Creating and releasing a script object succeeds for any name. deleteHolder uses delete, so every
// holder given to a script object has to come from new.
const ScriptObjectServices& SpawnerScriptServices() {
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    s.getKind = [](const char*) { return 1; };
    s.create = [](const char*, ScriptObject*) { return true; };
    s.release = [](const char*, ScriptObject*) { return true; };
    s.newHolder = [](const char*) -> CComponentHolder* { return new SpawnerRecordingHolder(); };
    s.deleteHolder = [](CComponentHolder* holder) { delete holder; };
    return s;
  }();
  return services;
}

// The bot roster's settings: off-line unless the journal says networked.
BotGameSettings SpawnerBotSettings() {
  // The journal is read at each call, so a test can switch networked between two soldiers without
  // installing anything again.
  BotGameSettings settings;
  settings.networked = gSpawnerJournal->networked;
  settings.teamGame = true;
  return settings;
}

const SoldierSpawnerHooks kSpawnerFakeHooks = [] {
  SoldierSpawnerHooks h;
  h.createWeapon = [](CGameObject*, int32_t slot, uint32_t id) {
    gSpawnerJournal->weapons.push_back({slot, id});
  };
  h.attachProp = [](CGameObject*, uint32_t model, uint32_t joint) {
    gSpawnerJournal->prop = model;
    gSpawnerJournal->propJoint = joint;
  };
  h.initAI = [](CGameObject*, uint32_t squad, uint32_t archetype) {
    gSpawnerJournal->squad = squad;
    gSpawnerJournal->archetype = archetype;
  };
  h.findNearestRegion = [](const RQ::Vector3& point, RQ::Vector3* placed) {
    // The tried point is handed back unchanged, so a soldier's final place shows the spawner's own
    // offset and not a correction from here. It is written even when the answer is false; the
    // spawner then has to ignore it.
    ++gSpawnerJournal->regionQueries;
    *placed = point;
    return gSpawnerJournal->regionFound;
  };
  // The team goes into the text, so one comparison of calls checks both the order and the team:
  // team 1 gives "listAdd1".
  h.soldierListAdd = [](CGameObject*, int32_t team) {
    gSpawnerJournal->calls.push_back("listAdd" + std::to_string(team));
  };
  h.soldierListRemove = [](CGameObject*, int32_t team) {
    gSpawnerJournal->calls.push_back("listRemove" + std::to_string(team));
  };
  h.forgetTarget = [](CGameObject*, CGameObject*) { gSpawnerJournal->calls.push_back("forget"); };
  h.tellSpawnerRemoved = [](CGameObject*, CGameObject*) {
    gSpawnerJournal->calls.push_back("told");
  };
  return h;
}();

// One set of counters serves all teams, since the team argument is ignored. CountSpawn raises the
// frame's spawns and the living together and UncountSpawn takes both back, as if the spawn had not
// happened.
class SpawnerFakeLimiter : public SoldierPopulationLimits {
 public:
  void CountSpawn(int32_t) override {
    ++spawns;
    ++alive;
  }
  void UncountSpawn(int32_t) override {
    --spawns;
    --alive;
  }
  // Lowers only the living: a soldier that dies or is recycled has still used up one of the
  // frame's spawns. This difference lets a test tell an undone spawn from a lost soldier.
  void SoldierGone(int32_t, CGameObject*) override {
    --alive;
    ++gone;
  }
  int32_t SpawnsThisFrame() const override { return spawns; }
  int32_t PerFrameLimit() const override { return perFrame; }
  bool HasTotalLimit(int32_t) const override { return hasTotal; }
  bool TotalLimitReached(int32_t) const override { return totalReached; }
  int32_t AliveCount(int32_t) const override { return alive; }
  int32_t AliveLimit(int32_t) const override { return aliveLimit; }
  int32_t TotalAliveCount() const override { return alive; }
  int32_t TotalAliveLimit() const override { return totalAliveLimit; }
  CGameObject* FindFarSoldier(int32_t) override { return far; }

  // Limits of 100 stay out of the way until a test lowers one. Nothing in this fake starts a new
  // frame, so spawns keeps growing unless a test sets it back to 0.
  int32_t spawns = 0, perFrame = 100, alive = 0, aliveLimit = 100, totalAliveLimit = 100;
  int32_t gone = 0;
  bool hasTotal = false, totalReached = false;
  CGameObject* far = nullptr;
};

class SpawnerMultiplayer : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return true; }
};

// Builds the whole surroundings of a spawn for each test: character factory with pools, script
// object pool, property database, hooks, limiter and pending queue. All of these are global, so
// TearDown takes them apart and also checks that no record, soldier or script object was left
// behind.
class SoldierSpawnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    gSpawnerJournal = &journal_;
    CreateFactory();
    // Only these two types get a record. kSpawnUnknown is left out, which is how a test makes the
    // factory fail.
    for (uint32_t type : {kSpawnSniper, kSpawnPlain}) {
      AnimObjectRecord record;
      record.id = type;
      CCharacterFactory::Instance()->Records().Add(record);
    }
    CCharacterFactory::Instance()->SetUpPools(CharacterPoolSettings{});
    BotSpawner_InstallServices(&SpawnerBotSettings);
    ScriptObject_InstallServices(&SpawnerScriptServices());
    // An array of max_align_t gives the pool memory aligned for any ordinary type. The division
    // rounds down and the extra element covers the rest: with 16-byte elements, 100 bytes need 100
    // / 16 = 6, plus 1, so 112 bytes.
    area_.reset(new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
    ScriptObjectPool_Init(area_.get(), kScriptObjectPoolBytes);
    block_ = datagen::GenerateBlock("flexprop", kSoldierSpawnerDb);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    for (const char* name : {"sniperOne", "sniperThree"}) {
      FlexPropHandle instance = nullptr;
      ASSERT_TRUE(FindInstanceByName(&instance, name));
      entries_[name] = WorldEntry{0, nullptr, instance};
    }
    SoldierSpawner_InstallHooks(&kSpawnerFakeHooks);
    SoldierSpawner_InstallLimiter(&limiter_);
    PendingSpawns_Create();
    // A fixed random state gives the scattered placements the same offsets in every run.
    RandomSetState(kRandomInitialState);
  }
  void TearDown() override {
    // The soldiers go first, while the hooks, limiter, factory, script services and journal they
    // report to are all still in place. The live counts are checked before the pools are released,
    // since afterwards there would be nothing left to count.
    SpawnedSoldiers_ReleaseAll();
    BotSpawner_LevelEnd();
    EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0);
    EXPECT_EQ(SoldiersAlive(), 0);
    CCharacterFactory::Instance()->ReleasePools();
    DestroyFactory();
    BotSpawner_InstallServices(nullptr);
    PendingSpawns_Clear();
    SoldierSpawner_InstallLimiter(nullptr);
    SoldierSpawner_InstallHooks(nullptr);
    SetWorldUpdateServices(nullptr);
    // Has to come before the script services are removed, because holders are deleted through
    // them.
    DestroyAllScriptObjects();
    EXPECT_EQ(ScriptObjectPool_InUse(), 0);
    ScriptObjectPool_Shutdown();
    ScriptObject_InstallServices(nullptr);
    FlexProp_UnloadDatabase();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    // Last of all, since any of the steps above may still run a fake that writes to the journal.
    gSpawnerJournal = nullptr;
  }
  // The request points into the map, whose elements stay where they are when others are added. A
  // misspelt name would not fail here but add an empty entry, so use only the names loaded in
  // SetUp. The spawner object is null; a test that needs one builds the request itself.
  SoldierSpawnerRef Ref(const char* name) { return SoldierSpawnerRef{nullptr, &entries_[name]}; }
  // The factory's soldiers in use.
  static int32_t SoldiersAlive() { return CCharacterFactory::Instance()->SoldierPool().Used(); }

  // The records' script objects are plain; a test gives one a holder to see its messages.
  static void GiveHolder(SpawnedSoldierRecord* record) {
    ASSERT_NE(record->script, nullptr);
    // Kind and holder are set as a pair, so that messages to the script object go to the holder.
    record->script->m_kind = kScriptKindComponent;
    record->script->m_pHolder = new SpawnerRecordingHolder();
  }

  // The fixture's members outlive TearDown, so the soldiers, limiter and services that were given
  // their addresses are released or uninstalled before these objects go.
  SpawnerMultiplayer multiplayer_;
  SpawnerFakeSoldier spawnerObject_;
  SpawnerJournal journal_;
  SpawnerFakeLimiter limiter_;
  std::unique_ptr<std::max_align_t[]> area_;
  std::vector<uint8_t> block_;
  std::map<std::string, WorldEntry> entries_;
};

TEST_F(SoldierSpawnerTest, TheSniperPrefixNamesTheSoldiersPropertiesAndArchetype) {
  const SoldierSpawnerRef spawner{&spawnerObject_, &entries_["sniperOne"]};
  SpawnedSoldierRecord* record = Spawner_SpawnSoldier(spawner, kSpawnSniper, "Sniper");
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->Soldier(), nullptr);
  CSoldier* soldier = record->Soldier()->AsSoldier();
  ASSERT_NE(soldier, nullptr) << "the factory's soldier of the type";
  EXPECT_EQ(soldier->RecordId(), kSpawnSniper);
  EXPECT_EQ(soldier->Spawner(), &spawnerObject_);
  EXPECT_EQ(record->spawner, &spawnerObject_);
  EXPECT_EQ(SoldiersAlive(), 1);
  // Slot 0 takes the primary weapon and slot 1 the grenade, in this order.
  const std::vector<std::pair<int32_t, uint32_t>> weapons = {{0, 11}, {1, 22}};
  EXPECT_EQ(journal_.weapons, weapons);
  EXPECT_EQ(journal_.prop, 33u);
  // The joint's name is fixed, whereas the archetype below is the hash of the prefix joined with
  // "Archetype_Resource".
  EXPECT_EQ(journal_.propJoint, Crc32String("JO_prop"));
  EXPECT_EQ(soldier->OnDeathDrop(), 44u);
  EXPECT_EQ(journal_.squad, 55u);
  EXPECT_EQ(journal_.archetype, Crc32String("SniperArchetype_Resource"));
  EXPECT_EQ(journal_.calls, std::vector<std::string>{"listAdd1"});
  EXPECT_EQ(SpawnedSoldierList::Head(), record);
  EXPECT_FALSE(SpawnedSoldierList::IsEmpty());
  EXPECT_EQ(limiter_.alive, 1);

  // Another prefix finds none of them: the default weapon and a grenade of 0.
  journal_.weapons.clear();
  journal_.prop = 0;
  // The same entry read under "Scout" asks for names such as "ScoutPrimaryWeapon", which the class
  // does not have. That is no failure: the soldier is still made, from defaults.
  SpawnedSoldierRecord* second = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnSniper, "Scout");
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->Soldier(), nullptr);
  EXPECT_EQ(second->Soldier()->AsSoldier()->OnDeathDrop(), 0u);
  EXPECT_EQ(second->Soldier()->AsSoldier()->Spawner(), nullptr) << "a request without its object";
  // The grenade slot is still filled in, with id 0, so the hook has to expect an id of 0.
  const std::vector<std::pair<int32_t, uint32_t>> defaults = {{0, kSpawnerDefaultPrimaryWeapon},
                                                              {1, 0}};
  EXPECT_EQ(journal_.weapons, defaults);
  EXPECT_EQ(journal_.prop, 0u);
  EXPECT_EQ(SpawnedSoldierList::Head(), second) << "newest first";
  EXPECT_EQ(SpawnedSoldierList::Head()->next, record);
}

TEST_F(SoldierSpawnerTest, TeamValuesGiveTheirCollisionLayers) {
  // In single player teams 1, 2 and 3 have layers of their own and any other listed value gives 0.
  // In multiplayer team 3 keeps 15 and all the other values listed, even -1, share layer 2.
  const struct {
    int32_t team;
    bool multiplayer;
    uint8_t layer;
  } cases[] = {{0, false, 0},  {1, false, 6}, {2, false, 3}, {3, false, 15}, {4, false, 0},
               {0, true, 2},   {1, true, 2},  {2, true, 2},  {3, true, 15},  {-1, true, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(SoldierLayerForTeam(c.team, c.multiplayer), c.layer) << c.team << c.multiplayer;
  }
  // The same rule through a whole spawn: sniperOne is team 1 and would get layer 6 in single
  // player, but gets 2 here.
  SetWorldUpdateServices(&multiplayer_);
  auto* one = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  auto* three = Spawner_SpawnSoldier(Ref("sniperThree"), kSpawnPlain, "Sniper");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(one->Soldier()->GetCollisionLayer(), 2);
  EXPECT_EQ(three->Soldier()->GetCollisionLayer(), 15);
}

TEST_F(SoldierSpawnerTest, ASmallRadiusPlacesAtTheSpawnerAndALargeOneAsksTheRegions) {
  auto* exact = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  ASSERT_NE(exact, nullptr);
  // Placed by its feet (its GetPosition is the middle of its proxy).
  RQ::Vector3 at = exact->Soldier()->WorldMatrix().Row(3);
  EXPECT_EQ(at.x, 4.0f);
  EXPECT_EQ(at.y, 5.0f);
  EXPECT_EQ(at.z, 6.0f);
  // The radius of 0.25 is small enough to skip the search, so the soldier stands exactly at the
  // entry's position.
  EXPECT_EQ(journal_.regionQueries, 0);

  auto* scattered = Spawner_SpawnSoldier(Ref("sniperThree"), kSpawnPlain, "Sniper");
  ASSERT_NE(scattered, nullptr);
  EXPECT_EQ(journal_.regionQueries, 1) << "the first placed try ends the search";
  at = scattered->Soldier()->WorldMatrix().Row(3);
  const float dx = at.x - 10.0f, dy = at.y - 20.0f;
  // Squares are compared to do without a root. The bound is 0.25 tighter than the spawner's radius
  // of 3, so a soldier between 2.75 and 3 away would fail.
  EXPECT_LT(dx * dx + dy * dy, 2.75f * 2.75f);

  // With no region found, each try is used up and the soldier is still made, at the spawner's own
  // position (10, 20) and not at the last point tried.
  journal_.regionFound = false;
  journal_.regionQueries = 0;
  auto* unplaced = Spawner_SpawnSoldier(Ref("sniperThree"), kSpawnPlain, "Sniper");
  ASSERT_NE(unplaced, nullptr);
  EXPECT_EQ(journal_.regionQueries, kSpawnPlacementTries);
  at = unplaced->Soldier()->WorldMatrix().Row(3);
  EXPECT_EQ(at.x, 10.0f);
  EXPECT_EQ(at.y, 20.0f);
}

TEST_F(SoldierSpawnerTest, ANullSoldierUndoesTheRecordScriptObjectAndCount) {
  // The record, its script object and the count exist only as steps towards a soldier, so all
  // three have to go when the factory returns null. Spawns at 0 matters as well: reporting the
  // failure through SoldierGone would leave it at 1 and cost the frame a spawn.
  EXPECT_EQ(Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnUnknown, "Sniper"), nullptr);
  EXPECT_EQ(SoldiersAlive(), 0);
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0);
  EXPECT_EQ(SpawnedSoldierList::Head(), nullptr);
  EXPECT_EQ(ScriptObjectPool_InUse(), 0);
  EXPECT_EQ(limiter_.alive, 0);
  EXPECT_EQ(limiter_.spawns, 0);
}

TEST_F(SoldierSpawnerTest, TheQueueDropsTheSixteenthAndKeepsSevenPrefixCharacters) {
  for (int32_t i = 0; i < kPendingSpawnCapacity; ++i) {
    EXPECT_TRUE(PendingSpawns_Add(Ref("sniperOne"), kSpawnPlain, "SniperTwo")) << i;
  }
  // The entry holds its own copy of the prefix, cut to seven characters, so "SniperTwo" becomes
  // "SniperT". Longer prefixes with the same first seven characters can't be told apart once
  // queued.
  EXPECT_STREQ(PendingSpawns_At(0)->prefix, "SniperT");
  EXPECT_EQ(PendingSpawns_At(0)->age, 0u);
  // The refused request is not stored, so the count stays at 15, but it still counts among the
  // frame's requests, which makes 16.
  EXPECT_FALSE(PendingSpawns_Add(Ref("sniperOne"), kSpawnPlain, "Sniper"));
  EXPECT_EQ(PendingSpawns_Overflows(), 1);
  EXPECT_EQ(PendingSpawns_Count(), 15);
  EXPECT_EQ(PendingSpawns_RequestsThisFrame(), 16);
  // One spawn a frame makes room; the next accepted request resets the overflows.
  limiter_.perFrame = 1;
  // With a limit of one, the first queued request is spawned and the limiter then reports 1 of 1
  // used, which stops the rest: 15 entries become 14.
  PendingSpawns_Process();
  EXPECT_EQ(PendingSpawns_Count(), 14);
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 1);
  EXPECT_TRUE(PendingSpawns_Add(Ref("sniperOne"), kSpawnPlain, "Sniper"));
  EXPECT_EQ(PendingSpawns_Overflows(), 0);
}

TEST_F(SoldierSpawnerTest, RequestsFollowTheLimits) {
  // The frame's spawns are used up: queued.
  limiter_.perFrame = 0;
  // Zero spawns already meet a limit of zero. Null comes back for a queued request as well as for
  // a dropped one, so the caller can't tell them apart; here the queue's count does.
  EXPECT_EQ(Spawner_RequestSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper"), nullptr);
  EXPECT_EQ(PendingSpawns_Count(), 1);
  limiter_.perFrame = 100;
  // The team's total is reached: dropped.
  limiter_.hasTotal = limiter_.totalReached = true;
  // A reached total drops the request instead of queueing it, so the count stays at 1.
  EXPECT_EQ(Spawner_RequestSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper"), nullptr);
  EXPECT_EQ(PendingSpawns_Count(), 1);
  limiter_.totalReached = false;
  // Below the alive limit: at once.
  SpawnedSoldierRecord* first = Spawner_RequestSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  ASSERT_NE(first, nullptr);
  // At the alive limit with no far soldier: queued.
  limiter_.aliveLimit = 1;
  EXPECT_EQ(Spawner_RequestSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper"), nullptr);
  EXPECT_EQ(PendingSpawns_Count(), 2);
  // A far soldier is recycled for the new one; no first player, so nobody forgets it.
  limiter_.far = first->Soldier();
  journal_.calls.clear();
  // The far soldier leaves completely before the new one is added, which keeps the living at the
  // limit of 1. Its record goes with it, so first must not be used after this call. "told" appears
  // although the request named no spawner object.
  SpawnedSoldierRecord* second = Spawner_RequestSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  ASSERT_NE(second, nullptr);
  const std::vector<std::string> recycle = {"listRemove1", "told", "listAdd1"};
  EXPECT_EQ(journal_.calls, recycle);
  EXPECT_EQ(SoldiersAlive(), 1) << "the far soldier went back to the factory";
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 1);
  EXPECT_EQ(limiter_.gone, 1);
}

TEST_F(SoldierSpawnerTest, StaleEntriesAfterSixFramesAskForACull) {
  // Three soldiers, the player at the origin; the limiter at its total.
  for (int i = 0; i < 3; ++i) {
    SpawnedSoldierRecord* record = Spawner_SpawnSoldier(Ref("sniperThree"), kSpawnPlain, "Sniper");
    ASSERT_NE(record, nullptr);
    GiveHolder(record);
  }
  auto player = std::make_unique<SpawnerFakeSoldier>();
  ASSERT_TRUE(QueueAddPlayer(player.get()));
  ASSERT_EQ(SceneRoot::GetPlayerObject(0), player.get());
  // Three are alive and the total limit becomes three, so there is no room. The per-frame limit of
  // 0 keeps the request waiting in the queue, where it can grow old.
  limiter_.totalAliveLimit = limiter_.alive;
  limiter_.perFrame = 0;
  limiter_.spawns = 0;
  ASSERT_TRUE(PendingSpawns_Add(Ref("sniperOne"), kSpawnPlain, "Sniper"));
  journal_.messages.clear();
  // The first step culls because of the new request and brings its age to 1. Three soldiers could
  // be asked, but only one gets the leave message.
  PendingSpawns_Step();  // one request this frame: one cull
  EXPECT_EQ(std::count(journal_.messages.begin(), journal_.messages.end(), kSoldierLeaveMessage), 1);
  journal_.messages.clear();
  // Steps 2 to 6 bring the age from 1 to 6 with no new request, and nobody is asked. The seventh
  // step makes it 7, past the limit of six, and asks for a cull again.
  for (int frame = 2; frame <= 6; ++frame) PendingSpawns_Step();
  EXPECT_TRUE(journal_.messages.empty()) << "age 6 is not stale yet";
  PendingSpawns_Step();
  EXPECT_EQ(PendingSpawns_At(0)->age, 7u);
  EXPECT_EQ(std::count(journal_.messages.begin(), journal_.messages.end(), kSoldierLeaveMessage), 1);
  // The scene holds a plain pointer to the player, which is destroyed at the end of this test and
  // before TearDown, so the scene has to let go of it here.
  SceneRoot::ResetScene();
}

TEST_F(SoldierSpawnerTest, EqualDistancesAllowOnePickPerCull) {
  auto* a = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  auto* b = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  auto* c = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  ASSERT_TRUE(a && b && c);
  for (SpawnedSoldierRecord* record : {a, b, c}) GiveHolder(record);
  // Measured from the player at the origin, c is at 1 and both a and b are at 3.
  c->Soldier()->SetPosition(RQ::Vector3(1.0f, 0.0f, 0.0f));
  a->Soldier()->SetPosition(RQ::Vector3(0.0f, 3.0f, 0.0f));
  b->Soldier()->SetPosition(RQ::Vector3(3.0f, 0.0f, 0.0f));
  limiter_.totalAliveLimit = limiter_.alive;
  // No first player: no cull.
  EXPECT_EQ(SpawnedSoldiers_Cull(3), 0);
  auto player = std::make_unique<SpawnerFakeSoldier>();
  ASSERT_TRUE(QueueAddPlayer(player.get()));
  journal_.messages.clear();
  // Each further pick has to be strictly nearer than the one before. The first takes one of the
  // two at 3, the next skips the other and takes c at 1, and nothing nearer remains for a third,
  // so 2 come back although 3 were asked for.
  EXPECT_EQ(SpawnedSoldiers_Cull(3), 2) << "one of the two at 3, then the one at 1";
  // Only soldiers that accept the message count, so a refusal by all gives 0.
  journal_.accept = false;
  EXPECT_EQ(SpawnedSoldiers_Cull(3), 0);
  EXPECT_EQ(SpawnedSoldiers_Cull(-1), 0);
  SceneRoot::ResetScene();
}

TEST_F(SoldierSpawnerTest, TheRecordsReleaseTellsTheLimiterOrTheBotRoster) {
  // A multiplayer game has a bot roster, whose first bot the soldier is; a networked one keeps
  // no books.
  const struct {
    bool multiplayer;
    bool networked;
    int32_t gone;
    bool botQueued;
  } cases[] = {{false, false, 1, false}, {true, false, 0, true}, {true, true, 0, false}};
  // The game mode decides who hears of the loss: the limiter in single player, the bot roster in
  // multiplayer, and neither when networked. Each pass builds and ends its own roster, so a queued
  // bot does not reach the next case.
  for (const auto& c : cases) {
    SetWorldUpdateServices(c.multiplayer ? &multiplayer_ : nullptr);
    journal_.networked = c.networked;
    limiter_.gone = 0;
    SpawnedSoldierRecord* record = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
    ASSERT_NE(record, nullptr);
    CBotSpawner* bots = c.multiplayer ? CBotSpawner::Create() : nullptr;
    // Puts the soldier into the roster's first entry by hand, so that its release can be traced to
    // bot 0.
    if (bots != nullptr) bots->GetEntry(0)->soldier.Set(record->Soldier());
    // Counted after the roster is made, so whatever that uses is part of the baseline and the
    // later difference of 1 belongs to the record alone.
    const int32_t scripts = ScriptObjectPool_InUse();
    journal_.calls.clear();
    // The release is deferred, so the results are checked only after the tick has run it.
    record->Destroy(1);
    DeferredRelease::Tick();
    // Unlike recycling a far soldier, releasing the record calls neither the soldier list hooks
    // nor the one that tells the spawner.
    EXPECT_TRUE(journal_.calls.empty());
    EXPECT_EQ(limiter_.gone, c.gone);
    if (bots != nullptr) {
      EXPECT_EQ(bots->GetEntry(0)->Soldier(), nullptr);
      EXPECT_EQ(bots->WaitQueue(), c.botQueued ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    }
    EXPECT_EQ(SoldiersAlive(), 0) << "the soldier went back to the factory";
    EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0);
    EXPECT_EQ(ScriptObjectPool_InUse(), scripts - 1);
    EXPECT_TRUE(SpawnedSoldierList::IsEmpty());
    BotSpawner_LevelEnd();
  }
  // A soldier deleted under its record empties the record, which stays until released.
  auto* record = Spawner_SpawnSoldier(Ref("sniperOne"), kSpawnPlain, "Sniper");
  ASSERT_NE(record, nullptr);
  // The list counts as empty when no record holds a soldier, even though Count still reports the
  // record itself. TearDown's ReleaseAll then frees that record.
  SpawnedSoldier_Release(record->Soldier());
  EXPECT_EQ(record->Soldier(), nullptr);
  EXPECT_TRUE(SpawnedSoldierList::IsEmpty());
  EXPECT_EQ(SpawnedSoldierList::Count(), 1);
}

TEST_F(SoldierSpawnerTest, SpawnerMessagesAreIgnoredOrPassedOn) {
  // An answer of 0 means that the message was not handled. The ids on the ignore list, an unknown
  // id and a spawn message that can make nothing all give it.
  for (uint32_t id : kSpawnerIgnoredMessages) {
    EXPECT_EQ(Spawner_HandleMessage(&entries_["sniperOne"], id, 5), 0u);
  }
  EXPECT_EQ(Spawner_HandleMessage(&entries_["sniperOne"], 0x12345678u, 5), 0u);
  // No static-object pools: the spawn messages make nothing.
  EXPECT_EQ(Spawner_HandleMessage(&entries_["sniperOne"], kSpawnerSpawnMessageA, 5), 0u);
}

}  // namespace
