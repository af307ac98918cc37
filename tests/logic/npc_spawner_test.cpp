// The level's soldier spawner, population limiter and spawner reset zone over the real spawn
// code and its queue, with the character factory's soldiers, fake side lists, a seeded random
// source and timer ticks: the quota and slot at the start, the spawn passes, waves, the first
// delay and the restart, the count messages, deaths and recycling, a body that blocks the
// recycling, the counts of a multiplayer game, the variant draw, the sight ray on Bullet, and
// the zone's sends.

#include "logic/npc_spawner.h"

#include <gtest/gtest.h>

#include "logic/hint_nodes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "logic/logic_fixture.h"
#include "object/base/deferred_release.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_timer.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics/collision_queries.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/soldier_spawner.h"

namespace {

using logic_fixture::Heard;
using logic_fixture::Placed;
using logic_fixture::Recorder;

// The database below repeats these in decimal, because JSON has no hexadecimal: 0x1111 is 4369,
// 0x2222 is 8738, and group 900 appears as it is. Change both places together, or the recorders
// hear nothing.
constexpr uint32_t kSpawnCountMessage = 0x1111u;
constexpr uint32_t kKillCountMessage = 0x2222u;
constexpr uint32_t kCountTargets = 900;
// The groups that both Zone instances send to, written again as 910 and 911 in the database.
constexpr uint32_t kZoneStartGroup = 910;
constexpr uint32_t kZoneStopGroup = 911;

// Spawners along x (the first player stands at the origin), the limiter and two zones.
const char* const kNpcDatabase = R"({"classes": [
  {"name": "Spawner", "properties": [
    {"name": "Group", "type": 6}, {"name": "Team", "type": 3}, {"name": "#257d4a5e", "type": 3},
    {"name": "CharacterMesh", "type": 2}, {"name": "NPC2_CharacterMesh", "type": 2},
    {"name": "NPC3_CharacterMesh", "type": 2},
    {"name": "#8ab12380", "type": 3}, {"name": "#b6bc1cd9", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#0ad242e2", "type": 3},
    {"name": "#4d38e37f", "type": 3}, {"name": "#f303eec0", "type": 4},
    {"name": "#d6d53db7", "type": 3}, {"name": "#0272ca99", "type": 4},
    {"name": "#3e7ff5c0", "type": 4}, {"name": "#d8c32a36", "type": 3},
    {"name": "#cb887bdf", "type": 3}, {"name": "#161ea25a", "type": 3},
    {"name": "#d5c2bde0", "type": 4}, {"name": "#22357856", "type": 3},
    {"name": "#a6ad7dc3", "type": 3}, {"name": "#fd58d846", "type": 3},
    {"name": "#4ddd89f9", "type": 3}, {"name": "#c0f61633", "type": 6},
    {"name": "#10b361e6", "type": 6}, {"name": "#b3a7d3aa", "type": 3},
    {"name": "#98ac4b15", "type": 3}, {"name": "#718aa23a", "type": 3},
    {"name": "#94390417", "type": 6}, {"name": "#1234c98a", "type": 6}]},
  {"name": "Limiter", "properties": [
    {"name": "#106c71d5", "type": 3}, {"name": "#20672fcf", "type": 3},
    {"name": "#bfab1e16", "type": 3}, {"name": "#94be4cfd", "type": 3},
    {"name": "#3e84949d", "type": 3}, {"name": "#8aaed0ce", "type": 3},
    {"name": "#df881c4c", "type": 4}]},
  {"name": "Zone", "properties": [{"name": "#5a67628f", "type": 3},
    {"name": "#f4a35946", "type": 6}, {"name": "#0f0c8728", "type": 6}]}],
 "instances": [
  {"name": "limiter", "class": "Limiter", "values": {"#106c71d5": 20, "#20672fcf": 1,
    "#bfab1e16": 2, "#94be4cfd": 3, "#df881c4c": 10.0}},
  {"name": "tight", "class": "Limiter", "values": {"#106c71d5": 1, "#3e84949d": 1,
    "#8aaed0ce": 3, "#df881c4c": 10.0}},
  {"name": "quota_3_3", "class": "Spawner", "values": {"#8ab12380": 3, "#b6bc1cd9": 3}},
  {"name": "quota_4_2", "class": "Spawner", "values": {"#8ab12380": 4, "#b6bc1cd9": 2}},
  {"name": "quota_2_9", "class": "Spawner", "values": {"#8ab12380": 2, "#b6bc1cd9": 9,
    "#257d4a5e": 1}},
  {"name": "slot_2_team_2", "class": "Spawner", "values": {"#257d4a5e": 2, "Team": 2}},
  {"name": "slot_2_team_1", "class": "Spawner", "values": {"#257d4a5e": 2, "Team": 1}},
  {"name": "slot_9", "class": "Spawner", "values": {"#257d4a5e": 9}},
  {"name": "pair", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 50,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 5,
    "#b6bc1cd9": 5, "#0ad242e2": 2, "#d5c2bde0": 1.0, "#d6d53db7": 1,
    "#b3a7d3aa": 1, "#98ac4b15": 1, "#718aa23a": 1, "#94390417": [8738],
    "#1234c98a": [900]}},
  {"name": "wave", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 60,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 9,
    "#b6bc1cd9": 9, "#0ad242e2": 3, "#4d38e37f": 1, "#0272ca99": 0.5, "#3e7ff5c0": 0.5,
    "#d5c2bde0": 1.0, "#d6d53db7": 1}},
  {"name": "delayed", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 70,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 1,
    "#b6bc1cd9": 1, "#0ad242e2": 1, "#f303eec0": 2.0, "#d5c2bde0": 0.5, "#d6d53db7": 1}},
  {"name": "counted", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 80,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 5,
    "#b6bc1cd9": 5, "#0ad242e2": 5, "#d6d53db7": 1, "#a6ad7dc3": 1, "#4ddd89f9": 3,
    "#c0f61633": [4369], "#10b361e6": [900]}},
  {"name": "zero_step", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 80,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 2,
    "#b6bc1cd9": 2, "#0ad242e2": 2, "#d6d53db7": 1, "#a6ad7dc3": 1, "#fd58d846": 1,
    "#4ddd89f9": 0, "#c0f61633": [4369], "#10b361e6": [900]}},
  {"name": "near", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 3,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 1,
    "#b6bc1cd9": 1, "#0ad242e2": 1, "#d6d53db7": 1, "#d5c2bde0": 1.0}},
  {"name": "axis_one", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 40,0,0],
   "values": {"Team": 2, "#257d4a5e": 1, "CharacterMesh": "chars\\rifleman.msh",
    "#8ab12380": 1, "#b6bc1cd9": 1, "#0ad242e2": 1, "#d6d53db7": 1}},
  {"name": "no_mesh", "class": "Spawner", "values": {"#8ab12380": 2, "#b6bc1cd9": 2,
    "#0ad242e2": 2, "#d6d53db7": 1}},
  {"name": "sighted", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 20,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh", "#8ab12380": 1,
    "#b6bc1cd9": 1, "#0ad242e2": 1, "#22357856": 1}},
  {"name": "variants", "class": "Spawner", "transform": [1,0,0, 0,1,0, 0,0,1, 90,0,0],
   "values": {"Team": 1, "CharacterMesh": "chars\\rifleman.msh",
    "NPC2_CharacterMesh": "chars\\sniper.msh", "NPC3_CharacterMesh": "chars\\officer.msh",
    "#8ab12380": 9, "#b6bc1cd9": 9, "#0ad242e2": 9, "#d6d53db7": 1,
    "#d8c32a36": 1, "#cb887bdf": 1, "#161ea25a": 1}},
  {"name": "restarter", "class": "Zone", "values": {"#5a67628f": 1, "#f4a35946": [910],
    "#0f0c8728": [911]}},
  {"name": "trigger_zone", "class": "Zone", "values": {"#f4a35946": [910],
    "#0f0c8728": [911]}}]})";

