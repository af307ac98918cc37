// The smart-object spawner on the real factory pool, scene and Bullet world: its state table,
// immediate spawns, type names, the full pool, the class factory entry, the live list, the
// level's reset and the navigation blocking against a recording region service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/base/object_pool.h"
#include "object/data/object_registries.h"
#include "object/entity/message.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/spawning/global_messages.h"
#include "smart_object/level_smart_objects.h"
#include "smart_object/smart_object_services.h"
#include "smart_object_fixture.h"
#include "weapons/thrown_test_support.h"

namespace {

// spawn_barrel starts in sp_whole, which blocks navigation; "Break" takes it to sp_broken, which
// does not, and "Block" from there to sp_blocking, which does again. spawn_ghost has the one state
// sp_ghost: it blocks but lacks "physics", so its object has no body.
const char* kSpawnTypes = R"({
  "states": [
    {"name": "sp_whole", "flags": ["physics", "initial", "blocks_navigation"],
     "transitions": ["sp_t_break"]},
    {"name": "sp_broken", "flags": ["physics"], "transitions": ["sp_t_block"]},
    {"name": "sp_ghost", "flags": ["initial", "blocks_navigation"]},
    {"name": "sp_blocking", "flags": ["physics", "blocks_navigation"]}],
  "transitions": [
    {"name": "sp_t_break", "target": "sp_broken", "event": "Break"},
    {"name": "sp_t_block", "target": "sp_blocking", "event": "Block"}],
  "types": [
    {"name": "spawn_barrel", "hit_points": 50, "states": ["sp_whole", "sp_broken", "sp_blocking"]},
    {"name": "spawn_ghost", "hit_points": 5, "states": ["sp_ghost"]}]})";

// Records the region calls in order: "open" and one "close" per body.
class RecordingRegions : public SmartObjectServices {
 public:
  void ReopenNavRegions() override { calls.push_back("open"); }
  void BlockNavRegionsUnder(const RigidBodyHandle& body) override {
    calls.push_back(body.HasBody() ? "close" : "close-without-body");
  }
  std::vector<std::string> calls;
};

// A receiver listening under one id that counts the events of one type.
class CountingReceiver : public CEventReceiver {
 public:
  // id_ and type_ are set before the constructor's body runs, so the receiver can already answer
  // for its id when SubscribeEvent takes it.
  CountingReceiver(uint32_t id, uint32_t type) : id_(id), type_(type) { SubscribeEvent(this); }
  void HandleEvent(const CMessage& message) override {
    if (message.GetTypeId() == type_) ++count;
  }
  int32_t GetSubscriptionCount() const override { return 1; }
  uint32_t GetSubscriptionId(int32_t) const override { return id_; }
  int32_t count = 0;

 private:
  uint32_t id_;
  uint32_t type_;
};

