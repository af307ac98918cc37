// The grenade reactions on real soldiers over open navigation: the cover state that carries the
// reaction (noticed, recovering, cleared when the danger or its source is gone, left to another
// reaction), the evade distances of both kinds, the go for a free grenade (thrown back or
// kicked, the move's leg and length the squared distance, a second soldier evading once the
// first holds the grenade's rig), the recovery's turns, return fire and crouch; and the two
// carry actions: the grenade byte cleared by an action deleted before it lets go, a grenade
// destroyed mid pick-up, a refused kick giving no velocity, and the throw along the soldier's
// forward axis and upward.

#include "ai/grenade_reactions_tactic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_dangers.h"
#include "ai/ai_state_actions.h"
#include "ai/grenade_return_actions.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"
#include "loading/datagen_files.h"
#include "nav_test_block.h"
#include "tactic_scene.h"
#include "test_squads.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"

namespace grenade_reactions_test {
namespace {

using aiscene::Scene;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kRecover = GrenadeReaction::kRecoverCover;
constexpr uint32_t kNoticed = CSoldierAI::kDangerSubCover;
constexpr uint32_t kCover = CSoldierAI::kDangerCover;

// A thrown bullet that records the velocities game code gives it.
class RecordingGrenade final : public CThrownBullet {
 public:
  void SetVelocity(const RQ::Vector3& v) override {
    ++sets;
    last = v;
  }
  int sets = 0;
  RQ::Vector3 last{0, 0, 0};
};

// The tactics' scene with the grenade's rig definition and the danger list.
class GrenadeScene : public tacticscene::TacticScene {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TacticScene::SetUp());
    AIDangers_Reserve();
  }
  void TearDown() override {
    AIDangers_DeleteAll();
    TacticScene::TearDown();
  }
  const std::string& RigEntries() const override {
    static const std::string json = tacticscene::GeneratorRigEntries(
        "f.own_rig_records() + f.attack_rig_records() + f.grenade_rig_records()");
    return json;
  }
  static std::vector<std::string> Levels(CSoldier* soldier) {
    return aitrace::Levels(*AI(soldier).GetActionStack());
  }
  CSoldier* Member(const RQ::Vector3& at, float heading = 0.0f) {
    return TacticScene::Member(1, at, heading);
  }
  // A danger of the kind posted at the point, with the grenade's rig, found by the soldier.
  CAIDanger* Danger(const RQ::Vector3& at, float radius, uint32_t kind, CGameObject* source) {
    CAIDanger* danger = AIDangers_Post(at, radius, kind, 10.0f, source, kGrenadeDangerRig);
    EXPECT_NE(danger, nullptr);
    return danger;
  }
  static void Sense(CSoldier* soldier, const CAIDanger* danger) {
    AI(soldier).Perception().FindNearestDanger(danger->position, danger->kind);
    ASSERT_EQ(AI(soldier).Perception().Danger(), danger);
  }
  static void Noticed(CSoldier* soldier) {
    AI(soldier).coverState[0] = kCover;
    AI(soldier).coverState[1] = kNoticed;
  }
  // The end of the first level's run.
  static RQ::Vector3 RunEnd(CSoldier* soldier) {
    const CAIAction* a = AI(soldier).GetActionStack()->Level(0);
    if (a == nullptr || a->GetTypeCode() != AIActionCode::kLocomotion) return {9e9f, 9e9f, 9e9f};
    float p[3];
    static_cast<const CAILocomotionAction*>(a)->To().GetPosition(p);
    return {p[0], p[1], p[2]};
  }

  CGameObject source;
  CGrenadeReactionsTactic tactic;
};

