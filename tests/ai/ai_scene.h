#pragma once

// A small off-line scene for the AI tests: real soldiers of the character factory (the armed
// sample skeleton, hit boxes and phantoms on their side's layers) with the full soldier AI,
// holding the data set's sample weapons (rifle in slot 0, grenade in slot 1, read from the
// generated stream), the real soldier animation controller over the generated Locomotion bank,
// Bullet with the game's filter, and the world update that flies their bullets; players'
// bodies of the same record to fire at. Every draw of
// the aiming and firing code comes from a scripted source, the program's generator starts at a
// known state, and time moves only by the frames the test runs.
//
//   aiscene::Scene scene;          SetUp: ASSERT_NO_FATAL_FAILURE(scene.SetUp());
//   (or a fixture derived from aiscene::SceneTest, which does both and holds `scene`)
//   CSoldier* a = scene.Soldier(1, {0, 0, 0});   CSoldier* b = scene.Soldier(2, {0, 10, 0}, kPi);
//   scene.Aim(a, b);  ...queue actions on AI(a)...  scene.RunUntil([&] { ... }, 600);
//   TearDown: scene.TearDown();

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ai/ai_actions.h"
#include "ai/ai_random.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_perception.h"
#include "anim/locomotion_bank_world.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/random.h"
#include "host/time_source.h"
#include "loading/datagen_files.h"
#include "object/base/deferred_release.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics_kit/physics_kit.h"
#include "player/character/avatar_body.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/character/soldier_services.h"
#include "player/hit_world.h"
#include "system/memory_manager.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace aiscene {

// The sample data set's weapons and the armed soldier's record.
constexpr uint32_t kRifle = 0x2001u;
constexpr uint32_t kGrenade = 0x2002u;
// Weapon types of the tests, beside the sample's: a rifle of the burst table's second row
// (single shots, may fire while moving); a short-clip gun with a melee strike of 40 that
// allows close combat; a gun without a clip; a grenade of the grenade class.
constexpr uint32_t kTableRifle = 0x51CE3554u;
constexpr uint32_t kShortClipGun = 0x7007u;
constexpr uint32_t kClipless = 0x7000u;
constexpr uint32_t kClassGrenade = 0x7E00u;
constexpr float kShortClipMelee = 40.0f;
constexpr uint32_t kSoldierRecord = 0x501u;
constexpr uint32_t kArchetype = 0xA15Cu;
constexpr float kTicksPerSecond = 59.94f;
// The filter word of level geometry: what the AI's sight and line-of-fire rays stop at.
constexpr uint32_t kLevelLayer = 1;

// Unit fractions handed out in order (0.5 once they run out), scaled to the range asked.
class ScriptedRandom final : public AIRandomSource {
 public:
  void Queue(std::initializer_list<float> fractions) {
    fractions_.insert(fractions_.end(), fractions.begin(), fractions.end());
  }
  void Clear() { fractions_.clear(); }
  float RangeFloat(float lo, float hi) override {
    ++draws;
    return hi > lo ? lo + (hi - lo) * Next() : lo;
  }
  int32_t Range(int32_t lo, int32_t hi) override {
    ++draws;
    if (hi <= lo) return lo;
    const int64_t span = static_cast<int64_t>(hi) - lo;
    int64_t step = static_cast<int64_t>(Next() * static_cast<float>(span));
    if (step >= span) step = span - 1;
    return static_cast<int32_t>(lo + step);
  }
  int32_t draws = 0;

 private:
  float Next() {
    if (fractions_.empty()) return 0.5f;
    const float f = fractions_.front();
    fractions_.pop_front();
    return f;
  }
  std::deque<float> fractions_;
};

// What the soldiers said: the voice event and the speaker.
struct Spoken {
  uint32_t event;
  const CGameObject* soldier;
  bool operator==(const Spoken& o) const { return event == o.event && soldier == o.soldier; }
};

class Scene {
 public:
  // The archetype every soldier made afterwards takes (health 100, bursts of 3 to 5, a throw
  // every 3 to 4 s within 20 m, targets within 60 m); change it before Soldier().
  AIArchetype archetype = DefaultArchetype();
  // The squad every soldier made afterwards joins (0: none); the squad must exist by then.
  uint32_t squadId = 0;
  ScriptedRandom random;
  std::vector<Spoken> spoken;
  // Runtime rig records the level stream holds besides (a JSON list of stream entries, as
  // tools/datagen writes them); set before SetUp. With them the rigs' handler reads the stream
  // and lives to TearDown, after the soldiers.
  std::string rigEntries;

