#pragma once

// A level's worth of the hit response for the player tests: a Bullet world with the game's
// collision filter, the projectile manager with one bullet type, the static-object pools with a
// thrown helmet, and a character factory whose animated-object records the data-set generator
// wrote (the sample soldier's skeleton and hit boxes, tools/datagen), read through the real
// resource stream reader. Bodies and soldiers come from the factory with their hit zones.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anim/anim_registry.h"
#include "anim/body_masks.h"
#include "anim/soldier/soldier_masks.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "object/base/deferred_release.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/props/static_object.h"
#include "object/render/render_node.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "physics/collision_filter.h"
#include "physics/hit_zone_shapes.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "platform/file_blocking.h"
#include "player/avatar.h"
#include "player/character/avatar_body.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"

namespace hitworld {

// Records of the generated stream: a body with the helmet as its drop model, one without a
// drop model, and one on the two-joint sample skeleton (no helmet joint).
constexpr uint32_t kHelmetRecord = 0x50B61AB4u;
constexpr uint32_t kBareRecord = 0x4AE41C43u;
constexpr uint32_t kSmallSkeletonRecord = 0x77u;
constexpr int32_t kHelmetModel = 501;
constexpr uint32_t kBulletType = 0x1001;
constexpr float kBulletDamage = 10.0f;
// A ray word that meets the hit zones' phantoms (18) and level geometry (1), as players'
// bullets do.
constexpr uint8_t kPlayerBulletLayer = 4;

inline const char* StreamDescription() {
  return R"({"level_a.str": {"stream": {
    "static_types": {"records": [
      {"model": 501, "thrown": true, "kind": "Helmet", "lifetime": 600, "a": 0.5, "b": 0.2,
       "c": 2.0, "meshes": ["helmet_mesh"]}]},
    "anim_object_types": {
      "resources": [{"name": "boxes", "boxes": "soldier"},
                    {"name": "soldier", "skeleton": "soldier"},
                    {"name": "small", "skeleton": "sample"}],
      "records": [
        {"id": 1354111668, "collision": "boxes", "skeleton": "soldier", "drop_model": 501,
         "voice": 7},
        {"id": 1256463427, "type": "LightAnimObjectType", "collision": "boxes",
         "skeleton": "soldier", "voice": 3},
        {"id": 119, "collision": "boxes", "skeleton": "small", "drop_model": 501}]}}}})";
}

