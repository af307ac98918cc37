// The object respawner, the territory trigger and the world data nodes as their level data
// configures them: creation by difficulty, the respawner's trail of states per event with what
// stands in the spawned-object pool, the once-only end, the retry of a failed spawn at delay 0,
// the sides a player is shown, and the published id of the data nodes.

#include "logic/spawner_nodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "engine/resource_types.h"
#include "logic/logic_fixture.h"
#include "logic/npc_spawner.h"
#include "object/base/deferred_release.h"
#include "object/data/world_entry.h"
#include "object/entity/event_timer.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"
#include "physics_kit/physics_kit.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/soldier_spawner.h"

namespace {

using logic_fixture::Placed;

// Each respawner instance in the database below carries this number in its Group list, so a
// message sent to the group reaches whichever respawner a test has placed. The tests keep one
// respawner alive at a time; with two, every message would drive both.
constexpr uint32_t kRespawnGroup = 310;

// A property an instance leaves out reads as zero, and the tests lean on that. "asleep" lacks
// #3543808e, which "every", "once" and "instant" set, and so starts Inactive. "missing" and
// "instant" lack #eae32fde, so their delay is 0. "data_noid" lacks #0014b43d and has id 0. A
// transform is three axis rows and then the position, so "burst_box" stands at (10, 20, 3) with a
// y axis of length 2. NaN is not standard JSON, so the reader behind Generate has to accept it.
const char* const kSpawnerDatabase = R"({"classes": [
  {"name": "Respawner", "properties": [
    {"name": "Group", "type": 6}, {"name": "#115bc125", "type": 3}, {"name": "#046376a3", "type": 3},
    {"name": "#164cb115", "type": 3}, {"name": "#eae32fde", "type": 4}, {"name": "#6672b460", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#eb7ea942", "type": 8}, {"name": "#4fbdd114", "type": 3},
    {"name": "#876c2d13", "type": 3}]},
  {"name": "Territory", "properties": [{"name": "Group", "type": 6}, {"name": "#6b85bbc5", "type": 3}]},
  {"name": "DataA", "properties": [{"name": "#6e296a2b", "type": 4}, {"name": "#0014b43d", "type": 3},
    {"name": "#2dc72f83", "type": 8}, {"name": "#b4ce7e39", "type": 8}]},
  {"name": "Player", "properties": [{"name": "Group", "type": 6}]},
  {"name": "Soldiers", "properties": [{"name": "Group", "type": 6}, {"name": "Team", "type": 3},
    {"name": "CharacterMesh", "type": 2}, {"name": "#3543808e", "type": 3},
    {"name": "#8ab12380", "type": 3}, {"name": "#b6bc1cd9", "type": 3},
    {"name": "#0ad242e2", "type": 3}]},
  {"name": "Debris", "properties": [{"name": "Group", "type": 6}, {"name": "#ad8e6c2c", "type": 8},
    {"name": "#2b6d8924", "type": 4}, {"name": "#82053c34", "type": 4}, {"name": "#4e16e090", "type": 4},
    {"name": "#35453d16", "type": 3}, {"name": "#be3445a1", "type": 3}, {"name": "#055e59c6", "type": 3},
    {"name": "#a683d919", "type": 4}, {"name": "#d184e98f", "type": 4}, {"name": "#3f8a88a3", "type": 4},
    {"name": "#4cc011a8", "type": 4}, {"name": "#8f53c0cf", "type": 4}]}],
 "instances": [
  {"name": "every", "class": "Respawner", "values": {"Group": [310], "#115bc125": 1,
    "#046376a3": 1, "#164cb115": 1, "#eae32fde": 1.0, "#3543808e": 1,
    "#eb7ea942": "models/crate.mdl", "#4fbdd114": 30}},
  {"name": "hard_only", "class": "Respawner", "values": {"Group": [310], "#164cb115": 1,
    "#eb7ea942": "models/crate.mdl"}},
  {"name": "once", "class": "Respawner", "values": {"Group": [310], "#115bc125": 1,
    "#046376a3": 1, "#164cb115": 1, "#6672b460": 1, "#3543808e": 1,
    "#eb7ea942": "models/crate.mdl"}},
  {"name": "asleep", "class": "Respawner", "values": {"Group": [310], "#046376a3": 1,
    "#eb7ea942": "models/crate.mdl"}},
  {"name": "instant", "class": "Respawner", "values": {"Group": [310], "#046376a3": 1,
    "#3543808e": 1, "#eb7ea942": "models/crate.mdl"}},
  {"name": "missing", "class": "Respawner", "values": {"Group": [310], "#046376a3": 1,
    "#3543808e": 1, "#eb7ea942": "models/none.mdl"}},
  {"name": "side1", "class": "Territory", "values": {"#6b85bbc5": 1}},
  {"name": "side5", "class": "Territory", "values": {"#6b85bbc5": 5}},
  {"name": "data", "class": "DataA", "values": {"#6e296a2b": 2.5, "#0014b43d": 77,
    "#2dc72f83": "maps/north.tga"}},
  {"name": "data_noid", "class": "DataA", "values": {"#6e296a2b": 1.0}},
  {"name": "player", "class": "Player", "values": {}},
  {"name": "squad_of_three", "class": "Soldiers", "values": {"Team": 2,
    "CharacterMesh": "characters\\npc_rifleman.msh", "#3543808e": 1, "#8ab12380": 3,
    "#b6bc1cd9": 3, "#0ad242e2": 5}},
  {"name": "capped", "class": "Soldiers", "values": {"CharacterMesh": "npc_rifleman",
    "#3543808e": 1, "#8ab12380": 4, "#b6bc1cd9": 4, "#0ad242e2": 2}},
  {"name": "dormant", "class": "Soldiers", "values": {"CharacterMesh": "npc_rifleman",
    "#8ab12380": 2, "#b6bc1cd9": 2, "#0ad242e2": 2}},
  {"name": "no_mesh", "class": "Soldiers", "values": {"#3543808e": 1, "#8ab12380": 2,
    "#b6bc1cd9": 2, "#0ad242e2": 2}},
  {"name": "burst_box", "class": "Debris", "transform": [1, 0, 0, 0, 2, 0, 0, 0, 1, 10.0, 20.0, 3.0],
    "values": {"Group": [320], "#ad8e6c2c": "fx/chip.mdl", "#2b6d8924": 20.0, "#82053c34": 5.0,
    "#4e16e090": 1.0, "#35453d16": 6, "#055e59c6": 2, "#a683d919": 1.0, "#d184e98f": 0.5,
    "#3f8a88a3": -0.25, "#4cc011a8": 90.0, "#8f53c0cf": 10.0}},
  {"name": "burst_point", "class": "Debris", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 1.0, 2.0, 3.0],
    "values": {"Group": [321], "#ad8e6c2c": "fx/chip.mdl", "#82053c34": 2.0, "#35453d16": 3,
    "#be3445a1": 1, "#055e59c6": 1, "#a683d919": 1.0}},
  {"name": "burst_none", "class": "Debris", "values": {"Group": [322], "#ad8e6c2c": "fx/chip.mdl",
    "#35453d16": 0}},
  {"name": "burst_plain", "class": "Debris", "values": {"Group": [323],
    "#ad8e6c2c": "models/crate.mdl", "#35453d16": 4}},
  {"name": "burst_bad", "class": "Debris", "values": {"Group": [324], "#ad8e6c2c": "fx/chip.mdl",
    "#2b6d8924": NaN, "#35453d16": 4}}]})";

