// The broadcast zone and the effect trigger. The zone on live script objects: who enters and
// leaves, what it relays and to whom, what it never relays, an occupant destroyed or a leaver
// forgotten, and a zone inside itself. The effect trigger on the kit's world with a real
// bullet: the actor at the hit point, the hit handed on, enabled and disabled, killed for good,
// the body by shape kind and a full actor pool.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "logic/broadcast_zone.h"
#include "logic/ctf_mode.h"
#include "logic/effect_trigger.h"
#include "logic/game_mode_services.h"
#include "object/base/deferred_release.h"
#include "object/collision/contact_list.h"
#include "object/data/world_entry.h"
#include "object/entity/gag_registry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/props/mesh_actor.h"
#include "object/scene/scene_root.h"
#include "physics/collision_filter.h"
#include "physics_kit/physics_kit.h"
#include "weapons/weapon_fixture.h"

namespace zone_effect_test {
namespace {

// The zone stands in group 500; occupants in 510 and 511; a stranger in 530.
const char* const kZoneLevel = R"({"classes": [
  {"name": "Thing", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "zone", "class": "Thing", "values": {"Group": [500]}},
  {"name": "walker", "class": "Thing", "values": {"Group": [510, 511]}},
  {"name": "runner", "class": "Thing", "values": {"Group": [512]}},
  {"name": "friend", "class": "Thing", "values": {"Group": [500, 520]}},
  {"name": "stranger", "class": "Thing", "values": {"Group": [530]}}]})";

// What a component heard: the type id, its recipients and p2.
struct Relayed {
  uint32_t id;
  std::vector<uint32_t> recipients;
  uintptr_t p2;
  bool operator==(const Relayed& o) const {
    return id == o.id && recipients == o.recipients && p2 == o.p2;
  }
};

class Ear final : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override {
    const CObjectMessage* m = message.GetObjectMessage();
    Relayed r{message.GetTypeId(), {}, m != nullptr ? m->m_param2 : 0};
    if (m != nullptr) {
      for (int32_t i = 0; i < m->GetRecipientCount(); ++i) r.recipients.push_back(m->GetRecipient(i));
    }
    heard.push_back(r);
  }
  std::vector<Relayed> heard;
};

// A level object on a live script object with a holder of its own.
struct Thing {
  // The ear is the holder's component unless the thing gets a node of its own.
  explicit Thing(const char* name, bool listens = true) : holder("Thing") {
    EXPECT_TRUE(FindInstanceByName(&entry.instance, name)) << name;
    EXPECT_EQ(ScriptObject_Create("", &record, nullptr, &entry), 0);
    entry.runtime = record;
    record->m_pInstance = &entry;
    record->m_pHolder = &holder;
    if (listens) holder.Append(&ear);
  }
  ~Thing() { Destroy(); }
  void Destroy() {
    if (record != nullptr && ScriptObject_IsLive(record)) {
      record->m_pHolder = nullptr;
      ScriptObject_Destroy(record);
    }
    record = nullptr;
  }
  WorldEntry entry;
  CComponentHolder holder;
  ScriptObject* record = nullptr;
  Ear ear;
};

class BroadcastZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    ASSERT_TRUE(ScriptSystem_Init(false));
    block_ = datagen::GenerateBlock("flexprop", kZoneLevel);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    zone_ = std::make_unique<Thing>("zone", false);
    ASSERT_TRUE(BroadcastZone_Factory(zone_->record, kBroadcastZoneTypeHash, kFactoryCreate, 0));
    ASSERT_NE(Zone(), nullptr);
  }
  void TearDown() override {
    BroadcastZone_Factory(zone_->record, kBroadcastZoneTypeHash, kFactoryRelease, 0);
    zone_.reset();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    StopAllTimers();
    ClearAllSubscriptions();
  }
  BroadcastZone* Zone() const { return dynamic_cast<BroadcastZone*>(zone_->holder.Get(0)); }
  // A volume event naming the thing, as the tracker delivers it.
  void Volume(uint32_t id, const Thing& thing) {
    zone_->holder.SendMessage(static_cast<int32_t>(id), 0, reinterpret_cast<uintptr_t>(thing.record),
                              0);
  }

  std::vector<uint8_t> block_;
  std::unique_ptr<Thing> zone_;
};