// The same paths as the database's mesh values: the doubled backslash stands for one backslash in
// both C++ and JSON. SetUp adds a character record for each by the hash of its base name, so a
// mesh new to the database needs an entry here too.
const char* const kMeshes[] = {"chars\\rifleman.msh", "chars\\sniper.msh", "chars\\officer.msh"};

// The two sides' soldier lists, as the AI keeps them.
std::vector<CGameObject*> gSideLists[3];

// The team is used directly as the index into gSideLists, so entry 0 stays empty and a team other
// than 1 or 2 is ignored. The struct has static lifetime because the spawn code is given its
// address.
const SoldierSpawnerHooks kNpcHooks = [] {
  SoldierSpawnerHooks h;
  h.soldierListAdd = [](CGameObject* soldier, int32_t team) {
    if (team == 1 || team == 2) gSideLists[team].push_back(soldier);
  };
  h.soldierListRemove = [](CGameObject* soldier, int32_t team) {
    if (team != 1 && team != 2) return;
    auto& list = gSideLists[team];
    // Takes out every entry equal to the soldier and leaves the list as it was when there is none,
    // so a second removal does no harm.
    list.erase(std::remove(list.begin(), list.end(), soldier), list.end());
  };
  // Gives null past the end, so a caller can walk a side by raising the index until nothing comes
  // back.
  h.soldierListAt = [](int32_t team, int32_t index) -> CGameObject* {
    if (team != 1 && team != 2) return nullptr;
    const auto& list = gSideLists[team];
    return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[index] : nullptr;
  };
  return h;
}();

// Scripts are not run: every name has kind 1, and creating and releasing just report success. The
// services sit in a function static because their address is installed and has to stay valid
// through TearDown.
const ScriptObjectServices& NpcScriptServices() {
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    s.getKind = [](const char*) { return 1; };
    s.create = [](const char*, ScriptObject*) { return true; };
    s.release = [](const char*, ScriptObject*) { return true; };
    // Holders made here with new are freed by the delete in deleteHolder, so the two must be
    // changed as a pair.
    s.newHolder = [](const char*) -> CComponentHolder* { return new CComponentHolder(""); };
    s.deleteHolder = [](CComponentHolder* holder) { delete holder; };
    return s;
  }();
  return services;
}

class NpcMultiplayer : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return true; }
};

// A local player whose tuning gives a maximum health.
class NpcLocalPlayer : public CPlayer {
 public:
  // Well above the 10 that the signal test sets before healing, so a heal up to the maximum shows
  // clearly.
  float GetMaxHealth() const override { return 80.0f; }
};

// The test of the sight ray changes the phase between its rows; the other tests run in phase 0.
class NpcPhase : public PlayerServices {
 public:
  int32_t GetGamePhase() const override { return phase; }
  int32_t phase = 0;
};

