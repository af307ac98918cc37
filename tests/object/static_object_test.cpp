// Static and thrown objects on the real pools: spawns from records and the fall-back
// registries, the full "StaticObjects" pool, the recycled pool's reclaim, the kinematic flight
// against numpy float32, lifetimes and fades, bullet hits, the release paths, and a record's
// motion played by an animated prop.

#include "object/props/static_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/message.h"
#include "object/level/level_world.h"
#include "object/props/animated_prop.h"
#include "object/render/render_node.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/rigid_body.h"
#include "system/memory_manager.h"

namespace {

// These are the keys of the three records that SetUp adds. Tests use other numbers, such as 999 or
// 7 to 10, when they need a model without a record.
constexpr int32_t kStaticPlainModel = 100;
constexpr int32_t kStaticThrownModel = 200;
constexpr int32_t kStaticRecycledModel = 300;

// Records as the level's stream gives them, through the handler's own entry points.
void StaticAddRecord(CStaticObjectTypeHandler& handler, int32_t model, uint32_t flags,
                     uint32_t recycled, int32_t lifetime, uint32_t kindHash) {
  // A record goes in as one begin call, one call per field and one end call, all with the same
  // type key and model. A failed ASSERT in this helper leaves only the helper, not SetUp, so the
  // later records would still be added.
  const uint32_t typeKey = kStaticObjectTypeKey;
  ASSERT_TRUE(handler.OnEntryBegin(&typeKey, static_cast<uint32_t>(model)));
  // Four consecutive words form one field as the handler reads it, with the value directly behind
  // key, type and size. Keep their order and width, because the array is passed on through a cast.
  struct {
    uint32_t key, type, size, value;
  } fields[] = {{StaticTypeField::kFlags, 5, 4, flags},
                {StaticTypeField::kRecycled, 5, 4, recycled},
                {StaticTypeField::kLifetime, 4, 4, static_cast<uint32_t>(lifetime)},
                {StaticTypeField::kThrownKind, 5, 4, kindHash},
                {StaticTypeField::kQueryWord, 5, 4, 55},
                {StaticTypeField::kCategory, 5, 4, 0xa55dda2du}};
  for (const auto& field : fields) {
    // OnField takes the address of the pointer, so each field gets a pointer of its own and
    // whatever the call does to it cannot reach the next field.
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(&field);
    handler.OnField(&typeKey, static_cast<uint32_t>(model), &record);
  }
  handler.OnEntryEnd(&typeKey, static_cast<uint32_t>(model));
}

// The fixture builds the whole chain for each test: memory, deferred releases, scene, type
// handler, records, render nodes and finally the object pools. Spawning needs both the fixed-up
// records and the pools, so a step added here has to keep that order.
class StaticObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    RQ::ResourceTypes_Init();
    StaticObjectType_Register();
    CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
    const uint32_t typeKey = kStaticObjectTypeKey;
    // The summary reserves room for three records before the first one begins; a further record in
    // a test needs a summary of its own, as the motion test does.
    const RQ::TypeSummaryCount count{3, -1};
    handler.OnTypeSummary(&typeKey, &count);
    // The records arrive as models 200, 100 and 300, so finding them in the tests also shows that
    // the stream need not be sorted by model.
    StaticAddRecord(handler, kStaticThrownModel, kStaticTypeThrownBit, 0, 120, 0x7d06eb90u);
    StaticAddRecord(handler, kStaticPlainModel, 0, 0, 0, 0);
    StaticAddRecord(handler, kStaticRecycledModel, kStaticTypeThrownBit, 1, 0, 0xaa46eaa9u);
    RenderNodePools_Create();
    WorldObjectsPrepare();
  }
  void TearDown() override {
    // Pending releases run first, while the pools they return objects to still exist. The object
    // pools go before the render node pools because objects hold nodes, and the type is
    // unregistered before the resource types shut down. Some tests have freed the pools already,
    // so the destroy calls here must also work a second time.
    DeferredRelease::FlushAll();
    StaticObjects_InstallSpawnHooks(nullptr);
    StaticObjectPools_Destroy();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    RQ::ResourceTypes_Shutdown();
    SceneRoot::ResetScene();
  }
  static void WorldObjectsPrepare() {
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
  }
};

TEST_F(StaticObjectTest, PoolsHaveTheirNamesSizesAndThresholds) {
  const struct {
    const ObjectPool* pool;
    const char* name;
    int32_t capacity;
    float threshold;
  } cases[] = {{&RecycledThrownObjectPool(), "RecycledThrownObjects", 16, 0.8f},
               {&StaticObjectPool(), "StaticObjects", 128, 0.0f},
               {&ThrownObjectPool(), "ThrownObjects", 64, 0.0f}};
  for (const auto& c : cases) {
    EXPECT_STREQ(c.pool->Name(), c.name);
    EXPECT_EQ(c.pool->Capacity(), c.capacity) << c.name;
    EXPECT_EQ(c.pool->ReclaimThreshold(), c.threshold) << c.name;
    EXPECT_TRUE(c.pool->HasBlock()) << c.name;
  }
  // The pool objects outlive their blocks, so the pointers in the table stay usable after the
  // destroy and can report that no block is left. A spawn then gives null even for a model with a
  // record.
  StaticObjectPools_Destroy();
  for (const auto& c : cases) EXPECT_FALSE(c.pool->HasBlock()) << c.name;
  EXPECT_EQ(SpawnStaticObject(kStaticPlainModel, nullptr, -1), nullptr);
}

