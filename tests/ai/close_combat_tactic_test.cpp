// The close-combat tactic on real soldiers over open navigation: reach (5 across, 1 up or
// down), a shot from beyond 3, and within it the approach into the target's attack rig and
// the strike; the step back from a target too close, the stand-off spot, a target off the
// mesh, a weapon without the close-combat flag and a second attacker all as the tactic says; a
// soldier in a rig leaves it by the nearest of its start-end points that a walk may take.

#include "ai/close_combat_tactic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai/soldier_perception.h"
#include "tactic_scene.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "weapons/weapon.h"

namespace close_combat_tactic_test {
namespace {

using tacticscene::kPi;
using tacticscene::TacticScene;

// Builds a fresh attacker and target for a row, runs the tactic on the attacker's AI, then reads
// the outcome from the attacker's action stack, its timer key and the target's attack rig. Pair
// fills the shared pointers and the base position p, and Unpair must follow before the next Pair
// overwrites them. Tests that set up their own soldiers still fill the same fields if they end
// with Unpair. Table rows sit just on either side of a limit, so a changed threshold or a flipped
// comparison shows up as one named row.
class CloseCombatTacticTest : public TacticScene {
 protected:
  // A team-2 soldier holding the close-combat gun, and its team-1 target at the offset,
  // current and visible.
  void Pair(const RQ::Vector3& at, const RQ::Vector3& off, uint32_t weapon = aiscene::kShortClipGun) {
    // A fatal assertion only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop before they use a null pointer.
    soldier = Member(2, at);
    ASSERT_NE(soldier, nullptr);
    ASSERT_TRUE(aiscene::Scene::Arm(soldier, 0, weapon));
    // The offset is added to the position the AI reports rather than to the requested point, so
    // distances in the rows are measured from the same place the tactic starts from.
    p = AI(soldier).GetOwnerPosition();
    enemy = scene.Soldier(1, p + off, kPi);
    ASSERT_NE(enemy, nullptr);
    aiscene::Scene::Aim(soldier, enemy, true);
    // The target is the soldier's own tracked object for the enemy, taken after Aim has made it
    // current; tests read its position from here rather than from the enemy.
    target = AI(soldier).Perception().Tracker().GetTarget();
    ASSERT_NE(target, nullptr);
  }
  // Clears the attacker's actions while both soldiers still exist, then releases them. A soldier
  // still standing in a rig has to leave it before this call.
  void Unpair() {
    AI(soldier).ResetActions();
    scene.Release(enemy);
    scene.Release(soldier);
  }
  // The rig belongs to the target, not the attacker: it is the place an attacker must occupy to
  // strike this enemy.
  CRuntimeRig* AttackRig() const { return AI(enemy).GetRigUser()->GetAttackRig(); }
  // Registers the enemy under a readable name, so a level aimed at it contains "at enemy".
  std::vector<std::string> Levels() { return Stack(soldier, {{enemy, "enemy"}}); }

