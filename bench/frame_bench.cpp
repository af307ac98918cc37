// One frame of a networked 32-player team round on an empty level, as a fraction of the
// 33.333 ms frame budget, and the parts of a frame beside it: the world update, characters,
// rays, weapons, off-line players and soldiers (placed, in tactical squads, or made by the
// level's spawners under its population limiter while its projectile generators fire). The clock is a manual one
// moved a whole frame ahead before each frame, so the pacing never sleeps and only the frame's
// own work is measured.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <btBulletCollisionCommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_fire_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_target_tracker.h"
#include "ai/level_ai.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/nav_test_block.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_manager.h"
#include "ai/squads.h"
#include "ai/tactics.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_perception.h"
#include "anim/anim_skeleton_records.h"
#include "bench_armed_soldiers.h"
#include "bench_timings.h"
#include "engine/clock.h"
#include "engine/random.h"
#include "host/time_source.h"
#include "logic/node_framework.h"
#include "logic/npc_spawner.h"
#include "logic/proj_generator.h"
#include "net/game/net_avatar.h"
#include "object/base/deferred_release.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/collision/collision_shapes.h"
#include "object/collision/contact_list.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_timer.h"
#include "object/entity/script_object.h"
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
#include "platform/print.h"
#include "player/character/avatar_body.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/soldier_spawner.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/match/game_frame.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "system/memory_manager.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"
#include "weapons/weapon_types.h"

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
// Armed (1), the soldiers hold rifles and stand in the scene, whose world update then runs the
// frame after their budgeted passes, each full AI tracking the enemy facing it; firing (2), each
// full AI also has a burst ("STAF") always running on its action stack and its line of fire
// ray-tested every frame, and its bullets fly and strike (harmlessly). The armed frame is the
// one to hold the firing frame against.
class BenchOfflineSoldiers {
 public:
  static constexpr const char* kSpawnMesh = "chars\\rifleman.msh";

  // pool > count leaves room for soldiers that spawners make.
  static constexpr uint32_t kRifle = 0x2001;
  static constexpr uint32_t kBullet = 0x1001;