// The level's course through the world objects' steps: the load makes the pools, a reload's
// reset empties them and keeps their blocks, the level end frees them with the type records.
// The records come from the GAME pool: a summary whose room it cannot give is refused (the
// reader then refuses the stream), and the records read so far stay as they were. Only the real
// pools can run out.
TEST_F(StaticObjectTest, ASummaryTheGamePoolCannotHoldIsRefusedAndTheRecordsStay) {
  CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
  const uint32_t typeKey = kStaticObjectTypeKey;
  ASSERT_EQ(handler.Count(), 3);
  if (GetMemoryManager().GetBacking() != MemoryManager::Backing::kPools) {
    GTEST_SKIP() << "the C runtime's blocks do not run out";
  }
  std::vector<void*> taken;
  // The loop takes blocks of 1 MiB until the pool gives null, and the list keeps them so that each
  // can be returned.
  for (void* block = nullptr; (block = PoolAlloc(kPoolGame, "StaticTypeTest", 1 << 20)) != nullptr;) {
    taken.push_back(block);
  }
  ASSERT_FALSE(taken.empty());
  // What is left of the pool holds far fewer than 65,536 records of their size.
  PoolFree(kPoolGame, taken.back());
  taken.pop_back();
  // 65,536 records in the 1 MiB block just returned would leave 16 bytes for each, which is why
  // the request cannot be met.
  const RQ::TypeSummaryCount most{1 << 16, -1};
  EXPECT_FALSE(handler.OnTypeSummary(&typeKey, &most));
  EXPECT_EQ(handler.Reserved(), 3);
  ASSERT_EQ(handler.Count(), 3);
  // The fix-up runs again over the old records after the refusal; finding the thrown model shows
  // that they are still usable and not merely counted.
  StaticObjectTypes_FixUp();
  EXPECT_NE(StaticObjectTypes_Find(kStaticThrownModel), nullptr);
  // The blocks must go back before the next summary, which has to succeed. Reservations add up:
  // the three from SetUp and this one make 4.
  for (void* block : taken) PoolFree(kPoolGame, block);
  const RQ::TypeSummaryCount one{1, -1};
  EXPECT_TRUE(handler.OnTypeSummary(&typeKey, &one));
  EXPECT_EQ(handler.Reserved(), 4);
}

TEST_F(StaticObjectTest, TheLevelCourseMakesResetsAndFreesThePools) {
  const ObjectPool* pools[] = {&RecycledThrownObjectPool(), &StaticObjectPool(),
                               &ThrownObjectPool()};
  // SetUp has made the pools already, so they are freed first; otherwise the checks after the
  // prepare step would pass without it doing anything.
  StaticObjectPools_Destroy();
  for (const ObjectPool* pool : pools) ASSERT_FALSE(pool->HasBlock()) << pool->Name();
  WorldObjects_PreparePools();
  for (const ObjectPool* pool : pools) EXPECT_TRUE(pool->HasBlock()) << pool->Name();
  StaticCollisionDescription description;
  ASSERT_NE(SpawnStaticObject(kStaticPlainModel, &description, -1), nullptr);
  EXPECT_EQ(StaticObjectPool().Used(), 1);
  // A reset takes the used count from 1 to 0 without freeing the block, so the next spawn succeeds
  // with no new prepare step. After the level end the same spawn gives null.
  StaticObjects_Reset();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
  for (const ObjectPool* pool : pools) EXPECT_TRUE(pool->HasBlock()) << pool->Name();
  ASSERT_NE(SpawnStaticObject(kStaticPlainModel, &description, -1), nullptr);
  LevelObjects_End();
  for (const ObjectPool* pool : pools) EXPECT_FALSE(pool->HasBlock()) << pool->Name();
  EXPECT_EQ(SpawnStaticObject(kStaticPlainModel, &description, -1), nullptr);
}

TEST_F(StaticObjectTest, RecordFlagsOrTheOverridePickTheClassAndPool) {
  const struct {
    int32_t model;
    // An override of -1 leaves the choice to the record's flags. Any other value here replaces
    // them: 4 makes a thrown object even of the plain model, while 0 and 1 make a static one of
    // the thrown model.
    int32_t override;
    bool thrown;
    const ObjectPool* pool;
  } cases[] = {{kStaticThrownModel, -1, true, &ThrownObjectPool()},
               {kStaticThrownModel, 0, false, &StaticObjectPool()},
               {kStaticThrownModel, 1, false, &StaticObjectPool()},
               {kStaticPlainModel, 4, true, &ThrownObjectPool()},
               {kStaticPlainModel, -1, false, &StaticObjectPool()},
               {kStaticRecycledModel, -1, true, &RecycledThrownObjectPool()}};
  for (const auto& c : cases) {
    // Objects of earlier rows stay alive and rows share pools, so the count is compared with its
    // value just before the spawn and not with a fixed number.
    const int32_t before = c.pool->Used();
    StaticCollisionDescription description;
    CStaticObject* object = SpawnStaticObject(c.model, &description, c.override);
    ASSERT_NE(object, nullptr) << c.model << " " << c.override;
    EXPECT_EQ(object->IsThrown(), c.thrown) << c.model << " " << c.override;
    EXPECT_EQ(object->GetObjectKind(), c.thrown ? 4 : 0);
    EXPECT_EQ(c.pool->Used(), before + 1) << c.model << " " << c.override;
    // The spawn fills the caller's description from the record: the query word 55 lands in the
    // second word and the category hash becomes a small number. Passing null, as other tests do,
    // skips this output.
    EXPECT_EQ(description.words[1], 55u);
    EXPECT_EQ(description.category, 10u);  // "Grenade"
    EXPECT_TRUE(object->IsVisible());
    ASSERT_NE(object->RenderNodeOf(), nullptr);
    EXPECT_EQ(object->RenderNodeOf()->Model(), object->ModelInstance());
  }
  EXPECT_EQ(SpawnStaticObject(999, nullptr, -1), nullptr);
  EXPECT_EQ(SpawnStaticObjectEx(0, 7, -1, 0, 0, -1), nullptr);
  CStaticObject* ex = SpawnStaticObjectEx(kStaticThrownModel, 7, -1, 0, 0, -1);
  ASSERT_NE(ex, nullptr);
  EXPECT_TRUE(ex->IsThrown());
}

