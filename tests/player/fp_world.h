#pragma once

// A level's worth of the first-person weapons and arms for the player tests: the data-set
// generator writes their skeletons, clip table and banks (tools/datagen/firstperson.py), the
// weapon, arms, static-object and mesh-actor records, and the real stream reader reads them;
// the banks are registered by the animation module's loading hook and play on the real graph.
// A Bullet world, the script system (its script-object and spawned-object pools), the weapon
// and static-object pools and a character factory stand around them. Script classes that
// record what they hear are registered under the weapon script names.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "engine/resource_types.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "object/base/deferred_release.h"
#include "object/data/object_registries.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "physics/world_physics.h"
#include "platform/file_blocking.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character/weapon_script.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/first_person_anim.h"
#include "weapons/level_weapons.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon.h"

namespace fpworld {

// The weapon types of the generated stream.
constexpr uint32_t kGun = 0x7E570001u;       // "TestGun", a gun, the full skeleton
constexpr uint32_t kPlain = 0x7E570002u;     // "PlainGun", no optional clips, the small skeleton
constexpr uint32_t kMountedGun = 0x7E570003u;  // "TestGun" banks, the mounted-gun class
constexpr uint32_t kTwoPartA = 0x31053dc7u;  // "TwoPart", the full skeleton
constexpr uint32_t kTwoPartB = 0xaf9d3436u;  // "TwoPart", the small skeleton
constexpr uint32_t kBare = 0x7E570004u;      // "TestGun" banks, a skeleton without muzzles
constexpr uint32_t kGrenade = 0x7E570005u;
constexpr uint32_t kInventory = 0x7E570006u;
constexpr uint32_t kNoScript = 0x7E570007u;
constexpr uint32_t kArms = 0xA994D8ADu;      // the full skeleton
constexpr uint32_t kSmallArms = 0x0000A2A2u;  // the small skeleton
constexpr uint32_t kGunClass = 0x03eaa50au;
constexpr int32_t kShellModel = 701;
constexpr int32_t kClipModel = 702;
constexpr int32_t kFlashModel = 703;
constexpr uint32_t kMeshActorType = 33;
constexpr int16_t kClipSize = 5;
constexpr int16_t kMaxRounds = 30;
constexpr int16_t kRefireDelay = 6;
// The hands bank's entry whose full name "TestGunHands:<it>" is 255 characters long.
inline std::string LongEntry() { return std::string(242, 'L'); }

// Clip lengths in seconds, as the description gives them.
constexpr float kFireSeconds = 0.5f;
constexpr float kReloadSeconds = 1.5f;
constexpr float kSpineReloadSeconds = 0.8f;

inline std::string StreamDescription() {
  const auto N = [](uint32_t value) { return std::to_string(value); };
  const std::string loop = R"({"seconds": 1.0, "loop": true})";
  const std::string gun = R"("Idle": )" + loop +
                          R"(, "Fire": 0.5, "FireLast": 0.4, "Reload": 1.5, "ReloadAddBullet": 0.3)";
  const std::string plain = R"("Idle": )" + loop + R"(, "Fire": 0.5, "Reload": 1.5)";
  return R"({"level_a.str": {"stream": {
    "first_person": {"table": "fp_clips",
      "skeletons": {"fp_weapon": "weapon", "fp_small": "small", "fp_bare": "bare"},
      "banks": {"TestGun": {)" + gun + R"(},
                "TestGunHands": {)" + gun + R"(, ")" + LongEntry() + R"(": 0.5},
                "PlainGun": {)" + plain + R"(}, "PlainGunHands": {)" + plain + R"(},
                "TwoPart": {"Idle": )" + loop + R"(, "Fire": 0.25},
                "Spine": {"Spine_Idle_Standing": )" + loop + R"(, "Spine_Reload_Stand": 0.8,
                          "Spine_Death_Standing": 0.6}}},
    "static_types": {"records": [
      {"model": 701, "thrown": true, "lifetime": 600, "meshes": ["shell_mesh"]},
      {"model": 702, "thrown": true, "lifetime": 600, "meshes": ["clip_mesh"]},
      {"model": 703, "meshes": ["flash_mesh"]},
      {"model": )" + N(kWeaponDroppedRoundModel) + R"(, "meshes": ["round_mesh"]}]},
    "mesh_actors": {"models": [{"name": "gun_actor_model", "points": []}],
                    "records": [{"id": 33, "mesh": "gun_actor_model"}]},
    "player_weapon_types": {
      "weapons": [
        {"id": )" + N(kGun) + R"(, "name": "TestGun", "skeleton": "fp_weapon",
         "weapon_class": )" + N(kGunClass) + R"(, "clip_size": 5, "max_rounds": 30, "fire_rate": 6,
         "shell_mesh": 701, "clip_mesh": 702, "muzzle_flash_mesh": 703, "muzzle_light": 9,
         "mesh_actor": 33, "aim_type": 3,
         "eject_ranges": [0.01, 0.02, 0.03, 0.01, 0.02, 0.03, 0, 0, 0, 0, 0, 0]},
        {"id": )" + N(kPlain) + R"(, "name": "PlainGun", "skeleton": "fp_small", "clip_size": 5,
         "max_rounds": 30, "shell_mesh": 701, "reload_only_when_empty": 1},
        {"id": )" + N(kMountedGun) + R"(, "name": "TestGun", "skeleton": "fp_weapon",
         "weapon_class": )" + N(kWeaponClassMountedGun) + R"(, "clip_size": 50, "max_rounds": 200},
        {"id": )" + N(kTwoPartA) + R"(, "name": "TwoPart", "skeleton": "fp_weapon",
         "weapon_class": )" + N(0x985ed31cu) + R"(, "clip_size": 5, "max_rounds": 30},
        {"id": )" + N(kTwoPartB) + R"(, "name": "TwoPart", "skeleton": "fp_small", "clip_size": 5,
         "max_rounds": 30},
        {"id": )" + N(kBare) + R"(, "name": "TestGun", "skeleton": "fp_bare", "clip_size": 5,
         "max_rounds": 30, "shell_mesh": 799},
        {"id": )" + N(kGrenade) + R"(, "name": "Grenade", "skeleton": "fp_bare",
         "weapon_class": )" + N(kWeaponClassGrenade) + R"(, "clip_size": 1, "max_rounds": 4},
        {"id": )" + N(kInventory) + R"(, "name": "Kit", "skeleton": "fp_bare",
         "weapon_class": )" + N(0xb85c561cu) + R"(, "clip_size": 1, "max_rounds": 1},
        {"id": )" + N(kNoScript) + R"(, "name": "Stick", "skeleton": "fp_bare",
         "weapon_class": )" + N(0x12345678u) + R"(, "clip_size": 5, "max_rounds": 30,
         "shell_mesh": 701, "eject_ranges": [NaN, 0, 0, NaN, 0, 0, 0, 0, 0, 0, 0, 0]}],
      "arms": [{"id": )" + N(kArms) + R"(, "name": "Arms", "animation_bank": "fp_weapon"},
               {"id": )" + N(kSmallArms) + R"(, "name": "SmallArms", "animation_bank": "fp_small"}]}}}})";
}