  // squads > 0 puts the soldiers in that many tactical squads, in turn, whose manager the
  // frame updates; the squads must exist (CreateTacticalSquads) before.
  BenchOfflineSoldiers(int count, bool fullAI, int pool = 0, int armed = 0, int squads = 0)
      : armed_(armed > 0), firing_(armed > 1), squads_(squads) {
    ::CreatePhysicsWorld(LevelWorldInfo());
    CreateFactory();
    CCharacterFactory& factory = *CCharacterFactory::Instance();
    AnimObjectRecord record;
    record.id = 2;
    record.skeleton = skeleton_.skeleton.get();
    factory.Records().Add(record);
    record.id = FileBaseNameHash(kSpawnMesh);
    factory.Records().Add(record);
    CharacterPoolSettings settings;
    settings.networked = false;
    settings.soldierPoolSize = std::max({count, pool, 1});
    factory.SetUpPools(settings);
    SoldierAI_InstallMaker(fullAI ? &SoldierAI_AIMaker() : nullptr);
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    if (count > 0 || pool > 0) {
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
        soldier->InitAI(squads > 0 ? SquadId(i % squads) : 0u, 0);
      }
    }
    if (armed_) Arm();
  }
  static uint32_t SquadId(int i) { return 0x7A000u + static_cast<uint32_t>(i); }
  static void CreateTacticalSquads(int n) {
    SquadManager_Create();
    for (int i = 0; i < n; ++i) {
      if (CSquad* squad = SquadManager_Get()->CreateSquad(SquadId(i), nullptr)) squad->SetBehaviour(0);
    }
  }
  ~BenchOfflineSoldiers() {
    if (armed_) {
      SceneRoot::ResetScene();
      for (CCharacter* soldier : soldiers_) CCharacterFactory::Instance()->Destroy(soldier);
      DeferredRelease::FlushAll();
      BenchWeapons_TearDown();
    }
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
  std::vector<CSoldier*> Soldiers() const {
    std::vector<CSoldier*> out;
    for (CCharacter* made : soldiers_) {
      if (CSoldier* soldier = made->AsSoldier()) out.push_back(soldier);
    }
    return out;
  }
  void Frame() {
    // The world update's reset after the AI frame: each frame's visibility is computed again.
    CSoldierPerception::ResetFrameVisibility();
    if (armed_) {
      if (firing_) KeepFiring();
      for (CCharacter* soldier : soldiers_) soldier->UpdateBudgeted(2.0f);
      UpdateWorld(2.0f);
      DeferredRelease::Tick();
      return;
    }
    for (CCharacter* soldier : soldiers_) soldier->UpdateBudgeted(2.0f);
    if (squads_ > 0) SquadManager_Get()->Update(2.0f);
    for (CCharacter* soldier : soldiers_) soldier->Update(2.0f);
    for (CCharacter* soldier : soldiers_) soldier->PostPhysicsUpdate(2.0f);
  }

 private:
  // Rifles that shoot harmless bullets, the soldiers in the scene, each full AI tracking its
  // opposite.
  void Arm() {
    BenchWeapons_SetUp(kRifle, kBullet, 0.0f);
    for (CCharacter* made : soldiers_) {
      CSoldier* soldier = made->AsSoldier();
      if (soldier == nullptr) continue;
      soldier->CreateWeapon(0, kRifle);
      soldier->AttachWeaponsToHands();
      QueueAttach(soldier, nullptr);
    }
    SceneRoot::FlushSceneOps();
    for (size_t i = 0; i + 1 < soldiers_.size(); i += 2) {
      CSoldier* a = soldiers_[i]->AsSoldier();
      CSoldier* b = soldiers_[i + 1]->AsSoldier();
      CSoldierAI* aAI = a != nullptr ? a->AI().GetSoldierAI() : nullptr;
      CSoldierAI* bAI = b != nullptr ? b->AI().GetSoldierAI() : nullptr;
      if (aAI == nullptr || bAI == nullptr) continue;
      aAI->Perception().Tracker().SetTarget(b->GetAITrackable(), 1.0f, true, -1);
      bAI->Perception().Tracker().SetTarget(a->GetAITrackable(), 1.0f, true, -1);
    }
  }
  // A burst on every stack that has none, a clip that never runs dry, and the line of fire to
  // the target tested as the tactics test it.
  void KeepFiring() {
    for (CCharacter* made : soldiers_) {
      CSoldier* soldier = made->AsSoldier();
      CSoldierAI* ai = soldier != nullptr ? soldier->AI().GetSoldierAI() : nullptr;
      if (ai == nullptr) continue;
      if (CWeapon* rifle = soldier->GetWeapon(0)) {
        if (rifle->Clip() < 10) rifle->SetClip(30);
      }
      if (ai->GetActionStack()->IsEmpty()) {
        ai->GetActionStack()->PushChain(new CAIFireBurstAction(5, 0, 0));
      }
      CAIAimer& aimer = ai->GetFireControl()->Aimer();
      RQ::Vector3 target;
      if (AI_TargetShotPoint(ai, 0.0f, &target)) {
        benchmark::DoNotOptimize(aimer.LineOfFireClear(aimer.Origin(), target));
      }
    }
  }

  bool armed_ = false;
  bool firing_ = false;
  int squads_ = 0;
  BenchSoldierSkeleton skeleton_;
  std::unique_ptr<CPlayer> player_;
  std::vector<CCharacter*> soldiers_;
};