// Every object at the top of the scene, its pending operations run first.
template <typename F>
void ForEachInScene(F each) {
  // Objects still queued for insertion are not yet linked under the root, so without this a piece
  // thrown a moment ago would be missed.
  SceneRoot::FlushSceneOps();
  CGameObject* root = SceneRoot::RootPointer();
  // The sibling link is read after the callback returns, so the callback must not unlink the
  // object it is given. An absent root makes the walk empty.
  for (CGameObject* o = root != nullptr ? root->FirstChild() : nullptr; o != nullptr;
       o = o->NextSibling()) {
    each(o);
  }
}

// Hands the nodes whatever difficulty a test writes into the field. The default of 1 matters to
// the later tests, which never set it: the respawners they place all set #046376a3, the flag that
// lets a node exist at 1.
class DifficultyServices : public PlayerServices {
 public:
  int32_t GetDifficulty() const override { return difficulty; }
  int32_t difficulty = 1;
};

// Builds a small world for each test: two static object types, the render, static and spawned
// pools, a physics world and an empty scene. Tests place an instance, create its node through the
// factory, drive it with messages and timer steps, then read state names and pool counts. The
// database is generated once for the suite, while the pools are new in each test, so counts start
// at 0.
class SpawnerNodesTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kSpawnerDatabase); }
  // The order is part of the setup: types are registered and loaded before they are fixed up, and
  // the pools come after that. A failed ASSERT here skips the test body, but gtest still runs
  // TearDown.
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetPlayerServices(&services_);
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    RQ::ResourceTypes_Init();
    StaticObjectType_Register();
    CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
    const uint32_t typeKey = kStaticObjectTypeKey;
    // The 2 matches the two entries loaded below, the crate and the chip; another model added here
    // needs it raised.
    const RQ::TypeSummaryCount count{2, -1};
    handler.OnTypeSummary(&typeKey, &count);
    ASSERT_TRUE(handler.OnEntryBegin(&typeKey, CrateModel()));
    // The crate is closed without a single field, so it lacks the thrown flag. "burst_plain"
    // depends on that to have a model that exists but cannot be thrown.
    handler.OnEntryEnd(&typeKey, CrateModel());
    ASSERT_TRUE(handler.OnEntryBegin(&typeKey, ChipModel()));
    // One field record written out as raw words, the flag bit last, and read through a cast. The
    // compiler cannot check it against FieldRecord, so a change to that layout has to be repeated
    // here by hand.
    const uint32_t thrownField[4] = {StaticTypeField::kFlags, 5, 4, kStaticTypeThrownBit};
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(thrownField);
    handler.OnField(&typeKey, ChipModel(), &record);
    handler.OnEntryEnd(&typeKey, ChipModel());
    RenderNodePools_Create();
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    PhysicsKit::CreatePhysicsWorld();
    ASSERT_TRUE(SpawnedObjectPool::Create(0));
  }
  // Undoes SetUp roughly backwards. The spawned pool goes first and the deferred releases are
  // flushed while the physics world and the static and render pools still exist, since the objects
  // being released were made from them.
  void TearDown() override {
    SpawnedObjectPool::Destroy();
    DeferredRelease::FlushAll();
    PhysicsKit::ReleasePhysicsWorld();
    StaticObjectPools_Destroy();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    RQ::ResourceTypes_Shutdown();
    SceneRoot::ResetScene();
    // The services object is a member of the fixture, so the global pointer to it has to be
    // cleared before the fixture is destroyed.
    SetPlayerServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  static uint32_t CrateModel() { return FileBaseNameHash("models/crate.mdl"); }
  static uint32_t ChipModel() { return FileBaseNameHash("fx/chip.mdl"); }

  // Runs the create phase of the node's factory and returns what landed in the holder's first
  // slot. That may be null, and a failed EXPECT does not stop the test, so callers check the
  // pointer themselves before using it.
  template <typename Node>
  static CEventReceiver* Make(Placed& placed, uint32_t typeHash) {
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, typeHash, kFactoryCreate, 0));
    return placed.holder.Get(0);
  }
  // Runs the release phase of the same factory. It needs the same node type and hash as the Make
  // call, and the tests call it while the Placed record is still in scope.
  template <typename Node>
  static void Unmake(Placed& placed, uint32_t typeHash) {
    Node_Factory<Node>(&placed.object, typeHash, kFactoryRelease, 0);
  }
  // Goes from the receiver in the holder to its component's owner and from there to the entity.
  // The last cast is unchecked, so only a node made as an ObjectRespawner may be passed.
  static ObjectRespawner* RespawnerOf(CEventReceiver* node) {
    return static_cast<ObjectRespawner*>(
        CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(node)));
  }

  DifficultyServices services_;
};

