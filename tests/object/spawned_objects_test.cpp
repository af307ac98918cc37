// The spawned-object pool on Bullet and the real static-object pools: capacity and recycling,
// the description words, shapes, phantoms and bodies of a spawn, the release with its owner's
// message, the recycled slot that a dying object must not reach, the announcement to the peers
// through a recording spawn manager, and the scripted-spawn road.

#include "object/spawning/spawned_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/collision/collision_shapes.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/world.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "object/spawning/spawn_contact_listener.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/rigid_body.h"
#include "player/soldier_spawner.h"
#include "system/memory_manager.h"

namespace {

// Drives the spawned-object pool and the scripted-spawn functions through their public calls, with
// recording doubles only for the script services and the network hooks. The fixture registers two
// type records, one plain and one with the thrown bit, and builds a default-sized pool before each
// test. The doubles are plain function pointers without state, so they write into the fixture's
// logs through two global pointers that are set only between SetUp and TearDown. A released slot
// is free at once, while its object stays in its own pool until a later DeferredRelease::Tick, so
// the place of each Tick matters to the counts.
constexpr int32_t kSpawnedPlainModel = 410;
constexpr int32_t kSpawnedThrownModel = 420;
constexpr float kSpawnedThrownMass = 2.0f;

// Feeds one record to the type handler the way a loader would: begin, one call for each field,
// end. The ASSERT inside returns only from this helper, so a refused record marks the test as
// failed but SetUp goes on.
void SpawnedAddRecord(CStaticObjectTypeHandler& handler, int32_t model, uint32_t flags) {
  const uint32_t typeKey = kStaticObjectTypeKey;
  ASSERT_TRUE(handler.OnEntryBegin(&typeKey, static_cast<uint32_t>(model)));
  uint32_t massBits = 0;
  // The field's value is a 32-bit word, so the float's bits are copied into it; an assignment
  // would convert 2.0f to the integer 2 instead.
  std::memcpy(&massBits, &kSpawnedThrownMass, sizeof(massBits));
  // The four words are read below as an RQ::FieldRecord, so their order and width must match that
  // type.
  struct {
    uint32_t key, type, size, value;
  } fields[] = {{StaticTypeField::kFlags, 5, 4, flags},
                {StaticTypeField::kQueryWord, 5, 4, 77},
                {StaticTypeField::kParamC, 4, 4, massBits}};
  for (const auto& field : fields) {
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(&field);
    handler.OnField(&typeKey, static_cast<uint32_t>(model), &record);
  }
  handler.OnEntryEnd(&typeKey, static_cast<uint32_t>(model));
}

// The owner's script object: a holder that records what it is sent.
struct SpawnedMessageLog {
  std::vector<int32_t> ids;
};
// The holder is created outside the fixture and reaches the log only through this pointer. While
// it is null, messages are accepted but not recorded.
SpawnedMessageLog* gSpawnedLog = nullptr;

class SpawnedRecordingHolder : public CComponentHolder {
 public:
  SpawnedRecordingHolder() : CComponentHolder("Owner") {}
  bool SendMessage(int32_t id, uintptr_t, uintptr_t, uintptr_t) override {
    if (gSpawnedLog != nullptr) gSpawnedLog->ids.push_back(id);
    return true;
  }
};
// One holder serves each script object that asks for one, so messages to different owners land in
// the same log and a test tells them apart only by order and count.
SpawnedRecordingHolder gSpawnedHolder;

const ScriptObjectServices& SpawnedScriptServices() {
  // Built once and kept for the whole run, because the fixture installs its address rather than a
  // temporary.
  static const ScriptObjectServices services = [] {
    ScriptObjectServices s;
    s.getKind = [](const char* name) {
      // Only these two class names have a kind here; another name gets 0.
      return std::string(name) == "Owner" || std::string(name) == "PropSpawner" ? 1 : 0;
    };
    s.create = [](const char*, ScriptObject*) { return true; };
    s.release = [](const char*, ScriptObject*) { return true; };
    s.newHolder = [](const char*) -> CComponentHolder* { return &gSpawnedHolder; };
    // Must do nothing: the holder handed out by newHolder is a static object and must not be
    // deleted.
    s.deleteHolder = [](CComponentHolder*) {};
    return s;
  }();
  return services;
}

class SpawnedMultiplayer : public WorldUpdateServices {
 public:
  bool IsMultiplayer() override { return true; }
};

// The spawn manager of the peers, recording its calls in order.
struct SpawnedNetLog {
  bool networked = false;
  // With role 1 a networked game makes the spawn and announces it; the announcement test sets role
  // 2 to get a refusal.
  uint8_t role = 1;
  std::vector<std::string> calls;
  std::vector<SpawnAnnouncement> spawns;
  // Lends its address as a non-null record pointer; the number itself is not used.
  int records = 0;
  // What the announcement answers: false when the spawn could not be announced.
  bool announced = true;
};
SpawnedNetLog* gSpawnedNet = nullptr;

// The lambdas capture nothing, so they convert to plain function pointers. They use gSpawnedNet
// without a null check, so it has to be set as long as these hooks are installed.
const SpawnedObjectNetHooks kSpawnedRecordingHooks{
    [] { return gSpawnedNet->networked; },
    [] { return gSpawnedNet->role; },
    [](SpawnedSlot* slot, const SpawnAnnouncement& spawn) {
      // The call is noted even when the answer will be false, which lets a test tell a failed
      // announcement from one that was not tried.
      gSpawnedNet->calls.push_back("announce");
      gSpawnedNet->spawns.push_back(spawn);
      // Never read here: only whether a record is held.
      if (gSpawnedNet->announced) {
        slot->netRecord = reinterpret_cast<NetSpawnRecord*>(&gSpawnedNet->records);
      }
      return gSpawnedNet->announced;
    },
    [](NetSpawnRecord*) { gSpawnedNet->calls.push_back("broadcastOnce"); },
    [](NetSpawnRecord*) { gSpawnedNet->calls.push_back("removeRecord"); }};

// Builds an unrotated placement with the translation in elements 12 to 14, so SpawnedAt(5, 6, 7)
// has 6 in m[13].
RQ::Matrix4 SpawnedAt(float x, float y, float z) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

class SpawnedObjectsTest : public ::testing::Test {
 protected:
  // Order matters here: memory comes first, the type is registered before its handler is fetched,
  // both records are in before the fix-up, and the object pools, physics world and script pool all
  // exist before the spawned pool is created.
  void SetUp() override {
    MemoryManager_Startup();
    // Clears what an earlier test may have left scheduled, before the list is set up again.
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    RQ::ResourceTypes_Init();
    StaticObjectType_Register();
    CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
    const uint32_t typeKey = kStaticObjectTypeKey;
    // The first number announces the two records added just below, so a third record would need it
    // raised.
    const RQ::TypeSummaryCount count{2, -1};
    handler.OnTypeSummary(&typeKey, &count);
    SpawnedAddRecord(handler, kSpawnedPlainModel, 0);
    SpawnedAddRecord(handler, kSpawnedThrownModel, kStaticTypeThrownBit);
    RenderNodePools_Create();
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    PhysicsKit::CreatePhysicsWorld();
    ScriptObject_InstallServices(&SpawnedScriptServices());
    // An array of max_align_t gives the area the strictest ordinary alignment. The division rounds
    // down, and the extra element covers a remainder.
    area_.reset(new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
    ScriptObjectPool_Init(area_.get(), kScriptObjectPoolBytes);
    gSpawnedLog = &log_;
    gSpawnedNet = &net_;
    // A capacity of 0 asks for the default, which the first test shows to be 25 slots.
    ASSERT_TRUE(SpawnedObjectPool::Create(0));
  }
  // Takes things down from the users to what they use: the spawned pool first, then the waiting
  // objects, then the script objects, and only after that the physics world and the object pools.
  void TearDown() override {
    // Slots still filled at the end of a test are dropped here, so tests need not release what
    // they spawned. The hooks are still installed at this point, which is why the log pointers are
    // cleared later.
    SpawnedObjectPool::Destroy();
    SpawnedObjects_InstallNetHooks(nullptr);
    SetWorldUpdateServices(nullptr);
    // Objects still waiting for their frame must go while the pools and the physics world they
    // belong to exist.
    DeferredRelease::FlushAll();
    DestroyAllScriptObjects();
    ScriptObjectPool_Shutdown();
    ScriptObject_InstallServices(nullptr);
    gSpawnedLog = nullptr;
    gSpawnedNet = nullptr;
    PhysicsKit::ReleasePhysicsWorld();
    StaticObjectPools_Destroy();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    ShapeMap_Clear();
    RQ::ResourceTypes_Shutdown();
    SceneRoot::ResetScene();
  }

  // Spawns the plain model at (1, 2, 3). The arguments after the model are, in order: keep,
  // physics, owner, first description word, kind, forced, starting velocity, and whether bound
  // spheres and a phantom are made.
  static SpawnedSlot* SpawnPlain(bool keep = false, uint32_t kind = 0) {
    return SpawnedObjectPool::Spawn(SpawnedAt(1.0f, 2.0f, 3.0f), kSpawnedPlainModel, keep, false,
                                    0, 0, kind, false, nullptr, false);
  }

  std::unique_ptr<std::max_align_t[]> area_;
  SpawnedMessageLog log_;
  SpawnedNetLog net_;
};

TEST_F(SpawnedObjectsTest, TheDefaultPoolHoldsTwentyFiveAndRefusesTheTwentySixth) {
  EXPECT_EQ(SpawnedObjectPool::Capacity(), kSpawnedPoolDefaultCapacity);
  // The 25 slots are filled with unkept objects, so a pool that recycled on this road would have
  // plenty to take for the next spawn.
  for (int32_t i = 0; i < kSpawnedPoolDefaultCapacity; ++i) ASSERT_NE(SpawnPlain(), nullptr) << i;
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 25);
  // The spawn's own road never recycles.
  EXPECT_EQ(SpawnPlain(), nullptr);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 25);
  // Creating the pool again replaces the full one: the 25 spawns are gone and the new capacity
  // counts.
  ASSERT_TRUE(SpawnedObjectPool::Create(3));
  EXPECT_EQ(SpawnedObjectPool::Capacity(), 3);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
  // A model that cannot be made leaves its slot free.
  EXPECT_EQ(SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 0), 9999, false, false, 0, 0, 0, false,
                                     nullptr, false),
            nullptr);
  // A fresh pool hands out slot 0 first, so this is the slot the failed spawn would have held.
  EXPECT_FALSE(SpawnedObjectPool::SlotAt(0)->InUse());
}