void BM_OfflineSoldiers(benchmark::State& state) {
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  const int wanted = static_cast<int>(state.range(0));
  BenchOfflineSoldiers soldiers(wanted, state.range(1) != 0, 0, static_cast<int>(state.range(2)));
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
    ->Args({0, 0, 0})
    ->Args({50, 0, 0})
    ->Args({50, 1, 0})
    ->Args({50, 0, 1})
    ->Args({50, 1, 1})
    ->Args({50, 1, 2})
    ->ArgNames({"soldiers", "full_ai", "armed"});

// The same 50 soldiers with their full AI in 5 tactical squads of 10 over a navigation grid of
// 20 x 20 cells of 4 m around them: each frame also runs the squad manager, whose behaviours
// step their planners toward the squads' targets and lay the members out on the grid, and
// whose evaluators score them. Against the rows above without AI and with it but no squads.
void BM_OfflineSoldiersInTacticalSquads(benchmark::State& state) {
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  AISystem_LevelInit("bench");
  NavSearchNodes_Reset();
  NavTestGrid grid = NavGrid(20, 20);
  grid.originX = grid.originY = -40.0f;
  NavTestBlock block = NavBuildGrid(grid);
  std::string why;
  if (!NavRegions_Load(block.section, &why)) {
    state.SkipWithError(why.c_str());
    AISystem_LevelShutdown();
    return;
  }
  BenchOfflineSoldiers::CreateTacticalSquads(5);
  {
    BenchOfflineSoldiers soldiers(50, true, 0, 0, 5);
    BenchTimings seconds;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      soldiers.Frame();
      seconds.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    int32_t members = 0;
    for (int32_t i = 0; i < SquadManager_Get()->SquadCount(); ++i) members += SquadManager_Get()->SquadAt(i)->MemberCount();
    state.counters["squad_members"] = members;
    ReportPercentiles(state, seconds);
  }
  SquadManager_Delete();
  NavScratchList_Clear();
  NavRegions_Free();
  NavSearchNodes_Reset();
  AISystem_LevelShutdown();
  SceneRoot::ResetScene();
}
BENCHMARK(BM_OfflineSoldiersInTacticalSquads);

// The same 50 armed soldiers in 5 tactical squads over the grid, with the level's player, each
// running the first set's fighting list (hit reaction, agony, hot spot, close combat, cover
// point, fixed fire) among 256 cover rigs linked into the navigation, so that each cover search
// is an area query over them; against the same frame without AI (tactics 0).
void BM_OfflineSoldiersWithTactics(benchmark::State& state) {
  const bool tactics = state.range(0) != 0;
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  AISystem_LevelInit("bench");
  NavSearchNodes_Reset();
  NavTestGrid grid = NavGrid(20, 20);
  grid.originX = grid.originY = -40.0f;
  NavTestBlock block = NavBuildGrid(grid);
  std::string why;
  if (!NavRegions_Load(block.section, &why)) {
    state.SkipWithError(why.c_str());
    AISystem_LevelShutdown();
    return;
  }
  NavRegions_InstallRigLink();
  RuntimeRig_RegisterTypes();
  TacticsList_RegisterType();
  TacticsList list;
  for (uint32_t hash : {TacticHash::kHitReaction, TacticHash::kAgony, TacticHash::kHotSpot,
                        TacticHash::kCloseCombat, TacticHash::kCoverPoint, TacticHash::kFixedFire}) {
    list.Add(Tactic_FindByCrc(hash));
  }
  RuntimeRigDefinition cover;
  cover.type = 0x4CC9A9C1u;
  std::vector<std::unique_ptr<CRuntimeRig>> rigs;
  for (int i = 0; i < 256; ++i) {
    auto rig = std::make_unique<CRuntimeRig>();
    rig->SetDefinition(&cover);
    RQ::Matrix4 at;
    at.Identity();
    at.m[12] = static_cast<float>(i % 16) * 4.0f - 30.0f;
    at.m[13] = static_cast<float>(i / 16) * 4.0f - 30.0f;
    rig->SetTransform(at);
    rig->SetFlags(0x2u | 0x100000u | 0x500u);
    rigs.push_back(std::move(rig));
  }
  BenchOfflineSoldiers::CreateTacticalSquads(5);
  // The bench has no locomotion bank: each move's try at the state table would print its
  // missing clips, which is the console's time, not the frame's.
  const bool alerts = PRINT_getchannel(kPrintChannelAlert);
  PRINT_setchannel(kPrintChannelAlert, false);
  {
    BenchOfflineSoldiers soldiers(50, tactics, 0, 1, 5);
    if (tactics) {
      for (CSoldier* soldier : soldiers.Soldiers()) soldier->AI().SetTacticsList(&list);
    }
    BenchTimings seconds;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      if (tactics) SquadManager_Get()->Update(2.0f);
      soldiers.Frame();
      seconds.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    ReportPercentiles(state, seconds);
  }
  PRINT_setchannel(kPrintChannelAlert, alerts);
  rigs.clear();
  list.Clear();
  TacticsList_UnregisterType();
  RuntimeRig_UnregisterTypes();
  SquadManager_Delete();
  NavScratchList_Clear();
  NavRegions_UninstallRigLink();
  NavRegions_Free();
  NavSearchNodes_Reset();
  AISystem_LevelShutdown();
  SceneRoot::ResetScene();
}
BENCHMARK(BM_OfflineSoldiersWithTactics)->Arg(0)->Arg(1)->ArgNames({"tactics"});

// The same 50 soldiers made by the level instead: 10 spawners of 5 (two facing ranks of five,
// all starting active) under a population limiter of 50, with 4 projectile generators firing
// rifle bullets at the level's player, on a property database written by the data-set
// generator. The spawns come one a frame, so the frames before the fiftieth are not measured;
// each measured frame is the timers, the spawn queue and the world update that runs the
// soldiers and flies the bullets.
const char* const kBenchLevelDatabase = R"({"classes": [
  {"name": "Spawner", "properties": [{"name": "Team", "type": 3},
    {"name": "CharacterMesh", "type": 2}, {"name": "#8ab12380", "type": 3},
    {"name": "#b6bc1cd9", "type": 3}, {"name": "#3543808e", "type": 3},
    {"name": "#0ad242e2", "type": 3}, {"name": "#d6d53db7", "type": 3}]},
  {"name": "Limiter", "properties": [{"name": "#106c71d5", "type": 3},
    {"name": "#df881c4c", "type": 4}]},
  {"name": "Gen", "properties": [{"name": "#8c97120a", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#b117d33b", "type": 3},
    {"name": "#e83080d4", "type": 4}, {"name": "#c70eee44", "type": 4}]}],
 "instances": [
  {"name": "limiter", "class": "Limiter", "values": {"#106c71d5": 50, "#df881c4c": 1000.0}},
  INSTANCES]})";