TEST_F(StaticObjectTest, ThrownKindsAndParametersComeFromTheRecord) {
  const struct {
    uint32_t hash;
    int32_t kind;
  } kinds[] = {{0x7d06eb90u, 2}, {0xa17ec151u, 3}, {0x18991a24u, 3}, {0xaa46eaa9u, 3},
               {0xf07e6dfcu, 3}, {0u, 1},          {0x12345678u, 1}};
  // One listed hash gives kind 2 and four give kind 3; everything else, including 0 and an unknown
  // hash, falls back to kind 1.
  for (const auto& k : kinds) EXPECT_EQ(ThrownKindOf(k.hash), k.kind) << std::hex << k.hash;

  CThrownObject* helmet = SpawnStaticObject(kStaticThrownModel, nullptr, -1)->AsThrownObject();
  ASSERT_NE(helmet, nullptr);
  EXPECT_EQ(helmet->Kind(), 2);
  EXPECT_EQ(helmet->Lifetime(), 120.0f);
  EXPECT_EQ(helmet->ParamC(), 5.0f);  // not above 0 in the record
  EXPECT_EQ(helmet->GetCollisionLayer(), kThrownLayer);
  EXPECT_EQ(helmet->State(), kThrownIdle);
  EXPECT_EQ(helmet->Mode(), kThrownKinematic);
  EXPECT_EQ(StaticObjectTypes_QueryWord(kStaticThrownModel), 55u);
}

TEST_F(StaticObjectTest, FallBackRegistriesAreAskedInOrder) {
  static int weaponModel = 0;
  static int tableModel = 0;
  // The hooks are installed by address and stay in use until TearDown removes them, so they are
  // static, as are the models that the captureless lambdas return.
  static StaticObjectSpawnHooks hooks;
  // This registry is asked first. The class hash it reports decides the category: model 7 gets 10
  // and model 8, with another hash, gets 4. Model 9 is unknown here, so the second hook is asked
  // and the category stays 0; model 10 is unknown to both and gives null.
  hooks.findPlayerWeapon = [](int32_t model, const void** out, uint32_t* classHash) {
    if (model != 7 && model != 8) return false;
    *out = &weaponModel;
    *classHash = model == 7 ? 0xed497beau : 1u;
    return true;
  };
  hooks.findWeaponModel = [](int32_t model) -> const void* {
    return model == 9 ? &tableModel : nullptr;
  };
  StaticObjects_InstallSpawnHooks(&hooks);
  const struct {
    int32_t model;
    const void* expected;
    uint32_t category;
  } cases[] = {{7, &weaponModel, 10}, {8, &weaponModel, 4}, {9, &tableModel, 0}};
  for (const auto& c : cases) {
    StaticCollisionDescription description;
    CStaticObject* object = SpawnStaticObject(c.model, &description, -1);
    ASSERT_NE(object, nullptr) << c.model;
    EXPECT_FALSE(object->IsThrown());
    EXPECT_EQ(object->RenderNodeOf()->Model(), c.expected) << c.model;
    EXPECT_EQ(description.category, c.category) << c.model;
  }
  EXPECT_EQ(SpawnStaticObject(10, nullptr, -1), nullptr);
}

// The captureless hook below can reach the spawn order only through something static. Objects are
// appended as they spawn, so the front is the oldest.
std::vector<CStaticObject*>& StaticSpawnedOrder() {
  static std::vector<CStaticObject*> objects;
  return objects;
}

TEST_F(StaticObjectTest, FullStaticPoolGivesNullNowAndAnObjectAFrameLater) {
  static StaticObjectSpawnHooks hooks;
  static int releases = 0;
  releases = 0;
  StaticSpawnedOrder().clear();
  hooks.releaseOldestSpawned = [] {
    // The hook only schedules the oldest object for release. Its slot stays taken until the next
    // tick, which is why the spawn that called the hook still returns null.
    ++releases;
    StaticSpawnedOrder().front()->Destroy(1);
  };
  StaticObjects_InstallSpawnHooks(&hooks);
  // 128 is the capacity of the pool, so the loop fills it exactly and the hook has not been called
  // when it ends.
  for (int32_t i = 0; i < 128; ++i) {
    CStaticObject* object = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
    ASSERT_NE(object, nullptr) << i;
    StaticSpawnedOrder().push_back(object);
  }
  EXPECT_EQ(releases, 0);
  EXPECT_EQ(SpawnStaticObject(kStaticPlainModel, nullptr, -1), nullptr);
  EXPECT_EQ(releases, 1);
  DeferredRelease::Tick();
  // The tick returns one slot, 128 - 1 = 127, so the next spawn succeeds without calling the hook
  // again.
  EXPECT_EQ(StaticObjectPool().Used(), 127);
  EXPECT_NE(SpawnStaticObject(kStaticPlainModel, nullptr, -1), nullptr);
  EXPECT_EQ(releases, 1);
}