  void SetUp() {
    MemoryManager_Startup();
    gScene = this;
    SetTimeSource(&clock_);
    SetPlayerServices(&services_);
    soldierServices_.weaponMarker = [](const CWeapon*, uint32_t, RQ::Matrix4* out) {
      // Every weapon model grips at its hand joint.
      out->Identity();
      return 1;
    };
    Soldier_InstallServices(&soldierServices_);
    bank_.Start();
    if (::testing::Test::HasFatalFailure()) return;
    world_.SetUp(Description().c_str(), [] {
      ThrownBulletType_Register();
      WeaponTypes_Register();
      if (!gScene->rigEntries.empty()) {
        EXPECT_TRUE(RuntimeRig_RegisterTypes());
      }
    });
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NE(FindWeaponDefinition(kRifle), nullptr) << "the sample rifle was read";
    ASSERT_NE(FindWeaponDefinition(kGrenade), nullptr) << "the sample grenade was read";
    ASSERT_NE(FindWeaponDefinition(kClassGrenade), nullptr) << "and the test weapons";
    Weapons_CreatePool();
    AITrackedObjects_Reserve(kAITrackedObjectCapacity);
    SoldierAI_InstallMaker(&SoldierAI_AIMaker());
    Archetype_InstallLookup([](uint32_t key, uint32_t) -> const AIArchetype* {
      return key == kArchetype ? &gScene->archetype : nullptr;
    });
    AIRandom_Install(&random);
    AIActions_SetVoiceSpeaker([](uint32_t event, CGameObject* soldier, uint32_t) {
      gScene->spoken.push_back({event, soldier});
      return 1;
    });
    RandomSetState(0x13579BDu);
    ready_ = true;
    // The ground, its top at z = 0.
    Box(RQ::Vector3(0.0f, 0.0f, -0.5f), RQ::Vector3(80.0f, 80.0f, 0.5f));
  }

  void TearDown() {
    AIActions_SetVoiceSpeaker(nullptr);
    AIRandom_Install(nullptr);
    if (ready_) {
      for (CSoldier* soldier : soldiers_) world_.Release(soldier);
      soldiers_.clear();
      for (CAvatarBody* body : bodies_) world_.Release(body);
      bodies_.clear();
      DeferredRelease::FlushAll();
      EXPECT_EQ(SoldierAI_LiveCount(), 0) << "each AI went with its soldier";
      for (CRuntimeRig* rig : rigs_) delete rig;
      rigs_.clear();
      definitions_.clear();
      for (PhysicsKit::Collidable* box : boxes_) PhysicsKit::RemoveBody(box);
      boxes_.clear();
      Weapons_DestroyPool();
      WeaponTypes_Release();
      AITrackedObjects_Release();
    }
    if (!rigEntries.empty()) RuntimeRig_UnregisterTypes();
    WeaponTypes_Unregister();
    ThrownBulletType_Unregister();
    world_.TearDown();
    bank_.Stop();
    Archetype_InstallLookup(nullptr);
    SoldierAI_InstallMaker(nullptr);
    Soldier_InstallServices(nullptr);
    SetPlayerServices(nullptr);
    SetTimeSource(nullptr);
    ready_ = false;
    gScene = nullptr;
  }

  // A soldier of the side standing at the point, facing along +y turned by the heading
  // (radians), in the scene with its full AI; armed: the rifle in its hands and the grenade in
  // slot 1 (AttachWeaponsToHands hides it in the left hand).
  CSoldier* Soldier(int32_t team, const RQ::Vector3& at, float heading = 0.0f, bool armed = true) {
    CSoldier* soldier =
        world_.MakeSoldier(kSoldierRecord, hitworld::Placement(at.x, at.y, at.z, heading));
    EXPECT_NE(soldier, nullptr) << "the soldier pool has room";
    if (soldier == nullptr) return nullptr;
    soldiers_.push_back(soldier);
    // The animation places the soldier by its heading, which the placement alone leaves.
    soldier->SetHeading(heading);
    soldier->SetTeam(team);
    soldier->InitAI(squadId, kArchetype);
    if (armed) {
      EXPECT_TRUE(soldier->CreateWeapon(0, kRifle));
      EXPECT_TRUE(soldier->CreateWeapon(1, kGrenade));
      soldier->AttachWeaponsToHands();
    }
    QueueAttach(soldier, nullptr);
    SceneRoot::FlushSceneOps();
    return soldier;
  }
  // A player's body of the soldier's record, standing at the point facing the heading, owned
  // by the player and ready for a life: its hits go to the player's receiver.
  CAvatarBody* PlayerBody(CGameObject* player, const RQ::Vector3& at, float heading = 0.0f) {
    CAvatarBody* body =
        world_.MakeBody(kSoldierRecord, hitworld::Placement(at.x, at.y, at.z, heading));
    EXPECT_NE(body, nullptr) << "the body pool has room";
    if (body == nullptr) return nullptr;
    bodies_.push_back(body);
    const RQ::Matrix4 placed = body->WorldMatrix();
    body->SetOwner(player, -1);
    body->ResetForSpawn();
    body->SetTransform(placed);
    return body;
  }