class BenchSpawnedLevel {
 public:
  static constexpr int kSpawners = 10;
  static constexpr int kGenerators = 4;
  static constexpr uint32_t kRifle = 0x2001;
  static constexpr uint32_t kBullet = 0x1001;

  // A placed level object on the database's instance, with its holder and node.
  struct Placed {
    using Factory = bool (*)(ScriptObject*, uint32_t, int32_t, uintptr_t);
    Placed(const char* name, uint32_t typeHash, Factory nodeFactory)
        : holder(""), hash(typeHash), factory(nodeFactory) {
      entry.runtime = &object;
      object.m_pInstance = &entry;
      object.m_pHolder = &holder;
      made = FindInstanceByName(&entry.instance, name) &&
             factory(&object, hash, kFactoryCreate, 0);
    }
    ~Placed() {
      if (made) factory(&object, hash, kFactoryRelease, 0);
    }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    WorldEntry entry;
    CComponentHolder holder;
    ScriptObject object;
    uint32_t hash;
    Factory factory;
    bool made = false;
  };

  BenchSpawnedLevel() {
    block_ = GenerateDatabase();
    if (block_.empty() || !FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0)) return;
    loaded_ = true;
    DeferredRelease::Init();
    ScriptObject_InstallServices(&Services());
    area_.reset(new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
    ScriptObjectPool_Init(area_.get(), kScriptObjectPoolBytes);
    hooks_.initAI = SoldierSpawner_SoldierHooks().initAI;
    SoldierSpawner_InstallHooks(&hooks_);
    PendingSpawns_Create();
    RandomSetState(kRandomInitialState);
    RQ::ResourceTypes_Init();
    ProjectileBulletType_Register(nullptr);
    ThrownBulletType_Register();
    WeaponTypes_Register();
    SetWeaponServices(&weaponServices_);
    LoadRifle();
    ProjectileManager::Instance().CreatePools();
    player_.SetPosition(RQ::Vector3(0.0f, 0.0f, 0.0f));
    QueueAddPlayer(&player_);
    SceneRoot::FlushSceneOps();

    nodes_.push_back(std::make_unique<Placed>("limiter", kPopulationLimiterTypeHash,
                                              &Node_Factory<CPopulationLimiter>));
    for (int i = 0; i < kSpawners; ++i) {
      const std::string name = "spawner" + std::to_string(i);
      nodes_.push_back(std::make_unique<Placed>(name.c_str(), kNPCSpawnerTypeHash,
                                                &Node_Factory<NPCSpawner>));
    }
    for (int i = 0; i < kGenerators; ++i) {
      const std::string name = "gen" + std::to_string(i);
      nodes_.push_back(std::make_unique<Placed>(name.c_str(), kProjGeneratorTypeHash,
                                                &Node_Factory<ProjGenerator>));
      nodes_.back()->holder.SendMessage(static_cast<int32_t>(kInitialiseEvent), 0, 0, 0);
    }
  }
  ~BenchSpawnedLevel() {
    if (!loaded_) return;
    nodes_.clear();
    SpawnedSoldiers_ReleaseAll();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    PendingSpawns_Clear();
    SoldierSpawner_InstallHooks(nullptr);
    DestroyAllScriptObjects();
    ScriptObjectPool_Shutdown();
    ScriptObject_InstallServices(nullptr);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    WeaponTypes_Release();
    SetWeaponServices(nullptr);
    WeaponTypes_Unregister();
    ThrownBulletType_Unregister();
    ProjectileBulletType_Unregister();
    RQ::ResourceTypes_Shutdown();
    FlexProp_UnloadDatabase();
    StopAllTimers();
  }
  BenchSpawnedLevel(const BenchSpawnedLevel&) = delete;
  BenchSpawnedLevel& operator=(const BenchSpawnedLevel&) = delete;