TEST_F(StaticObjectTest, RecycledPoolReclaimsItsOldestPastThirteenOfSixteen) {
  // The test is the used share before the spawn: 12 / 16 is 0.75, below 0.8, while 13 / 16 is
  // 0.8125, above it. The reclaimed object keeps its slot until the tick, so 14 are in use for a
  // moment and 13 afterwards.
  std::vector<CStaticObject*> objects;
  for (int32_t i = 0; i < 12; ++i) objects.push_back(SpawnStaticObject(kStaticRecycledModel, nullptr, -1));
  // The 13th: 12 of 16 in use before it, below 0.8: nothing reclaimed.
  objects.push_back(SpawnStaticObject(kStaticRecycledModel, nullptr, -1));
  EXPECT_EQ(DeferredRelease::Count(), 0);
  // The 14th: 13 in use: the oldest destroys itself, gone a frame later.
  objects.push_back(SpawnStaticObject(kStaticRecycledModel, nullptr, -1));
  EXPECT_EQ(DeferredRelease::Count(), 1);
  EXPECT_TRUE(DeferredRelease::IsScheduled(objects[0]));
  EXPECT_EQ(RecycledThrownObjectPool().Used(), 14);
  DeferredRelease::Tick();
  EXPECT_EQ(RecycledThrownObjectPool().Used(), 13);
}

TEST_F(StaticObjectTest, KinematicFlightMatchesFloat32AndHitsStartIdleObjects) {
  CThrownObject* thrown = SpawnStaticObject(kStaticThrownModel, nullptr, -1)->AsThrownObject();
  RQ::Matrix4 start;
  start.Identity();
  start.m[14] = 10.0f;
  thrown->SetWorldMatrix(start);
  // Giving a velocity is what takes an idle object to the moving state; no separate start call is
  // needed.
  thrown->SetVelocity(RQ::Vector3(0.0f, 0.0f, 2.0f));
  EXPECT_EQ(thrown->State(), kThrownMoving);
  // numpy float32: vz -= 0.16349684; z += vz * (dt * 0.016683351), dt 1.5.
  const float expected[][2] = {{1.8365031480789185f, 10.045958518981934f},
                               {1.673006296157837f, 10.087825775146484f},
                               {1.5095094442367554f, 10.125600814819336f},
                               {1.3460125923156738f, 10.159284591674805f}};
  for (const auto& e : expected) {
    // The velocity is lowered first and the new value moves the object. First step: 2 - 0.16349684
    // = 1.8365, then 10 + 1.8365 x 1.5 x 0.016683351 = 10.04596. Moving with the old velocity
    // would give 10.05005 and fail.
    thrown->Update(1.5f);
    EXPECT_FLOAT_EQ(thrown->Velocity().z, e[0]);
    EXPECT_FLOAT_EQ(thrown->WorldMatrix().m[14], e[1]);
  }
  // The lifetime runs in ticks, not seconds: four updates of 1.5 take 6 from the 120 of the
  // record.
  EXPECT_FLOAT_EQ(thrown->Lifetime(), 120.0f - 6.0f);

  // An idle object hit from a direction starts moving by the hit response (0 here: no speed),
  // and a zero or non-finite direction does nothing at all.
  CThrownObject* idle = SpawnStaticObject(kStaticThrownModel, nullptr, -1)->AsThrownObject();
  for (const RQ::Vector3& bad :
       {RQ::Vector3(0.0f, 0.0f, 0.0f),
        RQ::Vector3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f),
        RQ::Vector3(std::numeric_limits<float>::infinity(), 0.0f, 0.0f)}) {
    idle->HitFromDirection(bad);
    EXPECT_EQ(idle->State(), kThrownIdle);
  }
  idle->HitFromDirection(RQ::Vector3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(idle->State(), kThrownMoving);
}