// The place of a character: facing along +y turned by the heading, at the position.
inline RQ::Matrix4 Placement(float x, float y, float z, float heading) {
  RQ::Matrix4 m;
  m.Identity();
  m.SetRotationZ(heading);
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

// Every damage message a player's receiver is handed, its amount off the health.
class RecordingReceiver final : public CEventReceiver {
 public:
  explicit RecordingReceiver(float* health) : health_(health) {}
  void HandleEvent(const CMessage& message) override {
    if (message.GetTypeId() != CDamageMessage::kTypeId) return;
    messages.push_back(static_cast<const CDamageMessage&>(message));
    *health_ -= messages.back().amount;
  }
  std::vector<CDamageMessage> messages;

 private:
  float* health_;
};

// A player of the rules (a networked one's kind): health, team, weapon, its receiver.
class TestPlayer : public CAvatar {
 public:
  TestPlayer() : receiver(&health) {}
  float GetHealth() const override { return health; }
  float GetMaxHealth() const override { return 100.0f; }
  bool SetHealth(float value) override {
    health = value;
    return true;
  }
  bool AddHealth(float delta) override {
    health += delta;
    return true;
  }
  CWeapon* GetCurrentWeapon() const override { return weapon; }
  int32_t GetSlotIndex() const override { return slot; }
  int32_t GetTeam() const override { return team; }
  CEventReceiver* GetEventReceiver() override { return &receiver; }

  float health = 100.0f;
  int32_t team = 1;
  int32_t slot = 0;
  CWeapon* weapon = nullptr;
  RecordingReceiver receiver;
};

// The level's own player as a shooter, holding a weapon of the test's type.
class TestShooter : public CPlayer {
 public:
  CWeapon* GetCurrentWeapon() const override { return weapon; }
  CWeapon* weapon = nullptr;
};

// A weapon of a type id, held by nobody (weapons come from their pool: this one is a member).
struct TestWeapon {
  static WeaponCreateInfo Info(uint32_t typeId) {
    WeaponCreateInfo info;
    info.typeId = typeId;
    return info;
  }
  explicit TestWeapon(uint32_t typeId) : weapon(Info(typeId)) {}
  CWeapon weapon;
};
inline std::unique_ptr<TestWeapon> MakeWeapon(uint32_t typeId) {
  return std::make_unique<TestWeapon>(typeId);
}

// A body or wall in the world that records what reached it.
class Target : public CGameObject {
 public:
  void OnHitBy(CGameObject* source, ContactList&) override { sources.push_back(source); }
  std::vector<CGameObject*> sources;
};

class World {
 public:
  // beforeStream, when given, runs just before the stream is read (to register the handlers
  // of further record kinds the description holds).
  void SetUp(const char* description = StreamDescription(), void (*beforeStream)() = nullptr) {
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    HitZoneSets_Init();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    StaticObjectType_Register();
    RenderNodePools_Create();
    // The singleton: the players' character handles ask it for their bodies.
    CreateFactory();
    factory_ = CCharacterFactory::Instance();
    data_ = std::make_unique<datagen::GeneratedDataRoot>();
    data_->Generate(description);
    if (beforeStream != nullptr) beforeStream();
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    streamtest::UpdateUntilDone(reader);
    ASSERT_FALSE(reader->Failed());
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    ::CreatePhysicsWorld(LevelWorldInfo());
    CharacterPoolSettings pools;
    factory_->SetUpPools(pools);
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.CreatePools();
    manager.AllocBulletTypes(1);
    manager.BeginBulletType(kBulletType)->damage = kBulletDamage;
    tuning_ = GetPlayerTuning();
  }

  void TearDown() {
    GetPlayerTuning() = tuning_;
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    ProjectileManager& manager = ProjectileManager::Instance();
    manager.DestroyPools();
    manager.ReleaseTypes();
    if (factory_ != nullptr) factory_->ReleasePools();
    factory_ = nullptr;
    DestroyFactory();
    ::ReleasePhysicsWorld();
    HitZoneSets_ReleaseAll();
    StaticObjectPools_Destroy();
    StaticObjectTypes_Clear();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    Kesta::Character::ClearSkeletonRegistry();
    // The bodies' and soldiers' masks are keyed by the skeletons that just went.
    Kesta::Character::ClearAvatarBodyMasks();
    Kesta::Character::ClearSoldierMasks();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
    data_.reset();
  }

  // A body of the record at the placement, its phantom moved there.
  CAvatarBody* MakeBody(uint32_t record, const RQ::Matrix4& placement) {
    CCharacter* made = factory_->Create(record, kCharacterKindAvatarBody, nullptr);
    CAvatarBody* body = made != nullptr ? made->AsAvatarBody() : nullptr;
    if (body != nullptr) Place(*body, placement);
    return body;
  }
  CSoldier* MakeSoldier(uint32_t record, const RQ::Matrix4& placement) {
    CCharacter* made = factory_->Create(record, kCharacterKindSoldier, nullptr);
    CSoldier* soldier = made != nullptr ? made->AsSoldier() : nullptr;
    if (soldier != nullptr) Place(*soldier, placement);
    return soldier;
  }
  static void Place(CCharacter& character, const RQ::Matrix4& placement) {
    character.SetWorldMatrix(placement);
    if (HitZonePhantom* phantom = character.Phantom()) {
      phantom->SetPosition({placement.m[12], placement.m[13], placement.m[14]});
    }
  }
  void Release(CCharacter* character) { factory_->Destroy(character); }

  // A bullet launched from the origin along the direction (unit length), owned by the owner.
  static CProjectileBullet* Launch(const RQ::Vector3& origin, const RQ::Vector3& direction,
                                   CGameObject* owner, uint8_t layer = kPlayerBulletLayer) {
    CProjectile* p = ProjectileManager::Instance().Fire(kBulletType, 3, true, origin, direction,
                                                        2.0f, layer, 0.0f, owner,
                                                        kProjectileNewNetworkId);
    return p != nullptr ? p->AsProjectileBullet() : nullptr;
  }
  // Launches and flies it: its one post-physics pass casts the whole flight.
  static CProjectileBullet* Shoot(const RQ::Vector3& origin, const RQ::Vector3& direction,
                                  CGameObject* owner, uint8_t layer = kPlayerBulletLayer) {
    CProjectileBullet* bullet = Launch(origin, direction, owner, layer);
    if (bullet != nullptr) bullet->PostPhysicsUpdate(1.0f);
    return bullet;
  }

  // A thin fixed box across the y axis at y, of that filter word, owned by the target.
  static PhysicsKit::Collidable* Wall(float y, uint32_t filterWord, CGameObject* owner) {
    PhysicsKit::Collidable* body =
        PhysicsKit::AddBox({1.0f, 0.02f, 3.0f}, {0.0f, y, 0.0f}, PhysicsKit::Quat{}, 0.0f,
                           filterWord);
    if (body != nullptr && owner != nullptr) {
      body->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(owner));
    }
    return body;
  }

  CCharacterFactory& Factory() { return *factory_; }

 private:
  CCharacterFactory* factory_ = nullptr;
  std::unique_ptr<datagen::GeneratedDataRoot> data_;
  PlayerTuning tuning_;
};