// Fills three slots as kept, oldest, newer. Acquire has no free slot left, passes over the kept
// one although it was spawned first, and empties the next in age.
TEST_F(SpawnedObjectsTest, AcquireRecyclesTheOldestUnkeptSlotAndNeverAKeptOne) {
  ASSERT_TRUE(SpawnedObjectPool::Create(3));
  SpawnedSlot* kept = SpawnPlain(true);
  SpawnedSlot* oldest = SpawnPlain(false);
  SpawnedSlot* newer = SpawnPlain(false);
  ASSERT_NE(newer, nullptr);
  CStaticObject* oldestObject = oldest->Object();
  SpawnedSlot* taken = SpawnedObjectPool::Acquire();
  EXPECT_EQ(taken, oldest);
  // An acquired slot is already in use but has no object; the caller must fill it with Insert or
  // give it back with Release.
  EXPECT_TRUE(taken->InUse());
  EXPECT_EQ(taken->Object(), nullptr);
  // The link from the object back to its slot is cut at once, before the object itself goes, so
  // that its later end cannot reach the slot's next object.
  EXPECT_EQ(oldestObject->SpawnedSlot(), nullptr);
  EXPECT_TRUE(DeferredRelease::IsScheduled(oldestObject));
  EXPECT_EQ(SpawnedObjectPool::GetActiveHead(), kept);
  EXPECT_EQ(SpawnedObjectPool::GetNext(kept), newer);
  // Three slots are taken but two are counted: a slot joins the active list only when an object is
  // inserted, and the acquired one has none yet.
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 2);

  // Release also takes back a slot that was acquired and never filled. With it and the newer one
  // free, two more kept spawns make all three slots kept.
  SpawnedObjectPool::Release(taken);
  SpawnedObjectPool::Release(newer);
  ASSERT_NE(SpawnPlain(true), nullptr);
  ASSERT_NE(SpawnPlain(true), nullptr);
  EXPECT_EQ(SpawnedObjectPool::Acquire(), nullptr);
  SpawnedObjectPool::ReleaseOldest();
  // With only kept slots the call changes nothing, rather than falling back to one of them.
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 3);
  EXPECT_EQ(SpawnedObjectPool::TakeOldest(true), nullptr);
}

