// The tactical squad behaviour: the formation grid as a table (cells, a candidate falling into
// a taken cell, more members than slots, the facing's turn, rounding, an unusable spread), the
// walk along a path, and squads of a built level over a navigation grid: the planner's steps
// with their arrival rule and minimum times on the frames' own clock, the wide steps of flag
// 0x20, the retry after no path, the straggler sent along the tactical route, the step aside,
// the push away from a squad of the same team, leaders and orders.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/nav_test_block.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_move_planner.h"
#include "ai/squad_world.h"
#include "player/player.h"
#include "system/memory_manager.h"

namespace tactical_squad_test {
namespace {

using squadworld::Definition;
using squadworld::Point;
using squadworld::PointSpec;

constexpr float kPi = 3.14159265f;
// The grid's cell share of the default spread radius 8: 3.2 m a cell.
constexpr float kCell = 3.2f;
const RQ::Vector3 kCentre(10.0f, 10.0f, 0.0f);

bool SameCell(const SquadFormationSlot& slot, int c, int r) { return slot.cell.column == c && slot.cell.row == r; }

// ---- the grid, without navigation ----

// The snaps of the table: none, one that moves the second candidate into the first's cell, one
// that leaves only ten distinct cells, and one that shifts every candidate by 1.5 cells across.
int gSnapCalls = 0;
bool KeepCandidate(const RQ::Vector3&, const RQ::Vector3&, float, RQ::Vector3*) { return false; }
bool SecondOntoFirst(const RQ::Vector3& centre, const RQ::Vector3& candidate, float, RQ::Vector3* out) {
  if (++gSnapCalls != 2) return false;
  (void)candidate;
  *out = RQ::Vector3(centre.x + 0.2f, centre.y + 2.0f * kCell - 0.3f, centre.z);
  return true;
}
bool OnlyTenCells(const RQ::Vector3& centre, const RQ::Vector3&, float, RQ::Vector3* out) {
  if (++gSnapCalls <= 10) return false;
  *out = RQ::Vector3(centre.x, centre.y + 2.0f * kCell, centre.z);  // the first slot's cell
  return true;
}

TEST(TacticalFormation, TheGridTakesCellsInLayoutOrderAndDropsTakenOnes) {
  struct Row {
    const char* what;
    int32_t orderCode;
    int32_t members;
    SquadFormationSnap snap;
    float facing;
    int32_t slots;
    std::vector<std::pair<int, int>> firstCells;
  };
  const Row rows[] = {
      {"three members on the wide layout", 1, 3, &KeepCandidate, 0.0f, 3, {{0, 2}, {-1, 1}, {1, 1}}},
      {"orders 9 and 10 use it too", 10, 2, &KeepCandidate, 0.0f, 2, {{0, 2}, {-1, 1}}},
      {"the staggered layout of order 8", 8, 3, &KeepCandidate, 0.0f, 3, {{-2, 1}, {2, 2}, {1, -2}}},
      {"a duplicate cell dropped, the next tried", 1, 3, &SecondOntoFirst, 0.0f, 3, {{0, 2}, {1, 1}, {-2, 0}}},
      {"sixteen members, ten distinct cells", 1, 16, &OnlyTenCells, 0.0f, 10, {{0, 2}, {-1, 1}}},
      {"turned by the facing, the cells stay", 1, 2, &KeepCandidate, kPi / 2.0f, 2, {{0, 2}, {-1, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gSnapCalls = 0;
    SquadFormationSlot slots[kSquadFormationCells];
    const int32_t n = SquadFormation_Collect(kCentre, row.facing, 8.0f, row.orderCode, row.members, row.snap, slots);
    ASSERT_EQ(n, row.slots);
    for (size_t i = 0; i < row.firstCells.size(); ++i) {
      EXPECT_TRUE(SameCell(slots[i], row.firstCells[i].first, row.firstCells[i].second))
          << i << ": " << int(slots[i].cell.column) << "," << int(slots[i].cell.row);
    }
  }
}

TEST(TacticalFormation, CellsLieAlongAndAcrossTheFacing) {
  SquadFormationSlot slots[kSquadFormationCells];
  // Heading 0 faces +y: row 2 is 6.4 ahead. Turned a quarter (facing -x), row 2 lies at -x and
  // column +1 at +y... the rotation of the offset by the heading.
  ASSERT_EQ(SquadFormation_Collect(kCentre, 0.0f, 8.0f, 1, 3, &KeepCandidate, slots), 3);
  EXPECT_NEAR(slots[0].point.x, 10.0f, 1e-4f);
  EXPECT_NEAR(slots[0].point.y, 10.0f + 2.0f * kCell, 1e-4f);
  EXPECT_NEAR(slots[2].point.x, 10.0f + kCell, 1e-4f) << "column 1 to the right";
  ASSERT_EQ(SquadFormation_Collect(kCentre, kPi / 2.0f, 8.0f, 1, 3, &KeepCandidate, slots), 3);
  const float fx = -std::sin(kPi / 2.0f), fy = std::cos(kPi / 2.0f);
  EXPECT_NEAR(slots[0].point.x, 10.0f + 2.0f * kCell * fx, 1e-4f);
  EXPECT_NEAR(slots[0].point.y, 10.0f + 2.0f * kCell * fy, 1e-4f);
  // An unusable spread radius lays out at 8; a zero spread puts everything in the middle cell.
  ASSERT_EQ(SquadFormation_Collect(kCentre, 0.0f, std::nanf(""), 1, 1, &KeepCandidate, slots), 1);
  EXPECT_NEAR(slots[0].point.y, 10.0f + 2.0f * kCell, 1e-4f);
  ASSERT_EQ(SquadFormation_Collect(kCentre, 0.0f, 0.0f, 1, 5, &KeepCandidate, slots), 1);
  EXPECT_TRUE(SameCell(slots[0], 0, 0));
}

float gShift = 0.0f;
bool ShiftAcross(const RQ::Vector3&, const RQ::Vector3& candidate, float, RQ::Vector3* out) {
  *out = RQ::Vector3(candidate.x + gShift * kCell, candidate.y, candidate.z);
  return true;
}

TEST(TacticalFormation, ProjectedCellsRoundHalvesAwayFromZeroAndClamp) {
  struct Row {
    float shift;
    int column;  // of the first cell (0, 2)
  };
  const Row rows[] = {{0.5f, 1}, {-0.5f, -1}, {1.49f, 1}, {-1.5f, -2}, {7.0f, 2}};
  for (const Row& row : rows) {
    gShift = row.shift;
    SquadFormationSlot slots[kSquadFormationCells];
    ASSERT_GE(SquadFormation_Collect(kCentre, 0.0f, 8.0f, 1, 1, &ShiftAcross, slots), 1);
    EXPECT_EQ(slots[0].cell.column, row.column) << row.shift;
    EXPECT_EQ(slots[0].cell.row, 2);
  }
}

TEST(TacticalPath, APointAlongThePathByItsFlatLength) {
  MemoryManager_Startup();
  CAIPath path;
  path.SetWriteList(CAIPath::kListB);
  const float points[][3] = {{0, 0, 0}, {3, 4, 10}, {3, 10, 10}};
  for (const auto& p : points) ASSERT_TRUE(path.Append(CAIWaypoint::Create(p)));
  const RQ::Vector3 fallback(-1, -1, -1);
  struct Row {
    float distance;
    RQ::Vector3 expected;
  };
  const Row rows[] = {{0.0f, {0, 0, 0}},
                      {2.5f, {1.5f, 2.0f, 5.0f}},  // half the first leg, its height scaled in 3D
                      {5.0f, {3, 4, 10}},
                      {8.0f, {3, 7, 10}},
                      {50.0f, {3, 10, 10}}};  // past the end: the last waypoint
  for (const Row& row : rows) {
    const RQ::Vector3 p = SquadPath_PointAlong(path, RQ::Vector3(0, 0, 0), row.distance, fallback);
    EXPECT_NEAR(p.x, row.expected.x, 1e-4f) << row.distance;
    EXPECT_NEAR(p.y, row.expected.y, 1e-4f) << row.distance;
    EXPECT_NEAR(p.z, row.expected.z, 1e-4f) << row.distance;
  }
  // From a point beside the second leg: measured from its foot on the path (3, 6).
  const RQ::Vector3 q = SquadPath_PointAlong(path, RQ::Vector3(5, 6, 0), 2.0f, fallback);
  EXPECT_NEAR(q.x, 3.0f, 1e-4f);
  EXPECT_NEAR(q.y, 8.0f, 1e-4f);
  CAIPath empty;
  EXPECT_FLOAT_EQ(SquadPath_PointAlong(empty, RQ::Vector3(), 4.0f, fallback).x, -1.0f);
}

// ---- squads over a navigation grid ----

// A point's flag property set.
std::string Flag(uint32_t property) {
  char text[32];
  std::snprintf(text, sizeof text, "\"#%08x\": 1", property);
  return text;
}

class TacticalSquadTest : public squadworld::SquadWorld {
 protected:
  void SetUp() override {
    squadworld::SquadWorld::SetUp();
    if (HasFatalFailure()) return;
    NavSearchNodes_Reset();
  }
  void TearDown() override {
    NavRegions_Free();
    NavSearchNodes_Reset();
    squadworld::SquadWorld::TearDown();
  }
  // Square cells of 4 m from the origin; `present` may leave some out.
  void Nav(int32_t w, int32_t h, std::function<bool(int32_t, int32_t)> present = nullptr) {
    NavTestGrid g = NavGrid(w, h);
    if (present) g.present = present;
    block_nav_ = NavBuildGrid(g);
    std::string why;
    ASSERT_TRUE(NavRegions_Load(block_nav_.section, &why)) << why;
  }
  static CTacticalSquadBehaviour* Tactical(CSquad* squad) {
    return squad != nullptr ? dynamic_cast<CTacticalSquadBehaviour*>(squad->Behaviour()) : nullptr;
  }
  // Updates of one tick each.
  static void Run(CTacticalSquadBehaviour* t, int ticks) {
    for (int i = 0; i < ticks; ++i) t->Update(1.0f);
  }

  NavTestBlock block_nav_;
};

TEST_F(TacticalSquadTest, ThePlannerStepsWhenTheMembersHaveArrivedAndTheMinimumTimeHasPassed) {
  Nav(20, 2);
  Build({Definition("alpha_def", "Alpha", 0, "p1"), Point({"p1", "Alpha", "p1", "", 0, 74.0f, 2.0f, 0.0f, 2.0f, ""})});
  CSoldier* a = Soldier("Alpha", 2.0f, 2.0f);
  ASSERT_NE(a, nullptr);
  CTacticalSquadBehaviour* t = Tactical(Squad("Alpha"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->State(), 0);
  t->Update(1.0f);
  EXPECT_TRUE(t->Started());
  ASSERT_EQ(t->State(), CTacticalSquadBehaviour::kAdvancing);
  EXPECT_NEAR(t->GetOrderPosition().x, 10.0f, 1e-3f) << "one spacing of 8 along the path";
  EXPECT_NEAR(t->GetOrderPosition().y, 2.0f, 1e-3f);
  EXPECT_NEAR(t->GetFacing(), RQ::Heading(1.0f, 0.0f), 1e-4f) << "facing along the path";
  const SquadMember* member = Squad("Alpha")->Member(0);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->assignedValid, 1);
  EXPECT_EQ(member->slotAssigned, 1);

  // 0.5 s in state 5: 29 ticks are 0.484 s, the 30th passes it.
  Run(t, 29);
  EXPECT_NEAR(t->GetOrderPosition().x, 10.0f, 1e-3f);
  Run(t, 1);
  EXPECT_NEAR(t->GetOrderPosition().x, 18.0f, 1e-3f);
  Run(t, 30);
  // The member's place is the front cell, 6.4 ahead of the planner at 26: 30.4 from the member
  // at (2, 2), more than 3.5 x 8, so the squad waits for it.
  EXPECT_NEAR(t->GetOrderPosition().x, 26.0f, 1e-3f);
  Run(t, 120);
  EXPECT_NEAR(t->GetOrderPosition().x, 26.0f, 1e-3f) << "waiting";
  // An order mode of 1 counts as arrived wherever the soldier is.
  AI(a).orderMode = 1;
  Run(t, 1);
  EXPECT_NEAR(t->GetOrderPosition().x, 34.0f, 1e-3f);
  // 42, 50, 58, 66, then the final approach onto the target, then arrived.
  Run(t, 30 * 5);
  EXPECT_EQ(t->State(), CTacticalSquadBehaviour::kFinalApproach);
  EXPECT_NEAR(t->GetOrderPosition().x, 74.0f, 1e-3f);
  Run(t, 1);
  EXPECT_EQ(t->State(), CTacticalSquadBehaviour::kArrived);
  EXPECT_NEAR(t->GetOrderPosition().y, 2.0f, 1e-3f);
  Run(t, 5);
  EXPECT_EQ(t->State(), CTacticalSquadBehaviour::kArrived) << "repeated while it stands there";
}

TEST_F(TacticalSquadTest, WideStepsGoSixteenAndOnWhenFortyPercentHaveArrived) {
  Nav(20, 2);
  Build({Definition("alpha_def", "Alpha", 0, "p1"),
         Point({"p1", "Alpha", "p1", "", 0, 74.0f, 2.0f, 0.0f, 2.0f, Flag(0x550171d1u)})});
  std::vector<CSoldier*> five;
  for (int i = 0; i < 5; ++i) five.push_back(Soldier("Alpha", 2.0f, 2.0f + 0.5f * static_cast<float>(i)));
  CTacticalSquadBehaviour* t = Tactical(Squad("Alpha"));
  ASSERT_NE(t, nullptr);
  t->Update(1.0f);
  EXPECT_NEAR(t->GetOrderPosition().x, 18.0f, 1e-3f) << "spacing 16";
  // Every place near 18 is within 3.5 x 8 of the members; one step on, at 34, none is.
  Run(t, 30);
  EXPECT_NEAR(t->GetOrderPosition().x, 34.0f, 1e-3f);
  Run(t, 60);
  EXPECT_NEAR(t->GetOrderPosition().x, 34.0f, 1e-3f) << "none of five arrived";
  AI(five[0]).orderMode = 2;
  Run(t, 2);
  EXPECT_NEAR(t->GetOrderPosition().x, 34.0f, 1e-3f) << "one of five is 20 %";
  AI(five[1]).orderMode = 1;
  Run(t, 1);
  EXPECT_NEAR(t->GetOrderPosition().x, 50.0f, 1e-3f) << "two of five are 40 %";
}

TEST_F(TacticalSquadTest, WithoutAPathThePlannerStaysAndTriesAgainAtEachDecision) {
  // Column 5 missing: the far side is out of reach.
  Nav(10, 2, [](int32_t x, int32_t) { return x != 5; });
  Build({Definition("alpha_def", "Alpha", 0, "p1"), Point({"p1", "Alpha", "p1", "", 0, 34.0f, 2.0f, 0.0f, 2.0f, ""})});
  ASSERT_NE(Soldier("Alpha", 2.0f, 2.0f), nullptr);
  CTacticalSquadBehaviour* t = Tactical(Squad("Alpha"));
  ASSERT_NE(t, nullptr);
  t->Update(1.0f);
  ASSERT_EQ(t->State(), CTacticalSquadBehaviour::kNoPath);
  EXPECT_NEAR(t->GetOrderPosition().x, 2.0f, 1e-3f) << "not moved";
  // 2.0 s in state 6: 119 ticks are 1.985 s.
  Run(t, 119);
  EXPECT_NEAR(t->StateTime(), 119.0f * 0.016683351f, 1e-3f);
  Run(t, 1);
  EXPECT_EQ(t->State(), CTacticalSquadBehaviour::kNoPath);
  EXPECT_LT(t->StateTime(), 0.02f) << "decided again";
  EXPECT_NEAR(t->GetOrderPosition().x, 2.0f, 1e-3f) << "never onto the target through the gap";
  // The way opens: the next decision finds the path (the goal was never stored).
  NavRegions_Free();
  NavSearchNodes_Reset();
  Nav(10, 2);
  Run(t, 120);
  EXPECT_EQ(t->State(), CTacticalSquadBehaviour::kAdvancing);
  EXPECT_NEAR(t->GetOrderPosition().x, 10.0f, 1e-3f);
}

TEST_F(TacticalSquadTest, AStragglerGoesToTheTacticalRoutePointBetweenItAndThePlannerFirst) {
  Nav(20, 2);
  Build({Definition("tac_def", "Tactical", 0, "here"), Point({"here", "Tactical", "here", "", 0, 62.0f, 2.0f, 0.0f, 2.0f, ""}),
         Point({"mid", "Tactical", "mid", "", 0, 32.0f, 2.0f, 0.0f, 2.0f, ""}),
         Point({"far", "Tactical", "far", "", 0, 10.0f, 6.0f, 0.0f, 2.0f, ""})});
  ASSERT_NE(Soldier("Tactical", 62.0f, 2.0f), nullptr);
  CSoldier* straggler = Soldier("Tactical", 17.0f, 2.0f);
  ASSERT_NE(straggler, nullptr);
  CTacticalSquadBehaviour* t = Tactical(Squad("Tactical"));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(SquadManager_Get()->TacticalSquad(), Squad("Tactical"));
  t->Update(1.0f);
  ASSERT_EQ(t->State(), CTacticalSquadBehaviour::kArrived) << "the planner stands on its point";
  // 45 behind; "mid" is 30 from the planner and 15 from it; "far" is nearer to it (7.6) but
  // only 52.2 from the planner, beyond the straggler's own 45.
  const SquadMember* member = Squad("Tactical")->Member(1);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(AI(straggler).squadFlag, 1);
  EXPECT_NEAR(member->assignedPosition.x, 32.0f, 1e-3f);
  EXPECT_NEAR(member->assignedPosition.y, 2.0f, 1e-3f);
  // Within 9.0 of it, the flag goes, and the next arrival check gives it its formation place.
  RQ::Matrix4 at = straggler->WorldMatrix();
  at.m[12] = 30.0f;
  straggler->SetWorldMatrix(at);
  t->Update(1.0f);
  EXPECT_EQ(AI(straggler).squadFlag, 0);
  t->Update(1.0f);
  EXPECT_NEAR(member->assignedPosition.x, member->formationPosition.x, 1e-4f);
}

TEST_F(TacticalSquadTest, MembersStepAsideForAnObjectCloseToThem) {
  Nav(10, 10);
  Build({Definition("alpha_def", "Alpha", 0, "p1"), Point({"p1", "Alpha", "p1", "", 0, 20.0f, 20.0f, 0.0f, 2.0f, ""})});
  ASSERT_NE(Soldier("Alpha", 20.0f, 20.0f), nullptr);
  ASSERT_NE(Soldier("Alpha", 21.0f, 20.0f), nullptr);
  CTacticalSquadBehaviour* t = Tactical(Squad("Alpha"));
  ASSERT_NE(t, nullptr);
  CGameObject walker;
  t->StepAsideFor(&walker);  // not started: nothing
  t->Update(1.0f);
  ASSERT_EQ(t->State(), CTacticalSquadBehaviour::kArrived);
  SquadMember* first = Squad("Alpha")->Member(0);
  SquadMember* second = Squad("Alpha")->Member(1);
  const RQ::Vector3 secondBefore = second->assignedPosition;
  const RQ::Vector3 place = first->assignedPosition;
  ASSERT_GT(std::hypot(secondBefore.x - place.x, secondBefore.y - place.y), 4.5f);
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = place.x + 1.0f;
  m.m[13] = place.y;
  walker.SetWorldMatrix(m);
  t->StepAsideFor(&walker);
  // (dx, dy) = (-1, 0): 3.0 along (dy, -dx) = (0, 1) from the walker, then the nearest point
  // reachable from the planner within the spread (the regions end 8 from it).
  RQ::Vector3 expected;
  ASSERT_TRUE(SquadFormation_NavSnap(t->GetOrderPosition(), RQ::Vector3(place.x + 1.0f, place.y + 3.0f, 0.0f),
                                     Squad("Alpha")->GetSpreadRadius(), &expected));
  EXPECT_GT(expected.y, place.y + 1.0f);
  EXPECT_NEAR(first->assignedPosition.x, expected.x, 1e-3f);
  EXPECT_NEAR(first->assignedPosition.y, expected.y, 1e-3f);
  EXPECT_NEAR(first->formationPosition.y, expected.y, 1e-3f);
  EXPECT_EQ(first->slotAssigned, 1);
  EXPECT_NEAR(second->assignedPosition.x, secondBefore.x, 1e-4f) << "too far from the walker";
  // Outside the squad's spread around the planner nobody moves.
  m.m[12] = 2.0f;
  m.m[13] = 2.0f;
  walker.SetWorldMatrix(m);
  const RQ::Vector3 kept = first->assignedPosition;
  t->StepAsideFor(&walker);
  EXPECT_NEAR(first->assignedPosition.y, kept.y, 1e-4f);
}

TEST_F(TacticalSquadTest, AStepIsPushedOutOfASquadOfTheSameTeam) {
  Nav(20, 2);
  Build({Definition("alpha_def", "Alpha", 0, "a1"), Point({"a1", "Alpha", "a1", "", 0, 42.0f, 2.0f, 0.0f, 2.0f, ""}),
         Definition("bravo_def", "Bravo", 0, "b1"), Point({"b1", "Bravo", "b1", "", 0, 12.0f, 2.0f, 0.0f, 2.0f, ""}),
         Definition("enemy_def", "Enemy", 0, "e1"), Point({"e1", "Enemy", "e1", "", 0, 10.0f, 6.0f, 0.0f, 2.0f, ""})});
  ASSERT_NE(Soldier("Alpha", 2.0f, 2.0f), nullptr);
  ASSERT_NE(Soldier("Bravo", 12.0f, 2.0f), nullptr);
  ASSERT_NE(Soldier("Enemy", 10.0f, 6.0f, 0.0f, 1), nullptr);
  CTacticalSquadBehaviour* bravo = Tactical(Squad("Bravo"));
  CTacticalSquadBehaviour* enemy = Tactical(Squad("Enemy"));
  CTacticalSquadBehaviour* alpha = Tactical(Squad("Alpha"));
  ASSERT_TRUE(alpha != nullptr && bravo != nullptr && enemy != nullptr);
  bravo->Update(1.0f);
  enemy->Update(1.0f);
  ASSERT_NEAR(bravo->GetOrderPosition().x, 12.0f, 1e-3f);
  alpha->Update(1.0f);
  // B at (10, 2) lies 2 from Bravo, inside both spreads (8 + 8): moved to 8 from Bravo, back
  // along the way it came. The enemy squad at (10, 6) pushes nothing.
  EXPECT_NEAR(alpha->GetOrderPosition().x, 4.0f, 1e-3f);
  EXPECT_NEAR(alpha->GetOrderPosition().y, 2.0f, 1e-3f);
}

TEST_F(TacticalSquadTest, ALeaderKeepsAnEmptySquadActiveWithThePlayersTeamAndOrdersChooseTheLayout) {
  Build({Definition("alpha_def", "Alpha", 0)});
  CTacticalSquadBehaviour* t = Tactical(Squad("Alpha"));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IsInactive());
  EXPECT_FALSE(t->HasLeader());
  {
    CPlayer player;
    Squad("Alpha")->SetLeader(&player);
    EXPECT_TRUE(t->HasLeader());
    EXPECT_EQ(t->GetLeader(), &player);
    EXPECT_FALSE(t->IsInactive());
    EXPECT_EQ(t->GetTeam(), player.GetTeam());
    t->Update(1.0f);
    EXPECT_TRUE(t->Started()) << "led, it plans";
  }
  EXPECT_FALSE(t->HasLeader()) << "held weakly";
  EXPECT_TRUE(t->IsInactive());
  EXPECT_EQ(t->OrderCode(), 1);
  t->IssueOrder(8, RQ::Vector3());
  EXPECT_EQ(t->OrderCode(), 8);
  t->IssueOrder(0, RQ::Vector3());
  EXPECT_EQ(t->OrderCode(), 8) << "code 0 changes nothing";
}

TEST_F(TacticalSquadTest, MoreMembersThanSlotsShareThemInTurn) {
  // A corridor one cell wide: across the facing the grid finds few distinct cells.
  Nav(10, 1);
  Build({Definition("alpha_def", "Alpha", 0, "p1"), Point({"p1", "Alpha", "p1", "", 0, 20.0f, 2.0f, 0.0f, 2.0f, ""})});
  for (int i = 0; i < 16; ++i) ASSERT_NE(Soldier("Alpha", 20.0f, 2.0f), nullptr);
  CTacticalSquadBehaviour* t = Tactical(Squad("Alpha"));
  ASSERT_NE(t, nullptr);
  t->Update(1.0f);
  const int32_t slots = t->SlotCount();
  ASSERT_GT(slots, 0);
  ASSERT_LT(slots, 16);
  CSquad* squad = Squad("Alpha");
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    const RQ::Vector3 expected = t->Slot(i % slots).point;
    EXPECT_NEAR(squad->Member(i)->formationPosition.x, expected.x, 1e-4f) << i;
    EXPECT_NEAR(squad->Member(i)->formationPosition.y, expected.y, 1e-4f) << i;
  }
}

TEST_F(TacticalSquadTest, TheThreatHeadingFacesTheNearestEnemySquadFromTheSquadsOrderPosition) {
  Nav(20, 4);
  Build({Definition("alpha_def", "Alpha", 0, "a1"), Point({"a1", "Alpha", "a1", "", 0, 2.0f, 2.0f, 0.0f, 2.0f, ""}),
         Definition("enemy_def", "Enemy", 0, "e1"), Point({"e1", "Enemy", "e1", "", 0, 10.0f, 10.0f, 0.0f, 2.0f, ""})});
  CSoldier* own = Soldier("Alpha", 2.0f, 2.0f);
  ASSERT_NE(own, nullptr);
  const RQ::Vector3 forward = own->WorldMatrix().Row(1);
  const float ownHeading = RQ::Heading(forward.x, forward.y);
  Tactical(Squad("Alpha"))->Update(1.0f);
  AI(own).Perception().FindNearestEnemySquad();
  EXPECT_NEAR(AI(own).Perception().SquadThreatHeading(), ownHeading, 1e-5f)
      << "no enemy squad and no first player: its own heading";
  ASSERT_NE(Soldier("Enemy", 10.0f, 10.0f, 0.0f, 1), nullptr);
  Tactical(Squad("Enemy"))->Update(1.0f);
  Squad("Alpha")->ClearNearestEnemySquadKnown();
  AI(own).Perception().FindNearestEnemySquad();
  ASSERT_EQ(Squad("Alpha")->NearestEnemySquad(), Squad("Enemy"));
  EXPECT_NEAR(AI(own).Perception().SquadThreatHeading(), RQ::Heading(8.0f, 8.0f), 1e-5f);
}

}  // namespace
}  // namespace tactical_squad_test