TEST_F(SpawnerNodesTest, TheRespawnerIsMadeOnlyWhereItsDifficultyAllowsIt) {
  struct Row {
    const char* instance;
    int32_t difficulty;
    bool made;
  };
  // "hard_only" sets #164cb115 alone, so difficulties 0 and 1 refuse it and 2 allows it. The rows
  // for 3 and -1 pin down values outside 0 to 2: they are treated like 2, not refused.
  const Row rows[] = {
      {"every", 0, true},      {"every", 1, true},      {"every", 2, true},
      {"hard_only", 0, false}, {"hard_only", 1, false}, {"hard_only", 2, true},
      {"hard_only", 3, true},  {"hard_only", -1, true},
  };
  for (const Row& row : rows) {
    services_.difficulty = row.difficulty;
    Placed placed(row.instance, "Respawner");
    // The factory answers true even when the difficulty rules the node out, so the return value
    // says nothing about creation. Only the holder's slot shows whether a node was made.
    EXPECT_TRUE(
        ObjectRespawner::Factory(&placed.object, kObjectRespawnerTypeHash, kFactoryCreate, 0));
    EXPECT_EQ(placed.holder.Get(0) != nullptr, row.made) << row.instance << " " << row.difficulty;
    // The release also runs for the rows where nothing was made, so it has to cope with an empty
    // slot.
    ObjectRespawner::Factory(&placed.object, kObjectRespawnerTypeHash, kFactoryRelease, 0);
  }
}