TEST_F(StaticObjectTest, LifetimeEndsInAFadeOrAtOnce) {
  // Without the fade flag: destroyed at the first post-physics pass after the lifetime.
  CThrownObject* plain = SpawnStaticObject(kStaticThrownModel, nullptr, -1)->AsThrownObject();
  plain->SetLifetime(1.0f);
  plain->SetVelocity(RQ::Vector3(0.0f, 0.0f, 0.0f));
  // The post-physics pass only checks the lifetime and Update counts it down. This first pass
  // therefore leaves the object alone; after Update has used up the single tick, the next pass
  // schedules the release.
  plain->PostPhysicsUpdate(1.0f);
  EXPECT_FALSE(DeferredRelease::IsScheduled(plain));
  plain->Update(1.0f);
  plain->PostPhysicsUpdate(1.0f);
  EXPECT_TRUE(DeferredRelease::IsScheduled(plain));

  // With it: a two-second fade, advanced by dt x 0.016683351, then destroyed.
  CThrownObject* fading = SpawnStaticObject(kStaticThrownModel, nullptr, -1)->AsThrownObject();
  fading->SetLifetime(1.0f);
  fading->SetFadeOutAtEnd(true);
  fading->SetVelocity(RQ::Vector3(0.0f, 0.0f, 0.0f));
  fading->Update(1.0f);
  EXPECT_EQ(fading->State(), kThrownFading);
  EXPECT_EQ(fading->RenderNodeOf()->GetFader().mode, kFaderFadingOut);
  fading->PostPhysicsUpdate(1.0f);
  EXPECT_FALSE(DeferredRelease::IsScheduled(fading));
  // 60 ticks x 0.016683351 is 1.001 s, about half of the two-second fade. The second such update
  // brings it to 2.002 s, past the end, and the pass after it schedules the release.
  fading->Update(60.0f);  // 1.001 s
  fading->PostPhysicsUpdate(1.0f);
  EXPECT_FALSE(DeferredRelease::IsScheduled(fading));
  fading->Update(60.0f);
  fading->PostPhysicsUpdate(1.0f);
  EXPECT_TRUE(DeferredRelease::IsScheduled(fading));

  // A fade-out object whose lifetime never ran (0 from the start) never fades, so stays.
  CThrownObject* stuck = SpawnStaticObject(kStaticRecycledModel, nullptr, -1)->AsThrownObject();
  stuck->SetFadeOutAtEnd(true);
  stuck->SetVelocity(RQ::Vector3(0.0f, 0.0f, 0.0f));
  for (int i = 0; i < 10; ++i) {
    stuck->Update(60.0f);
    stuck->PostPhysicsUpdate(1.0f);
  }
  EXPECT_FALSE(DeferredRelease::IsScheduled(stuck));

  // The plain and the fading object both go back at this tick. The one that stays belongs to the
  // recycled pool, so it does not show in this count.
  DeferredRelease::Tick();
  EXPECT_EQ(ThrownObjectPool().Used(), 0);
}

TEST_F(StaticObjectTest, StaticFaderAdvancesBySixtiethsAndFadeValuesClamp) {
  CStaticObject* object = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  // Held 30 s, then a 3 s fade: (33.0, 0.909).
  object->StartFade(33.0f, 0.909f);
  for (int i = 0; i < 60 * 30; ++i) object->Update(1.0f);  // 30 s in ticks of 1/60
  EXPECT_NEAR(object->RenderNodeOf()->GetFader().GetValue(), 1.0f, 1e-3f);
  for (int i = 0; i < 60 * 4; ++i) object->Update(1.0f);
  EXPECT_EQ(object->RenderNodeOf()->GetFader().GetValue(), 0.0f);

  const struct {
    float in;
    float out;
  } clamps[] = {{0.5f, 0.5f}, {-1.0f, 0.0f}, {2.0f, 1.0f}};
  for (const auto& c : clamps) {
    // A fade set on the object is clamped to 0 to 1 and written to its own fader and to that of
    // its render node, so both must be checked.
    object->SetFade(c.in);
    EXPECT_EQ(object->OwnFader().value, c.out);
    EXPECT_EQ(object->RenderNodeOf()->GetFader().value, c.out);
  }
  object->SetVisible(false);
  EXPECT_FALSE(object->IsVisible());
  EXPECT_FALSE(object->RenderNodeOf()->IsVisible());
  object->Reset();
  EXPECT_TRUE(object->IsVisible());
}

// Bullets and thrown projectiles as the weapon code makes them.
class StaticProbeProjectile : public CProjectile {
 public:
  enum Kind { kBullet, kThrown, kOther };
  StaticProbeProjectile(Kind kind, CGameObject* owner) : kind_(kind), owner_(owner) {}
  CProjectileBullet* AsProjectileBullet() override {
    // A non-null answer is what marks the projectile as a bullet. The thrown counterpart below
    // works the same way, so a probe answers to just the kind it was built with.
    return kind_ == kBullet ? reinterpret_cast<CProjectileBullet*>(this) : nullptr;
  }
  CThrownBullet* AsThrownBullet() override {
    return kind_ == kThrown ? reinterpret_cast<CThrownBullet*>(this) : nullptr;
  }
  CGameObject* GetOwner() const override { return owner_; }
  float GetDamage() const override { return 42.0f; }

 private:
  Kind kind_;
  CGameObject* owner_;
};

class StaticProbeReceiver : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override {
    // The type id is checked before the cast because only a damage message has an amount; other
    // messages are ignored.
    if (message.GetTypeId() == CDamageMessage::kTypeId) {
      damages.push_back(static_cast<const CDamageMessage&>(message).amount);
    }
  }
  std::vector<float> damages;
};

// Receiver and list are at namespace scope because the captureless hooks must reach them. They
// outlive a test, so the test clears them before use.
StaticProbeReceiver gStaticReceiver;
std::vector<CProjectile*> gStaticPassedThrough;

