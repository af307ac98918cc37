// One frame of a networked 32-player team round on an empty level, as a fraction of the
// 33.333 ms frame budget. The clock is a manual one moved a whole frame ahead before each
// frame, so the pacing never sleeps and only the frame's own work is measured.

#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_target_tracker.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_perception.h"
#include "anim/anim_skeleton_records.h"
#include "bench_timings.h"
#include "engine/clock.h"
#include "host/time_source.h"
#include "net/game/net_avatar.h"
#include "object/base/deferred_release.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/collision/collision_shapes.h"
#include "object/collision/contact_list.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/render/render_node.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics/collision_filter.h"
#include "physics/hit_zone_shapes.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "player/character/avatar_body.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/match/game_frame.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "system/memory_manager.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"

namespace {

// An avatar's network part standing in one slot, made off the network (no id is live).
class BenchAvatar : public NetAvatar {
 public:
  explicit BenchAvatar(int32_t index) : NetAvatar(NetAvatarCreateRecord{}) { SetSlotIndex(index); }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
};

class BenchPlayer : public CPlayer {
 public:
  BenchPlayer(int32_t index, int32_t team) : index_(index), team_(team), avatar_(index) {}
  NetAvatar* GetNetAvatar() override { return &avatar_; }
  int32_t GetIndex() const override { return index_; }
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return 100.0f; }

 private:
  int32_t index_;
  int32_t team_;
  BenchAvatar avatar_;
};

// The real services, with the scene's players and its walk over the game manager, which the
// scene module does not provide yet.
class BenchServices : public MPGameServices {
 public:
  BenchServices(std::vector<std::unique_ptr<BenchPlayer>>& players, MPGameMgr& mgr)
      : players_(players), mgr_(mgr) {}
  int32_t PlayerCount() override { return static_cast<int32_t>(players_.size()); }
  CPlayer* PlayerAt(int32_t i) override { return players_[static_cast<std::size_t>(i)].get(); }
  void UpdateWorld(float delta) override {
    MPGameServices::UpdateWorld(delta);
    mgr_.Update(delta);
  }
  void QueueAttach(CGameObject*) override {}

 private:
  std::vector<std::unique_ptr<BenchPlayer>>& players_;
  MPGameMgr& mgr_;
};

// The level's loose props: 128 static objects and 64 thrown ones in kinematic flight, made
// from two type records on the real pools and placed in the scene.
constexpr int32_t kBenchStaticModel = 1;
constexpr int32_t kBenchThrownModel = 2;

void BenchAddStaticType(int32_t model, uint32_t flags, int32_t lifetime) {
  CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
  const uint32_t typeKey = kStaticObjectTypeKey;
  handler.OnEntryBegin(&typeKey, static_cast<uint32_t>(model));
  struct {
    uint32_t key, type, size, value;
  } fields[] = {{StaticTypeField::kFlags, 5, 4, flags},
                {StaticTypeField::kLifetime, 4, 4, static_cast<uint32_t>(lifetime)}};
  for (const auto& field : fields) {
    const auto* record = reinterpret_cast<const RQ::FieldRecord*>(&field);
    handler.OnField(&typeKey, static_cast<uint32_t>(model), &record);
  }
  handler.OnEntryEnd(&typeKey, static_cast<uint32_t>(model));
}

void BenchSpawnStaticObjects() {
  MemoryManager_Startup();
  RQ::ResourceTypes_Init();
  StaticObjectType_Register();
  const uint32_t typeKey = kStaticObjectTypeKey;
  const RQ::TypeSummaryCount count{2, -1};
  StaticObjectTypes_Handler()->OnTypeSummary(&typeKey, &count);
  BenchAddStaticType(kBenchStaticModel, 0, 0);
  // A lifetime that outlasts any run, so that no object ends during the measurement.
  BenchAddStaticType(kBenchThrownModel, kStaticTypeThrownBit, 1 << 30);
  StaticObjectTypes_FixUp();
  RenderNodePools_Create();
  StaticObjectPools_Create();
  for (int32_t i = 0; i < 128; ++i) {
    CStaticObject* object = SpawnStaticObject(kBenchStaticModel, nullptr, -1);
    if (object == nullptr) continue;
    object->SetPosition(RQ::Vector3(static_cast<float>(i % 16) * 2.0f,
                                    static_cast<float>(i / 16) * 2.0f, 0.0f));
    QueueAttach(object, nullptr);
  }
  for (int32_t i = 0; i < 64; ++i) {
    CStaticObject* object = SpawnStaticObject(kBenchThrownModel, nullptr, -1);
    if (object == nullptr || object->AsThrownObject() == nullptr) continue;
    object->AsThrownObject()->SetVelocity(RQ::Vector3(1.0f, 0.5f, 4.0f));
    QueueAttach(object, nullptr);
  }
}