  // The soldier goes now (its AI with it), as it would at the level's end.
  void Release(CSoldier* soldier) {
    for (size_t i = 0; i < soldiers_.size(); ++i) {
      if (soldiers_[i] != soldier) continue;
      soldiers_.erase(soldiers_.begin() + static_cast<std::ptrdiff_t>(i));
      world_.Release(soldier);
      DeferredRelease::FlushAll();
      return;
    }
  }
  // The slot's weapon replaced by a new one of the type (false for an unknown type).
  static bool Arm(CSoldier* soldier, int32_t slot, uint32_t type) {
    const bool made = soldier->CreateWeapon(slot, type);
    soldier->AttachWeaponsToHands();
    return made;
  }
  static CSoldierAI& AI(CSoldier* soldier) { return *soldier->AI().GetSoldierAI(); }
  // The shooter's tracker takes the target's tracked part as its current target.
  static void Aim(CSoldier* shooter, CSoldier* target, bool visible = true) {
    AI(shooter).Perception().Tracker().SetTarget(target != nullptr ? target->GetAITrackable() : nullptr,
                                                 1.0f, visible, -1);
  }

  // One frame of ticks: each soldier's full AI update, then the world update (the soldiers'
  // animation and weapons, the physics, the bullets' flights).
  void Frame(float ticks = 1.0f) {
    clock_.Advance(static_cast<int64_t>(ticks / kTicksPerSecond * kNanosecondsPerSecond));
    services_.now += ticks / kTicksPerSecond;
    CSoldierPerception::ResetFrameVisibility();
    for (CSoldier* soldier : soldiers_) soldier->UpdateBudgeted(ticks);
    UpdateWorld(ticks);
    DeferredRelease::Tick();
  }
  // Frames until done() holds after one; the frames run, or -1 when limit were not enough.
  int RunUntil(const std::function<bool()>& done, int limit, float ticks = 1.0f) {
    for (int i = 1; i <= limit; ++i) {
      Frame(ticks);
      if (done()) return i;
    }
    return -1;
  }

  // A runtime rig of the kind whose state is the hash given, at the point and facing the
  // heading; it goes at the scene's end, after the soldiers.
  CRuntimeRig* Rig(uint32_t kind, uint32_t state, const RQ::Vector3& at, float heading = 0.0f) {
    definitions_.emplace_back();
    RuntimeRigDefinition& definition = definitions_.back();
    definition.type = kind;
    definition.animGraph = state;
    CRuntimeRig* rig = new CRuntimeRig();
    EXPECT_NE(rig, nullptr);
    if (rig == nullptr) return nullptr;
    rig->SetDefinition(&definition);
    rig->SetTransform(hitworld::Placement(at.x, at.y, at.z, heading));
    rigs_.push_back(rig);
    return rig;
  }