// Every message a script component heard: (id, argument).
struct Heard {
  int32_t id;
  uintptr_t argument;
  bool operator==(const Heard& other) const { return id == other.id && argument == other.argument; }
};

// A weapon script that records what it hears and what it was bound to.
class RecordingScript final : public CEventReceiver, public WeaponScriptBinding {
 public:
  explicit RecordingScript(uint32_t classHash) : classHash(classHash) {}
  void HandleEvent(const CMessage& message) override {
    heard.push_back({static_cast<int32_t>(message.GetTypeId()), message.GetAssociatedObject()});
  }
  void BindWeapon(CPlayerWeapon* weapon, CPlayerArms* arms) override {
    WeaponScriptBinding::BindWeapon(weapon, arms);
    ++binds;
  }
  uint32_t classHash;
  int32_t binds = 0;
  std::vector<Heard> heard;
  static int32_t& Live() {
    static int32_t live = 0;
    return live;
  }
};

inline bool RecordingScriptFactory(ScriptObject* object, uint32_t classHash, int32_t operation,
                                   uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return false;
  if (operation == kFactoryCreate) {
    auto* script = new RecordingScript(classHash);
    if (!holder->Append(script)) {
      delete script;
      return false;
    }
    ++RecordingScript::Live();
    return true;
  }
  if (operation == kFactoryRelease) {
    delete dynamic_cast<RecordingScript*>(holder->Get(0));
    --RecordingScript::Live();
  }
  return true;
}

// The script of a weapon object as the recorder it is, or null.
inline RecordingScript* ScriptOf(const CPlayerWeapon& weapon) {
  ScriptObject* script = weapon.Script();
  CComponentHolder* holder = script != nullptr ? script->m_pHolder : nullptr;
  return holder != nullptr ? dynamic_cast<RecordingScript*>(holder->Get(0)) : nullptr;
}

// A holder that is no script object of the level: what a character's script holder hears.
struct ListeningHolder {
  class Listener final : public CEventReceiver {
   public:
    void HandleEvent(const CMessage& message) override {
      heard.push_back({static_cast<int32_t>(message.GetTypeId()), message.GetAssociatedObject()});
    }
    std::vector<Heard> heard;
  };
  ListeningHolder() : holder("Listener") {
    holder.Append(&listener);
    record.m_pHolder = &holder;
    record.m_kind = kScriptKindComponent;
  }
  std::vector<Heard>& Messages() { return listener.heard; }
  Listener listener;
  CComponentHolder holder;
  ScriptObject record;
};

// The settings the weapon objects read.
class Services : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  int32_t GetSquadCommandMode() const override { return squadMode; }
  CGameObject* SpawnAnimLight(uint32_t definition, const RQ::Matrix4&) override {
    lights.push_back(definition);
    return nullptr;
  }
  bool multiplayer = false;
  int32_t squadMode = 0;
  std::vector<uint32_t> lights;
};

