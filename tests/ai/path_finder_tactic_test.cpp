// The path-finder tactic on real soldiers over open navigation: a move to the squad position
// under timer key 6, also when the soldier stands there already; no squad, no move.

#include "ai/path_finder_tactic.h"

#include <gtest/gtest.h>

#include "ai/ai_state_actions.h"
#include "tactic_scene.h"

namespace path_finder_tactic_test {
namespace {

using tacticscene::TacticScene;

class PathFinderTacticTest : public TacticScene {
 protected:
  CPathFinderTactic tactic{"Tactic:TacticPathFinder"};
};

TEST_F(PathFinderTacticTest, TheSoldierIsSentToItsSquadPositionUnderKeySix) {
  CSoldier* soldier = Member(2, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
  Place(soldier, RQ::Vector3(p.x + 6.0f, p.y + 2.0f, p.z));
  CAIParamBlock& block = *AI(soldier).GetTimerBlock();
  block.Reset(3, 2);
  block.Set(0, 5.0f);
  ASSERT_TRUE(tactic.Run(&AI(soldier)));
  EXPECT_EQ(block.GetKey(), kPathFinderTimerKey);
  EXPECT_EQ(block.Count(), 0u);
  EXPECT_EQ(block.Get(0), 5.0f) << "the key changes, the timers stay";
  const CAIAction* head = AI(soldier).GetActionStack()->Level(0);
  ASSERT_NE(head, nullptr);
  ASSERT_EQ(head->GetTypeCode(), AIActionCode::kLocomotion);
  const float* end = static_cast<const CAILocomotionAction*>(head)->To().position;
  EXPECT_NEAR(end[0], p.x + 6.0f, 0.05f);
  EXPECT_NEAR(end[1], p.y + 2.0f, 0.05f);
}

TEST_F(PathFinderTacticTest, WithoutASquadNothingIsQueuedAndTheKeyIsLeft) {
  CSoldier* soldier = Member(2, {0, 0, 0}, 0.0f, false);
  ASSERT_NE(soldier, nullptr);
  AI(soldier).GetTimerBlock()->Reset(3, 2);
  EXPECT_FALSE(tactic.Run(&AI(soldier)));
  EXPECT_EQ(AI(soldier).GetTimerBlock()->GetKey(), 3u);
  EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
}

}  // namespace
}  // namespace path_finder_tactic_test