void BenchReleaseStaticObjects() {
  SceneRoot::ResetScene();
  StaticObjectPools_Destroy();
  RenderNodePools_Destroy();
  StaticObjectType_Unregister();
  RQ::ResourceTypes_Shutdown();
}

// Arg 0: the baseline; arg 1: the same frame with the level's static and thrown objects, so
// that their share shows beside it in one run.
void BM_UpdateGameFrame32Players(benchmark::State& state) {
  const bool props = state.range(0) != 0;
  ManualTimeSource clock(kNanosecondsPerSecond);
  SetTimeSource(&clock);
  RQ::Clock_Init();

  std::vector<std::unique_ptr<BenchPlayer>> players;
  for (int32_t i = 0; i < 32; ++i) {
    players.push_back(std::make_unique<BenchPlayer>(i, i % 2 == 0 ? kTeamAllied : kTeamAxis));
  }
  MPGameMgr mgr;
  BenchServices services(players, mgr);
  SetMPGameServices(&services);

  CCoreGame& core = GetCoreGame();
  core.Settings().networked = 1;
  core.Settings().isServer = 1;
  core.SetMultiplayer(true);
  core.SetTeamGame(true);
  core.SetGameMode(2);
  mgr.Reset(true, 10.0f, -1, -1, -1);
  for (auto& player : players) mgr.AddPlayer(player.get());
  if (props) BenchSpawnStaticObjects();
  StartFrameClock();

  for (auto _ : state) {
    // A round that never runs out, so that every frame does the same work.
    GetRoundState().timeLeftTicks = 10.0f * kTicksPerMinute;
    clock.Advance(kFramePeriodNanoseconds);
    UpdateGameFrame();
  }
  // Seconds per frame over the budget of 1/30 s.
  state.counters["budget_fraction"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

  if (props) BenchReleaseStaticObjects();
  SetMPGameServices(nullptr);
  SetTimeSource(nullptr);
  RQ::Clock_Init();
}
BENCHMARK(BM_UpdateGameFrame32Players)->Arg(0)->Arg(1)->ArgNames({"static_and_thrown"});

// A loaded networked level's world update: 32 avatar bodies, 50 soldiers whose full update
// costs about 0.2 ms each (so the 5 ms slice overruns), 100 thrown projectiles among 200
// static and 20 falling boxes. p50 and p99 of one UpdateWorld as shares of the 33.3 ms frame
// and of a 1 ms goal.
class BenchBody : public CGameObject {
 public:
  CAvatarBody* AsAvatarBody() override { return reinterpret_cast<CAvatarBody*>(this); }
};

class BenchSoldier : public CGameObject {
 public:
  bool UpdateBudgeted(float) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < end) {
    }
    return true;
  }
};

class BenchThrown : public CProjectile {};

void ReportPercentiles(benchmark::State& state, BenchTimings& seconds) {
  if (seconds.Empty()) return;
  const double p50 = seconds.Percentile(0.5);
  const double p99 = seconds.Percentile(0.99);
  state.counters["p50_of_frame"] = p50 / (1.0 / 30.0);
  state.counters["p99_of_frame"] = p99 / (1.0 / 30.0);
  state.counters["p50_of_1ms"] = p50 / 0.001;
  state.counters["p99_of_1ms"] = p99 / 0.001;
}