// A placed node of the type, made by its factory.
template <typename Node>
struct MadeNode {
  MadeNode(const char* instance, const char* className, uint32_t typeHash)
      : placed(instance, className), hash(typeHash) {
    // The factory puts the node into the placed object's holder, and the receiver is then taken
    // from index 0, so the node has to be the holder's first component.
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, hash, kFactoryCreate, 0));
    receiver = placed.holder.Get(0);
  }
  // The destructor's body runs before the members are destroyed, so the factory releases the node
  // while its placed object and holder still exist.
  ~MadeNode() { Node_Factory<Node>(&placed.object, hash, kFactoryRelease, 0); }
  // Steps from the receiver to the state machine entity and from there to the node. The last cast
  // is unchecked, so Node must be the type that the hash names. SoldierSignalNode is reached
  // another way, through CReceiverFirstEntity, and its test does not call this.
  Node* node() const {
    return static_cast<Node*>(CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(receiver)));
  }
  // The receiver's name is the name of the current state, which is why the tests compare states as
  // text.
  const char* State() const { return receiver->GetName(); }
  // Goes through the holder, as a message from the level would, and not straight to the node's
  // receiver.
  void Send(uint32_t id, uintptr_t p1 = 0, uintptr_t p2 = 0) {
    placed.holder.SendMessage(static_cast<int32_t>(id), p1, p2, 0);
  }
  Placed placed;
  uint32_t hash;
  CEventReceiver* receiver = nullptr;
};
using SpawnerNode = MadeNode<NPCSpawner>;
using LimiterNode = MadeNode<CPopulationLimiter>;

class NpcSpawnerTest : public logic_fixture::LogicTest {
 protected:
  // The database is the same for every test, so it is generated once for the suite; the rest of
  // the state is built anew in SetUp.
  static void SetUpTestSuite() { Generate(kNpcDatabase); }
  // Scene, character factory, spawn queue and random state are shared by the whole process, so
  // each test starts by putting them into a known state. The base fixture is set up first and torn
  // down last, with everything here standing between the two.
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetPlayerServices(&phase_);
    // Releases still waiting from earlier work are finished before the list is started afresh.
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    for (auto& list : gSideLists) list.clear();
    CreateFactory();
    for (const char* mesh : kMeshes) {
      AnimObjectRecord record;
      record.id = FileBaseNameHash(mesh);
      CCharacterFactory::Instance()->Records().Add(record);
    }
    CharacterPoolSettings pools;
    pools.soldierPoolSize = 16;
    CCharacterFactory::Instance()->SetUpPools(pools);
    ScriptObject_InstallServices(&NpcScriptServices());
    // An array of max_align_t gives the pool the strictest ordinary alignment. The division rounds
    // down and the extra element covers the rest: for 100 bytes and 16-byte elements, 6 + 1
    // elements give 112 bytes.
    area_.reset(new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
    ScriptObjectPool_Init(area_.get(), kScriptObjectPoolBytes);
    SoldierSpawner_InstallHooks(&kNpcHooks);
    PendingSpawns_Create();
    // The same start state for every test, so a draw does not depend on which tests ran before it.
    RandomSetState(kRandomInitialState);
    player_.SetPosition(RQ::Vector3(0.0f, 0.0f, 0.0f));
    // The player joins the scene when the queued operations are flushed, so it is in place before
    // a test makes its first spawner. Standing at the origin, it makes a spawner's x its distance
    // from the player.
    ASSERT_TRUE(QueueAddPlayer(&player_));
    SceneRoot::FlushSceneOps();
  }
  void TearDown() override {
    // The order matters: the soldiers are released, the flush finishes what was deferred, and only
    // then can the count of live records be expected to be 0. The pools go after that, once no
    // soldier should be using them.
    SpawnedSoldiers_ReleaseAll();
    DeferredRelease::FlushAll();
    EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 0);
    CCharacterFactory::Instance()->ReleasePools();
    DestroyFactory();
    PendingSpawns_Clear();
    SoldierSpawner_InstallHooks(nullptr);
    SetWorldUpdateServices(nullptr);
    // The script objects go while their pool and services are still there, then the pool, then the
    // services. The memory behind the pool is freed later still, with the fixture's area_.
    DestroyAllScriptObjects();
    ScriptObjectPool_Shutdown();
    ScriptObject_InstallServices(nullptr);
    SceneRoot::ResetScene();
    SetPlayerServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }

  // The next frame: the spawn code's step (the queue and the frame's count), and the timers.
  static void Frame(float ticks = 1.0f) {
    // Timers run before the queue's step, so a request that a timer queues in this frame is
    // already there when the step looks.
    AdvanceTimers(ticks);
    PendingSpawns_Step();
  }
  static void Seconds(float seconds) {
    // Runs whole frames and rounds a part up: 28.5 ticks would take 29 frames. Tests that pin a
    // delay therefore stop a little short of it and then step past it, instead of landing on the
    // exact tick.
    for (float t = 0.0f; t < seconds * kNodeTicksPerSecond; t += 1.0f) Frame(1.0f);
  }
  // The living soldiers a spawner made, in list order.
  static std::vector<CSoldier*> SoldiersOf(const SpawnerNode& spawner) {
    // Pointers are borrowed from the spawned list. They stay usable after Kill, since the body
    // remains, but not after DestroyBody.
    std::vector<CSoldier*> out;
    for (SpawnedSoldierNode* n = SpawnedSoldierList::Head(); n != nullptr; n = n->next) {
      auto* record = dynamic_cast<SpawnedSoldierRecord*>(n);
      // The list holds the soldiers of all spawners, so the receiver's address picks out this
      // one's. A dead soldier keeps its record while its body lies, which is why Died is asked as
      // well.
      if (record != nullptr && record->spawnerReceiver == &spawner.node()->GetReceiver() &&
          !record->Died() && record->Soldier() != nullptr) {
        out.push_back(record->Soldier()->AsSoldier());
      }
    }
    return out;
  }
  // A null soldier fails the test but returns from this helper alone; the calling test runs on.
  static void Kill(CSoldier* soldier) {
    ASSERT_NE(soldier, nullptr);
    CDamageMessage damage;
    // The tests rely on this single hit being enough to kill. It goes through the soldier's own
    // receiver, so the spawner, limiter and side list hear of the death by their usual path.
    damage.InitFromSource(nullptr, 500.0f);
    soldier->GetEventReceiver()->HandleEvent(damage);
  }
  // What the soldier's death action does once its wait is over.
  static void DestroyBody(CSoldier* soldier) {
    soldier->Destroy(2);
    // Finishes the release at once, so the counts can be checked right after the call.
    DeferredRelease::FlushAll();
  }
  // Hands the died event straight to the spawner. No soldier is hurt, so the spawner's own
  // counters change while the soldiers and their records stay.
  static void DieWithoutSource(SpawnerNode& spawner) {
    CSoldierDiedEvent died;
    died.damage.InitKind8();
    spawner.node()->GetReceiver().HandleEvent(died);
  }

  NpcPhase phase_;
  NpcMultiplayer multiplayer_;
  CGameObject player_;
  // The pool's memory, owned by the fixture so that it outlasts the pool, which TearDown shuts
  // down.
  std::unique_ptr<std::max_align_t[]> area_;
};