TEST_F(SpawnedObjectsTest, RecyclingSparesObjectivesBombsAndFlags) {
  ASSERT_TRUE(SpawnedObjectPool::Create(5));
  // The modes' objects, oldest first, then a dropped weapon.
  SpawnedSlot* modes[4];
  // Kinds 6 to 9 are stored at indexes 0 to 3. None of them is spawned with keep, so only the kind
  // can protect them.
  for (uint32_t kind = 6; kind <= 9; ++kind) {
    modes[kind - 6] = SpawnPlain(false, kind);
    ASSERT_NE(modes[kind - 6], nullptr) << kind;
  }
  SpawnedSlot* weapon = SpawnPlain(false, 4);
  ASSERT_NE(weapon, nullptr);
  // The weapon is the newest of the five, yet it is the one recycled, because the four older slots
  // are passed over for their kind.
  EXPECT_EQ(SpawnedObjectPool::Acquire(), weapon);
  for (SpawnedSlot* slot : modes) EXPECT_NE(slot->Object(), nullptr);
  // The acquired slot is freed again so that the kind 8 spawn below fits; otherwise the pool would
  // still be full.
  SpawnedObjectPool::Release(weapon);
  // With only theirs left, nothing is recycled.
  ASSERT_NE(SpawnPlain(false, 8), nullptr);
  EXPECT_EQ(SpawnedObjectPool::Acquire(), nullptr);
  SpawnedObjectPool::ReleaseOldest();
  EXPECT_EQ(SpawnedObjectPool::TakeOldest(true), nullptr);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 5);
}

TEST_F(SpawnedObjectsTest, ReleaseOldestAndTakeOldestSkipKeptSlots) {
  SpawnedSlot* kept = SpawnPlain(true);
  SpawnedSlot* first = SpawnPlain();
  SpawnedSlot* second = SpawnPlain();
  // The kept slot is at the head of the list, so the first unkept one behind it is released.
  SpawnedObjectPool::ReleaseOldest();
  EXPECT_FALSE(first->InUse());
  EXPECT_TRUE(kept->InUse());
  // With false the slot found is released and nothing is returned, so a null result here does not
  // mean that no slot was found.
  EXPECT_EQ(SpawnedObjectPool::TakeOldest(false), nullptr);
  EXPECT_FALSE(second->InUse());
  SpawnedSlot* third = SpawnPlain();
  // With true the slot is handed to the caller still in use, but off the active list: the count
  // drops to the kept slot alone.
  EXPECT_EQ(SpawnedObjectPool::TakeOldest(true), third);
  EXPECT_TRUE(third->InUse());
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  EXPECT_EQ(SpawnedObjectPool::GetActiveHead(), kept);
}

// Each case differs in the first word and the kind, including both at 0 and both set, to show that
// the two travel separately. The second word is not an argument: it is the 77 of the type record.
TEST_F(SpawnedObjectsTest, TheDescriptionCarriesTheCallersWordsAndFindByObjectCopiesIt) {
  const struct {
    uint32_t word0;
    uintptr_t owner;
    uint32_t kind;
    uint32_t wantWord0;
    uint32_t wantKind;
  } cases[] = {{0, 0, 0, 0, 0}, {55, 0, 0, 55, 0}, {0, 0, 7, 0, 7}, {12, 0, 9, 12, 9}};
  for (const auto& c : cases) {
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 0), kSpawnedPlainModel, false,
                                                 false, c.owner, c.word0, c.kind, false, nullptr,
                                                 false);
    ASSERT_NE(slot, nullptr);
    StaticCollisionDescription copy;
    EXPECT_EQ(SpawnedObjectPool::FindByObject(slot->Object(), &copy), slot);
    EXPECT_EQ(copy.words[0], c.wantWord0);
    EXPECT_EQ(copy.words[1], 77u) << "the record's words are copied";
    EXPECT_EQ(copy.owner, c.owner);
    EXPECT_EQ(copy.category, c.wantKind);
    // The link runs both ways: the pool finds the slot from the object, and the object names its
    // slot.
    EXPECT_EQ(slot->Object()->SpawnedSlot(), slot);
    EXPECT_EQ(slot->Object()->GetCollisionLayer(), kSpawnedLayer);
    // Releasing by object must find the same slot as the lookup above; it also leaves the slot
    // free for the next case.
    SpawnedObjectPool::ReleaseByObject(slot->Object());
    EXPECT_FALSE(slot->InUse());
  }
  StaticCollisionDescription cleared;
  // The 9 is there to be overwritten: a failed lookup resets the caller's description, so old
  // words are not mistaken for a result.
  cleared.words[0] = 9;
  int notAnObject = 0;
  EXPECT_EQ(SpawnedObjectPool::FindByObject(reinterpret_cast<CGameObject*>(&notAnObject), &cleared),
            nullptr);
  EXPECT_EQ(cleared.words[0], 0u);
}