TEST_F(BroadcastZoneTest, OccupantsComeAndGoAndHearWhatTheGroupSends) {
  Thing walker("walker");
  Thing runner("runner");
  Volume(kPlayerEnterEvent, walker);
  Volume(kCharacterEnterEvent, walker);
  Volume(kCharacterEnterEvent, runner);
  EXPECT_EQ(Zone()->OccupantCount(), 3);
  EXPECT_TRUE(Zone()->Handled());
  // Entries are the zone's own: nobody hears them.
  EXPECT_TRUE(walker.ear.heard.empty());
  // A message to the zone's group, with no sender: each occurrence hears it, addressed to its
  // own group, with p2 and without p1.
  Message_SendToObject(0xABCD, 500, nullptr, 0, 0x11, 0x22);
  EXPECT_FALSE(Zone()->Handled());
  const Relayed toWalker{0xABCD, {510, 511}, 0x22};
  EXPECT_EQ(walker.ear.heard, std::vector<Relayed>({toWalker, toWalker}));
  EXPECT_EQ(runner.ear.heard, std::vector<Relayed>({{0xABCD, {512}, 0x22}}));
  // One leave takes every occurrence; a leave of somebody not inside changes nothing.
  Volume(kPlayerLeaveEvent, walker);
  Thing stranger("stranger");
  Volume(kCharacterLeaveEvent, stranger);
  EXPECT_EQ(Zone()->OccupantCount(), 1);
  Message_SendToObject(0xABCE, 500, nullptr, 0, 0, 0);
  EXPECT_EQ(walker.ear.heard.size(), 2u);
  EXPECT_EQ(runner.ear.heard.size(), 2u);
}