TEST_F(NpcSpawnerTest, TheStartDrawsTheQuotaAndMapsThePopulationSlot) {
  struct Row {
    const char* instance;
    int32_t quota;  // -1: drawn within [2, 9)
    int32_t slot;
  };
  // The quota comes from a lower and an upper bound. Equal bounds give that number, an upper bound
  // below the lower gives the lower (4 and 2 give 4), and 2 and 9 draw from 2 to 8. For the slot,
  // setting 1 gives 1, setting 2 gives 3 for team 2 and 2 for team 1, and the unknown 9 falls back
  // to 0.
  const Row rows[] = {
      {"quota_3_3", 3, 0},       {"quota_4_2", 4, 0},       {"quota_2_9", -1, 1},
      {"slot_2_team_2", 0, 3},   {"slot_2_team_1", 0, 2},   {"slot_9", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.instance);
    // Made anew for each row and released at the end of the pass, so no counter carries over.
    SpawnerNode spawner(row.instance, "Spawner", kNPCSpawnerTypeHash);
    spawner.Send(kLevelStartMessage);
    EXPECT_STREQ(spawner.State(), "Ready");
    if (row.quota < 0) {
      EXPECT_GE(spawner.node()->Remaining(), 2);
      EXPECT_LT(spawner.node()->Remaining(), 9);
    } else {
      EXPECT_EQ(spawner.node()->Remaining(), row.quota);
    }
    EXPECT_EQ(spawner.node()->Slot(), row.slot);
    // Not set to start itself: it waits for its trigger.
    EXPECT_EQ(spawner.node()->Requested(), 0);
  }
}

TEST_F(NpcSpawnerTest, APairSpawnerWaitsForAKillAndRespawnsAfterItsDelay) {
  LimiterNode limiter("limiter", "Limiter", kPopulationLimiterTypeHash);
  Recorder kills({kCountTargets});
  SpawnerNode spawner("pair", "Spawner", kNPCSpawnerTypeHash);
  spawner.Send(kLevelStartMessage);
  spawner.Send(kTriggerMessage);
  // One spawn a frame: the second request waits in the queue for the next frame.
  EXPECT_STREQ(spawner.State(), "WaitingForKill");
  // Spawned counts requests, not soldiers in the scene: of the quota of 5, two are asked for and 3
  // remain, although one soldier stands and the other is still queued.
  EXPECT_EQ(spawner.node()->Spawned(), 2);
  EXPECT_EQ(spawner.node()->Remaining(), 3);
  EXPECT_EQ(SoldiersOf(spawner).size(), 1u);
  EXPECT_EQ(PendingSpawns_Count(), 1);
  // The trigger's frame ends, and the next one takes the queue.
  Frame();
  EXPECT_EQ(SoldiersOf(spawner).size(), 1u);
  Frame();
  ASSERT_EQ(SoldiersOf(spawner).size(), 2u);
  // The limiter counts real soldiers, so it reaches 2 only now, after the queue has been taken.
  EXPECT_EQ(limiter.node()->Slot(0).alive, 2);
  EXPECT_EQ(limiter.node()->Slot(0).spawnedTotal, 2);
  EXPECT_EQ(gSideLists[1].size(), 2u);

  CSoldier* dead = SoldiersOf(spawner)[0];
  Kill(dead);
  // One kill of two is enough to start the delay here, unlike the wave spawner, which waits for
  // the last.
  EXPECT_STREQ(spawner.State(), "WaitingForTimer");
  EXPECT_EQ(spawner.node()->Killed(), 1);
  EXPECT_EQ(spawner.node()->Alive(), 1);
  EXPECT_EQ(gSideLists[1].size(), 1u) << "the dead soldier leaves its side's list";
  EXPECT_EQ(limiter.node()->Slot(0).deadAwaitingRemoval, 1);
  // Kill-count step 1 with repeat: one message per kill.
  EXPECT_EQ(kills.heard, (std::vector<Heard>{{kKillCountMessage, 0, 0}}));

  // 0.9 s falls short of the 1.0 s delay and 0.2 s more passes it, so neither check hangs on an
  // exact tick.
  Seconds(0.9f);
  EXPECT_STREQ(spawner.State(), "WaitingForTimer");
  Seconds(0.2f);
  EXPECT_STREQ(spawner.State(), "WaitingForKill");
  EXPECT_EQ(spawner.node()->Spawned(), 3);
  EXPECT_EQ(SoldiersOf(spawner).size(), 2u);

  // The body lies until the soldier's own death destroys it (its AI's, 2.0 s after its death
  // pose); with it goes the slot's count.
  Seconds(1.0f);
  EXPECT_EQ(limiter.node()->Slot(0).deadAwaitingRemoval, 1) << "no timer of the spawner's";
  DestroyBody(dead);
  EXPECT_EQ(limiter.node()->Slot(0).deadAwaitingRemoval, 0);
  EXPECT_EQ(limiter.node()->Slot(0).alive, 2);
  // Three soldiers were made and one body was destroyed, and its record went with it.
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 2);
}