// Builds each test's level from the bottom up: resource types and the type manager, placed
// entries, smart-object types from a stream file, then the pools. Tests make spawners by placed
// name with Spawner(), drive them with Send() and read the state through StateOf().
class SpawnerWorld : public thrownbullettest::ThrownTest {
 protected:
  static std::vector<uint8_t>& Block() {
    static std::vector<uint8_t> block;
    return block;
  }
  static void SetUpTestSuite() {
    // The generator runs once for the suite. "waiting" has 0 in #3543808e and needs a second event
    // to spawn, while the entries with 1 try to spawn as they are armed. Only "waiting" has a
    // Group, the id 500 that the factory test sends to. The JSON escape leaves one backslash in
    // the type path of "immediate".
    Block() = datagen::GenerateBlock("flexprop", R"({
      "classes": [{"name": "SmartSpot", "parent": null, "properties": [
          {"name": "#6e167dd5", "type": 2}, {"name": "#3543808e", "type": 3},
          {"name": "Group", "type": 6}]}],
      "instances": [
        {"name": "waiting", "class": "SmartSpot",
         "values": {"#6e167dd5": "spawn_barrel", "#3543808e": 0, "Group": [500]}},
        {"name": "immediate", "class": "SmartSpot",
         "values": {"#6e167dd5": "objects\\props/spawn_barrel.sob", "#3543808e": 1}},
        {"name": "untyped", "class": "SmartSpot", "values": {"#6e167dd5": "", "#3543808e": 1}},
        {"name": "unknown", "class": "SmartSpot",
         "values": {"#6e167dd5": "no_such_kind", "#3543808e": 1}},
        {"name": "ghost", "class": "SmartSpot",
         "values": {"#6e167dd5": "spawn_ghost", "#3543808e": 1}}]})");
  }
  void SetUp() override {
    ThrownTest::SetUp();
    RQ::ResourceTypes_Init();
    SmartObjectTypeManager::Create();
    StopAllTimers();
    ClearAllSubscriptions();
    // The loader gets a mutable pointer, so each test hands it a fresh copy and Block() stays as
    // generated. copy_ is a member so that the bytes last until FlexProp_UnloadDatabase.
    copy_ = Block();
    ASSERT_TRUE(FlexProp_LoadDatabase(copy_.data(), copy_.size(), nullptr, 0));
    data_.Generate(std::string(R"({"level_s.str": {"stream": {"smart_objects": )") + kSpawnTypes +
                   "}}}");
    ASSERT_TRUE(streamtest::ReadStreamFile("level_s.str", nullptr));
    SmartObjects_PreparePools();
    ASSERT_EQ(SmartObjectPool().Capacity(), kSmartObjectPoolCapacity);
  }
  void TearDown() override {
    // Spawners go first because they were built on scripts_, whose records point into entries_.
    // The flush follows the level's end, so releases deferred there are done before those two are
    // cleared.
    spawners_.clear();
    SmartObjects_LevelEnd();
    DeferredRelease::FlushAll();
    scripts_.clear();
    entries_.clear();
    SetSmartObjectServices(nullptr);
    FlexProp_UnloadDatabase();
    StopAllTimers();
    ClearAllSubscriptions();
    SmartObjectTypeManager::Delete();
    RQ::ResourceTypes_Shutdown();
    ThrownTest::TearDown();
  }

  // Links entry, script and spawner for one placed name and keeps all three until TearDown. The
  // returned pointer stays good while more are added, since the vectors move only the owning
  // pointers. The name check is an EXPECT because gtest's ASSERT macros need a function that
  // returns void.
  CSmartObjectSpawner* Spawner(const char* placed) {
    auto entry = std::make_unique<WorldEntry>();
    EXPECT_TRUE(FindInstanceByName(&entry->instance, placed)) << placed;
    auto script = std::make_unique<ScriptObject>();
    script->m_pInstance = entry.get();
    spawners_.push_back(std::unique_ptr<CSmartObjectSpawner>(new CSmartObjectSpawner(script.get())));
    entries_.push_back(std::move(entry));
    scripts_.push_back(std::move(script));
    return spawners_.back().get();
  }
  // Calls the handler directly, so it also works for entries that have no Group to be addressed
  // by.
  static void Send(CSmartObjectSpawner* spawner, uint32_t event) {
    spawner->HandleEvent(CSimpleMessage(event));
  }
  static std::string StateOf(const CSmartObjectSpawner* spawner) { return spawner->GetName(); }

  datagen::GeneratedDataRoot data_;
  std::vector<uint8_t> copy_;
  std::vector<std::unique_ptr<WorldEntry>> entries_;
  std::vector<std::unique_ptr<ScriptObject>> scripts_;
  std::vector<std::unique_ptr<CSmartObjectSpawner>> spawners_;
};

TEST_F(SpawnerWorld, EachStateAnswersOnlyItsOwnEvents) {
  struct Row {
    std::vector<uint32_t> before;  // brings the spawner into the state
    uint32_t event;
    const char* state;
    bool spawns;
  };
  // The last three rows start in "Empty", reached by arming and spawning, and show that none of
  // the three events leads out of it.
  const Row rows[] = {
      {{}, kSpawnerArm, "Ready", false},
      {{}, kSpawnerSpawn, "Inactive", false},
      {{}, kSpawnerSpawnAlt, "Inactive", false},
      {{kSpawnerArm}, kSpawnerArm, "Ready", false},
      {{kSpawnerArm}, kSpawnerSpawn, "Empty", true},
      {{kSpawnerArm}, kSpawnerSpawnAlt, "Empty", true},
      {{kSpawnerArm, kSpawnerSpawn}, kSpawnerArm, "Empty", false},
      {{kSpawnerArm, kSpawnerSpawn}, kSpawnerSpawn, "Empty", false},
      {{kSpawnerArm, kSpawnerSpawn}, kSpawnerSpawnAlt, "Empty", false},
  };
  for (const Row& row : rows) {
    CSmartObjectSpawner* spawner = Spawner("waiting");
    EXPECT_EQ(StateOf(spawner), "Inactive");
    for (uint32_t event : row.before) Send(spawner, event);
    CSmartObject* before = spawner->Spawned();
    // Objects of earlier rows stay in the pool, so each row compares with the count just before
    // its event: the fifth row goes from 0 to 1, the sixth from 1 to 2, and the seventh, which
    // spawns on its way in, stays at 3.
    const int32_t used = SmartObjectPool().Used();
    Send(spawner, row.event);
    SCOPED_TRACE(std::to_string(row.before.size()) + " then " + std::to_string(row.event));
    EXPECT_EQ(StateOf(spawner), row.state);
    EXPECT_EQ(SmartObjectPool().Used(), used + (row.spawns ? 1 : 0));
    if (row.spawns) {
      ASSERT_NE(spawner->Spawned(), nullptr);
      EXPECT_NE(spawner->Spawned(), before);
      EXPECT_EQ(spawner->Spawned()->Spawner(), spawner);
      EXPECT_EQ(spawner->Spawned()->Type(), SmartObjectTypes_Find(Crc32String("spawn_barrel")));
    } else {
      // Null for a spawner that has not spawned; in the "Empty" rows the object made earlier,
      // which a further event must neither replace nor drop.
      EXPECT_EQ(spawner->Spawned(), before);
    }
  }
}