TEST_F(BroadcastZoneTest, OnlyMessagesFromTheZonesGroupAreRelayed) {
  Thing walker("walker");
  Thing fellow("friend");
  Thing stranger("stranger");
  Volume(kPlayerEnterEvent, walker);
  struct Case {
    const char* what;
    ScriptObject* sender;
    uint32_t to;
    size_t heard;
  };
  const std::vector<Case> cases = {
      {"a sender sharing the zone's group", fellow.record, 500, 1},
      {"a sender of another group", stranger.record, 500, 0},
      {"no sender, to an id of the zone's group", nullptr, 500, 1},
      {"to everybody, no sender (first id 0)", nullptr, 0, 0},
      {"a sender of another group, to everybody", stranger.record, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    walker.ear.heard.clear();
    Message_SendToObject(0x7777, c.to, c.sender, 0, 0, 0);
    EXPECT_EQ(walker.ear.heard.size(), c.heard);
  }
  // The three sender-gone messages take the sender out and are never relayed.
  Volume(kCharacterEnterEvent, fellow);
  walker.ear.heard.clear();
  for (uint32_t id : {kBroadcastZoneSenderGoneA, kBroadcastZoneSenderGoneB,
                      kBroadcastZoneSenderGoneC}) {
    Message_SendToObject(id, 500, walker.record, 0, 0, 0);
    Volume(kPlayerEnterEvent, walker);
  }
  EXPECT_TRUE(walker.ear.heard.empty());
  Message_SendToObject(kBroadcastZoneSenderGoneA, 500, walker.record, 0, 0, 0);
  EXPECT_EQ(Zone()->OccupantCount(), 1);  // the friend
}

// A console's player that left is forgotten by his game object's script object.
class Leaver final : public CGameObject {
 public:
  explicit Leaver(ScriptObject* record) : record_(record) {}
  ScriptObject* GetScriptObjectRef() override { return record_; }

 private:
  ScriptObject* record_;
};

TEST_F(BroadcastZoneTest, ADestroyedOccupantOrALeaverIsNeverRelayedTo) {
  auto walker = std::make_unique<Thing>("walker");
  Thing runner("runner");
  Volume(kPlayerEnterEvent, *walker);
  Volume(kPlayerEnterEvent, runner);
  // The walker's record is destroyed (a released soldier) and taken again at once by another
  // object whose holder must hear nothing.
  walker->Destroy();
  Thing reused("stranger");
  Message_SendToObject(0x4444, 500, nullptr, 0, 0, 0);
  EXPECT_TRUE(reused.ear.heard.empty());
  EXPECT_EQ(runner.ear.heard.size(), 1u);
  EXPECT_EQ(Zone()->OccupantCount(), 1);
  walker.reset();
  // The runner leaves the game inside the zone.
  Leaver leaver(runner.record);
  GameModes_ForgetPlayer(&leaver);
  EXPECT_EQ(Zone()->OccupantCount(), 0);
  Message_SendToObject(0x4445, 500, nullptr, 0, 0, 0);
  EXPECT_EQ(runner.ear.heard.size(), 1u);
}

TEST_F(BroadcastZoneTest, AZoneInsideItselfRelaysOnceAndStops) {
  Thing walker("walker");
  Volume(kPlayerEnterEvent, *zone_);
  Volume(kPlayerEnterEvent, walker);
  // The relay reaches the zone again (it is its own occupant, addressed to its own group):
  // dropped there, so the walker hears it once.
  Message_SendToObject(0x5555, 500, nullptr, 0, 0, 0);
  EXPECT_EQ(walker.ear.heard.size(), 1u);
}

// ---- the effect trigger ----

// A name with the trigger's type hash (tools/datagen preimage 31fc0a5a). Trigger "sphere" at
// y = 10 with a body of radius 1; "capsule" and "box" with bodies; "kind3" asks for a body of
// an unknown kind; "deaf" starts disabled; the actors' file names give their type ids.
const char* const kEffectLevel = R"({"classes": [
  {"name": "EFFECTOMKKGGKEOIAAAAAA", "properties": [{"name": "Group", "type": 6},
    {"name": "#3543808e", "type": 3}, {"name": "#278e4c26", "type": 3},
    {"name": "#013ee9dc", "type": 3}, {"name": "#f0c0b7b1", "type": 3},
    {"name": "#8530e114", "type": 2}, {"name": "#6e559369", "type": 2},
    {"name": "#055e59c6", "type": 3}, {"name": "#3cd06b6c", "type": 4},
    {"name": "#c5af0932", "type": 4}, {"name": "#5a5fc396", "type": 4},
    {"name": "#d184e98f", "type": 4}, {"name": "#a683d919", "type": 4},
    {"name": "#3f8a88a3", "type": 4}]},
  {"name": "Walker", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "sphere", "class": "EFFECTOMKKGGKEOIAAAAAA",
   "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0, 10.0, 0.0],
   "values": {"Group": [700], "#3543808e": 1, "#278e4c26": 1, "#013ee9dc": 1,
              "#8530e114": "fx\\enter_puff.mdl", "#6e559369": "fx\\hit_spark.mdl",
              "#055e59c6": 0, "#3cd06b6c": -1.0}},
  {"name": "capsule", "class": "EFFECTOMKKGGKEOIAAAAAA",
   "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0, 20.0, 0.0],
   "values": {"Group": [701], "#278e4c26": 1, "#055e59c6": 1, "#3cd06b6c": 0.5,
              "#c5af0932": 0.2, "#5a5fc396": 3.0, "#6e559369": "hit_spark"}},
  {"name": "box", "class": "EFFECTOMKKGGKEOIAAAAAA",
   "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 0.0, 30.0, 0.0],
   "values": {"Group": [702], "#278e4c26": 1, "#055e59c6": 2, "#d184e98f": 1.0,
              "#a683d919": -0.5, "#3f8a88a3": 2.0}},
  {"name": "kind3", "class": "EFFECTOMKKGGKEOIAAAAAA",
   "values": {"Group": [703], "#278e4c26": 1, "#055e59c6": 3, "#3cd06b6c": 1.0}},
  {"name": "deaf", "class": "EFFECTOMKKGGKEOIAAAAAA",
   "values": {"Group": [704], "#f0c0b7b1": 1, "#8530e114": "enter_puff",
              "#6e559369": "hit_spark"}},
  {"name": "walker", "class": "Walker", "values": {}}]})";