TEST_F(GrenadeScene, TheCoverStateCarriesTheReactionAcrossListRuns) {
  struct Row {
    const char* name;
    bool danger, sourced;
    uint32_t first, second;
    bool acts;
    uint32_t afterFirst, afterSecond;
    const char* head;  // the first level's start ("" for none)
  } rows[] = {
      {"no danger: cleared", false, true, kCover, kNoticed, false, 0, 0, ""},
      {"a grenade whose source is gone: cleared", true, false, kCover, kRecover, false, 0, 0, ""},
      {"another reaction's state: left", true, true, 0x1234u, kNoticed, false, 0x1234u, kNoticed, ""},
      {"an unknown stage: left", true, true, kCover, 0x77u, false, kCover, 0x77u, ""},
      {"noticed, the draw above 0.2: evades", true, true, kCover, kNoticed, true, kCover, kRecover, "LOCO"},
      {"recovering, no target: crouches", true, true, kCover, kRecover, true, kCover, kRecover,
       "STAT 0x671209f5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member({0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    std::optional<CGameObject> gone;
    gone.emplace();
    CAIDanger* danger = nullptr;
    if (row.danger) {
      danger = Danger({3, 0, 0}, 4.0f, kDangerGrenade, row.sourced ? &source : &*gone);
      ASSERT_NO_FATAL_FAILURE(Sense(soldier, danger));
    }
    gone.reset();
    AI(soldier).coverState[0] = row.first;
    AI(soldier).coverState[1] = row.second;
    scene.random.Queue({0.5f, 0.5f});
    EXPECT_EQ(tactic.Run(&AI(soldier)), row.acts);
    EXPECT_EQ(AI(soldier).coverState[0], row.afterFirst);
    EXPECT_EQ(AI(soldier).coverState[1], row.afterSecond);
    const std::vector<std::string> levels = Levels(soldier);
    if (row.head[0] == '\0') {
      EXPECT_TRUE(levels.empty());
    } else {
      ASSERT_FALSE(levels.empty());
      EXPECT_EQ(levels[0].rfind(row.head, 0), 0u) << levels[0];
    }
    if (row.second == kRecover && row.acts) {
      EXPECT_EQ(AI(soldier).GetTimerBlock()->GetKey(), GrenadeReaction::kTimerKey);
    }
    AIDangers_DeleteAll();
    scene.random.Clear();
    scene.Release(soldier);
  }
}

TEST_F(GrenadeScene, ASoldierEvadesToADrawnDistanceOutsideEitherKindOfBlast) {
  struct Row {
    const char* name;
    uint32_t kind;
    float fraction;
    float distance;
  } rows[] = {
      {"grenade, lowest draw", kDangerGrenade, 0.0f, 3.9f},
      {"grenade, highest draw", kDangerGrenade, 0.9999f, 5.0f},
      {"charge, lowest draw", kDangerDemoCharge, 0.0f, 5.0f},
      {"charge, highest draw", kDangerDemoCharge, 0.9999f, 9.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member({0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    const RQ::Vector3 at = AI(soldier).GetOwnerPosition();
    const RQ::Vector3 centre(at.x - 2.0f, at.y, at.z);
    ASSERT_NO_FATAL_FAILURE(Sense(soldier, Danger(centre, 4.0f, row.kind, &source)));
    Noticed(soldier);
    // A charge is never handled, whatever the first draw.
    scene.random.Queue({row.kind == kDangerGrenade ? 0.5f : 0.0f, row.fraction});
    ASSERT_TRUE(tactic.Run(&AI(soldier)));
    const RQ::Vector3 end = RunEnd(soldier);
    EXPECT_NEAR(Vec3_Distance(RQ::Vector3(end.x, end.y, centre.z), centre), row.distance, 2e-3f);
    EXPECT_GT(end.x, centre.x) << "away from the danger, on the soldier's side";
    EXPECT_EQ(AI(soldier).coverState[1], kRecover);
    EXPECT_EQ(AI(soldier).grenadeByte, 0);
    AIDangers_DeleteAll();
    scene.random.Clear();
    scene.Release(soldier);
  }
}

TEST_F(GrenadeScene, AFreeGrenadeIsThrownBackOrKickedAndASecondSoldierEvades) {
  struct Row {
    const char* name;
    float distance;
    float kickDraw;
    std::vector<std::string> tail;  // the levels after the run
  } rows[] = {
      {"thrown back", 2.0f, 0.5f, {"PGAA 0x490eda03", "STAT 0x3b9f1cda in 0x7c161a2b leave"}},
      {"kicked", 2.0f, 0.49f, {"KGAA 0x35fbf460", "STAT 0x83047c27 in 0x7c161a2b leave"}},
      // The move's path may be no longer than the squared distance, 0.64 for 0.8.
      {"0.8 away: evades", 0.8f, 0.5f, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* first = Member({0, 0, 0});
    CSoldier* second = Member({0, -3, 0});
    ASSERT_NE(second, nullptr);
    const RQ::Vector3 at = AI(first).GetOwnerPosition();
    CAIDanger* danger = Danger({at.x + row.distance, at.y, at.z}, 4.0f, kDangerGrenade, &source);
    ASSERT_NE(danger->rig, nullptr) << "the grenade's rig";
    ASSERT_NO_FATAL_FAILURE(Sense(first, danger));
    ASSERT_NO_FATAL_FAILURE(Sense(second, danger));
    EXPECT_TRUE(CGrenadeReactionsTactic::GrenadeRigFree(&AI(first), danger));
    Noticed(first);
    Noticed(second);
    // The handling draw, the run's speed jitter, the kick draw.
    scene.random.Queue({0.2f, 0.5f, row.kickDraw});
    ASSERT_TRUE(tactic.Run(&AI(first)));
    std::vector<std::string> levels = Levels(first);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0].rfind("LOCO", 0), 0u) << levels[0];
    levels.erase(levels.begin());
    for (std::string& line : levels) {
      // The carry action's own rig state does not matter here.
      if (line.rfind("PGAA", 0) == 0 || line.rfind("KGAA", 0) == 0) line = line.substr(0, 15);
    }
    EXPECT_EQ(levels, row.tail);
    EXPECT_EQ(AI(first).coverState[1], kRecover);
    const bool handled = !row.tail.empty();
    EXPECT_EQ(AI(first).grenadeByte, handled ? 1 : 0);
    EXPECT_EQ(danger->rig->GetOccupant() == AI(first).GetRigUser(), handled);

    scene.random.Queue({0.1f, 0.5f});
    ASSERT_TRUE(tactic.Run(&AI(second)));
    const std::vector<std::string> other = Levels(second);
    // Once the first holds the grenade's rig the second only runs; else it goes for it.
    EXPECT_EQ(other.size(), handled ? 1u : 3u) << ::testing::PrintToString(other);
    EXPECT_EQ(AI(second).grenadeByte, handled ? 0 : 1);
    if (handled) {
      EXPECT_FALSE(CGrenadeReactionsTactic::GrenadeRigFree(&AI(second), danger));
    }
    AIDangers_DeleteAll();
    scene.random.Clear();
    scene.Release(second);
    scene.Release(first);
  }
  // A grenade danger without a rig is not free; a charge never is.
  CAIDanger bare;
  bare.kind = kDangerGrenade;
  EXPECT_FALSE(CGrenadeReactionsTactic::GrenadeRigFree(nullptr, &bare));
}

TEST(GrenadeTurnPose, TheTurnTableByTheSignedAngleStandingAndCrouched) {
  struct Row {
    float d;
    uint32_t standing, crouched;
  } rows[] = {
      {45.0f, 0x44BAB118u, 0xE166ED08u},   {-45.0f, 0x4258067Eu, 0x88EC4611u},
      {30.0f, 0, 0},                       {-30.0f, 0, 0},
      {30.01f, 0x44BAB118u, 0xE166ED08u},  {60.0f, 0x44BAB118u, 0xE166ED08u},
      {61.0f, 0x30C42DB6u, 0x951871A6u},   {-90.0f, 0x36269AD0u, 0xFC92DABFu},
      {120.0f, 0x30C42DB6u, 0x951871A6u},  {121.0f, 0xA41E430Au, 0xFB28548Au},
      {-179.0f, 0x00C965D0u, 0x9F2A76E1u}, {0.0f, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.d);
    EXPECT_EQ(GrenadeReaction::TurnPose(row.d, false), row.standing);
    EXPECT_EQ(GrenadeReaction::TurnPose(row.d, true), row.crouched);
  }
}

TEST_F(GrenadeScene, RecoveryTurnsTowardTheTargetReturnsFireOrCrouches) {
  struct Row {
    const char* name;
    float heading;  // of the target seen from the soldier, as a soldier's facing
    uint8_t crouch;
    bool visible;
    std::string head;
  } rows[] = {
      {"45 degrees, standing", 0.25f * kPi, 0, true, "STAT 0x44bab118"},
      {"45 degrees, crouched", 0.25f * kPi, 1, true, "STAT 0xe166ed08"},
      {"-100 degrees", -100.0f / 180.0f * kPi, 0, true, "STAT 0x36269ad0"},
      {"20 degrees, seen: returns fire", 20.0f / 180.0f * kPi, 0, true, "STAT 0x09a4fc58"},
      {"20 degrees, unseen: crouches", 20.0f / 180.0f * kPi, 0, false, "STAT 0x671209f5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member({0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    // The direction a soldier of that heading faces.
    CSoldier* probe = scene.Soldier(2, {0, 0, 0}, row.heading, false);
    const RQ::Vector3 dir = probe->WorldMatrix().Row(1);
    scene.Release(probe);
    const RQ::Vector3 at = AI(soldier).GetOwnerPosition();
    CSoldier* enemy = scene.Soldier(2, {at.x + 8 * dir.x, at.y + 8 * dir.y, 0}, kPi);
    ASSERT_NE(enemy, nullptr);
    Scene::Aim(soldier, enemy, row.visible);
    CAIFireControl& fire = *AI(soldier).GetFireControl();
    fire.prepared = 1;
    fire.crouchVariant = row.crouch;
    ASSERT_NO_FATAL_FAILURE(Sense(soldier, Danger({at.x - 6, at.y, at.z}, 3.0f, kDangerGrenade, &source)));
    AI(soldier).coverState[0] = kCover;
    AI(soldier).coverState[1] = kRecover;
    ASSERT_TRUE(tactic.Run(&AI(soldier)));
    const std::vector<std::string> levels = Levels(soldier);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0].rfind(row.head, 0), 0u) << levels[0];
    AIDangers_DeleteAll();
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(GrenadeScene, ACarryActionDeletedBeforeItLetsGoClearsTheGrenadeByte) {
  CSoldier* soldier = Member({0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* rig = scene.Rig(0x1u, 0xF1AEu, {0, 0, 0});
  std::optional<RecordingGrenade> grenade;
  grenade.emplace();

  // A hit's reset clears the stack before the throw.
  ASSERT_NE(CGrenadeReactionsTactic::QueueThrowBack(&AI(soldier), rig, &*grenade), nullptr);
  EXPECT_EQ(AI(soldier).grenadeByte, 1);
  AI(soldier).GetActionStack()->Clear();
  EXPECT_EQ(AI(soldier).grenadeByte, 0) << "left at 1, no reset would ever be allowed again";

  // The grenade destroyed mid pick-up: the next update finishes without a throw.
  ASSERT_NE(CGrenadeReactionsTactic::QueueThrowBack(&AI(soldier), rig, &*grenade), nullptr);
  scene.Frame();
  EXPECT_EQ(AI(soldier).GetActionStack()->GetFrontTypeCode(), AIActionCode::kGrenadeReturn);
  EXPECT_EQ(AI(soldier).grenadeByte, 1);
  grenade.reset();
  scene.Frame();
  EXPECT_NE(AI(soldier).GetActionStack()->GetFrontTypeCode(), AIActionCode::kGrenadeReturn);
  EXPECT_EQ(AI(soldier).grenadeByte, 0);
  AI(soldier).GetActionStack()->Clear();

  // A kick whose state is refused at its first update (a rig without a state) kicks nothing.
  grenade.emplace();
  CRuntimeRig* stateless = scene.Rig(0x1u, 0, {0, 0, 0});
  ASSERT_NE(CGrenadeReactionsTactic::QueueKick(&AI(soldier), stateless, &*grenade), nullptr);
  scene.Frame();
  EXPECT_EQ(grenade->sets, 0);
  EXPECT_EQ(AI(soldier).grenadeByte, 0);

  // A kick in a playing state kicks at its first update.
  AI(soldier).GetActionStack()->Clear();
  scene.random.Queue({0.0f, 0.0f});
  ASSERT_NE(CGrenadeReactionsTactic::QueueKick(&AI(soldier), rig, &*grenade), nullptr);
  scene.Frame();
  EXPECT_EQ(grenade->sets, 1);
  EXPECT_EQ(AI(soldier).grenadeByte, 0);
  EXPECT_NEAR(grenade->last.Length(), 0.15f, 1e-5f) << "the lowest speed drawn";
  AI(soldier).GetActionStack()->Clear();
  grenade.reset();
}

TEST(GrenadeThrowVelocity, AlongTheForwardAxisAndUpward) {
  for (float heading : {0.0f, 0.7f, -2.5f}) {
    for (float elevationDegrees : {15.0f, 20.0f, 25.0f}) {
      SCOPED_TRACE(heading);
      // The world matrix of an upright soldier turned by the heading: its rows are its axes.
      RQ::Matrix4 world;
      world.Identity();
      world.m[0] = std::cos(heading);
      world.m[1] = std::sin(heading);
      world.m[4] = -std::sin(heading);
      world.m[5] = std::cos(heading);
      const float alpha = elevationDegrees * 0.017453292f;
      const RQ::Vector3 v = GrenadeReturn::ThrowVelocity(world, 0.18f, alpha);
      const double forwardX = -std::sin(static_cast<double>(heading));
      const double forwardY = std::cos(static_cast<double>(heading));
      EXPECT_NEAR(v.x, 0.18 * std::cos(alpha) * forwardX, 1e-6);
      EXPECT_NEAR(v.y, 0.18 * std::cos(alpha) * forwardY, 1e-6);
      EXPECT_NEAR(v.z, 0.18 * std::sin(alpha), 1e-6);
    }
  }
}

// A real grenade of the sample set comes to rest between two soldiers of the AI scene, warns
// them through the AI's hooks, and each reacts at its next list run: the first (a draw above
// 0.2) runs out of the blast, the second (0.1) runs to the grenade, picks it up and throws it
// back along its forward axis and upward.
class GrenadeOnBullet : public GrenadeScene {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GrenadeScene::SetUp());
    ThrownBullet_InstallDangerHooks(&AIDangers_ThrownBulletHooks());
    list.Add(&tactic);
  }
  void TearDown() override {
    ThrownBullet_InstallDangerHooks(nullptr);
    GrenadeScene::TearDown();
  }
  TacticsList list;
};

TEST_F(GrenadeOnBullet, OneSoldierEvadesBeyondTheRadiusAndOneThrowsTheGrenadeBack) {
  CSoldier* evader = Member({-3, 0, 0}, 0.0f);
  CSoldier* thrower = Member({3, 0, 0}, 0.0f);
  ASSERT_NE(thrower, nullptr);
  AI(evader).SetTacticsList(&list);
  AI(thrower).SetTacticsList(&list);
  CProjectile* p = ProjectileManager::Instance().Fire(0x1002u, kWeaponClassGrenade, false,
                                                      RQ::Vector3(0, 0, 0.1f), RQ::Vector3(0, 1, 0),
                                                      1.0f, 9, 1.0f, nullptr, kProjectileNewNetworkId);
  ASSERT_NE(p, nullptr);
  CThrownBullet* grenade = p->AsThrownBullet();
  ASSERT_NE(grenade, nullptr);
  grenade->SetVelocity(RQ::Vector3(0, 0, 0));
  // A fuse long enough for the run, the pick-up and the throw.
  grenade->SetFuseTime(3000.0f);
  CWeakRef<CGameObject> alive(grenade);
  // The first soldier's handling draw, its distance and its run's jitter; the second's
  // handling draw, its run's jitter and the throw-back's draw.
  scene.random.Queue({0.5f, 0.5f, 0.5f, 0.1f, 0.5f, 0.9f});
  const int reacted = scene.RunUntil(
      [&] { return AI(evader).coverState[1] == kRecover && AI(thrower).coverState[1] == kRecover; }, 120);
  ASSERT_GT(reacted, 0) << "both soldiers noticed the grenade and reacted";
  ASSERT_NE(grenade->Danger(), nullptr);
  const auto* danger = static_cast<const CAIDanger*>(grenade->Danger());
  EXPECT_EQ(AI(thrower).grenadeByte, 1);
  EXPECT_EQ(danger->rig->GetOccupant(), AI(thrower).GetRigUser()) << "the grenade is the thrower's";
  EXPECT_EQ(AI(evader).grenadeByte, 0);
  const RQ::Vector3 end = RunEnd(evader);
  EXPECT_GT(Vec3_Distance(RQ::Vector3(end.x, end.y, danger->position.z), danger->position),
            danger->radius - 0.1f - 1e-3f);
  EXPECT_LT(end.x, danger->position.x) << "on its own side";

  // The thrower's run to the grenade, then the pick-up with the grenade in its left hand.
  const auto front = [&] { return AI(thrower).GetActionStack()->GetFrontTypeCode(); };
  ASSERT_GT(scene.RunUntil([&] { return front() == AIActionCode::kGrenadeReturn; }, 600), 0)
      << ::testing::PrintToString(Levels(thrower));
  scene.Frame();
  scene.Frame();
  EXPECT_EQ(grenade->Parent(), thrower) << "held at the hand point";
  // The scene's bank has no clip of the pick-up: its end is reported as the controller would.
  static_cast<CAIStateAction*>(AI(thrower).GetActionStack()->Level(0))->active = 0;
  const int thrown = scene.RunUntil([&] { return AI(thrower).grenadeByte == 0; }, 2);
  ASSERT_GT(thrown, 0) << "the grenade was let go: " << ::testing::PrintToString(Levels(thrower));
  ASSERT_NE(alive.get(), nullptr) << "thrown, not gone off";
  RQ::Vector3 v;
  grenade->GetVelocity(v);
  const RQ::Vector3 forward = thrower->WorldMatrix().Row(1);
  const float horizontal = std::sqrt(v.x * v.x + v.y * v.y);
  EXPECT_GT(v.z, 0.0f) << "upward";
  EXPECT_GT(horizontal, 0.0f);
  EXPECT_GT((v.x * forward.x + v.y * forward.y) / horizontal, 0.99f) << "along the forward axis";
  const float elevation = std::atan2(v.z, horizontal) * 57.29578f;
  EXPECT_GE(elevation, 15.0f - 0.5f);
  EXPECT_LE(elevation, 25.0f + 0.5f);
}


}  // namespace
}  // namespace grenade_reactions_test