TEST_F(NpcSpawnerTest, WavesOfThreeAreTimedAndTheNextWaitsForTheWholeWave) {
  LimiterNode limiter("limiter", "Limiter", kPopulationLimiterTypeHash);
  SpawnerNode spawner("wave", "Spawner", kNPCSpawnerTypeHash);
  spawner.Send(kLevelStartMessage);
  spawner.Send(kTriggerMessage);
  // Sampled right after the trigger, when the first of three has already been asked for, and then
  // after each half second: 2, 1, 0.
  std::vector<int32_t> counters{spawner.node()->WaveCounter()};
  EXPECT_STREQ(spawner.State(), "WaitingForTimer");
  for (int i = 0; i < 2; ++i) {
    Seconds(0.5f);
    counters.push_back(spawner.node()->WaveCounter());
  }
  EXPECT_EQ(counters, (std::vector<int32_t>{2, 1, 0}));
  // One more interval runs after the last spawn of the wave before the spawner starts to wait for
  // kills.
  Seconds(0.5f);
  EXPECT_STREQ(spawner.State(), "WaitingForKill");
  EXPECT_EQ(spawner.node()->Spawned(), 3);
  std::vector<CSoldier*> wave = SoldiersOf(spawner);
  ASSERT_EQ(wave.size(), 3u);
  Kill(wave[0]);
  Kill(wave[1]);
  EXPECT_STREQ(spawner.State(), "WaitingForKill") << "one of the wave still lives";
  Kill(wave[2]);
  EXPECT_STREQ(spawner.State(), "WaitingForTimer");
  // Past the 1.0 s delay but short of the 0.5 s interval that follows it, so exactly one soldier
  // of the new wave has been asked for: 4 in total, with 3 - 1 = 2 to come.
  Seconds(1.1f);
  EXPECT_EQ(spawner.node()->Spawned(), 4);
  EXPECT_EQ(spawner.node()->WaveCounter(), 2) << "a new wave";
}

TEST_F(NpcSpawnerTest, TheFirstDelayRunsOnceAndARestartSpawnsAnEmptiedSpawnerAgain) {
  LimiterNode limiter("limiter", "Limiter", kPopulationLimiterTypeHash);
  SpawnerNode spawner("delayed", "Spawner", kNPCSpawnerTypeHash);
  spawner.Send(kLevelStartMessage);
  spawner.Send(kTriggerMessage);
  EXPECT_STREQ(spawner.State(), "WaitingForTimer");
  // The flag is set when the delay starts, not when it ends: no soldier has been asked for yet.
  EXPECT_TRUE(spawner.node()->FirstDelayDone());
  // Short of the 2.0 s delay; the next 0.2 s carries it over.
  Seconds(1.9f);
  EXPECT_EQ(spawner.node()->Spawned(), 0);
  Seconds(0.2f);
  ASSERT_EQ(SoldiersOf(spawner).size(), 1u);
  Kill(SoldiersOf(spawner)[0]);
  // The 0.5 s respawn delay has to pass before the spawner finds its quota of 1 used up and turns
  // Empty.
  Seconds(0.6f);
  EXPECT_STREQ(spawner.State(), "Empty");
  spawner.Send(kStopMessage);
  EXPECT_STREQ(spawner.State(), "Inactive");
  // The restart draws the quota before the decision and keeps alive as it was (0): the spawner
  // spawns at once, without its first delay.
  spawner.Send(kSpawnerRestartMessage);
  EXPECT_STREQ(spawner.State(), "WaitingForKill");
  EXPECT_EQ(spawner.node()->Killed(), 0);
  EXPECT_EQ(spawner.node()->Alive(), 1);
  // The new quota of 1 was drawn and used within the restart itself; without a fresh draw there
  // would have been nothing to spawn.
  EXPECT_EQ(spawner.node()->Remaining(), 0);
  Frame();
  EXPECT_EQ(SoldiersOf(spawner).size(), 1u);
}

TEST_F(NpcSpawnerTest, SpawnCountMessagesGoOutAtTheStepOnlyAndAStepOfZeroSendsNothing) {
  LimiterNode limiter("limiter", "Limiter", kPopulationLimiterTypeHash);
  Recorder targets({kCountTargets});
  {
    SpawnerNode counted("counted", "Spawner", kNPCSpawnerTypeHash);
    counted.Send(kLevelStartMessage);
    counted.Send(kTriggerMessage);
    // The trigger asks for all five in one go, so no frames are needed. With a step of 3 the third
    // request sends the message, and the fourth and fifth send none.
    EXPECT_EQ(counted.node()->Spawned(), 5);
    EXPECT_EQ(targets.heard, (std::vector<Heard>{{kSpawnCountMessage, 0, 0}}));
  }
  // The recorder is shared by both halves and would otherwise still hold the first spawner's
  // message.
  targets.heard.clear();
  SpawnerNode zero("zero_step", "Spawner", kNPCSpawnerTypeHash);
  zero.Send(kLevelStartMessage);
  zero.Send(kTriggerMessage);
  EXPECT_EQ(zero.node()->Spawned(), 2);
  EXPECT_TRUE(targets.heard.empty());
}