class Scene final : public GameModeServices {
 public:
  void QueueIntoScene(CGameObject* object) override { queued.push_back(object); }
  std::vector<CGameObject*> queued;
};

// A moving object the trigger spawns at.
class Mover final : public CGameObject {};

class EffectTriggerTest : public weapontest::WeaponTest {
 protected:
  void SetUp() override {
    WeaponTest::SetUp();
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&scene_);
    PhysicsKit::CreatePhysicsWorld();
    InstallGameCollisionFilter();
    RQ::ResourceTypes_Init();
    CreateMeshActorTypeHandler();
    ASSERT_TRUE(GagRegistry_Create());
    for (const char* name : {"enter_puff", "hit_spark"}) {
      const uint32_t id = FileBaseNameHash(name);
      MeshActorTypes_Handler()->OnEntryBegin(nullptr, id);
      MeshActorTypes_Handler()->OnEntryEnd(nullptr, id);
    }
    MeshActorTypes_Finalise();
    ASSERT_TRUE(ScriptSystem_Init(false));
    block_ = datagen::GenerateBlock("flexprop", kEffectLevel);
    ASSERT_FALSE(block_.empty());
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    ASSERT_TRUE(World_BuildObjects());
  }
  void TearDown() override {
    World_Clear();
    EXPECT_EQ(EffectTrigger::AllocatedCount(), 0u);
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    if (CMeshActorTypeHandler* actors = MeshActorTypes_Handler()) actors->LevelEnd();
    DeleteMeshActorTypeHandler();
    GagRegistry_Destroy();
    RQ::ResourceTypes_Shutdown();
    PhysicsKit::ReleasePhysicsWorld();
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
    WeaponTest::TearDown();
  }
  static EffectTrigger* Trigger(int32_t index) {
    auto* object = static_cast<ScriptObject*>(World_At(index)->runtime);
    auto* receiver = dynamic_cast<EffectTriggerReceiver*>(object->m_pHolder->Get(0));
    return receiver != nullptr ? &receiver->Trigger() : nullptr;
  }
  static int32_t Actors() { return MeshActorTypes_Handler()->Pool().Used(); }
  // The actors spawned so far, in pool order, by their positions.
  static std::vector<RQ::Vector3> ActorPlaces() {
    std::vector<RQ::Vector3> out;
    ObjectPool& pool = MeshActorTypes_Handler()->Pool();
    for (int32_t i = 0; i < pool.Capacity(); ++i) {
      PoolElementHeader* header = pool.Header(i);
      if (header == nullptr || header->m_pObject == nullptr) continue;
      auto* actor = dynamic_cast<CMeshActor*>(header->m_pObject);
      RQ::Vector3 at;
      actor->GetPosition(at);
      out.push_back(at);
    }
    return out;
  }
  // A bullet along +y from x on the x axis, 2 m a tick, its whole flight cast.
  void ShootAlongY(float x) {
    CProjectile* p = ProjectileManager::Instance().Fire(
        weapontest::kBulletTypeId, 3, true, RQ::Vector3(x, 0, 0), RQ::Vector3(0, 1, 0), 2.0f, 4,
        0.0f, nullptr, kProjectileNewNetworkId);
    ASSERT_NE(p, nullptr);
    p->AsProjectileBullet()->PostPhysicsUpdate(1.0f);
  }

  Scene scene_;
  std::vector<uint8_t> block_;
};