void BM_UpdateWorldLoadedLevel(benchmark::State& state) {
  const bool soldiers = state.range(0) != 0;
  SceneRoot::ResetScene();
  SpawnedSoldierList::Clear();
  PhysicsKit::CreatePhysicsWorld();
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  for (int i = 0; i < 200; ++i) {
    PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {static_cast<float>(i % 20) * 3.0f,
                                            static_cast<float>(i / 20) * 3.0f, 0.5f},
                       PhysicsKit::Quat{}, 0.0f);
  }
  for (int i = 0; i < 20; ++i) {
    PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {static_cast<float>(i) * 3.0f, 40.0f, 5.0f},
                       PhysicsKit::Quat{}, 1.0f);
  }
  std::vector<std::unique_ptr<CGameObject>> objects;
  for (int i = 0; i < 32; ++i) objects.push_back(std::make_unique<BenchBody>());
  if (soldiers) {
    for (int i = 0; i < 50; ++i) {
      objects.push_back(std::make_unique<BenchSoldier>());
      SpawnedSoldierList::Add(objects.back().get());
    }
  }
  std::vector<BenchThrown*> thrown;
  for (int i = 0; i < 100; ++i) {
    auto projectile = std::make_unique<BenchThrown>();
    thrown.push_back(projectile.get());
    objects.push_back(std::move(projectile));
  }
  for (auto& object : objects) QueueAttach(object.get(), nullptr);

  BenchTimings seconds;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < thrown.size(); ++i) {
      thrown[i]->SetPosition(RQ::Vector3(static_cast<float>(i % 20) * 3.0f, -2.0f, 3.0f));
      thrown[i]->SetVelocity(RQ::Vector3(0.0f, 0.2f, -0.05f));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    UpdateWorld(2.0f);
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, seconds);
  SceneRoot::ResetScene();
  SpawnedSoldierList::Clear();
  PhysicsKit::ReleasePhysicsWorld();
}
BENCHMARK(BM_UpdateWorldLoadedLevel)->Arg(0)->Arg(1)->ArgNames({"soldiers"});

// The same walks over a flat array, as the floor of what the tree walk costs.
void BM_FlatArrayUpdates(benchmark::State& state) {
  std::vector<std::unique_ptr<CGameObject>> objects;
  for (int i = 0; i < 182; ++i) objects.push_back(std::make_unique<BenchBody>());
  for (auto _ : state) {
    for (int pass = 0; pass < 4; ++pass) {
      for (auto& object : objects) object->Update(2.0f);
    }
  }
}
BENCHMARK(BM_FlatArrayUpdates);

// The characters' share of a networked frame: the 32 avatar bodies of the factory's pool,
// each with a hit-zone phantom in the level's physics world, turned and moved a little every
// frame and run through their update and post-physics passes. p50 and p99 of the two passes
// over all 32 against a 1 ms goal.
class BenchCharacterBodies {
 public:
  static constexpr int kBodies = CCharacterFactory::kNetworkedAvatarBodies;

  BenchCharacterBodies() {
    static const char* const kJoints[] = {"JO_pelvis", "JO_lumbar1", "JO_thoracic", "JO_neck",
                                          "JO_head",   "JO_hip_L",   "JO_knee_L",   "JO_hip_R",
                                          "JO_knee_R"};
    const int count = static_cast<int>(sizeof(kJoints) / sizeof(kJoints[0]));
    std::vector<SkeletonJointDesc> joints{{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}}};
    for (int i = 0; i < count; ++i) {
      joints.push_back({kJoints[i], i, {0, 0, 0, 1}, {0.0f, 0.0f, 0.15f}});
    }
    skeletonBytes_ = SkeletonBlock(joints);
    std::string error;
    skeleton_ = Kesta::Character::Skeleton::Relocate(
        ImageView(skeletonBytes_.data(), skeletonBytes_.size()), &error);
    // The hit-box table: one box per joint, each record naming its joint.
    table_.assign(4 + 76 * static_cast<size_t>(count), 0);
    table_[2] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
      const float floats[15] = {0.3f, 0.15f, 0.2f, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.05f, 0};
      uint8_t* record = table_.data() + 4 + 76 * i;
      std::memcpy(record, floats, sizeof floats);
      const uint32_t name = static_cast<uint32_t>(table_.size());
      std::memcpy(record + 68, &name, 4);
      table_.insert(table_.end(), kJoints[i], kJoints[i] + std::strlen(kJoints[i]) + 1);
    }
    shapeSet_ = CharacterShapeSet{ImageView(table_.data(), table_.size()), 0};

    ::CreatePhysicsWorld(LevelWorldInfo());
    CreateFactory();
    CCharacterFactory& factory = *CCharacterFactory::Instance();
    AnimObjectRecord record;
    record.id = 1;
    record.skeleton = skeleton_.get();
    record.shapeSet = &shapeSet_;
    factory.Records().Add(record);
    CharacterPoolSettings settings;
    settings.networked = true;
    factory.SetUpPools(settings);
    for (int i = 0; i < kBodies; ++i) {
      CCharacter* body = factory.Create(1, kCharacterKindAvatarBody, nullptr);
      if (body != nullptr) bodies_.push_back(body);
    }
  }
  ~BenchCharacterBodies() {
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    DestroyFactory();
    HitZoneSets_ReleaseAll();
    ::ReleasePhysicsWorld();
  }
  BenchCharacterBodies(const BenchCharacterBodies&) = delete;
  BenchCharacterBodies& operator=(const BenchCharacterBodies&) = delete;

  size_t Count() const { return bodies_.size(); }

  // One frame of both passes: each body steps along and turns, so its phantom follows.
  void Frame(uint32_t frame) {
    for (size_t i = 0; i < bodies_.size(); ++i) {
      CCharacter* body = bodies_[i];
      const float step = 0.02f * static_cast<float>(frame % 100);
      body->SetPosition(RQ::Vector3(static_cast<float>(i % 8) * 4.0f + step,
                                    static_cast<float>(i / 8) * 4.0f, 0.0f));
      body->RotateLocalZ(0.01f);
      body->Update(2.0f);
    }
    for (CCharacter* body : bodies_) body->PostPhysicsUpdate(2.0f);
  }

 private:
  std::vector<uint8_t> skeletonBytes_;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton_;
  std::vector<uint8_t> table_;
  CharacterShapeSet shapeSet_;
  std::vector<CCharacter*> bodies_;
};