TEST_F(SpawnerNodesTest, TheRespawnerKeepsOneObjectAndMakesAnotherAfterItsDelay) {
  Placed placed("every", "Respawner");
  CEventReceiver* node = Make<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetName(), "Uninitialized");
  // The initialise event does not change the state by itself. The node leaves Uninitialized on the
  // next timer step, which is why the name is checked both before and after the advance.
  placed.holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Uninitialized");
  AdvanceTimers(1.0f);
  EXPECT_STREQ(node->GetName(), "Active") << "starts active";
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  SpawnedSlot* first = RespawnerOf(node)->Held();
  ASSERT_NE(first, nullptr);
  // The 30 is the instance's #4fbdd114, carried into the first word of the spawned object's
  // description.
  EXPECT_EQ(first->description.words[0], 30u) << "the amount";
  EXPECT_NE(first->phantom, nullptr) << "not physics: a phantom";
  // A trigger while it holds one changes nothing.
  Message_SendToObject(kTriggerMessage, kRespawnGroup, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Active");
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);

  // Taken: forgotten (the taker owns it), another after the 1 s delay.
  Message_SendToObject(kRespawnerTakenMessage, kRespawnGroup, nullptr, 0, 0, 0);
  // The respawner drops its pointer but does not release the object, which stays in the pool for
  // the taker. That is why the count below reaches 2 and does not fall back to 1.
  EXPECT_STREQ(node->GetName(), "WaitingToRespawn");
  EXPECT_EQ(RespawnerOf(node)->Held(), nullptr);
  // Timer steps are sixtieths of a second: the delay of 1.0 s is 60 steps, so after 59 the node
  // still waits and the next one brings the spawn.
  AdvanceTimers(59.0f);
  EXPECT_STREQ(node->GetName(), "WaitingToRespawn");
  AdvanceTimers(1.0f);
  EXPECT_STREQ(node->GetName(), "Active");
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 2);

  // The pool's word that its object went sends it waiting; a stop releases what it holds.
  ASSERT_NE(RespawnerOf(node)->Held(), nullptr);
  // The message is sent by hand while the pool still has the object, so the respawner forgets it
  // but the active count does not drop.
  placed.holder.SendMessage(kSpawnReleasedMessage, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "WaitingToRespawn");
  EXPECT_EQ(RespawnerOf(node)->Held(), nullptr);
  // A trigger while waiting spawns at once, with no timer step in between, so the delay holds back
  // only the automatic respawn.
  Message_SendToObject(kTriggerMessage, kRespawnGroup, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Active");
  // Two objects the respawner has forgotten, one taken and one reported as released, plus the one
  // it holds now.
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 3);
  Message_SendToObject(kStopMessage, kRespawnGroup, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Inactive");
  // The stop takes the count from 3 to 2: only the held object goes, and the two forgotten ones
  // are no longer the respawner's to release.
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 2) << "its own object released";
  Message_SendToObject(kTriggerMessage, kRespawnGroup, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Active");
  Message_SendToObject(kKillMessage, kRespawnGroup, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Terminal");
  // The trigger after the stop had brought the count back to 3, so 2 here shows that a kill
  // releases the held object just as a stop does.
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 2);
  Unmake<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
  // Drops timers that are still pending, so none can fire into a node that has been released or
  // into a later test.
  StopAllTimers();
}