TEST_F(NpcSpawnerTest, DeathsWithoutASourceAndRecyclingGiveTheSoldierBack) {
  LimiterNode limiter("limiter", "Limiter", kPopulationLimiterTypeHash);
  SpawnerNode spawner("pair", "Spawner", kNPCSpawnerTypeHash);
  spawner.Send(kLevelStartMessage);
  spawner.Send(kTriggerMessage);
  // The trigger left 2 spawned and 3 remaining. A death without a source takes one back from the
  // first and adds it to the second, and does not count as a kill.
  DieWithoutSource(spawner);
  EXPECT_STREQ(spawner.State(), "Inactive");
  EXPECT_EQ(spawner.node()->Spawned(), 1);
  EXPECT_EQ(spawner.node()->Killed(), 0);
  EXPECT_EQ(spawner.node()->Remaining(), 4);
  // One of the two is still counted alive, so this trigger asks for one more and not for a new
  // pair.
  spawner.Send(kTriggerMessage);
  EXPECT_STREQ(spawner.State(), "WaitingForKill");
  EXPECT_EQ(spawner.node()->Spawned(), 2);
  // The counters go back just as they did for the death without a source, but the spawner starts
  // its delay instead of turning Inactive, so it replaces the soldier without another trigger.
  spawner.Send(kSoldierRecycledMessage);
  EXPECT_STREQ(spawner.State(), "WaitingForTimer");
  EXPECT_EQ(spawner.node()->Spawned(), 1);
  EXPECT_EQ(spawner.node()->Remaining(), 4);
  Seconds(1.1f);
  EXPECT_STREQ(spawner.State(), "WaitingForKill");
  EXPECT_EQ(spawner.node()->Spawned(), 2);
}

TEST_F(NpcSpawnerTest, AFullSlotRecyclesAFarSoldierUnlessABodyOfTheSlotLies) {
  LimiterNode limiter("tight", "Limiter", kPopulationLimiterTypeHash);
  // FindFarSoldier and the slot counts below are read from this limiter, so it must be the one
  // that the spawn code uses.
  ASSERT_EQ(GetPopulationLimiter(), limiter.node());
  SpawnerNode far("pair", "Spawner", kNPCSpawnerTypeHash);
  far.Send(kLevelStartMessage);
  far.Send(kTriggerMessage);
  Frame();
  // Slot 0 holds one: the spawner's second request waits.
  ASSERT_EQ(SoldiersOf(far).size(), 1u);
  EXPECT_EQ(PendingSpawns_Count(), 1);
  CSoldier* first = SoldiersOf(far)[0];
  // The soldier stands at x = 50 and the limiter's distance is 10, so it may be recycled.
  EXPECT_EQ(limiter.node()->FindFarSoldier(0), first);
  EXPECT_EQ(limiter.node()->FindFarSoldier(1), nullptr) << "slot 1 lists the other side";

  // A near spawner's request recycles the far soldier: its spawner waits its respawn delay.
  PendingSpawns_Clear();
  SpawnerNode near("near", "Spawner", kNPCSpawnerTypeHash);
  near.Send(kLevelStartMessage);
  near.Send(kTriggerMessage);
  EXPECT_EQ(SoldiersOf(far).size(), 0u);
  EXPECT_STREQ(far.State(), "WaitingForTimer");
  // It had asked for two; the recycled soldier was given back, which leaves 1.
  EXPECT_EQ(far.node()->Spawned(), 1);
  ASSERT_EQ(SoldiersOf(near).size(), 1u);
  EXPECT_EQ(limiter.node()->Slot(0).alive, 1);
  EXPECT_EQ(limiter.node()->FindFarSoldier(0), nullptr) << "3 m is not beyond 10 m";

  // The near one dies: while its body lies, no far soldier of the slot is taken.
  CSoldier* dead = SoldiersOf(near)[0];
  Kill(dead);
  Frame();
  // Longer than the far spawner's 1.0 s delay: it has asked for its replacement by now, and the
  // request waits in the queue behind the body.
  Seconds(2.1f);
  ASSERT_EQ(SoldiersOf(far).size(), 0u) << "the slot is full of a body";
  EXPECT_EQ(limiter.node()->Slot(0).deadAwaitingRemoval, 1);
  DestroyBody(dead);
  EXPECT_EQ(limiter.node()->Slot(0).deadAwaitingRemoval, 0);
  Frame();
  EXPECT_EQ(SoldiersOf(far).size(), 1u) << "the queued request is taken once the body is gone";
  // The cap of 3 for slot 0: a fourth spawn is dropped.
  EXPECT_EQ(limiter.node()->Slot(0).spawnedTotal, 3);
  EXPECT_TRUE(limiter.node()->TotalLimitReached(0));
}

