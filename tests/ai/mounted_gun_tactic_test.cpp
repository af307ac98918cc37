// The mounted-gun tactic on real soldiers of the AI scene (single player) in a squad, a real
// gun level object (its limits from a generated property database) listening to a gun rig:
// the arcs at their limits (strict) and with limits that are no numbers, the firing window
// and the hidden target's 5 s, the aiming pause, the declines (multiplayer, order mode, a
// soldier without a squad, a gun taken, a gun whose filter refuses the soldier, a rig that is
// no gun's), and the soldier manning the gun through the rig's own event: the gun weapon in
// slot 2 at the gun joint and the fire control's mounted fire along the gun.

#include "ai/mounted_gun_tactic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_fire_control.h"
#include "ai/mounted_gun.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_perception.h"
#include "ai/tactics.h"
#include "ai_scene.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "loading/datagen_files.h"
#include "logic/logic_fixture.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "test_squads.h"
#include "weapons/weapon.h"

namespace mounted_gun_tactic_test {
namespace {

using aiscene::Scene;
constexpr float kPi = 3.14159265f;
constexpr float kDeg = 0.017453292f;
constexpr uint32_t kSquadId = 0x6E6Eu;
constexpr uint32_t kGunState = 0x6E01u;
constexpr uint32_t kGunFlags = CMountedGunTactic::kGunRigFlag | 0x2u;

// Yaw 30 to the left (+), 45 to the right (-), pitch 10 up and 20 down; "open" takes the
// defaults, its yaw limits given as numbers that are none.
const char* const kDatabase = R"({"classes": [
  {"name": "MountedGun", "properties": [
    {"name": "#276d2c08", "type": 2}, {"name": "#3543808e", "type": 3},
    {"name": "#792b3ba2", "type": 4}, {"name": "#cf781266", "type": 4},
    {"name": "#f44d9057", "type": 4}, {"name": "#7187c9bc", "type": 4},
    {"name": "#78685a2b", "type": 6}]}],
 "instances": [
  {"name": "gun", "class": "MountedGun", "values": {"#276d2c08": "guns/mg42.def",
    "#3543808e": 1, "#792b3ba2": 30.0, "#cf781266": 45.0, "#f44d9057": 10.0,
    "#7187c9bc": 20.0}},
  {"name": "open", "class": "MountedGun", "values": {"#3543808e": 1, "#792b3ba2": NaN,
    "#cf781266": Infinity}},
  {"name": "filtered", "class": "MountedGun", "values": {"#3543808e": 1, "#78685a2b": [77]}}]})";

// A listener that is no gun: it answers nothing.
class Mute final : public CRigListener {
 public:
  uintptr_t OnRigMessage(const CMessage&) override { return 0; }
};

class MountedGunTacticScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    squads = std::make_unique<TestSquads>();
    ASSERT_NE(squads->Make(kSquadId), nullptr);
    scene.squadId = kSquadId;
    block_ = datagen::GenerateBlock("flexprop", kDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    MMGDefinitionTable::Get().Clear();
    auto& records = MMGDefinitionTable::Get().Records();
    const uint32_t key = FileBaseNameHash("guns/mg42.def");
    ASSERT_TRUE(records.AddRecords(1));
    MMGDefinition* record = records.Begin(key);
    ASSERT_NE(record, nullptr);
    record->rigDefinition = CMountedGunTactic::kGunRigKind;
    record->soldierWeapon = aiscene::kTableRifle;
    ASSERT_TRUE(records.Complete(key));
    ASSERT_TRUE(TacticsList_RegisterType());
  }
  void TearDown() override {
    // The rigs outlive the guns that listen to them here.
    for (CRuntimeRig* rig : gunRigs_) rig->SetListener(nullptr);
    for (auto& placed : placed_) {
      MountedGun_Factory(&placed->object, kMountedGunClassHash, kFactoryRelease, 0);
    }
    placed_.clear();
    TacticsList_UnregisterType();
    scene.TearDown();
    squads.reset();
    MMGDefinitionTable::Get().Clear();
    FlexProp_UnloadDatabase();
  }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }

  // The gun level object of the instance, started, listening to a gun rig at the point that
  // faces the heading.
  CRuntimeRig* Gun(const char* name, const RQ::Vector3& at, float heading = 0.0f) {
    placed_.push_back(std::make_unique<logic_fixture::Placed>(name, "MountedGun"));
    logic_fixture::Placed& placed = *placed_.back();
    EXPECT_TRUE(MountedGun_Factory(&placed.object, kMountedGunClassHash, kFactoryCreate, 0));
    auto* gun = static_cast<CMountedGun*>(CMountedGun::FromComponent(placed.holder.Get(0)));
    gun->HandleEvent(CSimpleMessage(MountedGunEvent::kLevelStart));
    EXPECT_STREQ(gun->StateName(), "Active");
    CRuntimeRig* rig = scene.Rig(CMountedGunTactic::kGunRigKind, kGunState, at, heading);
    rig->flags = kGunFlags;
    rig->SetListener(gun);
    gunRigs_.push_back(rig);
    return rig;
  }
  static CMountedGun* GunOf(CRuntimeRig* rig) { return CMountedGunTactic::GunOfRig(rig); }
  // The soldier on the gun rig, aiming at an enemy at the point.
  CSoldier* Gunner(CRuntimeRig* rig, const RQ::Vector3& enemyAt, bool visible = true) {
    CSoldier* soldier = scene.Soldier(2, {0, -1, 0});
    enemy = scene.Soldier(1, enemyAt, kPi);
    AI(soldier).GetRigUser()->EnterRig(rig, 1);
    AI(soldier).GetRigUser()->SetRig(rig);
    Scene::Aim(soldier, enemy, visible);
    return soldier;
  }
  CMountedGunTactic& Tactic() {
    auto* tactic = dynamic_cast<CMountedGunTactic*>(Tactic_FindByCrc(TacticHash::kMountedGun));
    EXPECT_NE(tactic, nullptr) << "the registered tactic is the gun's";
    return *tactic;
  }
  static std::vector<std::string> Queue(CSoldier* soldier) {
    return aitrace::Levels(*AI(soldier).GetActionStack(), {});
  }
  static bool QueuedBurst(CSoldier* soldier) {
    for (const std::string& level : Queue(soldier)) {
      if (level.find("STAF") != std::string::npos) return true;
    }
    return false;
  }

  Scene scene;
  std::unique_ptr<TestSquads> squads;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<logic_fixture::Placed>> placed_;
  std::vector<CRuntimeRig*> gunRigs_;
  CSoldier* enemy = nullptr;
};