TEST_F(SpawnerNodesTest, OnceOnlyEndsAtTheFirstTakingAndAnInactiveStartWaitsForATrigger) {
  {
    Placed placed("once", "Respawner");
    CEventReceiver* node = Make<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
    ASSERT_NE(node, nullptr);
    placed.holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
    AdvanceTimers(1.0f);
    ASSERT_STREQ(node->GetName(), "Active");
    Message_SendToObject(kRespawnerTakenMessage, kRespawnGroup, nullptr, 0, 0, 0);
    EXPECT_STREQ(node->GetName(), "Terminal");
    // Terminal has no way out: a trigger does not revive the node, and a repeated stop, kill or
    // taking is ignored.
    for (uint32_t id : {kTriggerMessage, kStopMessage, kKillMessage, kRespawnerTakenMessage}) {
      Message_SendToObject(id, kRespawnGroup, nullptr, 0, 0, 0);
      EXPECT_STREQ(node->GetName(), "Terminal");
    }
    AdvanceTimers(1000.0f);
    // The one object left is the taken one. Ending the respawner did not release it, and 1000
    // steps, more than 16 seconds, brought no second.
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
    Unmake<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
  }
  {
    Placed placed("asleep", "Respawner");
    CEventReceiver* node = Make<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
    ASSERT_NE(node, nullptr);
    placed.holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
    AdvanceTimers(1.0f);
    EXPECT_STREQ(node->GetName(), "Inactive");
    // This 1 is left over from the block above, as both blocks share the test's pool. The sleeping
    // respawner has added nothing yet.
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
    Message_SendToObject(kTriggerMessage, kRespawnGroup, nullptr, 0, 0, 0);
    EXPECT_STREQ(node->GetName(), "Active");
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 2);
    Message_SendToObject(kKillMessage, kRespawnGroup, nullptr, 0, 0, 0);
    EXPECT_STREQ(node->GetName(), "Terminal");
    // The kill releases the object this node holds and leaves the one from the first block, so the
    // count goes from 2 back to 1.
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
    Unmake<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
  }
  StopAllTimers();
}

// The same delay of 0 has two outcomes. After a failed spawn the node tries again by itself, while
// after a taking it waits for good until a trigger arrives.
TEST_F(SpawnerNodesTest, AtDelayZeroAFailedSpawnRetriesAndATakenObjectWaitsForATrigger) {
  {
    Placed placed("missing", "Respawner");
    CEventReceiver* node = Make<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
    ASSERT_NE(node, nullptr);
    placed.holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
    AdvanceTimers(1.0f);
    // No type was loaded for models/none.mdl, so nothing is spawned, yet the node still enters
    // Active. The state name alone therefore does not prove that an object exists; the pool count
    // of 0 does.
    EXPECT_STREQ(node->GetName(), "Active");
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
    // By 15 steps the node has noticed that it holds nothing and gone to waiting; a single further
    // step makes it try again. The state passes through WaitingToRespawn even though the delay is
    // 0.
    AdvanceTimers(15.0f);
    EXPECT_STREQ(node->GetName(), "WaitingToRespawn");
    AdvanceTimers(1.0f);
    EXPECT_STREQ(node->GetName(), "Active") << "the retry comes back without a delay";
    Unmake<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
  }
  {
    Placed placed("instant", "Respawner");
    CEventReceiver* node = Make<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
    ASSERT_NE(node, nullptr);
    placed.holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
    AdvanceTimers(1.0f);
    Message_SendToObject(kRespawnerTakenMessage, kRespawnGroup, nullptr, 0, 0, 0);
    // A long advance that must change nothing: with a delay of 0 no respawn is timed after a
    // taking.
    AdvanceTimers(1000.0f);
    EXPECT_STREQ(node->GetName(), "WaitingToRespawn");
    Message_SendToObject(kTriggerMessage, kRespawnGroup, nullptr, 0, 0, 0);
    EXPECT_STREQ(node->GetName(), "Active");
    // The taken object and the one just triggered. The "missing" block above spawned nothing, so
    // it adds nothing to this count.
    EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 2);
    Unmake<ObjectRespawner>(placed, kObjectRespawnerTypeHash);
  }
  StopAllTimers();
}

