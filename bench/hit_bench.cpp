// The hit response of a full dedicated server: 32 avatar bodies of the generator's soldier
// (its skeleton and hit boxes, the fuzz seeds of tools/datagen) stand in a Bullet world with the
// game's collision filter, and every frame 300 bullets of the projectile manager fly at them,
// each body's zones tested, covered, scaled and counted into its shooter's score record as the
// server counts them. The bullets fly on the word a player's weapon fires on, as the avatars'
// shots do. The same frames run again with the 32 players' bullet volumes in the world (the
// players' bullets pass through the spheres unseen, as the collision rules have it; the cost is
// that of the spheres standing in the world): the report gives the frame's p50 and p99 of both
// and their ratios. A second run takes the same bodies among 200 boxes on a floor: each frame of
// the world's update with 32 grenades bouncing and one size-3 explosion among the bodies
// (its sphere's contact test, the occlusion probes, the damage, pushes and the server's credit)
// against the same frame without either. One run: the counters are the result, the iteration
// time is not.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/skeleton.h"
#include "engine/random.h"
#include "object/base/deferred_release.h"
#include "object/base/weak_ref.h"
#include "object/entity/event_receiver.h"
#include "object/props/static_object.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics/hit_zone_shapes.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "player/avatar.h"
#include "player/character/avatar_body.h"
#include "player/character_factory.h"
#include "player/explosion_hooks.h"
#include "player/hit_zones.h"
#include "player/player_bullet_volume.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "system/memory_manager.h"
#include "weapons/explosion.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"

namespace {

constexpr int kHitBenchBodies = 32;
constexpr int kHitBenchFlights = 300;
constexpr int kHitBenchFrames = 60;
constexpr uint32_t kHitBenchBullet = 0x1001;
constexpr uint32_t kHitBenchRecord = 1;
constexpr uint32_t kHitBenchGrenade = 0x1002;
constexpr int kHitBenchGrenades = 32;
constexpr int kHitBenchBoxes = 200;

std::string HitBenchSourceRoot() {
  if (const char* root = std::getenv("AGFX_SOURCE_DIR")) return root;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  for (int up = 0; up < 4 && path.rfind('/') != std::string::npos; ++up) {
    path = path.substr(0, path.rfind('/'));
  }
  return path;
}

std::vector<uint8_t> HitBenchSeed(const char* target, const char* name) {
  std::ifstream file(HitBenchSourceRoot() + "/tests/fuzz/seeds/" + target + "/" + name,
                     std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

// A networked player as the server holds one: health that never runs out, a score record.
class HitBenchPlayer final : public CAvatar {
 public:
  class Receiver final : public CEventReceiver {
   public:
    void HandleEvent(const CMessage&) override { ++messages; }
    int64_t messages = 0;
  };
  class Score final : public NetPlayerScore {
   public:
    void Record(int32_t, int32_t, int32_t) override { ++events; }
    CountedHitClock& LastCountedHit() override { return clock; }
    int64_t events = 0;
    CountedHitClock clock;
  };

  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetSlotIndex() const override { return slot; }
  int32_t GetTeam() const override { return 1 + slot % 2; }
  CEventReceiver* GetEventReceiver() override { return &receiver; }

  int32_t slot = 0;
  Receiver receiver;
  Score score;
};

// The dedicated server's answers: networked, the session's server, the players' records.
class HitBenchServices final : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return true; }
  bool IsNetworked() const override { return true; }
  bool IsSessionHost() const override { return true; }
  double GetGameTimeSeconds() const override { return now; }
  NetPlayerScore* FindNetPlayerScore(PlayerInterface* player) override {
    HitBenchPlayer* found = nullptr;
    for (HitBenchPlayer* p : *players) {
      if (p == player) found = p;
    }
    return found != nullptr ? &found->score : nullptr;
  }
  std::vector<HitBenchPlayer*>* players = nullptr;
  double now = 0.0;
};

class HitBenchWorld {
 public:
  bool SetUp() {
    skeletonBytes_ = HitBenchSeed("skeleton_block", "soldier.skl");
    table_ = HitBenchSeed("hit_box_table", "soldier");
    if (skeletonBytes_.empty() || table_.empty()) return false;
    std::string error;
    skeleton_ = Kesta::Character::Skeleton::Relocate(
        ImageView(skeletonBytes_.data(), skeletonBytes_.size()), &error);
    if (skeleton_ == nullptr) return false;
    shapeSet_ = CharacterShapeSet{ImageView(table_.data(), table_.size()), 0};
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    HitZoneSets_Init();
    RenderNodePools_Create();
    ::CreatePhysicsWorld(LevelWorldInfo());
    CreateFactory();
    CCharacterFactory& factory = *CCharacterFactory::Instance();
    AnimObjectRecord record;
    record.id = kHitBenchRecord;
    record.skeleton = skeleton_.get();
    record.shapeSet = &shapeSet_;
    factory.Records().Add(record);
    CharacterPoolSettings settings;
    settings.networked = true;
    factory.SetUpPools(settings);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    manager.AllocBulletTypes(1);
    manager.BeginBulletType(kHitBenchBullet)->damage = 1.0f;
    services_.players = &playerList_;
    SetPlayerServices(&services_);
    for (int i = 0; i < kHitBenchBodies; ++i) {
      auto player = std::make_unique<HitBenchPlayer>();
      player->slot = i;
      CCharacter* made = factory.Create(kHitBenchRecord, kCharacterKindAvatarBody, nullptr);
      CAvatarBody* body = made != nullptr ? made->AsAvatarBody() : nullptr;
      if (body == nullptr) return false;
      RQ::Matrix4 place;
      place.Identity();
      place.SetRotationZ(0.4f * static_cast<float>(i));
      place.m[12] = static_cast<float>(i % 8) * 4.0f;
      place.m[13] = static_cast<float>(i / 8) * 4.0f;
      body->SetWorldMatrix(place);
      body->Phantom()->SetPosition({place.m[12], place.m[13], 0.0f});
      // Owned and reset for a life: a body takes hits on its live layer only.
      body->SetOwner(player.get(), -1);
      body->ResetForSpawn();
      body->SetTransform(place);
      player->SetPosition(RQ::Vector3(place.m[12], place.m[13], 1.0f));
      bodies_.push_back(body);
      playerList_.push_back(player.get());
      players_.push_back(std::move(player));
    }
    // The word a player's bullets fly on: what a weapon a player holds fires.
    WeaponDefinition definition;
    definition.projectileIsBullet = 1;
    WeaponCreateInfo info;
    info.typeId = kHitBenchBullet;
    info.definition = &definition;
    info.owner = playerList_[0];
    const CWeapon weapon(info);
    rayWord_ = weapon.ProjectileLayer();
    return true;
  }
  ~HitBenchWorld() {
    volumes_.clear();
    grenades_.clear();
    SetExplosionServices(nullptr);
    SetPlayerServices(nullptr);
    DeferredRelease::FlushAll();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    DestroyFactory();
    HitZoneSets_ReleaseAll();
    ::ReleasePhysicsWorld();
    RenderNodePools_Destroy();
    SceneRoot::ResetScene();
  }