  CCloseCombatTactic tactic{"Tactic:CloseCombat"};
  CSoldier* soldier = nullptr;
  CSoldier* enemy = nullptr;
  CAITrackedObject* target = nullptr;
  RQ::Vector3 p;
};

// The horizontal limit is exclusive and the vertical one inclusive. An offset of (3, 3.99) is
// about 4.99 across and passes, (3, 4) is exactly 5 and fails, while a height difference of
// exactly 1.0 passes either way.
TEST_F(CloseCombatTacticTest, ReachIsFiveAcrossAndOneUpOrDown) {
  struct Row {
    const char* name;
    RQ::Vector3 off;
    bool inReach;
  } rows[] = {
      {"4.0 across, 1.0 above", {0, 4, 1.0f}, true},
      {"4.0 across, 1.01 above", {0, 4, 1.01f}, false},
      {"4.0 across, 1.0 below", {0, 4, -1.0f}, true},
      {"4.99 across", {3, 3.99f, 0}, true},
      {"5.0 across", {3, 4, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, row.off));
    RQ::Vector3 t;
    target->GetPosition(&t);
    // Exact equality matters here: a small shift in height would move the 1.0 rows across the
    // limit and make them test something else.
    ASSERT_EQ(t.z - p.z, row.off.z) << "the target stands where it was put";
    EXPECT_EQ(tactic.CloseCombat_InReach(&AI(soldier), target), row.inReach);
    Unpair();
  }
  CSoldier* alone = Member(2, {0, 0, 0});
  EXPECT_FALSE(tactic.CloseCombat_InReach(&AI(alone), nullptr));
  EXPECT_FALSE(tactic.Run(&AI(alone))) << "no target";
}

TEST_F(CloseCombatTacticTest, BeyondThreeItShootsWithinItClosesInAndStrikes) {
  const std::string windUp = "STAT 0x12f795a4";
  struct Row {
    const char* name;
    RQ::Vector3 off;
    uint32_t weapon;
    uint32_t orderMode;
    bool acts;
    const char* head;  // the first level's start
    bool strikes;      // a wind-up among the levels
    // The declining rows hold 0 as a filler; their key and head are not compared.
    uint32_t key;
  } rows[] = {
      {"3.5 away with a round: the close shot", {0, 3.5f, 0}, aiscene::kShortClipGun, 0, true,
       "STAT 0x09a4fc58", false, 4},
      {"2.9 away: no shot, the walk into the attack rig", {0, 2.9f, 0}, aiscene::kShortClipGun,
       0, true, "LOCO", false, 2},
      {"1.2 away: a short walk, then the strike", {0, 1.2f, 0}, aiscene::kShortClipGun, 0, true,
       "LOCO", true, 2},
      {"a rifle without the close-combat flag: declines", {0, 2.9f, 0}, aiscene::kRifle, 0, false,
       "", false, 0},
      {"order mode 3: declines", {0, 2.9f, 0}, aiscene::kShortClipGun, 3, false, "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, row.off, row.weapon));
    AI(soldier).orderMode = row.orderMode;
    // Key 7 matches no row, so a 4 or a 2 read afterwards must have been set by the run itself.
    AI(soldier).GetTimerBlock()->Reset(7, 0);
    EXPECT_EQ(tactic.Run(&AI(soldier)), row.acts);
    const std::vector<std::string> levels = Levels();
    if (!row.acts) {
      EXPECT_TRUE(levels.empty());
    } else {
      ASSERT_FALSE(levels.empty());
      EXPECT_EQ(levels[0].rfind(row.head, 0), 0u) << levels[0];
      bool struck = false;
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test; the wind-up may sit on any level, behind the walk for instance.
      for (const std::string& level : levels) struck |= level.rfind(windUp, 0) == 0;
      EXPECT_EQ(struck, row.strikes);
      EXPECT_EQ(AI(soldier).GetTimerBlock()->GetKey(), row.key);
      // Key 2 marks the approach, which also moves the target's attack rig onto the target; the
      // close shot with key 4 makes no such promise here.
      if (row.key == 2) {
        RQ::Vector3 t;
        target->GetPosition(&t);
        EXPECT_NEAR(AttackRig()->position[0], t.x, 1e-4f) << "the attack rig at the target";
        EXPECT_NEAR(AttackRig()->position[1], t.y, 1e-4f);
      }
    }
    Unpair();
  }
}

// The target is 0.3 ahead along y, so the goal lies at p.y - 0.4, which leaves about 0.7 between
// the goal and the target.
TEST_F(CloseCombatTacticTest, TooCloseTheSoldierStepsBackAtWalkingSpeed) {
  ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, {0, 0.3f, 0}));
  ASSERT_TRUE(tactic.Run(&AI(soldier)));
  const CAIAction* head = AI(soldier).GetActionStack()->Level(0);
  ASSERT_NE(head, nullptr);
  // Checked fatally because the cast below is unchecked and valid only for a locomotion action.
  ASSERT_EQ(head->GetTypeCode(), AIActionCode::kLocomotion);
  const float* goal = static_cast<const CAILocomotionAction*>(head)->To().position;
  EXPECT_NEAR(goal[0], p.x, 0.02f);
  EXPECT_NEAR(goal[1], p.y - 0.4f, 0.02f) << "0.4 straight away from the target";
  Unpair();
}

TEST_F(CloseCombatTacticTest, AHeldAttackRigGivesTheSecondAttackerNothingAndItsHolderAStrike) {
  ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, {0, 1.2f, 0}));
  CSoldier* second = Member(2, {1.0f, 0, 0});
  ASSERT_TRUE(aiscene::Scene::Arm(second, 0, aiscene::kShortClipGun));
  aiscene::Scene::Aim(second, enemy, true);
  // The first attacker stands in the target's attack rig at the target.
  RQ::Vector3 t;
  target->GetPosition(&t);
  CRuntimeRig* rig = AttackRig();
  ASSERT_NE(rig, nullptr);
  RQ::Matrix4 at;
  at.Identity();
  at.m[12] = t.x;
  at.m[13] = t.y;
  at.m[14] = t.z;
  rig->SetTransform(at);
  // Occupancy takes both calls: EnterRig puts the user in the rig and SetRig records it as the one
  // held. The cleanup undoes them in the same order.
  AI(soldier).GetRigUser()->EnterRig(rig, 2);
  AI(soldier).GetRigUser()->SetRig(rig);

  // The second attacker is about 1.56 from the target, well within 3, so distance is not why it
  // declines. It runs before the holder, while the holder has no actions yet.
  EXPECT_FALSE(tactic.Run(&AI(second)));
  EXPECT_TRUE(AI(second).GetActionStack()->IsEmpty());

  ASSERT_TRUE(tactic.Run(&AI(soldier)));
  const std::vector<std::string> levels = Levels();
  ASSERT_GE(levels.size(), 2u);
  // At the same 1.2 distance a soldier outside the rig starts with a walk; already being in it
  // removes that level and the wind-up comes first.
  EXPECT_EQ(levels[0].rfind("STAT 0x12f795a4", 0), 0u) << "at once, without a walk: " << levels[0];
  EXPECT_NE(levels[0].find("at enemy"), std::string::npos);
  EXPECT_EQ(levels[1].rfind("STAT 0xddb9b520", 0), 0u) << levels[1];
  EXPECT_EQ(AI(soldier).GetTimerBlock()->Get(0), 0.0f);
  // The rig is the enemy's, so its occupant leaves before Unpair releases the enemy.
  AI(soldier).GetRigUser()->LeaveRig();
  AI(soldier).GetRigUser()->SetRig(nullptr);
  scene.Release(second);
  Unpair();
}