// A single-player spawn gets a sphere of radius 0.25 raised by 0.125, a multiplayer one a radius
// of 0.5 around the origin. In multiplayer the phantoms of kinds 6, 8 and 9 stand 1.8 higher, at
// 4.8 for a spawn at z 3, and do not fade; kind 7 behaves like an ordinary spawn.
TEST_F(SpawnedObjectsTest, BoundSpheresPhantomsAndFadesFollowTheGameAndTheKind) {
  SpawnedMultiplayer multiplayer;
  const struct {
    bool multiplayer;
    uint32_t kind;
    float radius;
    float centreZ;
    float phantomZ;
    bool fades;
  } cases[] = {{false, 0, 0.25f, 0.125f, 3.0f, true},  {false, 8, 0.25f, 0.125f, 3.0f, false},
               {true, 0, 0.5f, 0.0f, 3.0f, true},      {true, 6, 0.5f, 0.0f, 4.8f, false},
               {true, 8, 0.5f, 0.0f, 4.8f, false},     {true, 9, 0.5f, 0.0f, 4.8f, false},
               {true, 7, 0.5f, 0.0f, 3.0f, true}};
  for (const auto& c : cases) {
    // Without services the game counts as single-player, so the null pointer is itself a case.
    SetWorldUpdateServices(c.multiplayer ? &multiplayer : nullptr);
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(1, 2, 3), kSpawnedPlainModel, false,
                                                 false, 0, 0, c.kind, false, nullptr, true);
    ASSERT_NE(slot, nullptr);
    CStaticObject* object = slot->Object();
    auto* first = dynamic_cast<CollisionSphere*>(object->GetCollisionShape());
    auto* second = dynamic_cast<CollisionSphere*>(object->GetSecondaryCollisionShape());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(first->GetRadius(), c.radius);
    EXPECT_FLOAT_EQ(first->Centre().z, c.centreZ);
    // The first sphere stays in the object's space and the second is moved by the placement: with
    // a centre at 0.125 and the object at z 3 it ends at 3.125.
    EXPECT_FLOAT_EQ(second->Centre().z, c.centreZ + 3.0f) << "carried to the world";
    EXPECT_FLOAT_EQ(second->Centre().x, 1.0f);
    ASSERT_NE(slot->phantom, nullptr);
    ASSERT_TRUE(slot->phantom->HasPhantom());
    EXPECT_FLOAT_EQ(slot->phantom->Phantom()->Position().z, c.phantomZ) << c.kind;
    ASSERT_NE(object->RenderNodeOf(), nullptr);
    // Both sides are booleans, so this also checks that an object that should not fade has a
    // different near distance.
    EXPECT_EQ(object->RenderNodeOf()->FadeNear() == kSpawnFadeNear, c.fades) << c.kind;
    if (c.fades) {
      EXPECT_EQ(object->RenderNodeOf()->FadeFar(), kSpawnFadeFar);
    }
    SpawnedObjectPool::Release(slot);
    EXPECT_EQ(slot->phantom, nullptr);
  }
}

// The cap works on the length and keeps the direction. (0, 3.6, 4.8) is 6 long, so it is scaled by
// 4.5 / 6 = 0.75 to (0, 2.7, 3.6). A length of exactly 4.5, or a shorter one such as 1.41, passes
// unchanged.
TEST_F(SpawnedObjectsTest, AStartingVelocityIsCappedAtFourAndAHalf) {
  const struct {
    RQ::Vector3 velocity;
    RQ::Vector3 expected;
  } cases[] = {{RQ::Vector3(6.0f, 0.0f, 0.0f), RQ::Vector3(4.5f, 0.0f, 0.0f)},
               {RQ::Vector3(0.0f, 4.5f, 0.0f), RQ::Vector3(0.0f, 4.5f, 0.0f)},
               {RQ::Vector3(0.0f, 3.6f, 4.8f), RQ::Vector3(0.0f, 2.7f, 3.6f)},
               {RQ::Vector3(1.0f, 1.0f, 0.0f), RQ::Vector3(1.0f, 1.0f, 0.0f)}};
  SpawnedObjects_InstallNetHooks(&kSpawnedRecordingHooks);
  // The role stays at its default of 1, so these spawns are announced and the velocity sent to the
  // peers can be compared too.
  net_.networked = true;
  for (const auto& c : cases) {
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 10), kSpawnedThrownModel, false,
                                                 true, 0, 0, 0, false, &c.velocity, false);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Object()->GetCollisionLayer(), kSpawnedLayer) << "a thrown object too";
    RigidBodyHandle* body = slot->Object()->Body();
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->HasBody());
    // Read straight after the spawn, with no simulation step in between, so gravity has not
    // changed the value yet.
    const PhysicsKit::Vec3 v = PhysicsKit::LinearVelocity(body->Body());
    EXPECT_NEAR(v.x, c.expected.x, 1e-4f);
    EXPECT_NEAR(v.y, c.expected.y, 1e-4f);
    EXPECT_NEAR(v.z, c.expected.z, 1e-4f);
    ASSERT_FALSE(net_.spawns.empty());
    EXPECT_TRUE(net_.spawns.back().hasVelocity);
    // The peers must get the capped velocity, or their copy would start faster than the one here.
    // The log grows over the cases, hence the last entry.
    EXPECT_FLOAT_EQ(net_.spawns.back().velocity.z, c.expected.z) << "announced as scaled";
    SpawnedObjectPool::Release(slot);
  }
}

// Following needs both physics and kind 4; the second and third case each take one of the two
// away. The model has the thrown bit in all three, so the record alone does not bring a follower.
TEST_F(SpawnedObjectsTest, KindFourFollowsItsBodyWithAContactListener) {
  const struct {
    bool physics;
    uint32_t kind;
    bool follows;
  } cases[] = {{true, 4, true}, {false, 4, false}, {true, 5, false}};
  for (const auto& c : cases) {
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 1), kSpawnedThrownModel, false,
                                                 c.physics, 0, 0, c.kind, false, nullptr, false);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->follower != nullptr, c.follows) << c.kind << " " << c.physics;
    SpawnedObjectPool::Release(slot);
    // The follower belongs to the spawn and not to the slot, so a later spawn in this slot starts
    // without one.
    EXPECT_EQ(slot->follower, nullptr);
  }
}