TEST_F(EffectTriggerTest, ABulletMeetsTheBodyTheActorStandsAtTheHitAndTheHitGoesOn) {
  EffectTrigger* sphere = Trigger(0);
  ASSERT_NE(sphere, nullptr);
  ASSERT_NE(sphere->Body(), nullptr);
  EXPECT_EQ(sphere->Body()->filterWord, kEffectTriggerLayer);
  EXPECT_TRUE(sphere->Enabled());
  EXPECT_STREQ(sphere->GetName(), "sphere");
  EXPECT_FLOAT_EQ(sphere->WorldMatrix().Row(3).y, 10.0f);
  ASSERT_EQ(scene_.queued.size(), 5u);
  // The bullet flies through the sphere at y = 10 (radius 1, its sign dropped).
  ShootAlongY(0.0f);
  ASSERT_EQ(Actors(), 1);
  const RQ::Vector3 at = ActorPlaces()[0];
  EXPECT_NEAR(at.y, 9.0f, 0.05f);
  EXPECT_NEAR(at.x, 0.0f, 1e-4f);
  // The capsule's axis from 3 - 0.5 down to 0.2 + 0.5 (a span of 2.8 > 1): one above the
  // other is hit from the side; the box's half extents lose their signs.
  EXPECT_NE(Trigger(1)->Body(), nullptr);
  EXPECT_NE(Trigger(2)->Body(), nullptr);
  PhysicsKit::Vec3 min, max;
  ASSERT_TRUE(PhysicsKit::GetAabb(Trigger(2)->Body(), &min, &max));
  EXPECT_NEAR(max.y - min.y, 1.0f, 0.1f);
  EXPECT_NEAR(max.z - min.z, 4.0f, 0.1f);
  ASSERT_TRUE(PhysicsKit::GetAabb(Trigger(1)->Body(), &min, &max));
  EXPECT_NEAR(min.z, 0.2f, 0.1f);
  EXPECT_NEAR(max.z, 3.0f, 0.1f);
  // A kind the trigger does not know builds no body at all.
  EXPECT_EQ(Trigger(3)->Body(), nullptr);

  // A hit handed to the trigger goes on to the object that made it, spawned at or not.
  weapontest::RecordingOwner hitter;
  class HitRecorder final : public CGameObject {
   public:
    void OnHitBy(CGameObject* source, ContactList&) override { sources.push_back(source); }
    std::vector<CGameObject*> sources;
  } other;
  ContactList hit;
  hit.AddContact(RQ::Vector3(0, -1, 0), RQ::Vector3(0.5f, 9.5f, 0.0f), 0.0f);
  sphere->OnHitBy(&other, hit);
  EXPECT_EQ(other.sources, std::vector<CGameObject*>({sphere}));
  EXPECT_EQ(Actors(), 2);
  // Disabled: nothing spawns, the hit still goes on; an empty hit spawns nothing either.
  Message_SendToObject(kDisableMessage, 700, nullptr, 0, 0, 0);
  EXPECT_FALSE(sphere->Enabled());
  sphere->OnHitBy(&other, hit);
  EXPECT_EQ(other.sources.size(), 2u);
  Message_SendToObject(kEnableMessage, 700, nullptr, 0, 0, 0);
  ContactList empty;
  sphere->OnHitBy(&other, empty);
  EXPECT_EQ(other.sources.size(), 3u);
  EXPECT_EQ(Actors(), 2);
  // A hit point that is no place spawns nothing.
  ContactList nowhere;
  nowhere.AddContact(RQ::Vector3(0, -1, 0), RQ::Vector3(NAN, 0.0f, 0.0f), 0.0f);
  sphere->OnHitBy(&other, nowhere);
  EXPECT_EQ(Actors(), 2);
  hit.Clear();
  nowhere.Clear();
}

