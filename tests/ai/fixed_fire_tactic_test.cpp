// The fixed-fire tactic on real soldiers over open navigation: the turn table (both postures,
// its 30-degree edges and the half turn), the arrival radii, the chain of tests of its
// decision (team 3, game mode 1, the order modes' leashes, the timed stand while the aim is
// still off its target), its ambient form, and the move back to the squad position on the spare
// own rig, dropped onto the ground below.

#include "ai/fixed_fire_tactic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ai/ai_aimer.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai/squad_manager.h"
#include "ai/soldier_perception.h"
#include "tactic_scene.h"
#include "weapons/weapon.h"

namespace fixed_fire_tactic_test {
namespace {

using tacticscene::kPi;
using tacticscene::TacticScene;

TEST(FixedFireTurnPose, TheTableIsReadInItsOrderWithAHalfTurnEitherWayTheSame) {
  struct Row {
    float degrees;
    uint32_t standing, crouched;
  } rows[] = {
      {0.0f, 0, 0},
      {30.0f, 0, 0},
      {-30.0f, 0, 0},
      {30.1f, 0x44BAB118u, 0xE166ED08u},
      {-30.1f, 0x4258067Eu, 0x88EC4611u},
      {60.0f, 0x44BAB118u, 0xE166ED08u},
      {60.1f, 0x30C42DB6u, 0x951871A6u},
      {-60.1f, 0x36269AD0u, 0xFC92DABFu},
      {120.1f, 0xA41E430Au, 0xFB28548Au},
      {-120.1f, 0x00C965D0u, 0x9F2A76E1u},
      {180.0f, 0xA41E430Au, 0xFB28548Au},
      {-180.0f, 0xA41E430Au, 0xFB28548Au},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.degrees);
    EXPECT_EQ(FixedFire_TurnPose(row.degrees, 2), row.standing);
    EXPECT_EQ(FixedFire_TurnPose(row.degrees, 3), row.standing);
    EXPECT_EQ(FixedFire_TurnPose(row.degrees, 1), row.crouched);
  }
}

TEST(FixedFireRadii, APointRadiusBelowOneIsKeptAsTheInnerRadius) {
  struct Row {
    float point, arrival, inner;
  } rows[] = {{0.5f, 0.5f, 0.5f}, {0.0f, 8.0f, 1.0f}, {-1.0f, 8.0f, 1.0f}, {2.0f, 2.0f, 1.0f},
              {1.0f, 1.0f, 1.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.point);
    EXPECT_EQ(FixedFire_ArrivalRadius(row.point), row.arrival);
    EXPECT_EQ(FixedFire_InnerRadius(FixedFire_ArrivalRadius(row.point)), row.inner);
  }
}

class FixedFireTacticTest : public TacticScene {
 protected:
  CFixedFireTactic tactic{"Tactic:FixedFireTactic"};
};

TEST_F(FixedFireTacticTest, TheChainOfTestsEndsAtTheFirstThatActs) {
  constexpr const char* kStand = "STAT 0x02afef1d in 0x7c161a2b";
  struct Row {
    const char* name;
    int32_t team;
    uint32_t orderMode;
    RQ::Vector3 squadOff;  // the squad position from where the soldier stands
    RQ::Vector3 targetOff; // zero: no target
    bool visible;
    int16_t clip;
    int32_t gameMode;
    float unseenFor;  // seconds since the target was seen
    bool acts;
    const char* head;  // the first level's line; a move only by its start
    bool engaged;      // a move that fires on the way
  } rows[] = {
      {"team 3, the target hidden, a full clip: only the reload is tried", 3, 0, {20, 0, 0},
       {0, 10, 0}, false, 30, 0, 0, false, "", false},
      {"team 3, the target hidden, an empty clip: reloads", 3, 0, {20, 0, 0}, {0, 10, 0}, false,
       0, 0, 0, true, "STAT 0x69e1bbc7 in 0x7c161a2b", false},
      {"team 3, no target, at the squad position: declines", 3, 0, {0, 0, 0}, {0, 0, 0}, false,
       30, 0, 0, false, "", false},
      {"order mode 2, exactly 144 away: only the later move back", 2, 2, {12, 0, 0}, {0, 10, 0},
       true, 30, 0, 0, true, "LOCO", false},
      {"order mode 2, past 144: back at once, firing", 2, 2, {12.01f, 0, 0}, {0, 10, 0}, true,
       30, 0, 0, true, "LOCO", true},
      {"order mode 1, 1.0 away: stands", 2, 1, {1, 0, 0}, {0, 10, 0}, true, 30, 0, 0, true,
       kStand, false},
      {"order mode 1, 1.01 away: back, firing", 2, 1, {1.01f, 0, 0}, {0, 10, 0}, true, 30, 0, 0,
       true, "LOCO", true},
      {"no target, beyond the arrival radius: back, with nothing to fire at", 2, 0, {9, 0, 0},
       {0, 0, 0}, false, 30, 0, 0, true, "LOCO", false},
      {"no target, at the squad position: stands", 2, 0, {0, 0, 0}, {0, 0, 0}, false, 30, 0, 0,
       true, kStand, false},
      {"a target in the aim beyond reach, at the squad position: left to the next tactic", 2, 0,
       {0, 0, 0}, {-3.64f, 10, 0}, true, 30, 0, 0, false, "", false},
      {"game mode 1, the target unseen for 1.5 s: declines first", 2, 1, {12.01f, 0, 0},
       {0, 10, 0}, true, 0, 1, 1.5f, false, "", false},
      {"game mode 1, the target unseen for 0.5 s: goes on", 2, 1, {0, 0, 0}, {0, 10, 0}, true,
       30, 1, 0.5f, true, kStand, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scene.Services().gameMode = row.gameMode;
    CSoldier* soldier = Member(row.team, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    const RQ::Vector3 p = ai.GetOwnerPosition();
    Place(soldier, p + row.squadOff);
    CSoldier* enemy = nullptr;
    if (row.targetOff.y != 0.0f) {
      enemy = scene.Soldier(1, p + row.targetOff, kPi);
      aiscene::Scene::Aim(soldier, enemy, row.visible);
      ai.Perception().Tracker().Tick(row.unseenFor);
    }
    ASSERT_NO_FATAL_FAILURE(Look(soldier, false));
    soldier->GetWeapon(0)->SetClip(row.clip);
    ai.orderMode = row.orderMode;
    // The grenade's chance misses (0.5 above 0.2); the stand lasts 0.35 s.
    scene.random.Clear();
    scene.random.Queue({0.5f, 0.5f});

    EXPECT_EQ(tactic.Run(&ai), row.acts);
    EXPECT_EQ(ai.GetTimerBlock()->GetKey(), FixedFire::kTimerKey);
    const std::vector<std::string> levels = Stack(soldier);
    const std::string head = row.head;
    if (head.empty()) {
      EXPECT_TRUE(levels.empty()) << (levels.empty() ? "" : levels[0]);
    } else if (head == "LOCO") {
      ASSERT_FALSE(levels.empty());
      EXPECT_EQ(levels[0].rfind("LOCO", 0), 0u) << levels[0];
      EXPECT_EQ(levels[0].find("+ LOCF") != std::string::npos, row.engaged) << levels[0];
    } else {
      ASSERT_FALSE(levels.empty());
      EXPECT_EQ(levels[0], head);
    }
    if (enemy != nullptr) scene.Release(enemy);
    scene.Release(soldier);
  }
  scene.Services().gameMode = 0;
}

TEST_F(FixedFireTacticTest, AnAimNotYetOnTheTargetHoldsTheSoldierInATimedStand) {
  // The target stands straight ahead (no turn); the aimer's lagging aim is turned off it by the
  // row's angle: beyond the aimer's cone of 4 degrees the soldier may not fire and stands for
  // 0.25 to 0.45 s (the stand's draw), within it the tactic goes on to fire and, with the target
  // beyond reach, leaves it to the next tactic.
  struct Row {
    const char* name;
    float lagDegrees;
    uint32_t posture;
    float draw;     // the stand's random fraction
    uint32_t pose;  // 0: no stand
  } rows[] = {
      {"25 degrees behind, standing: the shortest stand", 25.0f, 2, 0.0f, FixedFire::kStandPose},
      {"25 degrees the other way, crouched: the longest stand", -25.0f, 1, 0.999f,
       FixedFire::kCrouchPose},
      {"5 degrees behind: still outside the cone", 5.0f, 2, 0.5f, FixedFire::kStandPose},
      {"3 degrees behind: inside the cone, no stand", 3.0f, 2, 0.5f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    const RQ::Vector3 p = ai.GetOwnerPosition();
    Place(soldier, p);
    CSoldier* enemy = scene.Soldier(1, p + RQ::Vector3(0, 10, 0), kPi);
    aiscene::Scene::Aim(soldier, enemy, true);
    ASSERT_NO_FATAL_FAILURE(Look(soldier, false));
    CAIAimer& aimer = ai.GetFireControl()->Aimer();
    // The aim's direction to the target where it stands; the lagging aim is then set apart.
    aimer.TrackTarget(1.0f);
    const RQ::Vector3 aim = aimer.AimDirection();
    ASSERT_GT(aim.y, 0.99f) << "the aim is on the target ahead";
    const float lag = row.lagDegrees * kPi / 180.0f;
    aimer.SetTargetDirection(RQ::Vector3(aim.x * std::cos(lag) - aim.y * std::sin(lag),
                                         aim.x * std::sin(lag) + aim.y * std::cos(lag), aim.z));
    ai.posture = row.posture;
    // The grenade's chance misses (0.5 above 0.2), then the stand's draw.
    scene.random.Clear();
    scene.random.Queue({0.5f, row.draw});

    const bool acts = tactic.Run(&ai);
    const std::vector<std::string> levels = Stack(soldier);
    if (row.pose == 0) {
      EXPECT_FALSE(acts);
      EXPECT_TRUE(levels.empty()) << levels[0];
    } else {
      EXPECT_TRUE(acts);
      ASSERT_EQ(levels.size(), 1u);
      char head[64];
      std::snprintf(head, sizeof head, "STAT 0x%08x in 0x7c161a2b loop for ", row.pose);
      EXPECT_EQ(levels[0].rfind(head, 0), 0u) << levels[0];
      const auto* stand = static_cast<const CAIStateAction*>(ai.GetActionStack()->Level(0));
      EXPECT_NEAR(stand->timeLeft, (0.25f + 0.2f * row.draw) * 59.94f, 1e-3f)
          << "0.25 to 0.45 s in ticks of 1/59.94 s";
    }
    ai.ResetActions();
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(FixedFireTacticTest, AnotherActiveSquadOnTheRigSendsTheSoldierBackAtAWalk) {
  constexpr uint32_t kOtherSquad = 0x07E4u;
  CSquad* other = MakeSquad(kOtherSquad);
  ASSERT_NE(other, nullptr);
  other->SetBehaviour(0);
  squad->SetBehaviour(0);
  CSoldier* soldier = Member(2, {0, 0, 0});
  CSoldierAI& ai = AI(soldier);
  const RQ::Vector3 p = ai.GetOwnerPosition();
  // Both squads stay active (two of the side), the other through a member far off.
  ASSERT_NE(Member(2, {p.x, p.y - 20.0f, p.z}, 0.0f, true, kOtherSquad), nullptr);
  CSoldier* enemy = scene.Soldier(1, {p.x, p.y + 10.0f, p.z}, kPi);
  CRuntimeRig* own = ai.GetRigUser()->OwnRig(0);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->definition, nullptr);
  // The own rigs' definition is the handler's: its radius is given for this test only.
  const float radius = own->definition->radius;
  own->definition->radius = 2.0f;
  struct Row {
    const char* name;
    RQ::Vector3 mateOff;  // the mate from the soldier
    uint32_t mateSquad;
    bool engaged;  // the move back carries the fire on the way: the crowding's walk
  } rows[] = {
      {"a member of the other squad 1.9 away: crowded, back at a walk", {1.9f, 0, 0},
       kOtherSquad, true},
      {"2.1 away: not crowded, the later move back", {2.1f, 0, 0}, kOtherSquad, false},
      {"0.6 above: not crowded", {0.5f, 0, 0.6f}, kOtherSquad, false},
      {"a member of the soldier's own squad: not counted", {0.5f, 0, 0}, tacticscene::kSquadId,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* mate = Member(2, p + row.mateOff, 0.0f, true, row.mateSquad);
    ASSERT_NE(mate, nullptr);
    // Teams of active squads counted, then the squad positions put back where the test wants.
    SquadManager_Get()->Update(0.0f);
    ASSERT_EQ(GetSquadCountForTeam(2), 2);
    Place(soldier, RQ::Vector3(p.x + 9.0f, p.y, p.z));
    aiscene::Scene::Aim(soldier, enemy, true);
    ASSERT_NO_FATAL_FAILURE(Look(soldier, false));
    EXPECT_TRUE(tactic.Run(&ai));
    const std::vector<std::string> levels = Stack(soldier);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0].rfind("LOCO", 0), 0u) << levels[0];
    EXPECT_EQ(levels[0].find("+ LOCF") != std::string::npos, row.engaged) << levels[0];
    ai.ResetActions();
    scene.Release(mate);
  }
  own->definition->radius = radius;
}

TEST_F(FixedFireTacticTest, ATargetOffToTheSideTurnsTheSoldierFirst) {
  struct Row {
    const char* name;
    RQ::Vector3 at;
    const char* head;
  } rows[] = {
      {"straight behind: the half turn", {0, -10, 0}, "STAT 0xa41e430a"},
      {"off to the left by 45 degrees", {-10, 10, 0}, "STAT 0x44bab118"},
      {"off to the right by 90 degrees", {10, 0, 0}, "STAT 0x36269ad0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {0, 0, 0});
    CSoldierAI& ai = AI(soldier);
    const RQ::Vector3 p = ai.GetOwnerPosition();
    Place(soldier, p);
    CSoldier* enemy = scene.Soldier(1, p + row.at, kPi);
    aiscene::Scene::Aim(soldier, enemy, true);
    ASSERT_NO_FATAL_FAILURE(Look(soldier, false));
    EXPECT_TRUE(tactic.Run(&ai));
    const std::vector<std::string> levels = Stack(soldier, {{enemy, "enemy"}});
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0].rfind(row.head, 0), 0u) << levels[0];
    EXPECT_NE(levels[0].find("at enemy"), std::string::npos) << levels[0];
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(FixedFireTacticTest, TheMoveBackPlacesTheSpareRigOnTheGroundFacingTheTarget) {
  // A platform 0.2 high where the squad position lies, on the floor's level.
  scene.Box(RQ::Vector3(10.0f, 0.0f, 0.1f), RQ::Vector3(1.0f, 1.0f, 0.1f));
  CSoldier* soldier = Member(2, {0, 0, 0});
  CSoldierAI& ai = AI(soldier);
  const RQ::Vector3 p = ai.GetOwnerPosition();
  const RQ::Vector3 o(p.x + 10.0f, p.y, p.z);
  Place(soldier, o);
  CSoldier* enemy = scene.Soldier(1, {o.x, o.y + 10.0f, o.z}, kPi);
  aiscene::Scene::Aim(soldier, enemy, true);
  CSoldierRigUser& user = *ai.GetRigUser();
  ASSERT_NE(user.OwnRig(0), nullptr);
  ASSERT_NE(user.OwnRig(1), nullptr);

  struct Row {
    const char* name;
    bool holdFirst;
  } rows[] = {{"the first own rig is spare", false}, {"the first is held: the second", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CRuntimeRig* spare = row.holdFirst ? user.OwnRig(1) : user.OwnRig(0);
    if (row.holdFirst) {
      user.EnterRig(user.OwnRig(0), 2);
      user.SetRig(user.OwnRig(0));
    }
    ASSERT_TRUE(tactic.MoveToSquadPosition(&ai, true, false));
    EXPECT_NEAR(spare->position[0], o.x, 1e-4f);
    EXPECT_NEAR(spare->position[1], o.y, 1e-4f);
    EXPECT_NEAR(spare->position[2], 0.2f, 1e-3f) << "the platform's top, by the probe";
    EXPECT_NEAR(RQ::WrapAngle(spare->GetHeading()), 0.0f, 0.02f) << "toward the target";
    EXPECT_EQ(ai.GetTimerBlock()->Get(0), 0.0f);
    ai.ResetActions();
    user.LeaveRig();
    user.SetRig(nullptr);
  }
  // No ground within 2 below or above: the rig stays where it was put.
  CRuntimeRig* rig = scene.Rig(0x1u, 0x1u, {5, 5, 30});
  EXPECT_FALSE(SnapRigToGround(rig));
  EXPECT_EQ(rig->position[2], 30.0f);
  EXPECT_FALSE(SnapRigToGround(nullptr));
}

TEST_F(FixedFireTacticTest, TheAmbientFormReloadsWalksBackOrCrouches) {
  struct Row {
    const char* name;
    int16_t clip;
    float squadOff;
    const char* head;
  } rows[] = {
      {"an empty clip: reloads", 0, 0.0f, "STAT 0x"},
      {"1.01 from the squad position: back", 30, 1.01f, "LOCO"},
      {"at the squad position: crouches", 30, 0.5f, "STAT 0x671209f5 in 0x7c161a2b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {0, 0, 0});
    CSoldierAI& ai = AI(soldier);
    const RQ::Vector3 p = ai.GetOwnerPosition();
    Place(soldier, RQ::Vector3(p.x + row.squadOff, p.y, p.z));
    soldier->GetWeapon(0)->SetClip(row.clip);
    EXPECT_TRUE(tactic.RunAmbient(&ai));
    const std::vector<std::string> levels = Stack(soldier);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels[0].rfind(row.head, 0), 0u) << levels[0];
    if (std::string(row.head).find("671209f5") != std::string::npos) {
      EXPECT_EQ(ai.posture, 1u);
    }
    scene.Release(soldier);
  }
}

}  // namespace
}  // namespace fixed_fire_tactic_test
