// The tactics' shared operations on real soldiers of the AI scene: the close attack's gates
// (the current target nearer than 5, visible, in front, a round in the clip) and what it
// queues; whether a cover rig suits a squad member by its facing, its distance from the
// member's position and a low clip; and the approach point off a danger, on and off it,
// without navigation data.

#include "ai/tactic_operations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_fire_control.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"
#include "test_squads.h"

namespace tactic_operations_test {
namespace {

using aiscene::Scene;
// Heading 0 looks along +y, so an enemy placed on that side with half a turn faces the soldier.
constexpr float kPi = 3.14159265f;
constexpr uint32_t kSquadId = 0x5A11u;
constexpr uint32_t kRigState = 0xF1AEu;

class TacticOperationsScene : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  Scene scene;
};

TEST_F(TacticOperationsScene, ACloseAttackNeedsTheCurrentTargetNearVisibleInFrontAndARound) {
  struct Row {
    const char* name;
    RQ::Vector3 enemy;
    bool current, visible;
    int16_t clip;
    bool armed;
    uint8_t crouch;
    // The actions expected on the stack; an empty list also means that the attack must be refused.
    std::vector<std::string> levels;
  } rows[] = {
      {"at 4.99", {0, 4.99f, 0}, true, true, 30, true, 0,
       {"STAT 0x09a4fc58 in 0x0000f1ae at enemy", "STAF 4 rounds + STAT 0x7f4b7dc2 in 0x0000f1ae at enemy"}},
      {"at 4.99, crouched", {0, 4.99f, 0}, true, true, 30, true, 1,
       {"STAT 0x74a74c0a in 0x0000f1ae at enemy", "STAF 4 rounds + STAT 0xb83d1611 in 0x0000f1ae at enemy"}},
      {"at 5.0", {0, 5.0f, 0}, true, true, 30, true, 0, {}},
      {"not seen", {0, 3.0f, 0}, true, false, 30, true, 0, {}},
      {"behind", {0, -3.0f, 0}, true, true, 30, true, 0, {}},
      {"clip empty", {0, 3.0f, 0}, true, true, 0, true, 0, {}},
      {"not the current target", {0, 3.0f, 0}, false, true, 30, true, 0, {}},
      {"no weapon", {0, 3.0f, 0}, true, true, 0, false, 0, {}},
  };
  // One rig serves all the rows, while the soldiers are made anew for each, so that no queued
  // action or fire-control state carries over.
  CRuntimeRig* rig = scene.Rig(0x1u, kRigState, {0, 0, 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0}, 0.0f, row.armed);
    CSoldier* enemy = scene.Soldier(2, row.enemy, kPi);
    // A second enemy to aim at, so that one row has a visible current target that is not the enemy
    // passed to the attack.
    CSoldier* other = scene.Soldier(2, {1, 3, 0}, kPi);
    ASSERT_NE(enemy, nullptr);
    Scene::Aim(soldier, row.current ? enemy : other, row.visible);
    if (row.armed) soldier->GetWeapon(0)->SetClip(row.clip);
    // Prepared already, so that the variant is the row's.
    AI(soldier).GetFireControl()->prepared = 1;
    AI(soldier).GetFireControl()->crouchVariant = row.crouch;
    // Each row queues the same value, so a draw that a refused row leaves unused cannot change the
    // next row.
    scene.random.Queue({0.5f});
    EXPECT_EQ(TryCloseAttack(&AI(soldier), enemy, rig), !row.levels.empty());
    EXPECT_EQ(aitrace::Levels(*AI(soldier).GetActionStack(), {{enemy, "enemy"}}), row.levels);
    scene.Release(other);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(TacticOperationsScene, AnUnpreparedCloseAttackPreparesTheStanceFirst) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 3, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  Scene::Aim(soldier, enemy, true);
  CAIFireControl& fire = *AI(soldier).GetFireControl();
  // Starts on the crouched variant, so that the 0 expected below proves that the call chose the
  // stance; the rows above avoid this by setting `prepared` first.
  fire.crouchVariant = 1;
  ASSERT_TRUE(TryCloseAttack(&AI(soldier), enemy, scene.Rig(0x1u, kRigState, {0, 0, 0})));
  EXPECT_EQ(fire.prepared, 1);
  EXPECT_EQ(AI(soldier).GetTimerBlock()->Get(0), 16.0f) << "a current target sets timer 0";
  EXPECT_EQ(fire.crouchVariant, 0) << "a visible target 3 away: standing";
}

// There are two ways to suit: a rig facing the threat within 8 of the squad position, or, when
// asked for, a low clip, which serves at 8.1 and without a squad. With 30 rounds the limit lies
// between 5, which is low, and 6, which is not; a clip of no size does not count as low.
TEST_F(TacticOperationsScene, ACoverRigSuitsAMemberWithinTheSquadDistanceOrWithALowClip) {
  TestSquads squads;
  ASSERT_NE(squads.Make(kSquadId), nullptr);
  struct Row {
    const char* name;
    float rigX;
    bool squad;
    uint32_t weapon;
    int16_t clip;
    bool checkClip;
    bool facing;
    bool usable;
  } rows[] = {
      {"8.0 away", 8.0f, true, aiscene::kRifle, 30, false, true, true},
      {"8.1 away", 8.1f, true, aiscene::kRifle, 30, true, true, false},
      {"8.1 away, 5 of 30 rounds", 8.1f, true, aiscene::kRifle, 5, true, true, true},
      {"8.1 away, 6 of 30 rounds", 8.1f, true, aiscene::kRifle, 6, true, true, false},
      {"8.1 away, low but not asked", 8.1f, true, aiscene::kRifle, 5, false, true, false},
      {"8.1 away, a clip of no size", 8.1f, true, aiscene::kClipless, 0, true, true, false},
      {"8.0 away, turned away", 8.0f, true, aiscene::kRifle, 30, false, false, false},
      {"no squad", 1.0f, false, aiscene::kRifle, 30, false, true, false},
      {"no squad, low clip", 1.0f, false, aiscene::kRifle, 5, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The soldier takes its squad from this id while it is made, so it has to be set before the
    // call to Soldier.
    scene.squadId = row.squad ? kSquadId : 0;
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    // Checks the row's premise: a soldier that missed its squad would fail the distance rows for
    // another reason.
    ASSERT_EQ(AI(soldier).GetSquadMember() != nullptr && AI(soldier).GetSquadMember()->GetSquad() != nullptr,
              row.squad);
    ASSERT_TRUE(Scene::Arm(soldier, 0, row.weapon));
    soldier->GetWeapon(0)->SetClip(row.clip);
    // The rig's facing is judged against the threat heading of this soldier's perception, so the
    // rig is turned after the soldier exists.
    const float threat = AI(soldier).Perception().SquadThreatHeading();
    CRuntimeRig* rig = scene.Rig(0x4CC9A9C1u, kRigState, {row.rigX, 0, 0},
                                 row.facing ? threat : threat + kPi);
    EXPECT_EQ(IsCoverRigUsable(&AI(soldier), &rig, row.checkClip), row.usable);
    scene.Release(soldier);
  }
  scene.squadId = 0;
  EXPECT_FALSE(IsCoverRigUsable(nullptr, nullptr, true));
}

// The expected point is `from` moved by `distance` along the flat line to the soldier: from 3 east
// with 2, x is p.x + 3 - 2 = p.x + 1; from 4 north with 5, y is p.y + 4 - 5 = p.y - 1, beyond the
// soldier. At a flat distance of 0.22 or less `from` comes back unchanged, which includes a danger
// straight above, where that distance is 0.
TEST_F(TacticOperationsScene, TheApproachPointLiesTheDistanceFromTheDangerTowardTheSoldier) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
  struct Row {
    const char* name;
    RQ::Vector3 from;
    float distance;
    RQ::Vector3 expected;
  } rows[] = {
      // No navigation data: nothing is reachable, so the candidate itself.
      {"3 east, 2 off", {p.x + 3, p.y, p.z}, 2.0f, {p.x + 1, p.y, p.z}},
      {"4 north, 5 off: past the soldier", {p.x, p.y + 4, p.z}, 5.0f, {p.x, p.y - 1, p.z}},
      {"0.23 off: not on it", {p.x + 0.23f, p.y, p.z}, 1.0f, {p.x - 0.77f, p.y, p.z}},
      {"0.22 off: on it", {p.x + 0.22f, p.y, p.z}, 1.0f, {p.x + 0.22f, p.y, p.z}},
      {"straight above", {p.x, p.y, p.z + 3}, 1.0f, {p.x, p.y, p.z + 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A value that no row expects, so an output left unwritten fails.
    RQ::Vector3 out(99, 99, 99);
    const RQ::Vector3& answered = GetApproachPoint(out, &AI(soldier), row.from, row.distance);
    EXPECT_EQ(&answered, &out);
    EXPECT_NEAR(out.x, row.expected.x, 1e-5f);
    EXPECT_NEAR(out.y, row.expected.y, 1e-5f);
    EXPECT_NEAR(out.z, row.expected.z, 1e-5f);
  }
}

}  // namespace
}  // namespace tactic_operations_test