// Covers each input where a bad float can come in: the translation, an axis of the rotation and
// the starting velocity. The last uses the thrown model with physics, the road on which a velocity
// is used.
TEST_F(SpawnedObjectsTest, NonFiniteTransformsAndVelocitiesAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  RQ::Matrix4 badPlace = SpawnedAt(nan, 0, 0);
  RQ::Matrix4 badAxis = SpawnedAt(0, 0, 0);
  badAxis.m[1] = inf;
  const RQ::Vector3 badVelocity(0.0f, nan, 0.0f);
  EXPECT_EQ(SpawnedObjectPool::Spawn(badPlace, kSpawnedPlainModel, false, false, 0, 0, 0, false,
                                     nullptr, false),
            nullptr);
  EXPECT_EQ(SpawnedObjectPool::Spawn(badAxis, kSpawnedPlainModel, false, false, 0, 0, 0, false,
                                     nullptr, false),
            nullptr);
  EXPECT_EQ(SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 0), kSpawnedThrownModel, false, true, 0, 0,
                                     0, false, &badVelocity, false),
            nullptr);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
  // No Tick runs before this, so an object that was made and then dropped would still be counted;
  // zero shows that none is left waiting.
  EXPECT_EQ(StaticObjectPool().Used() + ThrownObjectPool().Used(), 0);
}

TEST_F(SpawnedObjectsTest, AReleaseTellsTheOwnerAndTheObjectGoesAFrameLater) {
  ScriptObject* owner = nullptr;
  ASSERT_EQ(ScriptObject_Create("Owner", &owner, nullptr, nullptr), 0);
  // The owner travels through the description as a plain integer and is turned back into a script
  // object on release.
  SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 0), kSpawnedPlainModel, false,
                                               false, reinterpret_cast<uintptr_t>(owner), 0, 0,
                                               false, nullptr, false);
  ASSERT_NE(slot, nullptr);
  CStaticObject* object = slot->Object();
  EXPECT_EQ(StaticObjectPool().Used(), 1);
  SpawnedObjectPool::Release(slot);
  ASSERT_EQ(log_.ids.size(), 1u);
  EXPECT_EQ(log_.ids[0], kSpawnReleasedMessage);
  // The owner word is cleared with the release, so a second release cannot send the message again.
  EXPECT_EQ(slot->description.owner, 0u);
  EXPECT_EQ(object->SpawnedSlot(), nullptr);
  EXPECT_EQ(StaticObjectPool().Used(), 1) << "the object waits one frame";
  // One tick is the frame the object was waiting for; only now does its place in the static-object
  // pool come back.
  DeferredRelease::Tick();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
  // An owner gone before its spawn is not written to.
  ScriptObject* gone = nullptr;
  ASSERT_EQ(ScriptObject_Create("Owner", &gone, nullptr, nullptr), 0);
  slot = SpawnedObjectPool::Spawn(SpawnedAt(0, 0, 0), kSpawnedPlainModel, false, false,
                                  reinterpret_cast<uintptr_t>(gone), 0, 0, false, nullptr, false);
  // The description still holds the address of the destroyed object, so the release has to notice
  // that the owner is gone before it sends. The log staying at one entry shows that it did.
  ScriptObject_Destroy(gone);
  SpawnedObjectPool::Release(slot);
  EXPECT_EQ(log_.ids.size(), 1u);
}

// The dying object of a recycled slot, released a frame later, must not release (or clear)
// the slot's new occupant. Under ASan a stale slot pointer shows as well.
TEST_F(SpawnedObjectsTest, ARecycledSlotKeepsItsNewObjectWhenTheOldOneIsReleased) {
  // With a single slot, Acquire must recycle the one in use, so the old and the new object are
  // certain to meet in it.
  ASSERT_TRUE(SpawnedObjectPool::Create(1));
  SpawnedSlot* slot = SpawnPlain();
  ASSERT_NE(slot, nullptr);
  CStaticObject* old = slot->Object();
  ASSERT_EQ(SpawnedObjectPool::Acquire(), slot);
  // From here the test does by hand what a spawn does: make the object, insert it into the
  // acquired slot, then give it the link back to the slot.
  CStaticObject* fresh = SpawnStaticObject(kSpawnedPlainModel, nullptr, -1);
  ASSERT_NE(fresh, nullptr);
  SpawnedObjectPool::Insert(slot, fresh, StaticCollisionDescription{}, false);
  fresh->SetSpawnedSlot(slot);
  EXPECT_EQ(old->SpawnedSlot(), nullptr);
  // The old object is released in this tick, while the slot already holds the new one. If it still
  // knew its slot, the checks below would find the slot empty.
  DeferredRelease::Tick();
  EXPECT_EQ(StaticObjectPool().Used(), 1);
  EXPECT_EQ(slot->Object(), fresh);
  EXPECT_TRUE(slot->InUse());
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  // The new object's own end releases its slot once.
  fresh->Destroy(1);
  DeferredRelease::Tick();
  EXPECT_FALSE(slot->InUse());
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
  // The slot is checked after the first tick and the object count after this second one.
  DeferredRelease::Tick();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
}

