#pragma once

// A level of guns for the gun script, inventory and switching tests: the data-set generator
// writes two guns with their banks (one with every optional clip, one with the fewest), a
// grenade, an item and the arms; the real stream reader reads them and the clips play on the
// real graph. A Bullet world, the script system, the weapon, static-object and spawned-object
// pools and the process's character factory stand around them, and the guns run their real
// script. Time moves by animation and timer steps only.

#include <gtest/gtest.h>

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
#include "object/entity/event_timer.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"
#include "physics/world_physics.h"
#include "platform/file_blocking.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character/weapon_script.h"
#include "player/character_factory.h"
#include "player/gun_script.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_state.h"
#include "weapons/first_person_anim.h"
#include "weapons/level_weapons.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon.h"

namespace gunworld {

constexpr uint32_t kFull = 0x6A570001u;      // "FullGun": every optional clip, semi-automatic
constexpr uint32_t kAuto = 0x6A570002u;      // "FullGun" banks, automatic, melee, arms hidden aimed
constexpr uint32_t kBare = 0x6A570003u;      // "BareGun": Idle, Fire and Reload only
constexpr uint32_t kRifle = 0x6A570004u;     // "BareGun" banks, the primary class
constexpr uint32_t kSidearm = 0x6A570005u;   // "BareGun" banks, the sidearm class
constexpr uint32_t kGrenade = 0x6A570006u;   // "BareGun" banks, the grenade class
constexpr uint32_t kGrenadeB = 0x6A570007u;
constexpr uint32_t kNoSights = 0x6D3C2D50u;  // "BareGun" banks, a gun class
constexpr uint32_t kMountedGun = 0x6A570008u;  // "BareGun" banks, the mounted-gun class
constexpr uint32_t kIron = 0x6A570009u;      // "FullGun" banks, iron sights (aim type 2)
constexpr uint32_t kArms = 0xA994D8ADu;
constexpr uint32_t kPrimaryClass = 0x03eaa50au;
constexpr uint32_t kSidearmClass = 0x51ce3554u;
constexpr int16_t kClip = 5;
constexpr int16_t kMaxRounds = 30;

inline std::string GunStream() {
  const auto N = [](uint32_t value) { return std::to_string(value); };
  const std::string loop = R"({"seconds": 1.0, "loop": true})";
  const std::string full = R"("Idle": )" + loop + R"(, "IdleRunWalkBlend": )" + loop +
                           R"(, "Fire": 0.2, "FireLast": 0.2, "AimFire": 0.2, "AimIdle": )" +
                           loop + R"(, "SightIn": 0.2, "SightOut": 0.2, "Reload": 0.5,
      "ReloadAddBullet": 0.2, "ReloadDone": 0.2, "Raise": 0.2, "Lower": 0.2, "Fidget": 0.5,
      "Melee": 0.3, "Stance_Lower": 0.2, "Stance_Raise": 0.2, "Hit_Reaction": 0.2,
      "Jump_Reaction_Start": 0.2, "Jump_Reaction": 0.2)";
  const std::string bare = R"("Idle": )" + loop + R"(, "Fire": 0.2, "Reload": 0.5)";
  const auto gun = [&](uint32_t id, const char* name, uint32_t cls, int automatic, int melee,
                       int clip, int rounds) {
    return R"({"id": )" + N(id) + R"(, "name": ")" + name +
           R"(", "skeleton": "fp_weapon", "weapon_class": )" + N(cls) +
           R"(, "clip_size": )" + std::to_string(clip) + R"(, "max_rounds": )" +
           std::to_string(rounds) + R"(, "fire_rate": 6, "automatic": )" +
           std::to_string(automatic) + R"(, "flag_b": )" + std::to_string(melee) +
           R"(, "value_i": )" + std::to_string(automatic) + R"(, "ammo_count": 20, "move_speed_modifier": 0.5, "aim_type": 3, "scope_fov_min": 12.5,
           "scope_fov_max": 25.0})";
  };
  std::string iron = gun(kIron, "FullGun", kPrimaryClass, 0, 0, 5, 30);
  iron.replace(iron.find(R"("aim_type": 3)"), 13, R"("aim_type": 2)");
  // A mounted gun is aimed through its own sights, not a scope.
  std::string mounted = gun(kMountedGun, "BareGun", kWeaponClassMountedGun, 1, 0, 100, 100);
  mounted.replace(mounted.find(R"("aim_type": 3)"), 13, R"("aim_type": 2)");
  return R"({"level_a.str": {"stream": {
    "first_person": {"table": "gun_clips",
      "skeletons": {"fp_weapon": "weapon"},
      "banks": {"FullGun": {)" + full + R"(}, "FullGunHands": {)" + full + R"(},
                "BareGun": {)" + bare + R"(}, "BareGunHands": {)" + bare + R"(},
                "Spine": {"Spine_Idle_Standing": )" + loop + R"(, "Spine_ReviveToStand": 0.3,
                          "Spine_ReviveToCrouch": 0.3, "Spine_ReviveToProne": 0.3}}},
    "player_weapon_types": {
      "weapons": [)" + gun(kFull, "FullGun", kPrimaryClass, 0, 0, 5, 30) + ", " +
         gun(kAuto, "FullGun", kPrimaryClass, 1, 1, 5, 30) + ", " +
         gun(kBare, "BareGun", kPrimaryClass, 0, 0, 5, 30) + ", " +
         gun(kRifle, "BareGun", kPrimaryClass, 0, 0, 5, 30) + ", " +
         gun(kSidearm, "BareGun", kSidearmClass, 0, 0, 5, 30) + ", " +
         gun(kGrenade, "BareGun", kWeaponClassGrenade, 0, 0, 1, 4) + ", " +
         gun(kGrenadeB, "BareGun", kWeaponClassGrenade, 0, 0, 1, 4) + ", " +
         gun(kNoSights, "BareGun", kSidearmClass, 0, 0, 5, 30) + ", " +
         mounted + ", " + iron + R"(],
      "arms": [{"id": )" + N(kArms) + R"(, "name": "Arms", "animation_bank": "fp_weapon"}]}}}})";
}