// Two conditions must meet for a refusal: the soldier's own attack rig is occupied and the spot is
// less than about 1 away. The 1.01 row removes the second and the free-rig row removes the first,
// and both act.
TEST_F(CloseCombatTacticTest, AnOccupiedOwnAttackRigHoldsTheSoldierWithinOneOfTheSpot) {
  struct Row {
    const char* name;
    float off;          // the target's distance along y
    bool ownOccupied;   // someone stands in the soldier's own attack rig
    bool acts;
  } rows[] = {
      {"own rig held, the spot 0.99 away: declines", 0.99f, true, false},
      {"own rig held, the spot 1.01 away: closes in", 1.01f, true, true},
      {"own rig free, the spot 0.99 away: closes in", 0.99f, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, {0, row.off, 0}));
    CSoldier* occupant = nullptr;
    CRuntimeRig* own = AI(soldier).GetRigUser()->GetAttackRig();
    ASSERT_NE(own, nullptr);
    if (row.ownOccupied) {
      // The occupant is placed 6 away and put straight into the rig; the assertion below confirms
      // that this alone makes the rig count as occupied.
      occupant = Member(1, {-6.0f, 0, 0});
      AI(occupant).GetRigUser()->EnterRig(own, 1);
      AI(occupant).GetRigUser()->SetRig(own);
      ASSERT_NE(own->GetOccupant(), nullptr);
    }
    EXPECT_EQ(tactic.Run(&AI(soldier)), row.acts);
    EXPECT_EQ(!AI(soldier).GetActionStack()->IsEmpty(), row.acts);
    // The occupant stands in the soldier's rig, so it must leave before Unpair releases that
    // soldier.
    if (occupant != nullptr) {
      AI(occupant).GetRigUser()->LeaveRig();
      AI(occupant).GetRigUser()->SetRig(nullptr);
      scene.Release(occupant);
    }
    Unpair();
  }
}