TEST_F(SpawnedObjectsTest, MarksAreClearedAndCopiedOnEverySlot) {
  ASSERT_TRUE(SpawnedObjectPool::Create(2));
  SpawnedSlot* a = SpawnedObjectPool::SlotAt(0);
  SpawnedSlot* b = SpawnedObjectPool::SlotAt(1);
  // Both slots are still free: the marks live on the slot itself and are handled whether or not it
  // holds an object.
  a->flags |= SpawnedSlot::kMarkBit;
  b->flags |= SpawnedSlot::kCopiedMarkBit;
  // Copying overwrites in both directions: slot a gains the copied bit from its mark, and slot b
  // loses an old one because it has no mark.
  SpawnedObjectPool::CopyMarks();
  EXPECT_NE(a->flags & SpawnedSlot::kCopiedMarkBit, 0);
  EXPECT_EQ(b->flags & SpawnedSlot::kCopiedMarkBit, 0);
  // Clearing touches only the mark and leaves the copy. Called before CopyMarks, it would wipe the
  // marks before they were saved.
  SpawnedObjectPool::ClearMarks();
  EXPECT_EQ(a->flags & SpawnedSlot::kMarkBit, 0);
  EXPECT_NE(a->flags & SpawnedSlot::kCopiedMarkBit, 0);
  ASSERT_EQ(SpawnedObjectPool::Acquire(), a);
  // Filling a slot drops both bits, so a new occupant does not inherit the marks of the last one.
  // The final argument is the keep flag.
  SpawnedObjectPool::Insert(a, nullptr, StaticCollisionDescription{}, true);
  EXPECT_EQ(a->flags & (SpawnedSlot::kMarkBit | SpawnedSlot::kCopiedMarkBit), 0);
  EXPECT_TRUE(a->Keep());
}

// Outside a network game a spawn is local and silent. Role 1 spawns and announces, role 2 is
// refused, and forcing lets role 2 spawn but still announces nothing.
TEST_F(SpawnedObjectsTest, TheServerAnnouncesEachSpawnAndItsRemovalInOrder) {
  SpawnedObjects_InstallNetHooks(&kSpawnedRecordingHooks);
  const struct {
    bool networked;
    uint8_t role;
    bool forced;
    bool spawns;
    bool announces;
  } cases[] = {{false, 1, false, true, false},
               {true, 1, false, true, true},
               {true, 2, false, false, false},
               {true, 2, true, true, false}};
  for (const auto& c : cases) {
    // A fresh log for each case, assigned into the same member so that gSpawnedNet keeps pointing
    // at it.
    net_ = SpawnedNetLog{};
    net_.networked = c.networked;
    net_.role = c.role;
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(5, 6, 7), kSpawnedPlainModel, true,
                                                 false, 0, 31, 7, c.forced, nullptr, false);
    EXPECT_EQ(slot != nullptr, c.spawns) << int(c.role) << c.forced;
    if (slot == nullptr) continue;
    // Released before the calls are compared, so the log holds the whole life of the spawn and a
    // silent case proves its removal silent too.
    SpawnedObjectPool::Release(slot);
    if (!c.announces) {
      EXPECT_TRUE(net_.calls.empty());
      continue;
    }
    // The record is broadcast once more on release and only then removed; removed first, there
    // would be nothing left to broadcast.
    const std::vector<std::string> order = {"announce", "broadcastOnce", "removeRecord"};
    EXPECT_EQ(net_.calls, order);
    ASSERT_EQ(net_.spawns.size(), 1u);
    const SpawnAnnouncement& spawn = net_.spawns[0];
    EXPECT_EQ(spawn.model, kSpawnedPlainModel);
    EXPECT_TRUE(spawn.stays);
    EXPECT_FALSE(spawn.thrown);
    EXPECT_EQ(spawn.amount, 31u);
    EXPECT_EQ(spawn.kind, 7u);
    EXPECT_FALSE(spawn.hasVelocity);
    EXPECT_FLOAT_EQ(spawn.placement.m[13], 6.0f);
    // The slot must drop its record pointer with the removal, or the next release of this slot
    // would remove a record it does not own.
    EXPECT_EQ(slot->netRecord, nullptr);
  }
}

// A spawn the peers cannot be told of (the spawn manager had no id left) does not stay: the
// slot is free again, no object is left and no removal is announced for it.
TEST_F(SpawnedObjectsTest, ASpawnThatCannotBeAnnouncedIsReleasedAtOnce) {
  SpawnedObjects_InstallNetHooks(&kSpawnedRecordingHooks);
  net_.networked = true;
  net_.announced = false;
  EXPECT_EQ(SpawnedObjectPool::Spawn(SpawnedAt(5, 6, 7), kSpawnedPlainModel, false, false, 0, 31,
                                     4, false, nullptr, true),
            nullptr);
  // Neither release call appears, because the slot got no record for this spawn. The peers are not
  // told of the end of something they never heard of.
  EXPECT_EQ(net_.calls, std::vector<std::string>{"announce"});
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
  DeferredRelease::Tick();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
  // The slot is free for the next spawn.
  net_.announced = true;
  SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(5, 6, 7), kSpawnedPlainModel, false,
                                               false, 0, 31, 4, false, nullptr, true);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  EXPECT_NE(slot->netRecord, nullptr);
}

// A dropped weapon is spawned by its weapon type, which has no static type record: the finder
// installed from above gives its model and kind (10 for the grenade class, else 4).
TEST_F(SpawnedObjectsTest, AModelWithoutTypeRecordIsFoundThroughThePlayerWeaponFinder) {
  constexpr int32_t kRifle = 10;
  constexpr int32_t kGrenade = 30;
  // Static because the finder gives out its address and cannot capture a local; only the address
  // is compared.
  static const int rifleModel = 0;
  SpawnedObjects_InstallPlayerWeaponFinder(
      [](int32_t model, const void** out, uint32_t* classHash) {
        if (model != kRifle && model != kGrenade) return false;
        *out = &rifleModel;
        *classHash = model == kGrenade ? 0xED497BEAu : 0x1234u;
        return true;
      });
  const struct {
    int32_t model;
    uint32_t kind;
  } cases[] = {{kRifle, 4}, {kGrenade, 10}};
  for (const auto& c : cases) {
    // The kind passed in is 0, so the 4 or 10 checked below comes from the class hash the finder
    // reports.
    SpawnedSlot* slot = SpawnedObjectPool::Spawn(SpawnedAt(1, 2, 3), c.model, false, false, 0, 12,
                                                 0, false, nullptr, true);
    ASSERT_NE(slot, nullptr) << c.model;
    EXPECT_EQ(slot->description.category, c.kind) << c.model;
    EXPECT_EQ(slot->description.words[0], 12u);
    EXPECT_EQ(slot->Object()->RenderNodeOf()->Model(), &rifleModel);
  }
  // TearDown does not reset the finder, so it is taken out here; left in place it would still
  // answer in later tests. The rifle spawn that follows shows that the model is known only through
  // it.
  SpawnedObjects_InstallPlayerWeaponFinder(nullptr);
  EXPECT_EQ(SpawnedObjectPool::Spawn(SpawnedAt(1, 2, 3), kRifle, false, false, 0, 12, 0, false,
                                     nullptr, true),
            nullptr);
}