TEST_F(SpawnerWorld, ImmediateSpawnsHappenInsideTheArmingAndTypeNamesLoseFoldersAndExtension) {
  CSmartObjectSpawner* immediate = Spawner("immediate");
  Send(immediate, kSpawnerArm);
  EXPECT_EQ(StateOf(immediate), "Empty");
  CSmartObject* object = immediate->Spawned();
  ASSERT_NE(object, nullptr);
  // The bare base name's id: "objects\props/spawn_barrel.sob" is "spawn_barrel".
  EXPECT_EQ(object->Type(), SmartObjectTypes_Find(Crc32String("spawn_barrel")));
  EXPECT_TRUE(object->Body().HasBody());
  // No frame has run since the spawn, so the scene is asked with its pending operations counted
  // in.
  EXPECT_TRUE(SceneRoot::IsInSceneAfterPendingOps(object));
  EXPECT_TRUE(gLiveSmartObjects.Contains(object));
  EXPECT_STREQ(object->GetName(), "immediate");

  // An empty type name spawns nothing; an unknown one an inert object.
  CSmartObjectSpawner* untyped = Spawner("untyped");
  Send(untyped, kSpawnerArm);
  EXPECT_EQ(StateOf(untyped), "Empty");
  EXPECT_EQ(untyped->Spawned(), nullptr);
  CSmartObjectSpawner* unknown = Spawner("unknown");
  Send(unknown, kSpawnerArm);
  EXPECT_EQ(StateOf(unknown), "Empty");
  ASSERT_NE(unknown->Spawned(), nullptr);
  EXPECT_EQ(unknown->Spawned()->Type(), nullptr);
  EXPECT_EQ(unknown->Spawned()->CurrentState(), nullptr);
  // The barrel of "immediate" and the inert object take one element each; the empty type name took
  // none.
  EXPECT_EQ(SmartObjectPool().Used(), 2);
}

TEST_F(SpawnerWorld, AFullPoolLeavesTheSpawnerEmptyAndTheLevelResetEmptiesEverything) {
  for (int32_t i = 0; i < kSmartObjectPoolCapacity; ++i) {
    CSmartObjectSpawner* spawner = Spawner("immediate");
    Send(spawner, kSpawnerArm);
    ASSERT_NE(spawner->Spawned(), nullptr) << i;
  }
  EXPECT_EQ(SmartObjectPool().Used(), kSmartObjectPoolCapacity);
  // All 32 are listed, in the order made.
  ASSERT_EQ(gLiveSmartObjects.count, kSmartObjectPoolCapacity);
  for (int32_t i = 0; i < kSmartObjectPoolCapacity; ++i) {
    EXPECT_EQ(gLiveSmartObjects.entries[i], spawners_[static_cast<std::size_t>(i)]->Spawned());
  }
  CSmartObjectSpawner* late = Spawner("immediate");
  Send(late, kSpawnerArm);
  EXPECT_EQ(StateOf(late), "Empty");
  EXPECT_EQ(late->Spawned(), nullptr);
  // No retry: a later spawn event finds it in "Empty".
  Send(late, kSpawnerSpawn);
  EXPECT_EQ(late->Spawned(), nullptr);

  // A destroyed one leaves the list at once and its element at its deferred release; the
  // others keep their order.
  CSmartObject* third = gLiveSmartObjects.entries[2];
  CSmartObject* fourth = gLiveSmartObjects.entries[3];
  third->Destroy(1);
  // The ticks carry out the deferred release: Used() falls from 32 to 31. The list closes its gap,
  // so the fourth object moves from index 3 to 2.
  for (int i = 0; i < 3; ++i) DeferredRelease::Tick();
  EXPECT_FALSE(gLiveSmartObjects.Contains(third));
  EXPECT_EQ(gLiveSmartObjects.entries[2], fourth);
  EXPECT_EQ(SmartObjectPool().Used(), kSmartObjectPoolCapacity - 1);

  SceneRoot::ResetScene();
  SmartObjects_Reset();
  EXPECT_EQ(gLiveSmartObjects.count, 0);
  EXPECT_EQ(SmartObjectPool().Used(), 0);
  // The pool is made again for the next level and serves a full 32 once more.
  CSmartObjectSpawner* next = Spawner("immediate");
  Send(next, kSpawnerArm);
  EXPECT_NE(next->Spawned(), nullptr);
}