// The held rig's start-end points (its entries, which a walk leaving the rig takes), relative to
// it: one right beside the soldier that no walk may take (no stance of its pose), a crouched one
// ahead and a standing one behind; the exits (the goal end) lie elsewhere and are never taken.
constexpr const char* kAhead = "STAT 0x000000e1 in 0x0000c0fe leave";
constexpr const char* kBehind = "STAT 0x000000e2 in 0x0000c0fe leave";
// The definition merely points at these arrays, so this object must outlive the attachment, and
// Detach must run before it goes out of scope.
struct HeldRigPoints {
  RuntimeRigPoint points[3];
  RuntimeRigPoint exits[1];
  HeldRigPoints() {
    const float at[3][3] = {{0.5f, 0.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, -3.0f, 0.0f}};
    const uint32_t poses[3] = {0, 51, 721};
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 3; ++c) points[i].position[c] = at[i][c];
      points[i].pose = poses[i];
      // The state number carries the index, so the resulting level names the chosen point: 0xE1 is
      // the one ahead and 0xE2 the one behind.
      points[i].state = 0xE0u + static_cast<uint32_t>(i);
    }
    // Lies exactly on the point asked for in the first row, nearer than the entry at 3.0. If exits
    // were considered it would win, and state 0xEE would appear in the level.
    exits[0].position[1] = 2.5f;
    exits[0].pose = 51;
    exits[0].state = 0xEEu;
  }
  // A count of 0 leaves the entries pointer set but offers no start points, while the single exit
  // stays available; that is the case where the approach must decline.
  void Attach(RuntimeRigDefinition* definition, uint32_t count) {
    definition->entries = points;
    definition->entryCount = definition->entriesAdded = count;
    definition->exits = exits;
    definition->exitCount = definition->exitsAdded = 1;
  }
  static void Detach(RuntimeRigDefinition* definition) {
    definition->entries = definition->exits = nullptr;
    definition->entryCount = definition->entriesAdded = 0;
    definition->exitCount = definition->exitsAdded = 0;
  }
};

// Nearest is measured from the requested point, not from the soldier, who is 3 from both walkable
// entries. For (0, 2.5) the entry ahead is 0.5 away and the one behind 5.5. For (0.6, 0.5) the
// entry without a stance is about 0.51 away but is skipped, so the one ahead at about 2.57 beats
// the one behind at about 3.55.
TEST_F(CloseCombatTacticTest, TheApproachByRigPointLeavesTheHeldRigByItsNearestWalkableStartPoint) {
  CSoldier* soldier = Member(2, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
  CSoldierRigUser& user = *AI(soldier).GetRigUser();
  CRuntimeRig* held = scene.Rig(0xF00Du, 0xC0FEu, p);
  ASSERT_NE(held, nullptr);
  HeldRigPoints points;
  struct Row {
    const char* name;
    RQ::Vector3 point;  // from the soldier
    uint32_t entryCount;
    bool hold;
    const char* head;  // empty: declines
  } rows[] = {
      {"a point ahead: the crouched one, not the exit there", {0, 2.5f, 0}, 3, true, kAhead},
      {"a point behind: the standing one", {0, -2.5f, 0}, 3, true, kBehind},
      {"a point by the one without a stance: passed over for the nearest walkable one",
       {0.6f, 0.5f, 0}, 3, true, kAhead},
      {"a held rig without start points: declines, its exit unused", {0, 2.5f, 0}, 0, true,
       ""},
      {"no rig held: declines", {0, 2.5f, 0}, 3, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Attached again for each row because the entry count differs between rows while the rig and
    // its definition are shared.
    points.Attach(held->definition, row.entryCount);
    if (row.hold) {
      user.EnterRig(held, 2);
      user.SetRig(held);
    } else if (user.GetRig() != nullptr) {
      user.LeaveRig();
      user.SetRig(nullptr);
    }
    const bool acts = tactic.CloseCombat_ApproachViaRigPoint(&AI(soldier), p + row.point);
    const std::vector<std::string> levels = Stack(soldier);
    EXPECT_EQ(acts, row.head[0] != '\0');
    if (row.head[0] == '\0') {
      // The streamed text is evaluated only when the expectation fails, and then there is at least
      // one level to print.
      EXPECT_TRUE(levels.empty()) << levels[0];
    } else {
      ASSERT_EQ(levels.size(), 1u);
      EXPECT_EQ(levels[0], row.head);
    }
    AI(soldier).ResetActions();
    user.LeaveRig();
    user.SetRig(nullptr);
  }
  HeldRigPoints::Detach(held->definition);
}

// The target at 2.0 ahead is 1.0 from the entry at 3.0 and 5.0 from the one behind, so the walk
// out goes ahead. The attack rig is still placed at the target, but leaving the held rig is the
// sole action queued.
TEST_F(CloseCombatTacticTest, WithinThreeASoldierHoldingARigWithAStartPointLeavesByItForTheTarget) {
  ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, {0, 2.0f, 0}));
  CSoldierRigUser& user = *AI(soldier).GetRigUser();
  CRuntimeRig* held = scene.Rig(0xF00Du, 0xC0FEu, p);
  ASSERT_NE(held, nullptr);
  HeldRigPoints points;
  points.Attach(held->definition, 3);
  user.EnterRig(held, 2);
  user.SetRig(held);
  ASSERT_TRUE(tactic.Run(&AI(soldier)));
  const std::vector<std::string> levels = Levels();
  ASSERT_EQ(levels.size(), 1u) << "no walk into the attack rig as well";
  EXPECT_EQ(levels[0], kAhead);
  RQ::Vector3 t;
  target->GetPosition(&t);
  EXPECT_NEAR(AttackRig()->position[1], t.y, 1e-4f) << "the attack rig was placed at the target";
  user.LeaveRig();
  user.SetRig(nullptr);
  HeldRigPoints::Detach(held->definition);
  Unpair();
}