void BM_CharacterBodies32(benchmark::State& state) {
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  BenchCharacterBodies bodies;
  if (bodies.Count() != static_cast<size_t>(BenchCharacterBodies::kBodies)) {
    state.SkipWithError("the avatar-body pool did not give 32 bodies");
    return;
  }
  BenchTimings seconds;
  uint32_t frame = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bodies.Frame(frame++);
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, seconds);
  SceneRoot::ResetScene();
}
BENCHMARK(BM_CharacterBodies32);

// Our all-hits cast against Bullet's own callback on the same rays through 200 boxes.
void SetUpRayField() {
  PhysicsKit::CreatePhysicsWorld();
  for (int i = 0; i < 200; ++i) {
    PhysicsKit::AddBox({0.2f, 2.0f, 2.0f}, {static_cast<float>(i) * 1.0f + 1.0f, 0, 0},
                       PhysicsKit::Quat{}, 0.0f);
  }
}

void BM_RayOurAllHits(benchmark::State& state) {
  SetUpRayField();
  PhysicsKit::AllHitsRayCollector hits;
  const float length = static_cast<float>(state.range(0));
  for (auto _ : state) {
    PhysicsKit::CastRay({0, 0.1f, 0.1f}, {length, 0.1f, 0.1f}, 0, hits);
    benchmark::DoNotOptimize(hits.Count());
  }
  PhysicsKit::ReleasePhysicsWorld();
}
BENCHMARK(BM_RayOurAllHits)->Arg(5)->Arg(50);

void BM_RayBulletAllHits(benchmark::State& state) {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btBoxShape box(btVector3(0.2f, 2.0f, 2.0f));
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  for (int i = 0; i < 200; ++i) {
    objects.push_back(std::make_unique<btCollisionObject>());
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(static_cast<float>(i) * 1.0f + 1.0f, 0, 0));
    objects.back()->setWorldTransform(place);
    objects.back()->setCollisionShape(&box);
    world.addCollisionObject(objects.back().get());
  }
  world.updateAabbs();
  const float length = static_cast<float>(state.range(0));
  for (auto _ : state) {
    btCollisionWorld::AllHitsRayResultCallback hits(btVector3(0, 0.1f, 0.1f),
                                                    btVector3(length, 0.1f, 0.1f));
    world.rayTest(hits.m_rayFromWorld, hits.m_rayToWorld, hits);
    benchmark::DoNotOptimize(hits.m_hitFractions.size());
  }
  for (auto& object : objects) world.removeCollisionObject(object.get());
}
BENCHMARK(BM_RayBulletAllHits)->Arg(5)->Arg(50);

// 32 owners firing in one frame of a networked game: 16 automatics (one bullet a frame) and
// 16 guns of 8 pellets, at 32 hit-zone phantoms among 200 boxes. One frame is the weapons'
// updates (the launches), the world update (each bullet's cast through every hit and the
// dispatch to what it struck) and the deferred releases: p50 and p99 against the 1 ms goal.
class BenchWeaponOwner : public CGameObject {
 public:
  uint8_t GetCollisionLayer() const override { return 2; }
};

class BenchHitTarget : public CGameObject {
 public:
  void OnHitBy(CGameObject*, ContactList&) override { ++hits; }
  int64_t hits = 0;
};