  void AddVolumes() {
    for (HitBenchPlayer* player : playerList_) {
      auto volume = std::make_unique<CPlayerBulletVolume>();
      volume->SetUpForPlayer(player);
      volume->Update(1.0f);
      volumes_.push_back(std::move(volume));
    }
  }
  void RemoveVolumes() { volumes_.clear(); }

  // One frame's flights: each from a shooter towards a target body at a random height, with a
  // spread that misses now and then. Answers the frame's time in microseconds.
  double Frame() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    services_.now += 1.0 / 30.0;
    for (int f = 0; f < kHitBenchFlights; ++f) {
      const int shooter = RandomRange(0, kHitBenchBodies);
      const int target = RandomRange(0, kHitBenchBodies);
      const RQ::Vector3 from = playerList_[static_cast<size_t>(shooter)]->WorldMatrix().Row(3) +
                               RQ::Vector3(0.0f, -1.0f, 0.6f);
      RQ::Vector3 at = bodies_[static_cast<size_t>(target)]->WorldMatrix().Row(3) +
                       RQ::Vector3(RandomRangeFloat(-0.4f, 0.4f), 0.0f,
                                   RandomRangeFloat(0.1f, 1.8f));
      RQ::Vector3 direction = at - from;
      if (direction.LengthSq() < 1e-6f) direction = RQ::Vector3(0.0f, 1.0f, 0.0f);
      direction.Normalize();
      CProjectile* p = ProjectileManager::Instance().Fire(
          kHitBenchBullet, 3, true, from, direction, 2.0f, rayWord_, 0.0f,
          playerList_[static_cast<size_t>(shooter)], kProjectileNewNetworkId);
      if (p != nullptr) p->PostPhysicsUpdate(1.0f);
      // The spent bullets go back to their pool as a frame's release would return them.
      if (f % 100 == 99) DeferredRelease::Tick();
    }
    DeferredRelease::Tick();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }

  // The floor and 200 boxes about the bodies; the explosions' answers of the player layer.
  // Then 32 grenades of an untimed type (they bounce until the run ends, thrown again now and
  // then).
  void AddBlastScene() {
    SetExplosionServices(&PlayerExplosionServices());
    PhysicsKit::AddPlane({0.0f, 0.0f, 1.0f}, 0.0f, 1);
    for (int i = 0; i < kHitBenchBoxes; ++i) {
      const PhysicsKit::Vec3 at{RandomRangeFloat(-10.0f, 40.0f), RandomRangeFloat(-10.0f, 25.0f),
                                RandomRangeFloat(0.2f, 2.0f)};
      PhysicsKit::AddBox({0.3f, 0.3f, 0.3f}, at, PhysicsKit::Quat{}, 0.0f, 1);
    }
  }
  void AddGrenades() {
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.AllocThrownTypes(1);
    ThrownBulletType* type = manager.BeginThrownType(kHitBenchGrenade);
    type->flags = ThrownBulletType::kFalls | ThrownBulletType::kSpins;
    grenades_.reserve(kHitBenchGrenades);
    for (int i = 0; i < kHitBenchGrenades; ++i) grenades_.emplace_back();
    Throw();
  }
  // Every grenade thrown again from among the bodies; one the pool took back is thrown anew.
  void Throw() {
    for (CWeakRef<CGameObject>& held : grenades_) {
      if (held.get() == nullptr) {
        held.Assign(ProjectileManager::Instance().Fire(
            kHitBenchGrenade, 3, false, RQ::Vector3(0.0f, 0.0f, 1.0f),
            RQ::Vector3(0.0f, 1.0f, 0.0f), 1.0f, 9, 1.0f, nullptr, kProjectileNewNetworkId));
      }
      CThrownBullet* grenade = Grenade(held);
      if (grenade == nullptr) continue;
      const RQ::Vector3 at(RandomRangeFloat(0.0f, 28.0f), RandomRangeFloat(0.0f, 12.0f),
                           RandomRangeFloat(1.0f, 3.0f));
      const RQ::Vector3 v(RandomRangeFloat(-0.1f, 0.1f), RandomRangeFloat(-0.1f, 0.1f),
                          RandomRangeFloat(0.0f, 0.1f));
      grenade->SetPosition(at);
      grenade->SetVelocity(v);
    }
  }
  static CThrownBullet* Grenade(const CWeakRef<CGameObject>& held) {
    CGameObject* object = held.get();
    CProjectile* projectile = object != nullptr ? object->AsProjectile() : nullptr;
    return projectile != nullptr ? projectile->AsThrownBullet() : nullptr;
  }
  // One frame of the world's update; with the grenades in flight and a size-3 blast among
  // the bodies when `blast`. Answers the frame's time in microseconds.
  double WorldFrame(bool blast, int frame) {
    using Clock = std::chrono::steady_clock;
    if (blast && frame % 30 == 29) Throw();
    const auto start = Clock::now();
    services_.now += 1.0 / 30.0;
    ::UpdateWorld(1.0f);
    if (blast) {
      CExplosion e = CExplosion::CExplosionOfSize(
          3, RQ::Vector3(RandomRangeFloat(0.0f, 28.0f), RandomRangeFloat(0.0f, 12.0f), 0.5f));
      e.instigator = playerList_[static_cast<size_t>(RandomRange(0, kHitBenchBodies))];
      e.Explode();
    }
    DeferredRelease::Tick();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  // Grenades in the world and still moving after the frame.
  int Live() const {
    int n = 0;
    for (const CWeakRef<CGameObject>& held : grenades_) n += Grenade(held) != nullptr ? 1 : 0;
    return n;
  }
  int Flying() const {
    int n = 0;
    for (const CWeakRef<CGameObject>& held : grenades_) {
      const CThrownBullet* grenade = Grenade(held);
      if (grenade == nullptr) continue;
      RQ::Vector3 v;
      grenade->GetVelocity(v);
      n += v.LengthSq() > 1e-6f ? 1 : 0;
    }
    return n;
  }
  int64_t Credits() const {
    int64_t n = 0;
    for (HitBenchPlayer* p : playerList_) n += p->score.events;
    return n;
  }

  int64_t Messages() const {
    int64_t n = 0;
    for (HitBenchPlayer* p : playerList_) n += p->receiver.messages;
    return n;
  }

 private:
  std::vector<uint8_t> skeletonBytes_;
  std::vector<uint8_t> table_;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton_;
  CharacterShapeSet shapeSet_;
  HitBenchServices services_;
  std::vector<CAvatarBody*> bodies_;
  std::vector<std::unique_ptr<HitBenchPlayer>> players_;
  std::vector<HitBenchPlayer*> playerList_;
  std::vector<std::unique_ptr<CPlayerBulletVolume>> volumes_;
  std::vector<CWeakRef<CGameObject>> grenades_;
  uint8_t rayWord_ = 0;
};

double HitBenchPercentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void BenchHitResponse(benchmark::State& state) {
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
  HitBenchWorld world;
  if (!world.SetUp()) {
    state.SkipWithError("the generated skeleton or hit boxes did not load");
    return;
  }
  RandomSetState(0x2468ace1u);
  std::vector<double> alone, withVolumes;
  for (auto _ : state) {
    alone.push_back(world.Frame());
    world.AddVolumes();
    withVolumes.push_back(world.Frame());
    world.RemoveVolumes();
  }
  // At the shortest setting there is one iteration: fill the frames out to a sample.
  while (static_cast<int>(alone.size()) < kHitBenchFrames) {
    alone.push_back(world.Frame());
    world.AddVolumes();
    withVolumes.push_back(world.Frame());
    world.RemoveVolumes();
  }
  const double aloneP50 = HitBenchPercentile(alone, 0.5);
  const double aloneP99 = HitBenchPercentile(alone, 0.99);
  const double volumesP50 = HitBenchPercentile(withVolumes, 0.5);
  const double volumesP99 = HitBenchPercentile(withVolumes, 0.99);
  state.counters["flights_p50_us"] = aloneP50;
  state.counters["flights_p99_us"] = aloneP99;
  state.counters["volumes_p50_us"] = volumesP50;
  state.counters["volumes_p99_us"] = volumesP99;
  state.counters["p50_ratio"] = aloneP50 > 0.0 ? volumesP50 / aloneP50 : 0.0;
  state.counters["p99_ratio"] = aloneP99 > 0.0 ? volumesP99 / aloneP99 : 0.0;
  state.counters["bodies_hit"] = static_cast<double>(world.Messages());
}

BENCHMARK(BenchHitResponse)->Iterations(1)->Unit(benchmark::kMillisecond);

// A hosted game's pools: the networked server's "NetGrenades" (32).
class HitBenchHostedGame final : public WeaponServices {
 public:
  bool IsMultiplayer() override { return true; }
  bool IsNetworked() override { return true; }
};

void BenchBlastAndBounces(benchmark::State& state) {
  static const bool started = (MemoryManager_Startup(), true);
  (void)started;
  HitBenchHostedGame hosted;
  SetWeaponServices(&hosted);
  struct Restore {
    ~Restore() { SetWeaponServices(nullptr); }
  } restore;
  HitBenchWorld world;
  if (!world.SetUp()) {
    state.SkipWithError("the generated skeleton or hit boxes did not load");
    return;
  }
  RandomSetState(0x1357bdf1u);
  world.AddBlastScene();
  std::vector<double> without, with;
  int flying = 0;
  int live = 0;
  for (auto _ : state) {
    // The frames without grenades or blasts first, then the same world with them.
    for (int frame = 0; frame < kHitBenchFrames; ++frame) {
      without.push_back(world.WorldFrame(false, frame));
    }
    world.AddGrenades();
    for (int frame = 0; frame < kHitBenchFrames; ++frame) {
      with.push_back(world.WorldFrame(true, frame));
      flying += world.Flying();
      live += world.Live();
    }
  }
  const double withoutP50 = HitBenchPercentile(without, 0.5);
  const double withoutP99 = HitBenchPercentile(without, 0.99);
  const double withP50 = HitBenchPercentile(with, 0.5);
  const double withP99 = HitBenchPercentile(with, 0.99);
  state.counters["frame_p50_us"] = withoutP50;
  state.counters["frame_p99_us"] = withoutP99;
  state.counters["blast_p50_us"] = withP50;
  state.counters["blast_p99_us"] = withP99;
  state.counters["p50_ratio"] = withoutP50 > 0.0 ? withP50 / withoutP50 : 0.0;
  state.counters["p99_ratio"] = withoutP99 > 0.0 ? withP99 / withoutP99 : 0.0;
  state.counters["grenades_flying_per_frame"] =
      with.empty() ? 0.0 : static_cast<double>(flying) / static_cast<double>(with.size());
  state.counters["grenades_live_per_frame"] =
      with.empty() ? 0.0 : static_cast<double>(live) / static_cast<double>(with.size());
  state.counters["bodies_hit"] = static_cast<double>(world.Messages());
  state.counters["credits"] = static_cast<double>(world.Credits());
}

BENCHMARK(BenchBlastAndBounces)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