TEST_F(NpcSpawnerTest, AMultiplayerGameCountsNothingAndASecondLimiterIsNotInstalled) {
  SetWorldUpdateServices(&multiplayer_);
  LimiterNode limiter("limiter", "Limiter", kPopulationLimiterTypeHash);
  {
    // Made while the first is installed and gone at the end of the block, so both its start and
    // its end are checked against the first.
    LimiterNode second("tight", "Limiter", kPopulationLimiterTypeHash);
    EXPECT_EQ(GetPopulationLimiter(), limiter.node());
    EXPECT_EQ(SoldierSpawner_Limiter(), limiter.node());
  }
  EXPECT_EQ(GetPopulationLimiter(), limiter.node()) << "the second one's end leaves the first";
  // The three calls that move the counts in a single-player game; here the slot must still read 0
  // after them.
  limiter.node()->CountSpawn(0);
  limiter.node()->SoldierDied(0);
  limiter.node()->SoldierGone(0, nullptr);
  EXPECT_EQ(limiter.node()->Slot(0).alive, 0);
  EXPECT_EQ(limiter.node()->Slot(0).spawnedTotal, 0);
  EXPECT_EQ(limiter.node()->Slot(0).deadAwaitingRemoval, 0);
  EXPECT_EQ(limiter.node()->SpawnsThisFrame(), 0);
  // No value in the limiter's instance is 26: in a multiplayer game the limit does not come from
  // the database.
  EXPECT_EQ(limiter.node()->TotalAliveLimit(), 26);
  SetWorldUpdateServices(nullptr);
}

TEST_F(NpcSpawnerTest, NoLimiterLimitsNothingAndAGoneSpawnerIsForgottenByItsSoldiers) {
  ASSERT_EQ(GetPopulationLimiter(), nullptr);
  CSoldier* soldier = nullptr;
  {
    SpawnerNode spawner("variants", "Spawner", kNPCSpawnerTypeHash);
    spawner.Send(kLevelStartMessage);
    spawner.Send(kTriggerMessage);
    // All nine stand at once, without a frame in between; with a limiter the pair test gets one in
    // the trigger's frame. The pool of 16 has room for them.
    EXPECT_EQ(SoldiersOf(spawner).size(), 9u);
    // Taken while the spawner exists, because SoldiersOf finds soldiers by the spawner's receiver
    // and cannot be asked once it is gone.
    soldier = SoldiersOf(spawner)[0];
  }
  // Its soldier dies after the spawner went: nobody is told, and its record goes with it.
  Kill(soldier);
  // Gives timers the chance to run after the spawner is gone; a soldier still pointing at it would
  // show here.
  Seconds(2.1f);
  DestroyBody(soldier);
  // Nine were made and one body was destroyed; the other eight outlive their spawner until
  // TearDown.
  EXPECT_EQ(SpawnedSoldierRecord::LiveCount(), 8);
}

TEST_F(NpcSpawnerTest, TheVariantDrawTakesEachWeightsShareAndAMissingMeshStopsThePass) {
  struct Row {
    int32_t weights[3];
  };
  const Row rows[] = {{{0, 0, 0}}, {{1, 1, 1}}, {{0, 2, 1}}, {{3, 0, 0}}, {{-2, 1, 1}},
                      {{0, 0, 4}}, {{2, -5, 1}}};
  for (const Row& row : rows) {
    int32_t w[3];
    int32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
      // Negative weights count as 0 in the expectation, while the function is given the raw row:
      // {2, -5, 1} must behave as {2, 0, 1}, with a sum of 3.
      w[i] = std::max(row.weights[i], 0);
      sum += w[i];
    }
    std::vector<int32_t> counts(3, 0);
    // Takes every r below the sum once, so the shares are exact and no luck is involved. For {0,
    // 2, 1} r is 0, 1 and 2 and the counts must be 0, 2, 1. The max keeps one draw, r = 0, when
    // the sum is 0.
    for (int32_t r = 0; r < std::max(sum, 1); ++r) {
      ++counts[static_cast<std::size_t>(NPCSpawner_PickVariant(r, row.weights))];
    }
    // Each variant is drawn for exactly its weight's share of r; a zero sum draws the first.
    const std::vector<int32_t> expected =
        sum == 0 ? std::vector<int32_t>{1, 0, 0} : std::vector<int32_t>{w[0], w[1], w[2]};
    EXPECT_EQ(counts, expected) << row.weights[0] << "/" << row.weights[1] << "/"
                                << row.weights[2];
  }
  // The spawner's own draws take the prefixed meshes.
  {
    SpawnerNode spawner("variants", "Spawner", kNPCSpawnerTypeHash);
    spawner.Send(kLevelStartMessage);
    spawner.Send(kTriggerMessage);
    std::vector<uint32_t> seen;
    // Nine even draws would miss one of the three meshes about 8 times in 100, so this check leans
    // on the fixed random state from SetUp. Another seed or an extra draw before it may make it
    // fail.
    for (CSoldier* s : SoldiersOf(spawner)) seen.push_back(s->RecordId());
    for (const char* mesh : kMeshes) {
      EXPECT_NE(std::count(seen.begin(), seen.end(), FileBaseNameHash(mesh)), 0) << mesh;
    }
  }
  SpawnerNode none("no_mesh", "Spawner", kNPCSpawnerTypeHash);
  none.Send(kLevelStartMessage);
  none.Send(kTriggerMessage);
  // Without a mesh the pass ends before a request is made, and the spawner stays in the state it
  // was in.
  EXPECT_STREQ(none.State(), "DoSpawn");
  EXPECT_EQ(none.node()->Requested(), 0);
}