class BenchNetworkedWeapons : public WeaponServices {
 public:
  bool IsNetworked() override { return true; }
  bool IsMultiplayer() override { return true; }
};

void BM_WeaponsFiring32Owners(benchmark::State& state) {
  MemoryManager_Startup();
  DeferredRelease::Init();
  SceneRoot::ResetScene();
  BenchNetworkedWeapons services;
  SetWeaponServices(&services);
  PhysicsKit::CreatePhysicsWorld();
  InstallGameCollisionFilter();
  for (int i = 0; i < 200; ++i) {
    PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {static_cast<float>(i % 20) * 3.0f - 30.0f,
                                            static_cast<float>(i / 20) * 3.0f + 20.0f, 0.5f},
                       PhysicsKit::Quat{}, 0.0f);
  }
  // The targets' hit-zone phantoms: 1.7 m cylinders on layer 18, in a row 15 m ahead.
  std::vector<std::unique_ptr<BenchHitTarget>> targets;
  for (int i = 0; i < 32; ++i) {
    targets.push_back(std::make_unique<BenchHitTarget>());
    PhysicsKit::Shape* cylinder = PhysicsKit::MakeCylinder({0, 0, 0}, {0, 0, 1.7f}, 0.7f, 0.05f);
    PhysicsKit::Collidable* phantom = PhysicsKit::AddShapePhantom(
        cylinder, {static_cast<float>(i) * 2.0f - 32.0f, 15.0f, 0.0f}, PhysicsKit::Quat{}, 18);
    PhysicsKit::RemoveReference(cylinder);
    if (phantom != nullptr) {
      phantom->SetProperty(PhysicsKit::kPropertyOwner,
                           reinterpret_cast<uintptr_t>(targets.back().get()));
    }
  }

  ProjectileManager& manager = ProjectileManager::Instance();
  manager.CreatePools();
  manager.AllocBulletTypes(1);
  manager.BeginBulletType(0x1001);
  WeaponDefinition automatic;
  automatic.typeId = 0x2001;
  automatic.clipSize = 30;
  automatic.muzzleSpeed = 2.0f;
  automatic.projectileTypeId = 0x1001;
  automatic.pelletsPerShot = 1;
  automatic.maxRounds = 120;
  automatic.minSpread = 0.01f;
  WeaponDefinition shotgun = automatic;
  shotgun.typeId = 0x2002;
  shotgun.pelletsPerShot = 8;
  shotgun.minSpread = 0.05f;

  ObjectPool weaponPool;
  weaponPool.Create("BenchWeapons", sizeof(CWeapon), 32, 0.0f);
  std::vector<std::unique_ptr<BenchWeaponOwner>> owners;
  std::vector<CWeapon*> weapons;
  for (int i = 0; i < 32; ++i) {
    owners.push_back(std::make_unique<BenchWeaponOwner>());
    QueueAttach(owners.back().get(), nullptr);
    WeaponCreateInfo info;
    info.typeId = i % 2 == 0 ? automatic.typeId : shotgun.typeId;
    info.definition = i % 2 == 0 ? &automatic : &shotgun;
    info.owner = owners.back().get();
    info.ammunition = 120;
    CWeapon* weapon = nullptr;
    weaponPool.CreateObject(&weapon, info);
    if (weapon == nullptr) continue;
    weapon->SetUnlimitedAmmo(true);
    weapon->SetMuzzlePosition(RQ::Vector3(static_cast<float>(i) * 2.0f - 32.0f, 0.0f, 1.5f));
    weapon->SetFireDirection(RQ::Vector3(0.0f, 1.0f, -0.02f));
    weapons.push_back(weapon);
  }

  BenchTimings seconds;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < weapons.size(); ++i) {
      weapons[i]->SetBurstCount(1);
      weapons[i]->SetFireState(i % 2 == 0 ? kWeaponFireAutomatic : kWeaponFireSingle, 0.0f, -1.0f);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (CWeapon* weapon : weapons) weapon->HolderUpdate(2.0f);
    UpdateWorld(2.0f);
    DeferredRelease::Tick();
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    // The refire timers are not what is measured: every owner fires again next frame.
    for (CWeapon* weapon : weapons) {
      while (weapon->RefireTimer() > 0.0f) weapon->HolderUpdate(2.0f);
    }
    state.ResumeTiming();
  }
  int64_t hits = 0;
  for (const auto& target : targets) hits += target->hits;
  state.counters["hits_per_frame"] =
      state.iterations() > 0 ? static_cast<double>(hits) / static_cast<double>(state.iterations())
                             : 0.0;
  ReportPercentiles(state, seconds);

  DeferredRelease::FlushAll();
  SceneRoot::ResetScene();
  weaponPool.Destroy();
  manager.DestroyPools();
  manager.ReleaseTypes();
  PhysicsKit::ReleasePhysicsWorld();
  SetWeaponServices(nullptr);
}
BENCHMARK(BM_WeaponsFiring32Owners);

}  // namespace