  // Every node made and the rifle loaded.
  bool Ready() const {
    if (!loaded_ || FindWeaponDefinition(kRifle) == nullptr) return false;
    for (const auto& node : nodes_) {
      if (!node->made) return false;
    }
    return true;
  }
  // The spawner's level start: it starts active, so it asks for its five at once.
  void StartSpawner(int i) {
    nodes_[static_cast<size_t>(1 + i)]->holder.SendMessage(static_cast<int32_t>(kLevelStartMessage),
                                                           0, 0, 0);
  }
  // The generators' shots so far.
  int32_t Shots() const {
    int32_t shots = 0;
    for (const auto& node : nodes_) {
      if (node->hash != kProjGeneratorTypeHash) continue;
      shots += static_cast<ProjGenerator*>(CStateMachineEntity::FromOwner(
                   CStateMachineEntity::FromComponent(node->holder.Get(0))))
                   ->Shots();
    }
    return shots;
  }
  static void Frame() {
    AdvanceTimers(2.0f);
    PendingSpawns_Step();
    UpdateWorld(2.0f);
    DeferredRelease::Tick();
  }

 private:
  static std::string SourceRoot() {
    if (const char* root = std::getenv("AGFX_SOURCE_DIR")) return root;
    std::string path = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int up = 0; up < 4 && path.rfind('/') != std::string::npos; ++up) {
      path = path.substr(0, path.rfind('/'));
    }
    return path;
  }
  // The level's instances put into the description, written by tools/datagen.
  static std::vector<uint8_t> GenerateDatabase() {
    std::string instances;
    for (int i = 0; i < kSpawners; ++i) {
      const int team = 1 + i % 2;
      instances += "{\"name\": \"spawner" + std::to_string(i) +
                   "\", \"class\": \"Spawner\", \"transform\": [1,0,0, 0,1,0, 0,0,1, " +
                   std::to_string((i / 2) * 6 - 12) + "," + (team == 1 ? "-3" : "3") +
                   ",0], \"values\": {\"Team\": " + std::to_string(team) +
                   ", \"CharacterMesh\": \"chars\\\\\\\\rifleman.msh\", \"#8ab12380\": 5, "
                   "\"#b6bc1cd9\": 5, \"#3543808e\": 1, \"#0ad242e2\": 5, \"#d6d53db7\": 1}}, ";
    }
    for (int i = 0; i < kGenerators; ++i) {
      instances += "{\"name\": \"gen" + std::to_string(i) +
                   "\", \"class\": \"Gen\", \"transform\": [1,0,0, 0,1,0, 0,0,1, " +
                   std::to_string(i * 10 - 15) + ",-30,0], \"values\": {\"#8c97120a\": 8193, "
                   "\"#3543808e\": 1, \"#b117d33b\": 1, \"#e83080d4\": 60.0, "
                   "\"#c70eee44\": 100.0}}" + (i + 1 < kGenerators ? ", " : "");
    }
    std::string json = kBenchLevelDatabase;
    json.replace(json.find("INSTANCES"), 9, instances);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("agfx_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "level.json") << "{\"level.bin\": {\"flexprop\": " << json << "}}";
    const std::string command = "cd '" + SourceRoot() +
                                "/tools' && /usr/bin/python3 -m datagen files '" +
                                (folder / "level.json").string() + "' '" + folder.string() + "'";
    std::vector<uint8_t> block;
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(folder / "level.bin", std::ios::binary);
      block.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return block;
  }
  static const ScriptObjectServices& Services() {
    static const ScriptObjectServices services = [] {
      ScriptObjectServices s;
      s.getKind = [](const char*) { return 1; };
      s.create = [](const char*, ScriptObject*) { return true; };
      s.release = [](const char*, ScriptObject*) { return true; };
      s.newHolder = [](const char*) -> CComponentHolder* { return new CComponentHolder(""); };
      s.deleteHolder = [](CComponentHolder* holder) { delete holder; };
      return s;
    }();
    return services;
  }
  // The enemy rifle as its type handler reads it: muzzle speed 2, refire delay 6, least spread
  // 0.01 rad, firing the bullet type.
  static void LoadRifle() { BenchLoadRifle(kRifle, kBullet, 100.0f); }

  std::vector<uint8_t> block_;
  bool loaded_ = false;
  std::unique_ptr<std::max_align_t[]> area_;
  SoldierSpawnerHooks hooks_;
  WeaponServices weaponServices_;
  CGameObject player_;
  std::vector<std::unique_ptr<Placed>> nodes_;
};

void BM_OfflineSoldiersFromSpawners(benchmark::State& state) {
  MemoryManager_Startup();
  SceneRoot::ResetScene();
  BenchOfflineSoldiers soldiers(0, true, 50);
  BenchSpawnedLevel level;
  if (!level.Ready()) {
    state.SkipWithError("the level's database, nodes or rifle were not made");
    return;
  }
  // One spawner at a time: the spawn queue holds 15 requests and drops the rest.
  for (int i = 0; i < BenchSpawnedLevel::kSpawners; ++i) {
    level.StartSpawner(i);
    for (int frame = 0; frame < 20 && SpawnedSoldierList::Count() < 5 * (i + 1); ++frame) {
      level.Frame();
    }
  }
  if (SpawnedSoldierList::Count() != 50) {
    state.SkipWithError("the spawners did not make 50 soldiers");
    return;
  }
  const int32_t shotsBefore = level.Shots();
  BenchTimings seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    level.Frame();
    seconds.Add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["shots_per_frame"] =
      state.iterations() > 0 ? static_cast<double>(level.Shots() - shotsBefore) /
                                   static_cast<double>(state.iterations())
                             : 0.0;
  ReportPercentiles(state, seconds);
}
BENCHMARK(BM_OfflineSoldiersFromSpawners);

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