// The game the guns and the player read.
class Services : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  bool IsPlaySuspended() const override { return suspended; }
  int32_t GetGameMode() const override { return gameMode; }
  int32_t GetDifficulty() const override { return difficulty; }
  uint32_t GetLoadoutWeaponId(int32_t index) const override {
    return index >= 0 && index < 3 ? loadout[index] : 0;
  }
  bool multiplayer = false;
  bool suspended = false;
  int32_t gameMode = 0;
  int32_t difficulty = 1;
  uint32_t loadout[3] = {0, 0, 0};
};

// The level's player: what the guns tell it and ask of its body. With states its script
// messages reach its real state machine too.
class Player : public CPlayer {
 public:
  int32_t GetPlayerIndex() const override { return 3; }
  void SendScriptMessage(int32_t messageId, uintptr_t data) override {
    told.push_back(static_cast<uint32_t>(messageId));
    if (m_scriptHolder != nullptr) CPlayer::SendScriptMessage(messageId, data);
  }
  void SetBodyActionCode(int32_t code) override { calls.push_back("action " + std::to_string(code)); }
  void SetBodyFlagA() override { calls.push_back("flagA on"); }
  void ClearBodyFlagA() override { calls.push_back("flagA off"); }
  void SetBodyFlagB() override { calls.push_back("flagB on"); }
  void ClearBodyFlagB() override { calls.push_back("flagB off"); }
  void SetAiming(uint8_t on) override { calls.push_back(on != 0 ? "aiming on" : "aiming off"); }
  std::vector<uint32_t> told;
  std::vector<std::string> calls;
};

// The player's state machine in a holder, as its script object would hold it.
struct States {
  explicit States(CPlayer* player) : holder("PlayerState"), state(nullptr) {
    state.StartAsRoot(nullptr);
    holder.Append(&state);
    object.m_pHolder = &holder;
    object.m_kind = kScriptKindComponent;
    player->m_scriptHolder = &object;
    owner = player;
  }
  ~States() { owner->m_scriptHolder = nullptr; }
  uint32_t Active() {
    EventStateObject* leaf = state.FindActiveLeaf();
    return leaf != nullptr ? leaf->GetStateId() : 0;
  }
  CPlayer* owner;
  CComponentHolder holder;
  ScriptObject object;
  PlayerState state;
};

// The gun's script, or null.
inline WeaponScript* ScriptOf(const CPlayerWeapon* weapon) {
  ScriptObject* script = weapon != nullptr ? weapon->Script() : nullptr;
  CComponentHolder* holder = script != nullptr ? script->m_pHolder : nullptr;
  CEventReceiver* component = holder != nullptr ? holder->Get(0) : nullptr;
  return component != nullptr ? static_cast<WeaponScript*>(WeaponScript::FromComponent(component))
                              : nullptr;
}