class FirstPlayer final : public CPlayer {};

// The target is always 2.0 away, so the rows at 1.5, 2.0 and 2.5 show that a friendly player wins
// a tie. In the last row the soldier is on team 2 and the player on team 1, and the nearer player
// no longer holds it back.
TEST_F(CloseCombatTacticTest, AFriendlyFirstPlayerAsCloseAsTheTargetTakesItOver) {
  FirstPlayer player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  ASSERT_EQ(player.GetTeam(), 1) << "off-line, the player is of team 1";
  struct Row {
    const char* name;
    int32_t team;
    float playerAt;  // the player's distance behind the soldier
    bool acts;
  } rows[] = {
      {"a friendly player nearer than the target: declines", 1, 1.5f, false},
      {"a friendly player as near as the target: declines", 1, 2.0f, false},
      {"a friendly player farther off: closes in", 1, 2.5f, true},
      {"the player of the other side, nearer: not its rule", 2, 1.5f, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set up by hand because Pair always makes the attacker team 2, while three of these rows need
    // one on the player's team.
    soldier = Member(row.team, {0, 0, 0});
    ASSERT_TRUE(aiscene::Scene::Arm(soldier, 0, aiscene::kShortClipGun));
    p = AI(soldier).GetOwnerPosition();
    enemy = scene.Soldier(row.team == 1 ? 2 : 1, p + RQ::Vector3(0, 2.0f, 0), kPi);
    aiscene::Scene::Aim(soldier, enemy, true);
    RQ::Matrix4 at;
    at.Identity();
    at.m[12] = p.x;
    at.m[13] = p.y - row.playerAt;
    at.m[14] = p.z;
    player.SetWorldMatrix(at);
    EXPECT_EQ(tactic.Run(&AI(soldier)), row.acts);
    EXPECT_EQ(AI(soldier).GetActionStack()->IsEmpty(), !row.acts);
    Unpair();
  }
  // The player is a local object, so it is taken out of the queue before it is destroyed.
  QueueRemovePlayer(&player);
}

// The target is 2.5 away, inside both the reach of 5 and the closing distance of 3, so its place
// at y = 40.5 is what makes the tactic decline.
TEST_F(CloseCombatTacticTest, ATargetOffTheMeshIsNotAttacked) {
  // The navigation ends at y = 40: the target stands half a metre past it.
  ASSERT_NO_FATAL_FAILURE(Pair({0, 38.0f, 0}, {0, 2.5f, 0}));
  EXPECT_FALSE(tactic.Run(&AI(soldier)));
  EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
  Unpair();
}

TEST_F(CloseCombatTacticTest, ATargetWithoutARigUserIsNeverStruck) {
  ASSERT_NO_FATAL_FAILURE(Pair({0, 0, 0}, {0, 2.0f, 0}));
  CAITrackedPoint point;
  point.Set(p + RQ::Vector3(0, 2.0f, 0), 1);
  // The step is called directly with a bare tracked point at the enemy's own offset. Position and
  // range match a target that would be approached; what differs is that a point has no rig user to
  // supply an attack rig.
  EXPECT_FALSE(tactic.CloseCombat_Step(&AI(soldier), &point));
  EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
  Unpair();
}

}  // namespace
}  // namespace close_combat_tactic_test