TEST_F(SpawnedObjectsTest, ScriptedSpawnsAndPhysicsPropsCarryTheirShapesAndLayers) {
  // Without a world entry the thrown object gets no holder, which is what the null holder below
  // checks.
  CThrownObject* thrown = SpawnScriptedStaticObject(kSpawnedThrownModel, nullptr);
  ASSERT_NE(thrown, nullptr);
  EXPECT_EQ(thrown->GetCollisionLayer(), kScriptedSpawnLayer);
  EXPECT_EQ(ScriptedSpawnHolderOf(thrown), nullptr);
  // A static record has no thrown part: nothing comes back and the object goes.
  EXPECT_EQ(SpawnScriptedStaticObject(kSpawnedPlainModel, nullptr), nullptr);
  DeferredRelease::Tick();
  // The thrown object is still alive but sits in the thrown pool, so zero here speaks only of the
  // refused plain object.
  EXPECT_EQ(StaticObjectPool().Used(), 0);

  CScriptedSpawnHolder* holder = Spawner_SpawnPhysicsProp(nullptr, kSpawnedPlainModel);
  ASSERT_NE(holder, nullptr);
  CStaticObject* prop = holder->Object();
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(ScriptedSpawnHolderOf(prop), holder);
  EXPECT_EQ(prop->GetCollisionLayer(), kScriptedSpawnLayer);
  auto* box = dynamic_cast<CollisionOBB*>(prop->GetCollisionShape());
  ASSERT_NE(box, nullptr);
  // No shape block is bound to this record, so the prop gets a default box of half size 0.5,
  // aligned with the axes.
  EXPECT_FLOAT_EQ(box->HalfExtents().x, 0.5f);
  EXPECT_FLOAT_EQ(box->Axis(2).z, 1.0f);
  ASSERT_NE(prop->Body(), nullptr);
  RigidBodyParams params;
  prop->Body()->GetParams(params);
  EXPECT_FLOAT_EQ(params.mass, kPhysicsPropMass);
  EXPECT_FLOAT_EQ(params.friction, kPhysicsPropFriction);
  EXPECT_FLOAT_EQ(params.restitution, kPhysicsPropRestitution);
  EXPECT_EQ(Spawner_SpawnPhysicsProp(nullptr, 9999), nullptr);
  // A spawner's two spawn messages make a prop of the parameter's model; the holder answers.
  for (uint32_t message : {kSpawnerSpawnMessageA, kSpawnerSpawnMessageB}) {
    auto* made = reinterpret_cast<CScriptedSpawnHolder*>(
        Spawner_HandleMessage(nullptr, message, static_cast<uintptr_t>(kSpawnedPlainModel)));
    // The message's result is the new holder's address passed as an integer, which the caller
    // casts back.
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made->Object(), nullptr);
    DestroyScriptedSpawn(made->Object());
  }
  // The two props made by messages are already destroyed, and the thrown object has no holder, so
  // only the first prop's holder is left.
  EXPECT_EQ(CScriptedSpawnHolder::LiveCount(), 1);
  DestroyScriptedSpawn(prop);
  // The holder goes at once, but the object it held is counted until the tick below.
  EXPECT_EQ(CScriptedSpawnHolder::LiveCount(), 0);
  DeferredRelease::Tick();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
}

// The distance from `from` to the first body hit along `direction` (unit), or -1.
float SpawnedHitDistance(const PhysicsKit::Vec3& from, const PhysicsKit::Vec3& direction) {
  constexpr float kReach = 20.0f;
  PhysicsKit::AllHitsRayCollector hits;
  const PhysicsKit::Vec3 to{from.x + direction.x * kReach, from.y + direction.y * kReach,
                            from.z + direction.z * kReach};
  PhysicsKit::CastRay(from, to, 0, hits, false);
  return hits.Count() == 0 ? -1.0f : hits[0].fraction * kReach;
}