TEST_F(NpcSpawnerTest, TheSightRayWaitsWhileTheSpotIsInViewAndSpawnsBehindAWall) {
  ::CreatePhysicsWorld(LevelWorldInfo());
  struct Row {
    const char* name;
    bool wall;
    int32_t phase;
    const char* state;
  };
  // The player is at x = 0, the spawner at x = 20 and the wall at x = 10 between them. The third
  // row has the same clear view as the first, so the spawn there comes from the phase alone.
  const Row rows[] = {
      {"clear view", false, 0, "WaitingForNonVis"},
      {"a wall between", true, 0, "WaitingForKill"},
      {"clear view in phase 1", false, 1, "WaitingForKill"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the spawner is made and triggered, since the trigger is what makes it decide.
    phase_.phase = row.phase;
    PhysicsKit::Collidable* wall =
        row.wall ? PhysicsKit::AddBox({0.5f, 5.0f, 5.0f}, {10, 0, 0}, PhysicsKit::Quat{}, 0.0f, 1)
                 : nullptr;
    SpawnerNode spawner("sighted", "Spawner", kNPCSpawnerTypeHash);
    spawner.Send(kLevelStartMessage);
    spawner.Send(kTriggerMessage);
    EXPECT_STREQ(spawner.State(), row.state);
    if (!row.wall && row.phase == 0) {
      // A second later it looks again, and still waits.
      Seconds(1.05f);
      EXPECT_STREQ(spawner.State(), "WaitingForNonVis");
      EXPECT_TRUE(spawner.node()->Timer().IsActive());
      // A player entering its own volume stops it (the guard is set).
      spawner.Send(kPlayerEnterEvent);
      EXPECT_STREQ(spawner.State(), "Inactive");
    }
    // Taken out before the next row, whose view must be clear.
    if (wall != nullptr) PhysicsKit::RemoveBody(wall);
    // The row's soldier goes too, so that the next spawner starts with none left over.
    SpawnedSoldiers_ReleaseAll();
  }
  phase_.phase = 0;
  // Comes after the loop has removed its wall, so no body is left in the world.
  ReleasePhysicsWorld();
}

TEST_F(NpcSpawnerTest, TheResetZoneRestartsOrTriggersOneGroupAndStopsTheOther) {
  struct Row {
    const char* instance;
    uint32_t startMessage;
  };
  // The two instances differ in a single property, which decides whether the start group hears a
  // restart or a plain trigger; the stop group hears the same in both rows.
  for (const Row& row : {Row{"restarter", kSpawnerRestartMessage}, Row{"trigger_zone", kTriggerMessage}}) {
    SCOPED_TRACE(row.instance);
    Recorder starts({kZoneStartGroup});
    Recorder stops({kZoneStopGroup});
    MadeNode<SpawnerResetZone> zone(row.instance, "Zone", kSpawnerResetZoneTypeHash);
    // The event's first parameter is passed on to both groups, so 77 and 78 show which entry
    // caused which message.
    zone.Send(kPlayerEnterEvent, 77);
    zone.Send(kPlayerEnterEvent, 78);
    EXPECT_EQ(starts.heard, (std::vector<Heard>{{row.startMessage, 77, 0}, {row.startMessage, 78, 0}}));
    EXPECT_EQ(stops.heard, (std::vector<Heard>{{kStopMessage, 77, 0}, {kStopMessage, 78, 0}}));
    zone.Send(kStopMessage);
    zone.Send(kPlayerEnterEvent, 79);
    EXPECT_EQ(starts.heard.size(), 2u) << "a stopped zone sends nothing";
    // Switches the zone on again and sends nothing itself: the count goes from 2 to 3 through the
    // entry that follows, and would be 4 if the trigger were passed on.
    zone.Send(kTriggerMessage);
    zone.Send(kPlayerEnterEvent, 80);
    EXPECT_EQ(starts.heard.size(), 3u);
  }
}

TEST_F(NpcSpawnerTest, TheSoldierSignalHealsTheLocalPlayerAndSignalsSideOneEachTimeItStarts) {
  SpawnerNode allied("pair", "Spawner", kNPCSpawnerTypeHash);
  SpawnerNode axis("axis_one", "Spawner", kNPCSpawnerTypeHash);
  for (SpawnerNode* spawner : {&allied, &axis}) {
    spawner->Send(kLevelStartMessage);
    spawner->Send(kTriggerMessage);
  }
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(SoldiersOf(allied).size(), 2u);
  ASSERT_EQ(SoldiersOf(axis).size(), 1u);
  // The database has no Signal class; quota_3_3 merely lends a placed instance for the node to sit
  // on.
  MadeNode<SoldierSignalNode> signal("quota_3_3", "Signal", kSoldierSignalNodeTypeHash);
  auto* node = CReceiverFirstEntity::FromOwner<SoldierSignalNode>(
      CReceiverFirstEntity::FromComponent(signal.receiver));

  // Entry 0 is no local player: the soldiers are still signalled.
  signal.Send(kTriggerMessage);
  EXPECT_STREQ(signal.State(), "Active");
  EXPECT_EQ(node->Signalled(), 2);

  // Empties the scene so that the local player can become its first entry in place of the plain
  // object from SetUp. The soldiers drop out as well and are attached again below, after the
  // player.
  SceneRoot::ResetScene();
  NpcLocalPlayer local;
  ASSERT_TRUE(QueueAddPlayer(&local));
  SceneRoot::FlushSceneOps();
  for (SpawnerNode* spawner : {&allied, &axis}) {
    for (CSoldier* soldier : SoldiersOf(*spawner)) QueueAttach(soldier, nullptr);
  }
  SceneRoot::FlushSceneOps();
  local.SetHealth(10.0f);
  signal.Send(kStopMessage);
  EXPECT_FLOAT_EQ(local.GetHealth(), 10.0f) << "stopping heals nobody";
  signal.Send(kTriggerMessage);
  EXPECT_FLOAT_EQ(local.GetHealth(), local.GetMaxHealth());
  // The count runs on across triggers: 2 from the first and 2 from this one, with nothing added by
  // the stop.
  EXPECT_EQ(node->Signalled(), 4) << "side 1's two soldiers again, never side 2's";
  // The local player is a variable of this test and is destroyed before TearDown runs, so the
  // scene has to let go of it here.
  SceneRoot::ResetScene();
}

}  // namespace
