// The cover-point tactic on real soldiers over open navigation with cover rigs linked into it:
// when a soldier is in danger it is sent to the nearest free cover rig facing its target near
// its squad position (timer block key 3 with {16, 0, 0, 2}); held cover hands over to the cover
// decision; the clip's fifth, the 7.0 nearness, the order mode and the damage state decide.

#include "ai/cover_point_tactic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_state_actions.h"
#include "ai/soldier_perception.h"
#include "tactic_scene.h"
#include "weapons/weapon.h"

namespace cover_point_tactic_test {
namespace {

using tacticscene::kCoverBits;
using tacticscene::kPi;
using tacticscene::TacticScene;

// Builds each case through the base scene, runs the tactic once and reads the outcome from the top
// of the soldier's action stack, so no test has to step the game forward to see what was decided.
class CoverPointTacticTest : public TacticScene {
 protected:
  // The goal of the first level's locomotion; false when the head is not one.
  static bool MoveGoal(CSoldier* soldier, RQ::Vector3* goal) {
    const CAIAction* head = AI(soldier).GetActionStack()->Level(0);
    // The type code has to be checked before the cast below, because static_cast does no check of
    // its own. On false the goal is left unwritten, so callers may read it only after a true
    // result.
    if (head == nullptr || head->GetTypeCode() != AIActionCode::kLocomotion) return false;
    const float* to = static_cast<const CAILocomotionAction*>(head)->To().position;
    *goal = RQ::Vector3(to[0], to[1], to[2]);
    return true;
  }
  // GoogleTest builds a new fixture for each test, but the rows of one table share this object, so
  // any state kept in it would carry over from row to row.
  CCoverPointTactic tactic{"Tactic:CoverPointTactic"};
};

// A suitable rig stands about 2.8 from the soldier in each row, so a declined run comes from the
// conditions under test and not from a lack of cover.
TEST_F(CoverPointTacticTest, OutOfCoverTheDangerTheClipTheOrderAndTheDamageDecide) {
  struct Row {
    const char* name;
    float targetAt;  // the target's distance ahead (0: no target)
    bool seen;
    // A fifth of 30 is 6, so the rows with 6 and 5 rounds stand on either side of the limit: 6 is
    // not yet low, 5 is.
    int16_t clip;    // of 30
    uint32_t damage;
    uint32_t orderMode;
    bool inSquad;
    bool acts;
    // Kept apart from acts because the two vary independently: a seen, healthy soldier declines
    // and still asks for the drop, while one hurt with its target at 7.0 acts without asking.
    bool dropReset;
  } rows[] = {
      {"healthy, unseen, no target, a full clip", 0, false, 30, 0, 0, true, false, false},
      {"exactly a fifth in the clip: not low", 0, false, 6, 0, 0, true, false, false},
      {"below a fifth: to cover", 0, false, 5, 0, 0, true, true, false},
      {"hurt, no target: to cover", 0, false, 30, 1, 0, true, true, false},
      {"an unseen target: to cover", 12, false, 30, 0, 0, true, true, false},
      {"a target under order mode 1, healthy: stays", 12, false, 30, 0, 1, true, false, false},
      {"a target under order mode 1, hurt: to cover", 12, false, 30, 1, 1, true, true, false},
      {"seen and healthy: stays, the far target dropped", 12, true, 30, 0, 0, true, false, true},
      {"seen and hurt, the target at 7.0: near, kept", 7, true, 30, 1, 0, true, true, false},
      {"seen and hurt, the target at 7.5: dropped", 7.5f, true, 30, 1, 0, true, true, true},
      {"seen, low clip, order mode 2: to cover", 12, true, 5, 0, 2, true, true, true},
      {"no squad", 12, false, 5, 1, 0, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {0, 0, 0}, 0.0f, row.inSquad);
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    // Later places are offsets from the position the AI itself reports, so the distances it
    // measures are the ones in the table.
    const RQ::Vector3 p = ai.GetOwnerPosition();
    if (row.inSquad) Place(soldier, p);
    // Heading 0 looks along +y, the side on which the targets of this table are placed, so the rig
    // faces them.
    CRuntimeRig* cover = CoverRig({p.x + 2.0f, p.y + 2.0f, p.z}, 0.0f);
    CSoldier* enemy = nullptr;
    if (row.targetAt > 0.0f) {
      enemy = scene.Soldier(1, {p.x, p.y + row.targetAt, p.z}, kPi);
      aiscene::Scene::Aim(soldier, enemy, false);
      // This row sits exactly on the nearness limit. Any rounding in the measured distance would
      // put it on the wrong side, so the exact value is confirmed before the result is trusted.
      if (row.targetAt == 7.0f) {
        ASSERT_EQ(ai.Perception().Tracker().Distance(), 7.0f);
      }
    }
    // A fatal assertion inside the helper returns from the helper alone; the wrapper makes the
    // test stop as well.
    ASSERT_NO_FATAL_FAILURE(Look(soldier, row.seen));
    ASSERT_EQ(ai.Perception().IsVisible(), row.seen);
    soldier->GetWeapon(0)->SetClip(row.clip);
    ai.SetDamageState(row.damage);
    ai.orderMode = row.orderMode;

    EXPECT_EQ(tactic.Run(&ai), row.acts);
    // Checked for declined runs too, since the drop request can be raised without the tactic
    // acting.
    EXPECT_EQ(ai.Perception().Tracker().DropAndResetRequested(), row.dropReset);
    RQ::Vector3 goal;
    // Out of cover, acting means walking: the tactic's result and the presence of a locomotion at
    // the head must agree in both directions.
    EXPECT_EQ(MoveGoal(soldier, &goal), row.acts);
    if (row.acts) {
      // The locomotion carries a point and not a rig, so the choice is recognised by position,
      // with a small tolerance.
      EXPECT_NEAR(goal.x, cover->position[0], 0.05f);
      EXPECT_NEAR(goal.y, cover->position[1], 0.05f);
      const CAIParamBlock& block = *ai.GetTimerBlock();
      EXPECT_EQ(block.GetKey(), 3u);
      EXPECT_EQ(block.Count(), 4u);
      EXPECT_EQ(block.Get(0), 16.0f);
      EXPECT_EQ(block.Get(1), 0.0f);
      EXPECT_EQ(block.Get(2), 0.0f);
      EXPECT_EQ(block.Get(3), 2.0f);
    }
    // The enemy exists only in rows with a target. Both soldiers are released so that the next row
    // does not find them standing in its scene.
    if (enemy != nullptr) scene.Release(enemy);
    scene.Release(soldier);
  }
}

// Three outcomes are told apart here: declined, acting while staying in the held rig, and acting
// by walking to the other rig.
TEST_F(CoverPointTacticTest, HeldCoverHandsOverToTheCoverDecisionUnlessItNoLongerFaces) {
  struct Row {
    const char* name;
    float targetY;   // the target's place ahead (negative: behind the rig)
    uint32_t orderMode;
    uint32_t damage;
    // Only the last row uses it: the soldier and its rig stand at x + 12 while the squad position
    // stays at x, and the second rig is about 1.4 from the squad position.
    float rigOff;    // the held rig's distance from the squad position
    bool acts;
    bool moves;      // to another cover rig
  } rows[] = {
      {"the target in front: the cover decision", 12, 0, 0, 0, true, false},
      {"the target behind the rig: declines while holding it", -12, 0, 0, 0, false, false},
      {"order mode 1, healthy: declines", 12, 1, 0, 0, false, false},
      {"order mode 1, badly hurt: the cover decision", 12, 1, 2, 0, true, false},
      {"the rig too far from the squad: another cover rig", 30, 0, 0, 12, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {row.rigOff, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    const RQ::Vector3 p = ai.GetOwnerPosition();
    // Takes the offset off again, so the squad position stays where it would be without it and
    // only the soldier and its held rig move away.
    const RQ::Vector3 squadAt(p.x - row.rigOff, p.y, p.z);
    Place(soldier, squadAt);
    CRuntimeRig* held = CoverRig(p, 0.0f, kCoverBits | 0x100u);
    CRuntimeRig* other = CoverRig({squadAt.x + 1.0f, squadAt.y + 1.0f, squadAt.z}, 0.0f,
                                  kCoverBits | 0x100u);
    // Entering the rig makes it occupied; setting it makes it the one that GetRig returns. A
    // soldier in cover needs both.
    ai.GetRigUser()->EnterRig(held, 2);
    ai.GetRigUser()->SetRig(held);
    CSoldier* enemy = scene.Soldier(1, {p.x, p.y + row.targetY, p.z}, kPi);
    aiscene::Scene::Aim(soldier, enemy, false);
    ASSERT_NO_FATAL_FAILURE(Look(soldier, false));
    ai.orderMode = row.orderMode;
    ai.SetDamageState(row.damage);

    EXPECT_EQ(tactic.Run(&ai), row.acts);
    RQ::Vector3 goal;
    EXPECT_EQ(MoveGoal(soldier, &goal), row.moves);
    if (row.moves) {
      EXPECT_NEAR(goal.x, other->position[0], 0.05f);
      EXPECT_NEAR(goal.y, other->position[1], 0.05f);
    } else if (row.acts) {
      // The cover decision has queued something that is not a walk. What it queues is left to the
      // decision's own tests.
      EXPECT_FALSE(ai.GetActionStack()->IsEmpty());
      EXPECT_EQ(ai.GetRigUser()->GetRig(), held) << "the soldier stays in its cover";
    } else {
      // A declined run must leave nothing behind, or the soldier would carry out an action that no
      // tactic claimed.
      EXPECT_TRUE(ai.GetActionStack()->IsEmpty());
    }
    // Undoes both calls made when the soldier took cover, before the soldier itself is released.
    ai.GetRigUser()->LeaveRig();
    ai.GetRigUser()->SetRig(nullptr);
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

// Each rig that must be refused lies nearer than the valid ones, at 0.5, 0.6 and 0.7 against 2.0,
// so a single filter that failed would change the chosen rig.
TEST_F(CoverPointTacticTest, TheSearchTakesTheStrictlyNearestFreeFacingCoverRig) {
  CSoldier* soldier = Member(2, {0, 0, 0});
  CSoldier* other = Member(2, {-6, 0, 0});
  ASSERT_NE(other, nullptr);
  CSoldierAI& ai = AI(soldier);
  const RQ::Vector3 p = ai.GetOwnerPosition();
  const RQ::Vector3 at(p.x, p.y, p.z);
  // Nearer rigs that do not count: another kind, turned away, taken by another soldier.
  CRuntimeRig* otherKind = scene.Rig(0x1234u, tacticscene::kCoverState, {p.x + 0.5f, p.y, p.z});
  // Gives it the same flags as a proper cover rig, so the kind is the reason for the refusal.
  otherKind->SetFlags(kCoverBits);
  CoverRig({p.x + 0.6f, p.y, p.z}, kPi);
  CRuntimeRig* taken = CoverRig({p.x - 0.7f, p.y, p.z}, 0.0f);
  // Entering without SetRig is enough to make the rig count as taken.
  AI(other).GetRigUser()->EnterRig(taken, 2);
  // Two at the same distance in x and y (one higher up), and one farther off.
  CRuntimeRig* tieA = CoverRig({p.x + 2.0f, p.y, p.z}, 0.0f);
  // With height included this rig would be about 2.06 away and lose to the other at 2.0. They tie
  // only when the distance is taken in x and y.
  CRuntimeRig* tieB = CoverRig({p.x - 2.0f, p.y, p.z + 0.5f}, 0.0f);
  CoverRig({p.x + 3.0f, p.y, p.z}, 0.0f);

  // The order in which the handler lists rigs is not assumed. The test asks for the list itself,
  // with the same centre and radius as the search, and takes whichever tied rig comes first.
  RigQuery query;
  query.centre[0] = at.x;
  query.centre[1] = at.y;
  query.centre[2] = at.z;
  query.radius = 8.0f;
  query.outerRadius = 12.0f;
  query.kind = tacticscene::kCoverKind;
  ASSERT_NE(RuntimeRig_Handler()->FindRigs(&query), nullptr);
  CRuntimeRig* firstOfTie = nullptr;
  for (uint32_t i = 0; i < query.count && firstOfTie == nullptr; ++i) {
    if (query.results[i] == tieA || query.results[i] == tieB) firstOfTie = query.results[i];
  }
  ASSERT_NE(firstOfTie, nullptr);

  CRuntimeRig* chosen = nullptr;
  ASSERT_TRUE(tactic.FindCoverRig(&ai, &chosen, at, 8.0f, nullptr, 1));
  // The comparison must be strict: replacing on an equal distance would end with the last of the
  // tied rigs.
  EXPECT_EQ(chosen, firstOfTie) << "of two equally near, the first listed";

  // The soldier's own rig counts as free.
  AI(other).GetRigUser()->LeaveRigChain(taken);
  // The rig refused a moment ago, now held by the searching soldier, wins at 0.7 over the tied
  // pair at 2.0.
  ai.GetRigUser()->EnterRig(taken, 2);
  chosen = nullptr;
  ASSERT_TRUE(tactic.FindCoverRig(&ai, &chosen, at, 8.0f, nullptr, 0));
  EXPECT_EQ(chosen, taken);
  ai.GetRigUser()->LeaveRigChain(taken);

  // Beyond the radius nothing is found.
  chosen = nullptr;
  // The rig farthest to that side stands at x + 3, which is 27 from this centre and well outside
  // the radius of 4.
  EXPECT_FALSE(tactic.FindCoverRig(&ai, &chosen, RQ::Vector3(p.x + 30.0f, p.y, p.z), 4.0f,
                                   nullptr, 0));
  EXPECT_EQ(chosen, nullptr);
}

}  // namespace
}  // namespace cover_point_tactic_test