TEST_F(StaticObjectTest, BulletsDamageTheComponentAndOwnShotsPassThrough) {
  static StaticObjectSpawnHooks hooks;
  hooks.passThrough = [](CProjectile* projectile, ContactList&) {
    gStaticPassedThrough.push_back(projectile);
  };
  StaticObjects_InstallSpawnHooks(&hooks);
  static ScriptObjectServices services;
  services.holderReceiver = [](const CComponentHolder*) -> CEventReceiver* {
    return &gStaticReceiver;
  };
  ScriptObject_InstallServices(&services);
  gStaticReceiver.damages.clear();
  gStaticPassedThrough.clear();

  CStaticObject* target = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  CStaticObject* shooter = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  ContactList hit;
  // The probes differ in kind and in owner. A shot owned by the target counts as its own; one
  // owned by the shooter is a stranger's.
  StaticProbeProjectile strangersBullet(StaticProbeProjectile::kBullet, shooter);
  StaticProbeProjectile ownBullet(StaticProbeProjectile::kBullet, target);
  StaticProbeProjectile ownThrown(StaticProbeProjectile::kThrown, target);
  StaticProbeProjectile strangersThrown(StaticProbeProjectile::kThrown, shooter);

  // Without a script object nothing is damaged or passed.
  target->OnHitBy(&strangersBullet, hit);
  EXPECT_TRUE(gStaticReceiver.damages.empty());

  ScriptObject withoutComponent;
  target->SetScriptObject(&withoutComponent);
  target->OnHitBy(&strangersBullet, hit);
  EXPECT_TRUE(gStaticReceiver.damages.empty());  // dropped: no component

  ScriptObject scripted;
  // The service above ignores its argument and returns the one receiver, so the pointer's only
  // role here is to mark the script object as having a component.
  scripted.m_pHolder = reinterpret_cast<CComponentHolder*>(&scripted);
  target->SetScriptObject(&scripted);
  target->OnHitBy(&strangersBullet, hit);
  EXPECT_EQ(gStaticReceiver.damages, std::vector<float>({42.0f}));
  // The target's own bullet and own thrown projectile go to the pass-through hook, in this order,
  // and do no damage. The stranger's thrown projectile does neither, so the damage count stays at
  // 1.
  target->OnHitBy(&ownBullet, hit);
  target->OnHitBy(&ownThrown, hit);
  target->OnHitBy(&strangersThrown, hit);
  EXPECT_EQ(gStaticReceiver.damages.size(), 1u);
  EXPECT_EQ(gStaticPassedThrough, std::vector<CProjectile*>({&ownBullet, &ownThrown}));
  // The script object is a local of this test while the target lives until TearDown, so the target
  // must let go of it first.
  target->SetScriptObject(nullptr);
  ScriptObject_InstallServices(nullptr);
}

TEST_F(StaticObjectTest, ReleaseRunsASubjectsOwnReleaseButNeverRecurses) {
  CStaticObject* self = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  CStaticObject* other = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  ScriptObject record;
  // The object is the subject of its own script object. Handing the release on to the subject
  // would call itself here, so the object has to recognise itself and run its own release: of two
  // spawned objects, one remains.
  record.m_handle.SetSubject(self);
  self->SetScriptObject(&record);
  self->Destroy(1);
  EXPECT_EQ(record.m_id, kScriptObjectDead);
  DeferredRelease::Tick();  // its own release: back to the pool
  EXPECT_EQ(StaticObjectPool().Used(), 1);

  ScriptObject pointing;
  pointing.m_handle.SetSubject(other);
  CStaticObject* proxy = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  proxy->SetScriptObject(&pointing);
  // Two objects are in use, the subject and the proxy. This call releases the subject, so 1
  // remains and the proxy is still alive; once its script object is detached, the same call
  // returns the proxy itself and leaves 0.
  proxy->OnReleased();  // the subject's release runs instead
  EXPECT_EQ(StaticObjectPool().Used(), 1);
  proxy->SetScriptObject(nullptr);
  proxy->OnReleased();
  EXPECT_EQ(StaticObjectPool().Used(), 0);
}

TEST_F(StaticObjectTest, RenderNodesFreedByAPoolResetAreNotFreedAgain) {
  CStaticObject* object = SpawnStaticObject(kStaticPlainModel, nullptr, -1);
  ASSERT_NE(object->RenderNodeOf(), nullptr);
  // The reset empties the node pools behind the object's back. Its reference must notice that the
  // node is gone, because the node created next may occupy the very same slot.
  RenderNodePools_Reset();
  EXPECT_EQ(object->RenderNodeOf(), nullptr);
  RenderNodeRef another = RenderNodeRef::Create(kRigidRenderNodeHash);
  ASSERT_TRUE(another);
  object->SetFade(0.5f);  // reaches no node
  StaticObjectPools_Reset();  // the object's release of its stale node does nothing
  EXPECT_TRUE(another);
  // The one node in use is the new one. Had the object released through its stale reference, this
  // count could have dropped to 0.
  EXPECT_EQ(RenderNodePool(kRigidRenderNodeHash)->Used(), 1);
}

}  // namespace