TEST_F(SpawnerNodesTest, TheTerritoryTriggerShowsTheLevelsPlayerItsSideAndTwoOnLeaving) {
  CPlayer player;
  Placed who("player", "Player");
  // The events carry the address of the script record, and the trigger reaches the player through
  // the record's handle. The player is declared before the record and so outlives it.
  who.object.m_handle.SetSubject(&player);
  struct Row {
    const char* instance;
    uint32_t side;
  };
  // A side of 5 is not accepted and becomes 0, whereas 1 is kept as it is.
  for (const Row& row : {Row{"side1", 1}, Row{"side5", 0}}) {
    Placed placed(row.instance, "Territory");
    CEventReceiver* node = Make<TerritoryTrigger>(placed, kTerritoryTriggerTypeHash);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TerritoryTrigger::FromOwner(CStateMachineEntity::FromComponent(node))->Side(),
              row.side);
    // 9 is a value no row expects, so the check after the entry fails if the trigger writes
    // nothing.
    player.m_viewSide = 9;
    placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0,
                              reinterpret_cast<uintptr_t>(&who.object), 0);
    EXPECT_EQ(player.m_viewSide, row.side) << row.instance;
    placed.holder.SendMessage(static_cast<int32_t>(kPlayerLeaveEvent), 0,
                              reinterpret_cast<uintptr_t>(&who.object), 0);
    EXPECT_EQ(player.m_viewSide, kTerritoryLeftSide);
    // An event without an object changes nothing.
    placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0, 0, 0);
    EXPECT_EQ(player.m_viewSide, kTerritoryLeftSide);
    Unmake<TerritoryTrigger>(placed, kTerritoryTriggerTypeHash);
  }
}

TEST_F(SpawnerNodesTest, TheFirstDataNodeWithAnIdPublishesItWhileAnyLives) {
  // The published id is shared by all nodes of this type, not held per test, so this also checks
  // that nothing was left published earlier.
  EXPECT_EQ(WorldDataNodeA::PublishedId(), 0u);
  Placed none("data_noid", "DataA");
  Placed first("data", "DataA");
  Placed second("data", "DataA");
  ASSERT_NE(Make<WorldDataNodeA>(none, kWorldDataNodeATypeHash), nullptr);
  // A node whose id is 0 has nothing to publish, and it must not block the node with an id that is
  // made after it.
  EXPECT_EQ(WorldDataNodeA::PublishedId(), 0u);
  CEventReceiver* node = Make<WorldDataNodeA>(first, kWorldDataNodeATypeHash);
  ASSERT_NE(node, nullptr);
  const auto* data = static_cast<WorldDataNodeA*>(
      CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(node)));
  EXPECT_FLOAT_EQ(data->Value(), 2.5f);
  EXPECT_EQ(data->Id(), 77u);
  EXPECT_EQ(data->Name(0), FileBaseNameHash("maps/north.tga"));
  // The instance gives no #b4ce7e39, and a name that is not given reads as 0.
  EXPECT_EQ(data->Name(1), 0u);
  EXPECT_STREQ(node->GetName(), "Active");
  EXPECT_EQ(WorldDataNodeA::PublishedId(), 77u);
  // Both nodes come from the same instance and carry 77. The check after the first is released
  // therefore shows that the id stays published, not which node it came from.
  ASSERT_NE(Make<WorldDataNodeA>(second, kWorldDataNodeATypeHash), nullptr);
  Unmake<WorldDataNodeA>(first, kWorldDataNodeATypeHash);
  EXPECT_EQ(WorldDataNodeA::PublishedId(), 77u) << "one still lives";
  Unmake<WorldDataNodeA>(second, kWorldDataNodeATypeHash);
  // The node without an id is still alive at this point. It does not count towards keeping the id
  // published, so releasing the last node that has one clears it.
  EXPECT_EQ(WorldDataNodeA::PublishedId(), 0u);
  Unmake<WorldDataNodeA>(none, kWorldDataNodeATypeHash);
}