namespace {

// The two updates of 32 off-line players (Update, then PostPhysicsUpdate), against the 1 ms
// goal. TODO(pending): their avatar bodies and hit-zone phantoms once the body is built.
void BM_OfflinePlayerUpdates(benchmark::State& state) {
  SceneRoot::ResetScene();
  std::vector<std::unique_ptr<CPlayer>> players;
  for (int32_t i = 0; i < 32; ++i) {
    players.push_back(std::make_unique<CPlayer>());
    players.back()->m_playerIndex = i;
    players.back()->m_strafeInput = (i % 3 == 0) ? 0.5f : 0.0f;
  }
  BenchTimings seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto& player : players) player->Update(2.0f);
    for (auto& player : players) player->PostPhysicsUpdate(2.0f);
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, seconds);
  players.clear();
  SceneRoot::ResetScene();
}
BENCHMARK(BM_OfflinePlayerUpdates);

}  // namespace

namespace {

// A pickup lying by a player: a small fixed body on the pickups' layer, owned by the object.
class BenchPickup : public CGameObject {
 public:
  uint8_t GetCollisionLayer() const override { return 13; }
};

// 32 off-line players on a floor among 200 boxes, 8 pickups by the first 8: each frame every
// player moves, takes its physics step (integration and support) and checks its pickups, one
// player takes damage, and the world steps once. p50 and p99 against the 1 ms goal.
void BM_OfflinePlayersMovePhysicsPickups(benchmark::State& state) {
  SceneRoot::ResetScene();
  PhysicsKit::CreatePhysicsWorld();
  InstallGameCollisionFilter();
  std::vector<PhysicsKit::Collidable*> bodies;
  constexpr uint32_t kGroundWord = 1;
  bodies.push_back(PhysicsKit::AddBox({100, 100, 0.5f}, {0, 0, -0.5f}, PhysicsKit::Quat{}, 0.0f,
                                      kGroundWord));
  for (int32_t i = 0; i < 200; ++i) {
    const float x = -45.0f + 4.5f * static_cast<float>(i % 20);
    const float y = 30.0f + 4.5f * static_cast<float>(i / 20);
    bodies.push_back(PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {x, y, 0.5f}, PhysicsKit::Quat{},
                                        0.0f, kGroundWord));
  }
  std::vector<std::unique_ptr<CPlayer>> players;
  std::vector<std::unique_ptr<BenchPickup>> pickups;
  for (int32_t i = 0; i < 32; ++i) {
    players.push_back(std::make_unique<CPlayer>());
    CPlayer& player = *players.back();
    player.m_playerIndex = i;
    const float x = -24.0f + 3.0f * static_cast<float>(i % 16);
    const float y = i < 16 ? -6.0f : 6.0f;
    player.SetPosition(RQ::Vector3(x, y, 0.0f));
    player.CreatePhysicsProxy(2);
    player.SetHealth(100.0f);
    if (i < 8) {
      pickups.push_back(std::make_unique<BenchPickup>());
      BenchPickup* pickup = pickups.back().get();
      pickup->SetPosition(RQ::Vector3(x + 0.2f, y, 0.5f));
      PhysicsKit::Collidable* body = PhysicsKit::AddBox(
          {0.1f, 0.1f, 0.1f}, {x + 0.2f, y, 1000.5f}, PhysicsKit::Quat{}, 0.0f, 13);
      body->SetProperty(PhysicsKit::kPropertyOwner,
                        reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(pickup)));
      PhysicsKit::SetTransform(body, {x + 0.2f, y, 0.5f}, PhysicsKit::Quat{});
      bodies.push_back(body);
    }
  }
  BenchTimings seconds;
  int64_t frame = 0;
  for (auto _ : state) {
    // Back and forth, so that no player walks off the floor however long the run.
    const float forward = (frame / 30) % 2 == 0 ? 1.0f : -1.0f;
    const auto start = std::chrono::steady_clock::now();
    for (auto& player : players) {
      player->Move(forward, 0.0f, 0.0f);
      player->PhysicsStep(2.0f);
      player->CheckPickups();
    }
    CPlayer& hurt = *players[static_cast<size_t>(frame % 32)];
    hurt.TakeDamage(1.0f);
    PhysicsKit::StepPhysicsWorld(2.0f * CPlayer::kSecondsPerTick);
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    hurt.SetHealth(100.0f);
    ++frame;
  }
  ReportPercentiles(state, seconds);
  players.clear();
  for (PhysicsKit::Collidable* body : bodies) PhysicsKit::RemoveBody(body);
  pickups.clear();
  PhysicsKit::ReleasePhysicsWorld();
  SceneRoot::ResetScene();
}
BENCHMARK(BM_OfflinePlayersMovePhysicsPickups);

}  // namespace