namespace {

TEST_F(StaticObjectTest, PhysicalThrownObjectsTakeImpulsesInClosedForm) {
  PhysicsKit::CreatePhysicsWorld();
  CThrownObject* thrown = SpawnStaticObject(kStaticThrownModel, nullptr, -1)->AsThrownObject();
  // Kinematic: impulses do nothing and no body exists.
  thrown->ApplyImpulses(RQ::Vector3(1.0f, 2.0f, 3.0f), RQ::Vector3(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(thrown->Body(), nullptr);

  RQ::Matrix4 place;
  place.Identity();
  place.m[12] = 4.0f;
  place.m[14] = 50.0f;
  thrown->SetWorldMatrix(place);
  // The body is made from the present state of the object, so the matrix is set first; its
  // position, x 4 and z 50, is read back from the body below.
  thrown->MakePhysical();
  ASSERT_NE(thrown->Body(), nullptr);
  ASSERT_TRUE(thrown->Body()->HasBody());
  EXPECT_EQ(thrown->Mode(), kThrownPhysical);
  EXPECT_EQ(thrown->State(), kThrownMoving);
  EXPECT_EQ(thrown->GetCollisionLayer(), kThrownLayer);
  RigidBodyParams params;
  thrown->Body()->GetParams(params);
  EXPECT_FLOAT_EQ(params.mass, 5.0f);  // parameter C
  RQ::Matrix4 placed;
  thrown->Body()->GetTransform(placed);
  EXPECT_FLOAT_EQ(placed.m[12], 4.0f);
  EXPECT_FLOAT_EQ(placed.m[14], 50.0f);
  // The unit box: half extents of 1, and the kit's primitive radius of 0.1 around them.
  constexpr float kRounded = 1.1f;
  RQ::Vector3 low, high;
  thrown->Body()->GetAabb(low, high);
  EXPECT_NEAR(high.x - low.x, 2.0f * kRounded, 1e-3f);
  EXPECT_NEAR(high.z - low.z, 2.0f * kRounded, 1e-3f);

  // Velocity change = impulse / mass.
  PhysicsKit::Collidable* body = thrown->Body()->Body();
  // With a mass of 5 the impulse (1, 2, 3) gives the velocity (0.2, 0.4, 0.6). The same call did
  // nothing while the object was kinematic.
  thrown->ApplyImpulses(RQ::Vector3(1.0f, 2.0f, 3.0f), RQ::Vector3(0.0f, 0.0f, 0.0f));
  const PhysicsKit::Vec3 v = PhysicsKit::LinearVelocity(body);
  EXPECT_NEAR(v.x, 0.2f, 1e-5f);
  EXPECT_NEAR(v.y, 0.4f, 1e-5f);
  EXPECT_NEAR(v.z, 0.6f, 1e-5f);

  // A hit along +x: linear 8 x d, angular 2 x (u_y, -u_x, 0); a solid box of sides 2.2 and
  // mass 5 has the inertia 5 / 12 x (2.2^2 + 2.2^2) about each axis.
  PhysicsKit::SetLinearVelocity(body, PhysicsKit::Vec3{});
  PhysicsKit::SetAngularVelocity(body, PhysicsKit::Vec3{});
  thrown->HitFromDirection(RQ::Vector3(1.0f, 0.0f, 0.0f));
  const PhysicsKit::Vec3 after = PhysicsKit::LinearVelocity(body);
  const PhysicsKit::Vec3 spin = PhysicsKit::AngularVelocity(body);
  EXPECT_NEAR(after.x, 8.0f / 5.0f, 1e-5f);
  const float side = 2.0f * kRounded;
  // For the direction (1, 0, 0) the angular impulse is (0, -2, 0). The inertia is 5 / 12 x 9.68 =
  // 4.033, so the spin about y is about -0.496.
  EXPECT_NEAR(spin.y, -2.0f / (5.0f / 12.0f * (side * side + side * side)), 1e-4f);
  EXPECT_NEAR(spin.x, 0.0f, 1e-6f);

  // A bullet at rest pushes up by 100 / mass; without a direction no thrown impulse adds.
  PhysicsKit::SetLinearVelocity(body, PhysicsKit::Vec3{});
  StaticProbeProjectile bullet(StaticProbeProjectile::kBullet, nullptr);
  ContactList hit;
  thrown->OnHitBy(&bullet, hit);
  const PhysicsKit::Vec3 pushed = PhysicsKit::LinearVelocity(body);
  // The upward push is 100 / 5 = 20. It comes although this object has no script object, which
  // only the damage path needs.
  EXPECT_NEAR(pushed.z, 100.0f / 5.0f, 1e-4f);
  EXPECT_NEAR(pushed.x, 0.0f, 1e-6f);

  StaticObjectPools_Reset();  // the body leaves with its object
  // The world goes last: bodies have to leave it first, and TearDown would empty the object pools
  // only after it had been released.
  PhysicsKit::ReleasePhysicsWorld();
}

// A motion clip built here (no data carries one): 4 frames over a length of 1, moving along x
// by 2 per unit of clip time, unrotated.
class StaticMotionClip : public CTransformClip {
 public:
  explicit StaticMotionClip(int32_t frames) : frames_(frames) {}
  // The frame count decides whether the player accepts the clip: with 0 frames it refuses, and the
  // object stays where it is.
  int32_t FrameCount() const override { return frames_; }
  float Length() const override { return 1.0f; }
  bool HasTranslation() const override { return true; }
  bool IsRelative() const override { return false; }
  RQ::Vector3 FirstTranslation() const override { return RQ::Vector3(0, 0, 0); }
  RQ::Vector4 FirstRotation() const override { return RQ::Vector4(0, 0, 0, 1); }
  RQ::Vector4 RotationAt(float) const override { return RQ::Vector4(0, 0, 0, 1); }
  // This is the form the player must read: the expected positions follow 2 x time, while the
  // second form below returns zero and would leave the object standing.
  RQ::Vector3 TranslationAt(float time) const override { return RQ::Vector3(2 * time, 0, 0); }
  RQ::Vector3 TranslationAtSecondForm(float) const override { return RQ::Vector3(0, 0, 0); }

 private:
  int32_t frames_;
};

constexpr uint32_t kStaticMotionPlays = 0x4d6f7431u;
constexpr uint32_t kStaticMotionWithoutClip = 0x4d6f7432u;
constexpr uint32_t kStaticMotionRefused = 0x4d6f7433u;

const CTransformClip* StaticMotionSource(uint32_t motion) {
  // The clips are static so that each call returns the same address; the test compares the
  // player's clip with the result of a second call.
  static const StaticMotionClip plays(4);
  static const StaticMotionClip noFrames(0);
  if (motion == kStaticMotionPlays) return &plays;
  if (motion == kStaticMotionRefused) return &noFrames;
  return nullptr;
}

TEST_F(StaticObjectTest, AMotionCarriesTheObjectOnceOnAnAnimatedPropAndLeavesItThere) {
  CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
  const uint32_t typeKey = kStaticObjectTypeKey;
  const RQ::TypeSummaryCount count{3, -1};
  handler.OnTypeSummary(&typeKey, &count);
  const struct {
    int32_t model;
    uint32_t motion;
  } records[] = {{401, kStaticMotionPlays},
                 {402, kStaticMotionWithoutClip},
                 {403, kStaticMotionRefused}};
  for (const auto& r : records) {
    ASSERT_TRUE(handler.OnEntryBegin(&typeKey, static_cast<uint32_t>(r.model)));
    const struct {
      uint32_t key, type, size, value;
    } field{StaticTypeField::kMotion, 5, 4, r.motion};
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(&field);
    handler.OnField(&typeKey, static_cast<uint32_t>(r.model), &record);
    handler.OnEntryEnd(&typeKey, static_cast<uint32_t>(r.model));
  }
  // The fix-up has to run again because records were added after the one in SetUp.
  StaticObjectTypes_FixUp();

  RQ::Matrix4 place;
  place.Identity();
  place.m[12] = 1.0f;
  place.m[13] = 2.0f;
  place.m[14] = 3.0f;
  // No motion, no source, no clip for the motion, a clip the player refuses: nothing starts.
  const struct {
    int32_t model;
    bool source;
  } still[] = {{kStaticPlainModel, true}, {401, false}, {402, true}, {403, true}};
  for (const auto& c : still) {
    StaticObjects_InstallMotionSource(c.source ? &StaticMotionSource : nullptr);
    CStaticObject* object = SpawnStaticObject(c.model, nullptr, -1);
    ASSERT_NE(object, nullptr) << c.model;
    // HasMotion reflects the record alone. Models 401 to 403 report a motion even when no source
    // is installed or no usable clip is found.
    EXPECT_EQ(object->HasMotion(), c.model != kStaticPlainModel) << c.model;
    object->SetWorldMatrix(place);
    object->StartMotion();
    EXPECT_EQ(object->Parent(), nullptr) << c.model;
    EXPECT_EQ(object->WorldMatrix().m[12], 1.0f) << c.model;
    object->Destroy(0);
    DeferredRelease::FlushAll();
  }

  StaticObjects_InstallMotionSource(&StaticMotionSource);
  CStaticObject* object = SpawnStaticObject(401, nullptr, -1);
  ASSERT_NE(object, nullptr);
  object->SetWorldMatrix(place);
  object->StartMotion();
  // StartMotion makes the player the parent of the object, so the player is reached through Parent
  // and the object moves because its parent does.
  auto* player = dynamic_cast<CAnimatedProp*>(object->Parent());
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->Parent(), SceneRoot::RootPointer());
  EXPECT_EQ(player->GetAnimPlayer().Clip(), StaticMotionSource(kStaticMotionPlays));
  EXPECT_EQ(player->GetAnimPlayer().Mode(), kAnimPlayOnce);
  // It starts where the object stood, and the object rides it at its origin.
  EXPECT_EQ(player->WorldMatrix().m[12], 1.0f);
  EXPECT_EQ(object->WorldMatrix().m[13], 2.0f);
  // 2 ticks of a 4-frame clip: time 0.5, 1 along x from the place.
  player->Update(2.0f);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[12], 2.0f);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[14], 3.0f);
  player->Update(2.0f);  // the clip's end
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[12], 3.0f);
  EXPECT_FALSE(player->DestroyRequested());
  player->Update(2.0f);  // over: the player goes, the object stays where the clip left it
  EXPECT_TRUE(player->DestroyRequested());
  // The flush removes the player, and the object is handed to the scene root with its world
  // position kept, so x stays 3 and does not fall back to 1.
  DeferredRelease::FlushAll();
  EXPECT_EQ(object->Parent(), SceneRoot::RootPointer());
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[12], 3.0f);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[13], 2.0f);

  // An object that goes while it rides takes its player with it at the player's next update.
  object->StartMotion();
  player = dynamic_cast<CAnimatedProp*>(object->Parent());
  ASSERT_NE(player, nullptr);
  // The object is fully gone before the player updates again, so the player has to find out by
  // itself that it carries nothing and ask for its own release.
  object->Destroy(0);
  DeferredRelease::FlushAll();
  player->Update(1.0f);
  EXPECT_TRUE(player->DestroyRequested());
  DeferredRelease::FlushAll();
  // TearDown removes the spawn hooks but not the motion source, so the test has to take it out
  // itself.
  StaticObjects_InstallMotionSource(nullptr);
}

}  // namespace