TEST_F(SpawnerNodesTest, ADebrisBurstThrowsItsPiecesWithinTheConeAndTheBox) {
  Placed placed("burst_box", "Debris");
  CEventReceiver* node = Make<DebrisSpawner>(placed, kDebrisSpawnerTypeHash);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetName(), "InActive");
  // A fixed seed gives the same draws on each run, so a failure can be repeated.
  RandomSetState(12345);
  const int32_t before = ThrownObjectPool().Used();
  Message_SendToObject(kTriggerMessage, 320, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "Active");
  // Only the growth of the pool is compared: six pieces, the instance's #35453d16.
  ASSERT_EQ(ThrownObjectPool().Used() - before, 6);
  const DebrisSpawner* debris = DebrisSpawner::FromOwner(CStateMachineEntity::FromComponent(node));
  EXPECT_EQ(debris->Thrown(), 6);
  // Every piece: inside the box about the node (its y axis of length 2 made unit), moving
  // within 20 degrees of forward at 5 +- 1, spinning about x or z at 90 +- 10 degrees a second.
  int32_t seen = 0;
  // The cosine turns the cone test into a comparison with v.y / speed: cos 20 degrees is about
  // 0.94, so at speed 5 a piece needs at least about 4.7 of it along +y.
  const float cosCone = std::cos(20.0f * 3.14159265f / 180.0f);
  ForEachInScene([&](CGameObject* object) {
    CStaticObject* stat = object->AsStaticObject();
    CThrownObject* piece = stat != nullptr ? stat->AsThrownObject() : nullptr;
    // This leaves the callback for one object only; the walk goes on to the next.
    if (piece == nullptr) return;
    ++seen;
    const RQ::Vector3 at = piece->WorldMatrix().Row(3);
    // The limits are the half extents 1.0, 0.5 and -0.25 from the instance. The negative one works
    // by its size, 0.25. In y, using the node's axis at its length of 2 would let a piece lie up
    // to 1.0 away and break the 0.5 limit.
    EXPECT_LE(std::fabs(at.x - 10.0f), 1.0f + 1e-4f);
    EXPECT_LE(std::fabs(at.y - 20.0f), 0.5f + 1e-4f);
    EXPECT_LE(std::fabs(at.z - 3.0f), 0.25f + 1e-4f);
    RQ::Vector3 v;
    piece->GetVelocity(v);
    const float speed = std::sqrt(v.LengthSq());
    EXPECT_GE(speed, 4.0f - 1e-4f);
    EXPECT_LE(speed, 6.0f + 1e-4f);
    EXPECT_GE(v.y / speed, cosCone - 1e-4f) << "within the cone about forward (+y)";
    EXPECT_EQ(piece->State(), kThrownMoving);
    const RQ::Vector3 axis = piece->SpinAxis();
    // Each piece turns about exactly one of the two axes across forward, never a mix of them.
    EXPECT_TRUE((axis.x == 1.0f && axis.z == 0.0f) || (axis.x == 0.0f && axis.z == 1.0f));
    const float degrees = piece->SpinSpeed() * 180.0f / 3.14159265f;
    EXPECT_GE(degrees, 80.0f - 1e-3f);
    EXPECT_LE(degrees, 100.0f + 1e-3f);
  });
  DeferredRelease::FlushAll();
  // Without this count the checks inside the walk would pass on an empty scene. It also shows that
  // all six pieces from the pool were linked into it.
  EXPECT_EQ(seen, 6);
  // Again while active; a stop ends it without a burst.
  Message_SendToObject(kTriggerMessage, 320, nullptr, 0, 0, 0);
  // Thrown is a running total over bursts, 6 + 6, not the size of the last one. The stop below
  // must leave it at 12.
  EXPECT_EQ(debris->Thrown(), 12);
  Message_SendToObject(kStopMessage, 320, nullptr, 0, 0, 0);
  EXPECT_STREQ(node->GetName(), "InActive");
  EXPECT_EQ(debris->Thrown(), 12);
  Unmake<DebrisSpawner>(placed, kDebrisSpawnerTypeHash);
}

TEST_F(SpawnerNodesTest, DebrisWithoutTheBoxStartsAtTheNodeAndBadBurstsThrowNothing) {
  struct Row {
    const char* instance;
    uint32_t group;
    int32_t made;
  };
  // Three ways to throw nothing: a count of 0, a model whose type lacks the thrown flag, and a
  // cone angle that is NaN. "burst_point" still gives an extent of 1.0 in x, so pieces at exactly
  // (1, 2, 3) show that it is not applied.
  const Row rows[] = {{"burst_point", 321, 3},
                      {"burst_none", 322, 0},
                      {"burst_plain", 323, 0},
                      {"burst_bad", 324, 0}};
  for (const Row& row : rows) {
    Placed placed(row.instance, "Debris");
    CEventReceiver* node = Make<DebrisSpawner>(placed, kDebrisSpawnerTypeHash);
    ASSERT_NE(node, nullptr);
    const int32_t thrownBefore = ThrownObjectPool().Used();
    // Both pools are watched, because a piece of the plain crate model would show up among the
    // static objects and not among the thrown ones. The flush comes before the counts so that
    // discarded pieces are really gone.
    const int32_t staticBefore = StaticObjectPool().Used();
    Message_SendToObject(kTriggerMessage, row.group, nullptr, 0, 0, 0);
    DeferredRelease::FlushAll();
    EXPECT_EQ(ThrownObjectPool().Used() - thrownBefore, row.made) << row.instance;
    EXPECT_EQ(StaticObjectPool().Used(), staticBefore) << row.instance << ": no piece is left";
    if (row.made > 0) {
      ForEachInScene([&](CGameObject* object) {
        CStaticObject* stat = object->AsStaticObject();
        if (stat == nullptr || stat->AsThrownObject() == nullptr) return;
        const RQ::Vector3 at = stat->WorldMatrix().Row(3);
        EXPECT_FLOAT_EQ(at.x, 1.0f);
        EXPECT_FLOAT_EQ(at.y, 2.0f);
        EXPECT_FLOAT_EQ(at.z, 3.0f);
      });
    }
    Unmake<DebrisSpawner>(placed, kDebrisSpawnerTypeHash);
    // Clears this row's pieces out of the scene and lets their deferred releases run, so the next
    // row starts without them.
    SceneRoot::ResetScene();
    DeferredRelease::FlushAll();
  }
}

}  // namespace