namespace {

// The game's own box-against-box test beside box against sphere, over turned pairs that
// overlap and pairs that part on one of the fifteen axes.
void BM_ShapesBoxBoxBesideSphereBox(benchmark::State& state) {
  const bool boxes = state.range(0) != 0;
  std::vector<CollisionOBB> first(64), second(64);
  std::vector<CollisionSphere> spheres;
  for (int i = 0; i < 64; ++i) {
    const float a = 0.1f * static_cast<float>(i);
    first[i].SetCentre(RQ::Vector3(0.0f, 0.0f, 0.0f));
    second[i].SetCentre(RQ::Vector3(0.02f * static_cast<float>(i), 0.3f, 0.1f));
    second[i].SetAxes(RQ::Vector3(std::cos(a), std::sin(a), 0.0f),
                      RQ::Vector3(-std::sin(a), std::cos(a), 0.0f), RQ::Vector3(0.0f, 0.0f, 1.0f));
    spheres.emplace_back(second[i].Centre(), 0.5f);
  }
  ContactList list;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      list.Clear();
      list.Reset();
      const int32_t result = boxes ? first[i].TestBox(second[i], list, true)
                                   : first[i].TestSphere(spheres[i], list, true);
      benchmark::DoNotOptimize(result);
    }
  }
  list.Clear();
}
BENCHMARK(BM_ShapesBoxBoxBesideSphereBox)->Arg(0)->Arg(1)->ArgNames({"box_box"});

// The off-line frame's soldiers: 50 of the factory's soldiers with their full AI (from the AI's
// maker, initialised on both sides) or with the least one the soldier keeps when no maker is
// installed, each run through its budgeted, frame and post-physics passes, against a frame
// without any. They stand in two facing ranks 6 apart with the level's player between them, all
// listed with the AI's tracked objects, so that each full AI perceives the others and the
// player and selects its targets. p50 and p99 against a 5 ms goal on one core.
class BenchOfflineSoldiers {
 public:
  BenchOfflineSoldiers(int count, bool fullAI) {
    static const char* const kJoints[] = {"JO_pelvis", "JO_lumbar1", "JO_thoracic", "JO_neck",
                                          "JO_head",   "lt_hand",    "rt_hand"};
    const int joints = static_cast<int>(sizeof(kJoints) / sizeof(kJoints[0]));
    std::vector<SkeletonJointDesc> descs{{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}}};
    for (int i = 0; i < joints; ++i) descs.push_back({kJoints[i], i, {0, 0, 0, 1}, {0, 0, 0.15f}});
    skeletonBytes_ = SkeletonBlock(descs);
    std::string error;
    skeleton_ = Kesta::Character::Skeleton::Relocate(
        ImageView(skeletonBytes_.data(), skeletonBytes_.size()), &error);
    ::CreatePhysicsWorld(LevelWorldInfo());
    CreateFactory();
    CCharacterFactory& factory = *CCharacterFactory::Instance();
    AnimObjectRecord record;
    record.id = 2;
    record.skeleton = skeleton_.get();
    factory.Records().Add(record);
    CharacterPoolSettings settings;
    settings.networked = false;
    settings.soldierPoolSize = count > 0 ? count : 1;
    factory.SetUpPools(settings);
    SoldierAI_InstallMaker(fullAI ? &SoldierAI_AIMaker() : nullptr);
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    if (count > 0) {
      player_ = std::make_unique<CPlayer>();
      player_->ResetForNewLife(true, 0);
    }
    for (int i = 0; i < count; ++i) {
      CCharacter* made = factory.Create(2, kCharacterKindSoldier, nullptr);
      if (made == nullptr) continue;
      soldiers_.push_back(made);
      const int32_t team = 1 + i % 2;
      RQ::Matrix4 at;
      at.Identity();
      at.m[12] = static_cast<float>(i / 2) * 1.5f - 18.0f;
      at.m[13] = team == 1 ? -3.0f : 3.0f;
      made->SetWorldMatrix(at);
      if (CSoldier* soldier = made->AsSoldier()) {
        soldier->SetTeam(team);
        soldier->InitAI(0, 0);
      }
    }
  }
  ~BenchOfflineSoldiers() {
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    player_.reset();
    AITrackedObjects_Release();
    SoldierAI_InstallMaker(nullptr);
    DestroyFactory();
    ::ReleasePhysicsWorld();
  }
  BenchOfflineSoldiers(const BenchOfflineSoldiers&) = delete;
  BenchOfflineSoldiers& operator=(const BenchOfflineSoldiers&) = delete;

  size_t Count() const { return soldiers_.size(); }
  void Frame() {
    // The world update's reset after the AI frame: each frame's visibility is computed again.
    CSoldierPerception::ResetFrameVisibility();
    for (CCharacter* soldier : soldiers_) soldier->UpdateBudgeted(2.0f);
    for (CCharacter* soldier : soldiers_) soldier->Update(2.0f);
    for (CCharacter* soldier : soldiers_) soldier->PostPhysicsUpdate(2.0f);
  }

 private:
  std::vector<uint8_t> skeletonBytes_;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton_;
  std::unique_ptr<CPlayer> player_;
  std::vector<CCharacter*> soldiers_;
};