inline std::string StateOf(const CPlayerWeapon* weapon) {
  WeaponScript* script = ScriptOf(weapon);
  return script != nullptr ? script->StateName() : "none";
}

class World : public ::testing::Test {
 protected:
  void SetUp() override {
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
    ASSERT_TRUE(ScriptSystem_Init(false));
    // Another test program's file may have put a recorder under the class name: the later
    // record wins the map, so these tests put the gun's own factory back for their run.
    if (const ObjectFactory* record = Factory_Find(kWeaponScriptClassHash)) {
      swapped_ = const_cast<ObjectFactory*>(record);
      kept_ = swapped_->create;
      swapped_->create = WeaponScript_Factory;
    }
    data_ = std::make_unique<datagen::GeneratedDataRoot>();
    data_->Generate(GunStream());
    int32_t file = 0;
    ASSERT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    ASSERT_NE(reader, nullptr);
    streamtest::UpdateUntilDone(reader);
    ASSERT_FALSE(reader->Failed());
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    uint32_t tableSize = 0;
    const void* table = FindResourceByKey(Crc32String("gun_clips"), &tableSize);
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(Kesta::Character::RelocateLevelAnimationTable(table, tableSize));
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    MeshActorTypes_Finalise();
    ::CreatePhysicsWorld(LevelWorldInfo());
    Weapons_CreatePool();
    ASSERT_TRUE(SpawnedObjectPool::Create(0));
    // A dropped weapon is spawned by its weapon type, as the server installs it.
    SpawnedObjects_InstallPlayerWeaponFinder(&PlayerWeaponType::FindModel);
    CreateFactory();
    CharacterPoolSettings pools;
    pools.playerWeaponPoolSize = 24;
    CCharacterFactory::Instance()->SetUpPools(pools);
    SetPlayerServices(&services);
    player_ = std::make_unique<Player>();
    RQ::Matrix4 identity;
    identity.Identity();
    player_->SetWorldMatrix(identity);
    player_->m_health = 100.0f;
  }

  void TearDown() override {
    StopAllTimers();
    if (player_ != nullptr) {
      player_->ClearInventory();
      if (player_->m_arms != nullptr) player_->m_arms->Destroy(0);
      player_->m_arms = nullptr;
    }
    DeferredRelease::FlushAll();
    SpawnedObjectPool::Destroy();
    SpawnedObjects_InstallPlayerWeaponFinder(nullptr);
    if (CCharacterFactory* factory = CCharacterFactory::Instance()) factory->ReleasePools();
    DestroyFactory();
    DeferredRelease::FlushAll();
    player_.reset();
    SetPlayerServices(nullptr);
    Weapons_DestroyPool();
    WeaponObjects_LevelEnd();
    ::ReleasePhysicsWorld();
    if (swapped_ != nullptr) swapped_->create = kept_;
    swapped_ = nullptr;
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

  Player& player() { return *player_; }

  // The player's arms, made once.
  CPlayerArms* Arms() {
    if (player_->m_arms == nullptr) player_->CreateArms(kArms, true);
    return player_->m_arms;
  }

  // A gun of the player in hand, shown, its script bound to the arms, in Idle.
  CPlayerWeapon* GunInHand(uint32_t type, int32_t ammo = kMaxRounds) {
    Arms();
    player_->SetPrimaryWeapon(type, ammo, true);
    CPlayerWeapon* weapon = player_->m_currentWeapon;
    if (weapon == nullptr) return nullptr;
    weapon->SendScriptMessage(static_cast<int32_t>(GunScriptEvent::kTakeUp), 0);
    return weapon;
  }

  // Animation ticks of the arms and the weapons, with the timers.
  void Run(int32_t ticks) {
    for (int32_t t = 0; t < ticks; ++t) {
      if (CPlayerArms* arms = player_->m_arms) arms->UpdateAnimation(1.0f);
      for (CPlayerWeapon* weapon : player_->m_inventory) weapon->UpdateAnimation(1.0f);
      AdvanceTimers(1.0f);
    }
  }

  Services services;

 private:
  std::unique_ptr<datagen::GeneratedDataRoot> data_;
  std::unique_ptr<Player> player_;
  ObjectFactory* swapped_ = nullptr;
  ObjectFactoryFn kept_ = nullptr;
};

}  // namespace gunworld