// What the hit response asked of the layers above: recorded, with settings the test sets.
class RecordingServices : public PlayerServices {
 public:
  struct Stat {
    int32_t player, stat, sub, amount;
    bool operator==(const Stat& o) const {
      return player == o.player && stat == o.stat && sub == o.sub && amount == o.amount;
    }
  };
  struct Voice {
    int32_t event;
    const void* speaker;
    uint32_t voiceSet;
    bool operator==(const Voice& o) const {
      return event == o.event && speaker == o.speaker && voiceSet == o.voiceSet;
    }
  };
  struct Score {
    int32_t event, weapon, group;
    bool operator==(const Score& o) const {
      return event == o.event && weapon == o.weapon && group == o.group;
    }
  };
  class NetRecord final : public NetPlayerScore {
   public:
    void Record(int32_t e, int32_t w, int32_t g) override { events.push_back({e, w, g}); }
    CountedHitClock& LastCountedHit() override { return clock; }
    std::vector<Score> events;
    CountedHitClock clock;
  };

  bool IsMultiplayer() const override { return multiplayer; }
  bool IsNetworked() const override { return networked; }
  bool IsSessionHost() const override { return server; }
  bool IsTeamGame() const override { return teamGame; }
  int32_t GetSlotTeamByte(int32_t) const override { return slotTeamByte; }
  bool OneShotDebug() const override { return oneShot; }
  bool HeadOnlyDebug() const override { return headOnly; }
  bool BulletVolumeDebug() const override { return volumeDebug; }
  double GetGameTimeSeconds() const override { return now; }
  int32_t GetWeaponStatCategory(uint32_t typeId) const override {
    return typeId == kCategoryEightType ? 8 : static_cast<int32_t>(typeId % 16);
  }
  int32_t GetSquadCommandMode() const override { return squadMode; }
  int32_t GetGameMode() const override { return gameMode; }
  bool SquadHasMember(const CSquad* squad, const void* ai) const override {
    return squad != nullptr && ai != nullptr && ai == squadMemberAI;
  }
  void AddPlayerStat(int32_t player, int32_t stat, int32_t sub, int32_t amount) override {
    stats.push_back({player, stat, sub, amount});
  }
  void AddLocalPlayerStat(int32_t stat, int32_t sub, int32_t amount) override {
    localStats.push_back({0, stat, sub, amount});
  }
  void PostKillMessage(CGameObject* victim, CGameObject* attacker) override {
    killMessages.push_back({victim, attacker});
  }
  void CreditPlayerKill(int32_t playerIndex) override { playerKills.push_back(playerIndex); }
  void SetFeatFlags(CPlayer*, uint32_t bits) override { feats |= bits; }
  void FireCharacterVoiceEvent(int32_t event, CCharacter* character, uint32_t set) override {
    voices.push_back({event, character, set});
  }
  void FireVoiceEvent(CPlayer* player, int32_t event, uint32_t set) override {
    voices.push_back({event, player, set});
  }
  void FireSoldierVoiceEvent(int32_t event, CSoldier* soldier) override {
    voices.push_back({event, soldier, 0});
  }
  NetPlayerScore* FindNetPlayerScore(PlayerInterface* player) override {
    for (auto& entry : records) {
      if (entry.first == player) return entry.second.get();
    }
    return nullptr;
  }
  NetRecord* AddRecord(PlayerInterface* player) {
    records.emplace_back(player, std::make_unique<NetRecord>());
    return records.back().second.get();
  }
  void Clear() {
    stats.clear();
    localStats.clear();
    voices.clear();
    feats = 0;
    for (auto& entry : records) entry.second->events.clear();
  }

  static constexpr uint32_t kCategoryEightType = 0x88;

  bool multiplayer = false;
  bool networked = false;
  bool server = false;
  bool teamGame = false;
  int32_t slotTeamByte = 0;
  bool oneShot = false;
  bool headOnly = false;
  bool volumeDebug = false;
  double now = 10.0;
  int32_t squadMode = 0;
  int32_t gameMode = 0;
  const void* squadMemberAI = nullptr;  // the AI the player's squad has as a member
  std::vector<Stat> stats;
  // Victim and attacker of each kill message; the player indices credited with a kill.
  std::vector<std::pair<CGameObject*, CGameObject*>> killMessages;
  std::vector<int32_t> playerKills;
  std::vector<Stat> localStats;
  std::vector<Voice> voices;
  uint32_t feats = 0;
  std::vector<std::pair<PlayerInterface*, std::unique_ptr<NetRecord>>> records;
};

}  // namespace hitworld