// The level's player: an index of its own, and what reaches its script messages.
class Player : public CPlayer {
 public:
  int32_t GetPlayerIndex() const override { return index; }
  void SendScriptMessage(int32_t messageId, uintptr_t data) override {
    heard.push_back({messageId, data});
  }
  int32_t index = 3;
  std::vector<Heard> heard;
};

// The ticks in which an animation of that length ends, one tick an update.
inline int32_t TicksToEnd(float seconds) {
  return static_cast<int32_t>(std::ceil((static_cast<double>(seconds) - 0.001) * 59.94));
}

class World {
 public:
  void SetUp() {
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    AnimSystem_Init();
    AnimStore_Create();
    StaticObjectType_Register();
    PlayerWeaponType::Register();
    PlayerArmsType::Register();
    CreateMeshActorTypeHandler();
    RenderNodePools_Create();
    RegisterScripts();
    ASSERT_TRUE(ScriptSystem_Init(false));
    data_ = std::make_unique<datagen::GeneratedDataRoot>();
    data_->Generate(StreamDescription());
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    streamtest::UpdateUntilDone(reader);
    ASSERT_FALSE(reader->Failed());
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    // The clips play from the level's table, as the level data names it.
    uint32_t tableSize = 0;
    const void* table = FindResourceByKey(Crc32String("fp_clips"), &tableSize);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(Kesta::Character::RelocateLevelAnimationTable(table, tableSize));
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    MeshActorTypes_Finalise();
    ::CreatePhysicsWorld(LevelWorldInfo());
    Weapons_CreatePool();
    factory_ = std::make_unique<CCharacterFactory>();
    CharacterPoolSettings pools;
    pools.playerWeaponPoolSize = 24;
    factory_->SetUpPools(pools);
    SetPlayerServices(&services);
    owner_ = std::make_unique<Player>();
    RQ::Matrix4 identity;
    identity.Identity();
    owner_->SetWorldMatrix(identity);
  }

  void TearDown() {
    if (owner_ != nullptr) {
      owner_->m_arms = nullptr;
      owner_->m_currentWeapon = nullptr;
      owner_->m_inventory.clear();
    }
    DeferredRelease::FlushAll();
    if (factory_ != nullptr) factory_->ReleasePools();
    factory_.reset();
    DeferredRelease::FlushAll();
    owner_.reset();
    SetPlayerServices(nullptr);
    Weapons_DestroyPool();
    WeaponObjects_LevelEnd();
    ::ReleasePhysicsWorld();
    ScriptSystem_Shutdown();
    if (CMeshActorTypeHandler* actors = MeshActorTypes_Handler()) actors->LevelEnd();
    DeleteMeshActorTypeHandler();
    StaticObjectPools_Destroy();
    StaticObjectTypes_Clear();
    RenderNodePools_Destroy();
    PlayerWeaponType::FreeRecords();
    PlayerArmsType::FreeRecords();
    PlayerArmsType::Unregister();
    PlayerWeaponType::Unregister();
    StaticObjectType_Unregister();
    AnimContext_Reset();
    AnimPlayback_LevelEnd();
    AnimData_LevelEnd();
    AnimBanks_LevelEnd();
    AnimSystem_Shutdown();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
    SceneRoot::ResetScene();
    data_.reset();
  }

  // A weapon object of the type from the factory, set up for the test's player.
  CPlayerWeapon* MakeWeapon(uint32_t type, int16_t ammunition = kMaxRounds, bool init = true) {
    CCharacter* made = factory_->Create(type, kCharacterKindPlayerWeapon, nullptr);
    CPlayerWeapon* weapon = made != nullptr ? made->AsPlayerWeapon() : nullptr;
    if (weapon != nullptr && init) {
      EXPECT_TRUE(weapon->Init(type, ammunition, owner_.get()));
    }
    return weapon;
  }
  CPlayerArms* MakeArms(uint32_t type = kArms) {
    CCharacter* made = factory_->Create(type, kCharacterKindPlayerArms, nullptr);
    CPlayerArms* arms = made != nullptr ? made->AsPlayerArms() : nullptr;
    if (arms != nullptr) arms->Init(type, owner_.get());
    return arms;
  }
  void Release(CCharacter* character) {
    if (character == nullptr) return;
    character->Destroy(0);
    DeferredRelease::FlushAll();
  }
  CCharacterFactory& Factory() { return *factory_; }
  Player& player() { return *owner_; }

  Services services;

 private:
  static void RegisterScripts() {
    static ObjectFactory records[4];
    static const bool registered = [] {
      const char* names[4] = {kWeaponScriptClass, kMountedGunScriptClass, kGrenadeScriptClass,
                              kInventoryScriptClass};
      for (int i = 0; i < 4; ++i) {
        ObjectFactory_Register(&records[i], Crc32String(names[i]), RecordingScriptFactory, 1);
      }
      return true;
    }();
    (void)registered;
  }

  std::unique_ptr<CCharacterFactory> factory_;
  std::unique_ptr<datagen::GeneratedDataRoot> data_;
  std::unique_ptr<Player> owner_;
};

}  // namespace fpworld