namespace {

// A limiter whose frame is always full: every request waits in the queue, where its type and
// prefix can be read.
class FullFrameLimiter final : public SoldierPopulationLimits {
 public:
  void CountSpawn(int32_t) override {}
  void UncountSpawn(int32_t) override {}
  void SoldierGone(int32_t, CGameObject*) override {}
  // One spawn already made against a limit of one leaves no room, and since CountSpawn and
  // UncountSpawn do nothing, that never changes. The alive and total limits below stay far from
  // reached, so the frame limit is the only thing holding requests back.
  int32_t SpawnsThisFrame() const override { return 1; }
  int32_t PerFrameLimit() const override { return 1; }
  bool HasTotalLimit(int32_t) const override { return false; }
  bool TotalLimitReached(int32_t) const override { return false; }
  int32_t AliveCount(int32_t) const override { return 0; }
  int32_t AliveLimit(int32_t) const override { return 99; }
  int32_t TotalAliveCount() const override { return 0; }
  int32_t TotalAliveLimit() const override { return 99; }
  CGameObject* FindFarSoldier(int32_t) override { return nullptr; }
};

TEST_F(SpawnerNodesTest, TheSoldierSpawnerAsksAtTheLevelsStartForItsCountUpToItsLimit) {
  FullFrameLimiter limiter;
  SoldierSpawner_InstallLimiter(&limiter);
  struct Row {
    const char* instance;
    int32_t asked;
  };
  // The number asked for is the count cut to the limit in #0ad242e2: 3 against 5 gives 3, and 4
  // against 2 gives 2. "dormant" lacks the #3543808e flag and "no_mesh" has no mesh to name, so
  // neither asks at all.
  for (const Row& row : {Row{"squad_of_three", 3}, Row{"capped", 2}, Row{"dormant", 0},
                         Row{"no_mesh", 0}}) {
    // The queue is shared between rows, so it is emptied first and the count below belongs to this
    // row alone.
    PendingSpawns_Clear();
    Placed placed(row.instance, "Soldiers");
    CEventReceiver* node = Make<NPCSpawner>(placed, kNPCSpawnerTypeHash);
    ASSERT_NE(node, nullptr);
    NPCSpawner* spawner = NPCSpawner::FromOwner(CStateMachineEntity::FromComponent(node));
    // Creating the node asks for nothing; the requests wait for the level start message.
    EXPECT_EQ(spawner->Requested(), 0) << row.instance;
    placed.holder.SendMessage(static_cast<int32_t>(kLevelStartMessage), 0, 0, 0);
    EXPECT_EQ(spawner->Requested(), row.asked) << row.instance;
    // An ASSERT and not an EXPECT, because the loop below indexes the queue up to this count.
    ASSERT_EQ(PendingSpawns_Count(), row.asked) << row.instance;
    for (int32_t i = 0; i < row.asked; ++i) {
      // The record is named by the mesh's base name; the plain variant has no prefix.
      EXPECT_EQ(PendingSpawns_At(i)->type, Crc32String("npc_rifleman")) << row.instance;
      EXPECT_STREQ(PendingSpawns_At(i)->prefix, "") << row.instance;
    }
    // A second start asks for nothing more.
    placed.holder.SendMessage(static_cast<int32_t>(kLevelStartMessage), 0, 0, 0);
    EXPECT_EQ(PendingSpawns_Count(), row.asked) << row.instance;
    Unmake<NPCSpawner>(placed, kNPCSpawnerTypeHash);
  }
  PendingSpawns_Clear();
  SoldierSpawner_InstallLimiter(nullptr);
}

}  // namespace