void BM_OfflineSoldiers(benchmark::State& state) {
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  const int wanted = static_cast<int>(state.range(0));
  BenchOfflineSoldiers soldiers(wanted, state.range(1) != 0);
  if (soldiers.Count() != static_cast<size_t>(wanted)) {
    state.SkipWithError("the soldier pool did not give every soldier");
    return;
  }
  BenchTimings seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    soldiers.Frame();
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, seconds);
  SceneRoot::ResetScene();
}
BENCHMARK(BM_OfflineSoldiers)
    ->Args({0, 0})
    ->Args({50, 0})
    ->Args({50, 1})
    ->ArgNames({"soldiers", "full_ai"});

// An enemy of side 2 listed with the AI's tracked objects, at a point.
class BenchTracked final : public CAITrackedObject {
 public:
  explicit BenchTracked(const RQ::Vector3& at) : CAITrackedObject(true), at_(at) {}
  void GetPosition(RQ::Vector3* out) const override { *out = at_; }
  int32_t GetSide() const override { return 2; }
  float GetHealth() const override { return 100.0f; }
  float Score(const CAITrackedObject& observer) const override {
    return AITracked_DistanceScore(AITracked_Distance(*this, observer));
  }

 private:
  RQ::Vector3 at_;
};

// One full target selection over a full registry of 200 candidates (sorted, the top three
// ray-tested through an empty physics world), the target forgotten before each.
void BM_SelectTargetFullRegistry(benchmark::State& state) {
  MemoryManager_Startup();
  ::CreatePhysicsWorld(LevelWorldInfo());
  AITrackedObjects_Reserve(kAITrackedObjectCapacity);
  std::vector<std::unique_ptr<BenchTracked>> listed;
  for (int i = 0; i < kAITrackedObjectCapacity; ++i) {
    listed.push_back(std::make_unique<BenchTracked>(
        RQ::Vector3(static_cast<float>(i % 20) * 2.0f - 19.0f, static_cast<float>(i / 20) + 1.0f,
                    0.0f)));
  }
  CAITrackedPoint owner;
  owner.Set(RQ::Vector3(0.0f, 0.0f, 0.0f), 1);
  CAITargetTracker tracker;
  tracker.Init(1, 100.0f, &owner, nullptr);
  for (auto _ : state) {
    tracker.Forget(tracker.GetTarget());
    tracker.SelectTarget();
    benchmark::DoNotOptimize(tracker.GetTarget());
  }
  if (AITrackedObjects_Count() != kAITrackedObjectCapacity || tracker.GetTarget() == nullptr) {
    state.SkipWithError("the registry was not full or nothing was chosen");
  }
  tracker.Forget(tracker.GetTarget());
  listed.clear();
  AITrackedObjects_Release();
  ::ReleasePhysicsWorld();
}
BENCHMARK(BM_SelectTargetFullRegistry);

}  // namespace
