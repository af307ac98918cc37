// The hot-spot tactic on real soldiers over open navigation: a danger on the squad position
// makes a soldier inside its radius flee and one just outside it crouch; a danger elsewhere, a
// soldier farther off, or a soldier without a squad is left to the next tactic.

#include "ai/hot_spot_tactic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/ai_dangers.h"
#include "ai/tactics.h"
#include "tactic_scene.h"

namespace hot_spot_tactic_test {
namespace {

using tacticscene::TacticScene;

class HotSpotTacticTest : public TacticScene {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TacticScene::SetUp());
    AIDangers_Reserve();
  }
  void TearDown() override {
    AIDangers_DeleteAll();
    TacticScene::TearDown();
  }
  // A grenade danger listed at the point, found by the soldier's perception.
  static void Sense(CSoldier* soldier, const RQ::Vector3& at, float radius) {
    auto* danger = new CAIDanger;
    danger->kind = kDangerGrenade;
    danger->position = at;
    danger->radius = radius;
    danger->remaining = 10.0f;
    ASSERT_TRUE(AIDangerList_Get().Add(danger));
    // Sensed from the danger's own centre, so that the soldier may stand outside it.
    AI(soldier).Perception().FindNearestDanger(at, kDangerGrenade);
    ASSERT_EQ(AI(soldier).Perception().Danger(), danger);
  }
  CHotSpotTactic tactic{"Tactic:HotSpotTactic"};
};

TEST_F(HotSpotTacticTest, TheSquadPositionInsideTheDangerDecidesBetweenFleeingAndCrouching) {
  constexpr float r = 3.0f;
  struct Row {
    const char* name;
    float soldierOff;  // from the danger centre along x
    float squadOff;    // the squad position's distance from the centre
    bool inSquad;
    bool acts;
    const char* first;  // the first level's head (empty: none)
  } rows[] = {
      {"inside: flees", 1.0f, 0.0f, true, true, "LOCO"},
      {"exactly on the radius: crouches", r, 0.0f, true, true, "STAT 0x671209f5"},
      {"at radius + 1: crouches", r + 1.0f, 0.0f, true, true, "STAT 0x671209f5"},
      {"just past radius + 1: declines", r + 1.01f, 0.0f, true, false, ""},
      {"squad position outside the danger: declines", 1.0f, r + 0.01f, true, false, ""},
      {"squad position on the radius: flees", 1.0f, r, true, true, "LOCO"},
      {"no squad: declines", 1.0f, 0.0f, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {row.soldierOff, 0, 0}, 0.0f, row.inSquad);
    ASSERT_NE(soldier, nullptr);
    const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
    const RQ::Vector3 c(p.x - row.soldierOff, p.y, p.z);
    if (row.inSquad) Place(soldier, RQ::Vector3(c.x, c.y + row.squadOff, c.z));
    ASSERT_NO_FATAL_FAILURE(Sense(soldier, c, r));
    EXPECT_EQ(tactic.Run(&AI(soldier)), row.acts);
    const std::vector<std::string> levels = Stack(soldier);
    if (row.first[0] == '\0') {
      EXPECT_TRUE(levels.empty());
    } else {
      ASSERT_FALSE(levels.empty());
      EXPECT_EQ(levels[0].rfind(row.first, 0), 0u) << levels[0];
    }
    AIDangers_DeleteAll();
    AIDangers_Reserve();
    scene.Release(soldier);
  }
}

TEST_F(HotSpotTacticTest, WithoutADangerTheTacticDeclines) {
  CSoldier* soldier = Member(2, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  EXPECT_FALSE(tactic.Run(&AI(soldier)));
  EXPECT_TRUE(Stack(soldier).empty());
}

TEST_F(HotSpotTacticTest, TheFleeLegEndsHalfAMetrePastTheRadiusAwayFromTheCentre) {
  constexpr float r = 4.0f;
  CSoldier* soldier = Member(2, {2, 0, 0});
  ASSERT_NE(soldier, nullptr);
  const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
  const RQ::Vector3 c(p.x - 2.0f, p.y, p.z);
  Place(soldier, c);
  ASSERT_NO_FATAL_FAILURE(Sense(soldier, c, r));
  ASSERT_TRUE(tactic.Run(&AI(soldier)));
  const CAIAction* head = AI(soldier).GetActionStack()->Level(0);
  ASSERT_NE(head, nullptr);
  ASSERT_EQ(head->GetTypeCode(), AIActionCode::kLocomotion);
  const float* end = static_cast<const CAILocomotionAction*>(head)->To().position;
  EXPECT_NEAR(end[0], c.x + r + 0.5f, 0.05f) << "straight on from the centre through the soldier";
  EXPECT_NEAR(end[1], c.y, 0.05f);
}

}  // namespace
}  // namespace hot_spot_tactic_test