TEST_F(SpawnerWorld, ThePlacedClassMakesAndDeletesItsSpawnerAsAComponent) {
  FactoryMap_Build(false);
  const ObjectFactory* factory = Factory_Find(kSmartObjectClassHash);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->kind, 1u);
  ASSERT_NE(factory->create, nullptr);
  EXPECT_NE(FindGlobalMessageHandler(kSmartObjectClassHash), nullptr);
  auto entry = std::make_unique<WorldEntry>();
  ASSERT_TRUE(FindInstanceByName(&entry->instance, "waiting"));
  ScriptObject record;
  record.m_pInstance = entry.get();
  CComponentHolder holder("SmartSpot");
  record.m_pHolder = &holder;
  EXPECT_TRUE(factory->create(&record, kSmartObjectClassHash, kFactoryCreate, 0));
  // The factory call answers only success, so the spawner is fetched from the holder's first slot,
  // and the cast proves its class.
  auto* spawner = dynamic_cast<CSmartObjectSpawner*>(holder.Get(0));
  ASSERT_NE(spawner, nullptr);
  EXPECT_EQ(spawner->GetInstance(), &record);
  EXPECT_EQ(StateOf(spawner), "Inactive");
  // Subscribed under the placed entry's group: the level's arming reaches it by id.
  Message_SendToObject(kSpawnerArm, 500, nullptr, 0, 0, 0);
  EXPECT_EQ(StateOf(spawner), "Ready");
  // The release deletes the component, so spawner must not be used after this line.
  EXPECT_TRUE(factory->create(&record, kSmartObjectClassHash, kFactoryRelease, 0));
  // The receiver left the table with the spawner (ASan sees a late delivery).
  Message_SendToObject(kSpawnerSpawn, 500, nullptr, 0, 0, 0);
  // The spawner was "Ready", where kSpawnerSpawn makes an object; the empty pool shows that the
  // second message found no receiver.
  EXPECT_EQ(SmartObjectPool().Used(), 0);
}

TEST_F(SpawnerWorld, NavigationBlockingOpensAllThenClosesUnderEachBlockingBody) {
  RecordingRegions regions;
  SetSmartObjectServices(&regions);
  CountingReceiver listener(777, kNavBlockingChanged);
  // The first state blocks; set up outside a frame it leaves the update to the level.
  CSmartObjectSpawner* first = Spawner("immediate");
  Send(first, kSpawnerArm);
  CSmartObjectSpawner* second = Spawner("immediate");
  Send(second, kSpawnerArm);
  // Blocks, but without a body.
  CSmartObjectSpawner* ghost = Spawner("ghost");
  Send(ghost, kSpawnerArm);
  ASSERT_NE(ghost->Spawned(), nullptr);
  EXPECT_FALSE(ghost->Spawned()->Body().HasBody());
  // Drops the calls made while spawning. listener.count is not cleared, so the 1 expected below
  // also shows that the three spawns sent no notice.
  regions.calls.clear();

  SmartObjects_UpdateNavBlocking();
  // All three objects block, but the ghost has no body to close under: one "open", then one
  // "close" for each barrel.
  EXPECT_EQ(regions.calls, (std::vector<std::string>{"open", "close", "close"}));
  EXPECT_EQ(listener.count, 1);

  // A transition out of a blocking state updates at once: only the second still blocks.
  regions.calls.clear();
  // The event matches a transition by the hash of its name. "Break" is listed in sp_whole and
  // "Block" only in sp_broken, so the two must be sent in this order.
  first->Spawned()->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Break")));
  EXPECT_EQ(regions.calls, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(listener.count, 2);
  // Into a blocking state again.
  regions.calls.clear();
  first->Spawned()->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Block")));
  EXPECT_EQ(regions.calls, (std::vector<std::string>{"open", "close", "close"}));
  EXPECT_EQ(listener.count, 3);
}

}  // namespace