TEST_F(EffectTriggerTest, EntrantsAndTriggersSpawnAtTheObjectUntilKilled) {
  Mover mover;
  mover.SetPosition(RQ::Vector3(4.0f, 5.0f, 6.0f));
  ScriptObject* record = nullptr;
  ASSERT_EQ(ScriptObject_Create("", &record, &mover, nullptr), 0);
  auto* sphereObject = static_cast<ScriptObject*>(World_At(0)->runtime);
  const uintptr_t word = reinterpret_cast<uintptr_t>(record);
  // Players trigger the sphere; characters do not.
  sphereObject->m_pHolder->SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0, word, 0);
  sphereObject->m_pHolder->SendMessage(static_cast<int32_t>(kCharacterEnterEvent), 0, word, 0);
  EXPECT_EQ(Actors(), 1);
  EXPECT_FLOAT_EQ(ActorPlaces()[0].z, 6.0f);
  // A trigger message names the object by its first word, only once known live.
  Message_SendToObject(kTriggerMessage, 700, nullptr, 0, word, 0);
  Message_SendToObject(kTriggerMessage, 700, nullptr, 0, 12345, 0);
  Message_SendToObject(kTriggerMessage, 700, nullptr, 0, 0, 0);
  EXPECT_EQ(Actors(), 2);
  // "deaf" starts disabled: nothing until enabled, then characters trigger it.
  auto* deafObject = static_cast<ScriptObject*>(World_At(4)->runtime);
  EffectTrigger* deaf = Trigger(4);
  EXPECT_FALSE(deaf->Enabled());
  deafObject->m_pHolder->SendMessage(static_cast<int32_t>(kCharacterEnterEvent), 0, word, 0);
  EXPECT_EQ(Actors(), 2);
  // Killed while disabled it stays deaf, even to EnableMessage.
  Message_SendToObject(kKillMessage, 704, nullptr, 0, 0, 0);
  Message_SendToObject(kEnableMessage, 704, nullptr, 0, 0, 0);
  EXPECT_FALSE(deaf->Enabled());
  deafObject->m_pHolder->SendMessage(static_cast<int32_t>(kCharacterEnterEvent), 0, word, 0);
  Message_SendToObject(kTriggerMessage, 704, nullptr, 0, word, 0);
  EXPECT_EQ(Actors(), 2);
  EXPECT_STREQ(deaf->Receiver().GetMachine().GetCurrentState()->m_name, "Deaf");
  // A deaf trigger still hands hits on.
  class HitRecorder final : public CGameObject {
   public:
    void OnHitBy(CGameObject*, ContactList&) override { ++hits; }
    int hits = 0;
  } other;
  ContactList hit;
  hit.AddContact(RQ::Vector3(0, -1, 0), RQ::Vector3(0, 0, 0), 0.0f);
  deaf->OnHitBy(&other, hit);
  EXPECT_EQ(other.hits, 1);
  hit.Clear();
  ScriptObject_Destroy(record);
}

TEST_F(EffectTriggerTest, AFullActorPoolSpawnsNothingMore) {
  Mover mover;
  ScriptObject* record = nullptr;
  ASSERT_EQ(ScriptObject_Create("", &record, &mover, nullptr), 0);
  const uintptr_t word = reinterpret_cast<uintptr_t>(record);
  for (int32_t i = 0; i < kMeshActorPoolSize + 3; ++i) {
    Message_SendToObject(kTriggerMessage, 700, nullptr, 0, word, 0);
  }
  EXPECT_EQ(Actors(), kMeshActorPoolSize);
  ScriptObject_Destroy(record);
}

}  // namespace
}  // namespace zone_effect_test