TEST_F(SpawnedObjectsTest, APhysicsPropsBodyTakesItsModelsPivotAndBounds) {
  const std::vector<uint8_t> shape = datagen::GenerateBlock(
      "shape", R"({"name": "prop", "pivot": [1.0, 2.0, 0.5],
                   "bounds": [[2.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.5]]})");
  // The lookup gives a const record, but this test has to bind a shape to it. The binding is
  // removed at the end, before the local block goes out of scope.
  auto* record = const_cast<StaticObjectTypeRecord*>(StaticObjectTypes_Find(kSpawnedPlainModel));
  ASSERT_NE(record, nullptr);
  record->modelInstance.Bind(shape.data(), static_cast<uint32_t>(shape.size()));
  CScriptedSpawnHolder* holder = Spawner_SpawnPhysicsProp(nullptr, kSpawnedPlainModel);
  ASSERT_NE(holder, nullptr);
  CStaticObject* prop = holder->Object();
  ASSERT_NE(prop->Body(), nullptr);
  auto* box = dynamic_cast<CollisionOBB*>(prop->GetCollisionShape());
  ASSERT_NE(box, nullptr);
  // The half sizes are the lengths of the three bound rows, here 2, 1 and 0.5.
  EXPECT_FLOAT_EQ(box->HalfExtents().x, 2.0f);
  EXPECT_FLOAT_EQ(box->HalfExtents().z, 0.5f);

  // Rays toward the pivot (1, 2, 0.5) from 10 away on both sides of each axis meet the box's
  // faces, grown by Bullet's margin of 0.1.
  struct {
    const char* name;
    PhysicsKit::Vec3 direction;
    float half;
  } rays[] = {{"+x", {1, 0, 0}, 2.0f}, {"-x", {-1, 0, 0}, 2.0f}, {"+y", {0, 1, 0}, 1.0f},
              {"-y", {0, -1, 0}, 1.0f}, {"+z", {0, 0, 1}, 0.5f}, {"-z", {0, 0, -1}, 0.5f}};
  for (const auto& ray : rays) {
    SCOPED_TRACE(ray.name);
    // Steps back 10 from the pivot against the direction: the +x ray starts at (-9, 2, 0.5) and
    // the -x ray at (11, 2, 0.5).
    const PhysicsKit::Vec3 from{1.0f - 10.0f * ray.direction.x, 2.0f - 10.0f * ray.direction.y,
                                0.5f - 10.0f * ray.direction.z};
    // The expected distances are 7.9 along x, 8.9 along y and 9.4 along z. A body centred on the
    // origin instead of the pivot would not be hit by the x rays, which run at y 2 while it would
    // reach only to 1.1.
    EXPECT_NEAR(SpawnedHitDistance(from, ray.direction), 10.0f - ray.half - 0.1f, 2e-3f);
  }
  DestroyScriptedSpawn(prop);
  DeferredRelease::Tick();
  record->modelInstance.Bind(nullptr, 0);
}

// Spawner entries of a level class with a trigger class, hit points and the spawn message
// it reacts to (one of the two, or another).
const char* const kSpawnedSpawnerDb = R"({"classes": [
  {"name": "PropSpawner", "properties": [{"name": "TriggerClass", "type": 2},
                                         {"name": "HitPoints", "type": 3},
                                         {"name": "#511e901e", "type": 3}]}],
 "instances": [
  {"name": "keeps", "class": "PropSpawner",
   "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 7, 8, 9],
   "values": {"TriggerClass": "PropSpawner", "HitPoints": 40, "#511e901e": 1234}},
  {"name": "releases", "class": "PropSpawner",
   "values": {"TriggerClass": "PropSpawner", "HitPoints": 5, "#511e901e": -1630488572}}]})";

TEST_F(SpawnedObjectsTest, AScriptedSpawnCarriesItsEntrysScriptObjectAndHitPoints) {
  std::vector<uint8_t> block = datagen::GenerateBlock("flexprop", kSpawnedSpawnerDb);
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  FlexPropHandle keepsInstance = nullptr;
  FlexPropHandle releasesInstance = nullptr;
  ASSERT_TRUE(FindInstanceByName(&keepsInstance, "keeps"));
  ASSERT_TRUE(FindInstanceByName(&releasesInstance, "releases"));
  WorldEntry keeps{0, nullptr, keepsInstance};
  WorldEntry releases{0, nullptr, releasesInstance};
  // The database stores the message as a signed number, -1630488572, which is 2664478724 as
  // unsigned; hence the cast before comparing.
  ASSERT_EQ(static_cast<uint32_t>(releases.GetSpawnMessage()), kSpawnerSpawnMessageA);

  CThrownObject* thrown = SpawnScriptedStaticObject(kSpawnedThrownModel, &keeps);
  ASSERT_NE(thrown, nullptr);
  CScriptedSpawnHolder* holder = ScriptedSpawnHolderOf(thrown);
  ASSERT_NE(holder, nullptr);
  // With an entry the thrown object does get a holder, and its hit points come from the entry's
  // 40.
  EXPECT_EQ(holder->HitPoints(), 40.0f);
  ASSERT_NE(holder->Script(), nullptr);
  EXPECT_EQ(thrown->GetScriptObjectRef(), holder->Script());
  EXPECT_EQ(log_.ids, std::vector<int32_t>{1}) << "message 1 to the new script object";

  // A prop at the entry's place; its release keeps the object unless the spawner's message
  // is a spawn message.
  CScriptedSpawnHolder* kept = Spawner_SpawnPhysicsProp(&keeps, kSpawnedPlainModel);
  ASSERT_NE(kept, nullptr);
  CStaticObject* keptObject = kept->Object();
  // The entry's transform is three axis rows followed by the position (7, 8, 9), so the y in m[13]
  // is 8.
  EXPECT_FLOAT_EQ(keptObject->WorldMatrix().m[13], 8.0f);
  CScriptedSpawnHolder* released = Spawner_SpawnPhysicsProp(&releases, kSpawnedPlainModel);
  ASSERT_NE(released, nullptr);
  CStaticObject* releasedObject = released->Object();
  // Counted before the two releases, so the difference of 2 shows that each holder ends its own
  // script object, whatever becomes of the placed object.
  const int32_t scripts = ScriptObjectPool_InUse();
  kept->ReleaseHolder();
  released->ReleaseHolder();
  EXPECT_EQ(ScriptObjectPool_InUse(), scripts - 2);
  EXPECT_EQ(keptObject->GetCollisionShape(), nullptr) << "the holder's shapes go with it";
  EXPECT_FALSE(DeferredRelease::IsScheduled(keptObject));
  EXPECT_TRUE(DeferredRelease::IsScheduled(releasedObject));
  EXPECT_EQ(CScriptedSpawnHolder::LiveCount(), 1);
  // The thrown object's own release takes its holder along.
  thrown->Destroy(1);
  DeferredRelease::Tick();
  EXPECT_EQ(CScriptedSpawnHolder::LiveCount(), 0);
  // This object outlived its holder, so nothing else will release it and the test has to end it by
  // hand.
  keptObject->Destroy(1);
  DeferredRelease::Tick();
  EXPECT_EQ(StaticObjectPool().Used() + ThrownObjectPool().Used(), 0);
  FlexProp_UnloadDatabase();
}

}  // namespace