TEST_F(MountedGunTacticScene, TheArcsAreStrictAtTheirLimitsAndNoNumberReadsAsTheDefault) {
  CRuntimeRig* gun = Gun("gun", {0, 0, 0});
  CRuntimeRig* open = Gun("open", {0, 0, 0});
  struct Row {
    const char* name;
    CRuntimeRig* rig;
    bool yaw;  // else pitch
    float angle;
    bool covered;
  } rows[] = {
      {"yaw at +30", gun, true, 30.0f * kDeg, false},
      {"yaw below +30", gun, true, 29.9f * kDeg, true},
      {"yaw at -45", gun, true, -45.0f * kDeg, false},
      {"yaw inside -45", gun, true, -44.9f * kDeg, true},
      {"yaw 0", gun, true, 0.0f, true},
      {"pitch at +10", gun, false, 10.0f * kDeg, false},
      {"pitch below +10", gun, false, 9.9f * kDeg, true},
      {"pitch at -20", gun, false, -20.0f * kDeg, false},
      {"pitch inside -20", gun, false, -19.9f * kDeg, true},
      {"NaN yaw limit: 60", open, true, 59.9f * kDeg, true},
      {"NaN yaw limit at 60", open, true, 60.0f * kDeg, false},
      {"infinite yaw limit: 60", open, true, -59.9f * kDeg, true},
      {"default pitch 40", open, false, 39.9f * kDeg, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool covered = row.yaw ? CMountedGunTactic::GunCoversYaw(row.rig, row.angle)
                                 : CMountedGunTactic::GunCoversPitch(row.rig, row.angle);
    EXPECT_EQ(covered, row.covered);
  }
  // The facing is the rig's: turned a quarter, +20 off it is inside, +20 off the world's not.
  CRuntimeRig* turned = Gun("gun", {0, 0, 0}, kPi / 2);
  EXPECT_TRUE(CMountedGunTactic::GunCoversYaw(turned, kPi / 2 + 20.0f * kDeg));
  EXPECT_FALSE(CMountedGunTactic::GunCoversYaw(turned, 20.0f * kDeg));
  // A point: 10 ahead, 8 degrees up is covered, 12 up is not; 30 left of the gun is not.
  EXPECT_TRUE(CMountedGunTactic::GunCoversPoint(gun, {0, 10, 10 * std::tan(8.0f * kDeg)}));
  EXPECT_FALSE(CMountedGunTactic::GunCoversPoint(gun, {0, 10, 10 * std::tan(12.0f * kDeg)}));
  EXPECT_FALSE(CMountedGunTactic::GunCoversPoint(gun, {-10 * std::tan(31.0f * kDeg), 10, 0}));
  EXPECT_TRUE(CMountedGunTactic::GunCoversPoint(gun, {10 * std::tan(40.0f * kDeg), 10, 0}))
      << "the right side's limit is 45";
  // A rig whose listener is no gun covers nothing.
  Mute mute;
  CRuntimeRig* bare = scene.Rig(CMountedGunTactic::kGunRigKind, kGunState, {0, 0, 0});
  bare->SetListener(&mute);
  EXPECT_EQ(GunOf(bare), nullptr);
  EXPECT_FALSE(CMountedGunTactic::GunCoversYaw(bare, 0.0f));
  EXPECT_FALSE(CMountedGunTactic::GunCoversPoint(bare, {0, 10, 0}));
  bare->SetListener(nullptr);
}

TEST_F(MountedGunTacticScene, BurstsRunThroughTheWindowAndAHiddenTargetForUnderFiveSeconds) {
  CRuntimeRig* gun = Gun("gun", {0, 0, 0});
  struct Case {
    const char* name;
    float timer;
    bool hidden;  // hidden at this update, seen at the previous one
    float hiddenFor;
    bool fires;
    float timerAfter;
  } cases[] = {
      {"pause value starts a window", -1000.0f, false, 0.0f, true, 0.0f},
      {"1.99 into the window", 1.99f, false, 0.0f, true, 1.99f},
      {"the window is over at 2.0", 2.0f, false, 0.0f, false, 2.0f},
      {"hidden 4.9 s", 0.5f, true, 4.9f, true, 0.5f},
      {"hidden 5.0 s", 0.5f, true, 5.0f, false, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoldier* soldier = Gunner(gun, {0, 10, 0});
    CSoldierAI& ai = AI(soldier);
    PhysicsKit::Collidable* wall = nullptr;
    if (c.hidden) {
      wall = scene.Box({0, 5, 1}, {3, 0.2f, 3});
      CAITargetTracker& tracker = ai.Perception().Tracker();
      tracker.UpdateVisibility(tracker.GetTarget());
      ASSERT_FALSE(tracker.IsVisible());
      ASSERT_TRUE(tracker.WasVisible());
      tracker.Tick(c.hiddenFor);
    }
    ai.GetTimerBlock()->Reset(CMountedGunTactic::kTimerKey, 1);
    ai.GetTimerBlock()->Set(0, c.timer);
    CAITrackedObject* target = ai.Perception().Tracker().GetTarget();
    EXPECT_EQ(Tactic().FireGun(&ai, target, gun), c.fires);
    EXPECT_EQ(QueuedBurst(soldier), c.fires);
    EXPECT_FLOAT_EQ(ai.GetTimerBlock()->Get(0), c.timerAfter);
    EXPECT_FALSE(Tactic().FireGun(&ai, nullptr, gun)) << "no target, no burst";
    if (wall != nullptr) scene.RemoveBox(wall);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(MountedGunTacticScene, OnTheGunTheRunBurstsThenPausesAndDeclinesWhereItMust) {
  CRuntimeRig* gun = Gun("gun", {0, 0, 0});
  CSoldier* soldier = Gunner(gun, {0, 10, 0});
  CSoldierAI& ai = AI(soldier);
  // A burst: the window opens.
  EXPECT_TRUE(Tactic().Run(&ai));
  EXPECT_TRUE(QueuedBurst(soldier));
  EXPECT_EQ(ai.GetTimerBlock()->GetKey(), CMountedGunTactic::kTimerKey);
  EXPECT_FLOAT_EQ(ai.GetTimerBlock()->Get(0), 0.0f);
  // The window run out: the aiming pause, and the timer back to the pause value.
  ai.GetActionStack()->Clear();
  ai.GetTimerBlock()->Set(0, 2.0f);
  EXPECT_TRUE(Tactic().OperateGun(&ai, gun));
  EXPECT_FALSE(QueuedBurst(soldier));
  EXPECT_FALSE(Queue(soldier).empty()) << "the mount's aiming state";
  EXPECT_FLOAT_EQ(ai.GetTimerBlock()->Get(0), CMountedGunTactic::kPause);

  struct Decline {
    const char* name;
    bool multiplayer;
    uint32_t orderMode;
  } declines[] = {{"multiplayer", true, 0}, {"order mode 1", false, 1}};
  for (const Decline& d : declines) {
    SCOPED_TRACE(d.name);
    ai.GetActionStack()->Clear();
    scene.Services().multiplayer = d.multiplayer;
    ai.orderMode = d.orderMode;
    EXPECT_FALSE(Tactic().Run(&ai));
    EXPECT_TRUE(Queue(soldier).empty());
    scene.Services().multiplayer = false;
    ai.orderMode = 0;
  }
  // The target off the gun's arc: the gun is no use from here, and no other is found.
  scene.Release(enemy);
  enemy = scene.Soldier(1, {-10, 1, 0});
  Scene::Aim(soldier, enemy);
  ai.GetActionStack()->Clear();
  EXPECT_FALSE(Tactic().CanUseGun(&ai, gun));
  EXPECT_FALSE(Tactic().Run(&ai));
}

TEST_F(MountedGunTacticScene, AGunIsAvailableFreeAnsweredAndTakingTheSoldiersGroups) {
  CRuntimeRig* gun = Gun("gun", {0, 0, 0});
  CRuntimeRig* filtered = Gun("filtered", {1, 0, 0});
  CSoldier* soldier = scene.Soldier(2, {0, -1, 0});
  CSoldierAI& ai = AI(soldier);
  EXPECT_TRUE(Tactic().GunAvailable(&ai, gun));
  EXPECT_FALSE(Tactic().GunAvailable(&ai, filtered)) << "its filter names a group it is not in";
  const uint32_t ours[] = {77}, theirs[] = {78};
  const FlexPropList inGroup{1, ours}, otherGroup{1, theirs};
  EXPECT_TRUE(GunOf(filtered)->MatchesFilter(&inGroup));
  EXPECT_FALSE(GunOf(filtered)->MatchesFilter(&otherGroup));
  Mute mute;
  CRuntimeRig* bare = scene.Rig(CMountedGunTactic::kGunRigKind, kGunState, {0, 0, 0});
  bare->SetListener(&mute);
  EXPECT_FALSE(Tactic().GunAvailable(&ai, bare)) << "nobody answers";
  bare->SetListener(nullptr);
  // Taken by another soldier.
  CSoldier* other = scene.Soldier(2, {0, -2, 0});
  AI(other).GetRigUser()->EnterRig(gun, 1);
  AI(other).GetRigUser()->SetRig(gun);
  EXPECT_NE(gun->GetOccupant(), nullptr);
  EXPECT_FALSE(Tactic().GunAvailable(&ai, gun));
}

TEST_F(MountedGunTacticScene, ASoldierWithoutASquadIsDeclined) {
  CRuntimeRig* gun = Gun("gun", {0, 0, 0});
  scene.squadId = 0;
  CSoldier* loner = Gunner(gun, {0, 10, 0});
  EXPECT_EQ(AI(loner).GetSquadMember(), nullptr);
  EXPECT_FALSE(Tactic().CanUseGun(&AI(loner), gun));
  CRuntimeRig* found = nullptr;
  EXPECT_FALSE(Tactic().FindMountedGun(&AI(loner), &found));
  EXPECT_FALSE(Tactic().Run(&AI(loner)));
}

TEST_F(MountedGunTacticScene, TakingTheGunArmsTheSoldierAndAimsItsFireAlongTheGun) {
  CRuntimeRig* gun = Gun("gun", {0, 0, 0});
  CMountedGun* mounted = GunOf(gun);
  ASSERT_NE(mounted, nullptr);
  CSoldier* soldier = Gunner(gun, {0, 10, 0});
  CSoldierAI& ai = AI(soldier);
  mounted->OnRigMessage(RigMessage(MountedGunEvent::kRigTaken, reinterpret_cast<uintptr_t>(&ai)));
  ASSERT_STREQ(mounted->StateName(), "Mounted");
  CWeapon* weapon = soldier->GetWeapon(kMountedGunSoldierSlot);
  ASSERT_NE(weapon, nullptr);
  EXPECT_EQ(weapon->TypeId(), aiscene::kTableRifle);
  EXPECT_EQ(soldier->GetAttachedObject(kMountedGunJoint), weapon);
  const CAIAimer& aimer = ai.GetFireControl()->Aimer();
  EXPECT_TRUE(aimer.KeepFlag());
  EXPECT_FLOAT_EQ(aimer.AimDirection().y, 1.0f) << "along the gun, which faces +y";
  EXPECT_FLOAT_EQ(aimer.TargetDirection().y, 1.0f);
  // The gun slot's bursts keep the flag; any other slot's clears it.
  ai.GetFireControl()->Aimer().StartBurst(1, 2, 0);
  EXPECT_TRUE(ai.GetFireControl()->Aimer().KeepFlag());
  ai.GetFireControl()->Aimer().StopFiring();
  mounted->OnRigMessage(RigMessage(MountedGunEvent::kRigLetGo, reinterpret_cast<uintptr_t>(&ai)));
  EXPECT_STREQ(mounted->StateName(), "Active");
  EXPECT_FALSE(ai.GetFireControl()->Aimer().KeepFlag()) << "cleared at disarm";
}

}  // namespace
}  // namespace mounted_gun_tactic_test