  // A fixed box of level geometry (or of another filter word) with those half extents, owned
  // by the level's object, which records what struck it.
  PhysicsKit::Collidable* Box(const RQ::Vector3& centre, const RQ::Vector3& half,
                              uint32_t filterWord = kLevelLayer) {
    PhysicsKit::Collidable* box = PhysicsKit::AddBox({half.x, half.y, half.z},
                                                     {centre.x, centre.y, centre.z},
                                                     PhysicsKit::Quat{}, 0.0f, filterWord);
    EXPECT_NE(box, nullptr);
    if (box == nullptr) return nullptr;
    // Level geometry belongs to the level's object: a projectile stops only at an owned body.
    box->SetProperty(PhysicsKit::kPropertyOwner, reinterpret_cast<uintptr_t>(&level_));
    boxes_.push_back(box);
    return box;
  }
  void RemoveBox(PhysicsKit::Collidable* box) {
    for (size_t i = 0; i < boxes_.size(); ++i) {
      if (boxes_[i] != box) continue;
      PhysicsKit::RemoveBody(box);
      boxes_.erase(boxes_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }

  double Now() const { return services_.now; }
  // The game the players' services tell of (off-line unless a test says otherwise, before it
  // makes its soldiers: a soldier takes its layer from it).
  hitworld::RecordingServices& Services() { return services_; }
  const hitworld::Target& Level() const { return level_; }
  const std::vector<CSoldier*>& Soldiers() const { return soldiers_; }

  static AIArchetype DefaultArchetype() {
    AIArchetype a;
    a.id = kArchetype;
    a.burstMin = 3;
    a.burstMax = 5;
    a.grenadeIntervalMin = 3.0f;
    a.grenadeIntervalMax = 4.0f;
    a.grenadeRange = 20.0f;
    a.targetRange = 60.0f;
    return a;
  }

 private:
  // The sample data set's thrown type and enemy weapons, as the generator's own tables hold
  // them (its bullet type is the hit world's), and the test weapons after them.
  static const std::string& SampleWeaponTypes() {
    static const std::string json = [] {
      const char* const testWeapons =
          "[{\"id\": 1372468564, \"clip_size\": 30, \"refire_delay\": 6, "
          "\"muzzle_speed\": 2.0, \"max_rounds\": 120, \"pellets\": 1, "
          "\"projectile\": {\"key\": \"bullet_sp\", \"id\": 4097}}, "
          "{\"id\": 28679, \"clip_size\": 7, \"refire_delay\": 6, \"muzzle_speed\": 2.0, "
          "\"max_rounds\": 100, \"pellets\": 1, \"flag_b\": 1, \"value_y\": 40.0, "
          "\"projectile\": {\"key\": \"bullet_sp\", \"id\": 4097}}, "
          "{\"id\": 28672, \"clip_size\": 0, \"max_rounds\": 50, \"pellets\": 1, "
          "\"projectile\": {\"key\": \"bullet_sp\", \"id\": 4097}}, "
          "{\"id\": 32256, \"clip_size\": 1, \"max_rounds\": 4, \"pellets\": 1, "
          "\"weapon_class\": 3981016042, "
          "\"projectile\": {\"key\": \"thrown_sp\", \"id\": 4098}}]";
      const std::string command =
          "cd '" + datagen::ToolsFolder().string() +
          "' && /usr/bin/python3 -c \"import json, sys; from datagen import sample_data_set as s; "
          "t = s.LEVEL_WEAPON_TYPES['2_182']; "
          "print(json.dumps({'thrown': t['thrown'], 'enemy': t['enemy'] + json.loads(sys.argv[1])}))\" '" +
          std::string(testWeapons) + "'";
      std::string out;
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
      }
      return out;
    }();
    return json;
  }
  std::string Description() const {
    const std::string entries = rigEntries.empty() ? "" : "\"entries\": " + rigEntries + ", ";
    return std::string(R"({"level_a.str": {"stream": {)") + entries + std::string(R"(
      "anim_object_types": {
        "resources": [{"name": "boxes", "boxes": "soldier"},
                      {"name": "armed", "skeleton": "armed_soldier"}],
        "records": [{"id": 1281, "collision": "boxes", "skeleton": "armed", "voice": 7}]},
      "weapon_types": )") +
           SampleWeaponTypes() + "}}}";
  }

  static inline Scene* gScene = nullptr;
  ManualTimeSource clock_;
  hitworld::RecordingServices services_;
  SoldierServices soldierServices_;
  LocomotionBankWorld bank_;
  hitworld::World world_;
  std::vector<CSoldier*> soldiers_;
  std::vector<CAvatarBody*> bodies_;
  hitworld::Target level_;
  std::vector<PhysicsKit::Collidable*> boxes_;
  std::vector<CRuntimeRig*> rigs_;
  std::deque<RuntimeRigDefinition> definitions_;
  bool ready_ = false;
};

// A test over one scene, set up before the test and taken down after, with the ways into a
// soldier's AI that the tests read.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  static CAIFireControl& Fire(CSoldier* soldier) { return *AI(soldier).GetFireControl(); }
  static CAIActionStack& Stack(CSoldier* soldier) { return *AI(soldier).GetActionStack(); }
  Scene scene;
};

}  // namespace aiscene
