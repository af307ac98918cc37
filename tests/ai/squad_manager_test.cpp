// The squad manager's frame and the squads' behaviours on a built level: the evaluators'
// share of the frame on a fake clock (each squad at most once a frame, resuming where they
// stopped, across levels, and no squad at all), the team counts, an arrival by the order
// position and the change it makes heard; the follow kinds' places (the formation and the
// gathering, on and off the navigation regions) and what re-plans and re-applies them; the
// behaviour change; and the current point's settings given to the members in three passes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/nav_regions.h"
#include "ai/nav_test_block.h"
#include "ai/soldier_perception.h"
#include "ai/squad_world.h"
#include "ai/tactics.h"
#include "host/time_source.h"

namespace squad_manager_test {
namespace {

using squadworld::Definition;
using squadworld::Point;
using squadworld::PointSpec;

constexpr int64_t kMillisecond = 1'000'000;

// The evaluations the manager runs, each costing the set clock time.
struct Evaluations {
  static ManualTimeSource* clock;
  static int64_t cost;
  static std::vector<int32_t> seen;
  static void Observe(CSquad*, int32_t index) {
    seen.push_back(index);
    clock->Advance(cost);
  }
};
ManualTimeSource* Evaluations::clock = nullptr;
int64_t Evaluations::cost = 0;
std::vector<int32_t> Evaluations::seen;

class SquadManagerTest : public squadworld::SquadWorld {
 protected:
  void SetUp() override {
    squadworld::SquadWorld::SetUp();
    SetTimeSource(&clock_);
    Evaluations::clock = &clock_;
    Evaluations::cost = 0;
    Evaluations::seen.clear();
    SquadEvaluators_SetObserver(&Evaluations::Observe);
  }
  void TearDown() override {
    NavRegions_Free();
    squadworld::SquadWorld::TearDown();
    SetTimeSource(nullptr);
  }
  static std::vector<std::string> Squads(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(Definition("squad_" + std::to_string(i), "S" + std::to_string(i)));
    return out;
  }
  // The evaluations of one frame.
  static std::vector<int32_t> Frame() {
    Evaluations::seen.clear();
    SquadManager_Get()->Update(1.0f);
    return Evaluations::seen;
  }
  static void ExpectAt(const SquadMember* member, float x, float y) {
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->assignedValid, 1);
    EXPECT_FLOAT_EQ(member->assignedPosition.x, x);
    EXPECT_FLOAT_EQ(member->assignedPosition.y, y);
  }
  ManualTimeSource clock_;
};

TEST_F(SquadManagerTest, EvaluationsShareTheFrameBudgetEachSquadOnceAFrameResumingWhereTheyStopped) {
  Build(Squads(31));
  ASSERT_EQ(SquadManager_Get()->SquadCount(), 31);

  // Free evaluations: every squad once, the cursor back where it began.
  EXPECT_EQ(Frame().size(), 31u);
  EXPECT_EQ(SquadManager_Get()->EvaluationCursor(), 0);

  // 1 ms each: three a frame (the third passes 2.5 ms), in order, wrapping after the last.
  Evaluations::cost = kMillisecond;
  std::vector<int32_t> all;
  for (int frame = 0; frame < 11; ++frame) {
    const std::vector<int32_t> seen = Frame();
    ASSERT_EQ(seen.size(), 3u) << frame;
    all.insert(all.end(), seen.begin(), seen.end());
  }
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int32_t>(i % 31)) << i;
  EXPECT_EQ(SquadManager_Get()->EvaluationCursor(), 2);

  // Dearer than the budget: still one a frame. Just under it: as many as fit once each.
  Evaluations::cost = 3 * kMillisecond;
  EXPECT_EQ(Frame(), (std::vector<int32_t>{2}));
  Evaluations::cost = kMillisecond / 20;
  const std::vector<int32_t> seen = Frame();
  ASSERT_EQ(seen.size(), 31u) << "50 x 0.05 ms would fit, but each squad once";
  EXPECT_EQ(seen.front(), 3);
  EXPECT_EQ(seen.back(), 2);
}

TEST_F(SquadManagerTest, TheCursorOutlivesTheLevelAndALevelWithoutSquadsEvaluatesNothing) {
  Build(Squads(8));
  Evaluations::cost = kMillisecond;
  Frame();
  Frame();
  ASSERT_EQ(SquadManager_Get()->EvaluationCursor(), 6);
  // The next level's squads: the cursor goes on while it is within their count.
  SquadManager_Get()->ForgetSquads();
  SquadPool_Reset();
  ObjectiveLists_Empty();
  for (int i = 0; i < 7; ++i) SquadManager_Get()->CreateSquad(Crc32String(("T" + std::to_string(i)).c_str()), nullptr);
  EXPECT_EQ(Frame(), (std::vector<int32_t>{6, 0, 1}));
  // Beyond their count it starts at the first.
  SquadManager_Get()->ForgetSquads();
  SquadPool_Reset();
  ObjectiveLists_Empty();
  SquadManager_Get()->CreateSquad(Crc32String("U"), nullptr);
  EXPECT_EQ(Frame(), (std::vector<int32_t>{0}));
  SquadManager_Get()->ForgetSquads();
  SquadPool_Reset();
  EXPECT_TRUE(Frame().empty());
  EXPECT_EQ(GetSquadCountForTeam(1), 0);
  EXPECT_EQ(GetSquadCountForTeam(2), 0);
}

TEST_F(SquadManagerTest, TheActiveSquadsAreCountedByTheTeamOfTheirLastMember) {
  Build({Definition("a", "Axis1", 2), Definition("b", "Axis2", 2), Definition("c", "Allied1", 2),
         Definition("d", "Empty", 2), Definition("e", "NoSide", 2)});
  Soldier("Axis1", 0.0f, 0.0f, 0.0f, 1);
  Soldier("Axis1", 2.0f, 0.0f, 0.0f, 2);
  Soldier("Axis2", 4.0f, 0.0f, 0.0f, 2);
  Soldier("Allied1", 6.0f, 0.0f, 0.0f, 1);
  Soldier("NoSide", 8.0f, 0.0f, 0.0f, 0);
  Frame();
  EXPECT_EQ(GetSquadCountForTeam(2), 2);
  EXPECT_EQ(GetSquadCountForTeam(1), 1);
  EXPECT_EQ(GetSquadCountForTeam(3), 1) << "any other team reads the Allied count";
  EXPECT_EQ(Squad("Empty")->GetTeam(), 0);
  EXPECT_TRUE(Squad("Empty")->IsInactive());
  EXPECT_EQ(Squad("NoSide")->GetTeam(), 0);
}

TEST_F(SquadManagerTest, TheOrderPositionArrivesAndTheChangeIsHeardAndAppliedOnce) {
  Build({Definition("alpha_def", "Alpha", 2, "g1"),
         Point({"g1", "Alpha", "g1", "g2", 0, 30.0f, 10.0f, 0.0f, 3.0f, ""}),
         Point({"g2", "Alpha", "g2", "", 0, 60.0f, 10.0f, 0.0f, 3.0f, "\"#7414fa07\": 1"})});
  CSquad* alpha = Squad("Alpha");
  CSoldier* soldier = Soldier("Alpha", 31.0f, 10.0f);
  SquadObjectiveList& route = alpha->Objectives();
  ASSERT_EQ(route.Current(), PointNamed("g1"));
  // The first frame plans, stands at g1 and moves on to g2; the change is handled at once.
  Frame();
  EXPECT_EQ(route.Current(), PointNamed("g2"));
  EXPECT_FALSE(route.Changed());
  const AIDamageRecord* record = AI(soldier).GetDamageRecord();
  EXPECT_NE(record->flags & AIDamageRecord::kIgnoresDamage, 0u) << "g2's settings applied";
  ExpectAt(alpha->Member(0), 30.0f, 10.0f);
  EXPECT_FLOAT_EQ(AI(soldier).GetSquadOrderDistanceSq(), 1.0f);
  // The change re-plans at the next update: the member is sent on to g2.
  Frame();
  ExpectAt(alpha->Member(0), 60.0f, 10.0f);
  EXPECT_FLOAT_EQ(AI(soldier).GetSquadOrderDistanceSq(), 29.0f * 29.0f);
  RQ::Vector3 order = alpha->GetOrderPosition();
  EXPECT_FLOAT_EQ(order.x, 31.0f) << "where its first member stands";
  EXPECT_EQ(route.Current(), PointNamed("g2")) << "not there yet";
}

TEST_F(SquadManagerTest, TheFollowKindsPlaceTheMembersAroundOrAtTheTargetOnTheRegions) {
  Build({Definition("form_def", "Formation", 1, "f1"), Definition("gather_def", "Gather", 2, "f1"),
         Definition("edge_def", "Edge", 1, "e1"), Definition("edge_gather_def", "EdgeGather", 2, "e1"),
         Point({"f1", "Formation", "f1", "", 0, 10.0f, 10.0f, 0.0f, 1.0f, ""}),
         Point({"f1g", "Gather", "f1", "", 0, 10.0f, 10.0f, 0.0f, 1.0f, ""}),
         Point({"e1", "Edge", "e1", "", 0, 10.0f, 10.0f, 0.0f, 1.0f, ""}),
         Point({"e1g", "EdgeGather", "e1", "", 0, 14.0f, 10.0f, 0.0f, 1.0f, ""})});
  // Regions over 0..11 x 0..11 for the two "Edge" squads only.
  struct Case {
    const char* squad;
    bool regions;
    float expected[3][2];
  };
  const Case cases[] = {
      {"Formation", false, {{8.0f, 10.0f}, {10.0f, 10.0f}, {12.0f, 10.0f}}},
      {"Gather", false, {{10.0f, 10.0f}, {10.0f, 10.0f}, {10.0f, 10.0f}}},
      {"Edge", true, {{8.0f, 10.0f}, {10.0f, 10.0f}, {11.0f, 10.0f}}},
      {"EdgeGather", true, {{11.0f, 10.0f}, {11.0f, 10.0f}, {11.0f, 10.0f}}},
  };
  NavTestGrid grid = NavGrid(1, 1);
  grid.size = 11.0f;
  const NavTestBlock block = NavBuildGrid(grid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.squad);
    NavRegions_Free();
    if (c.regions) {
      std::string why;
      ASSERT_TRUE(NavRegions_Load(block.section, &why)) << why;
    }
    CSquad* squad = Squad(c.squad);
    ASSERT_NE(squad, nullptr);
    for (float x : {0.0f, 2.0f, 4.0f}) Soldier(c.squad, x);
    squad->Behaviour()->Update(1.0f);
    for (int32_t i = 0; i < 3; ++i) ExpectAt(squad->Member(i), c.expected[i][0], c.expected[i][1]);
    ReleaseSoldiers();
  }
}

TEST_F(SquadManagerTest, NotificationsReplanAndReapplyOnlyAsTheirCodesSayAndLeadersChangeNothing) {
  Build({Definition("alpha_def", "Alpha", 2, "h1"),
         Point({"h1", "Alpha", "h1", "", 0, 10.0f, 10.0f, 0.0f, 1.0f, "\"#7414fa07\": 1"})});
  CSquad* alpha = Squad("Alpha");
  CSoldier* soldier = Soldier("Alpha", 0.0f);
  CSquadBehaviour* behaviour = alpha->Behaviour();
  SquadMember* member = alpha->Member(0);
  AIDamageRecord* record = AI(soldier).GetDamageRecord();
  struct Case {
    int32_t code;
    bool replans;
    bool reapplies;
  };
  const Case cases[] = {{SquadNotify::kMemberAdded, true, true},
                        {SquadNotify::kMemberRemoved, true, false},
                        {SquadNotify::kLeaderSet, false, false},
                        {SquadNotify::kPointChanged, true, false},
                        {SquadNotify::kAssigned, true, false},
                        {9, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    behaviour->Update(1.0f);
    member->assignedPosition = RQ::Vector3(99.0f, 99.0f, 99.0f);
    record->flags &= ~AIDamageRecord::kIgnoresDamage;
    behaviour->Notify(c.code);
    behaviour->Update(1.0f);
    EXPECT_EQ(member->assignedPosition.x == 10.0f, c.replans);
    EXPECT_EQ((record->flags & AIDamageRecord::kIgnoresDamage) != 0, c.reapplies);
  }

  // A leader and an order change nothing; the order position follows the first member.
  CGameObject leader;
  behaviour->Update(1.0f);
  member->assignedPosition = RQ::Vector3(99.0f, 99.0f, 99.0f);
  alpha->SetLeader(&leader);
  alpha->IssueOrder(8, RQ::Vector3(50.0f, 50.0f, 0.0f));
  RQ::Matrix4 moved;
  moved.Identity();
  moved.m[12] = 3.0f;
  moved.m[13] = 4.0f;
  soldier->SetWorldMatrix(moved);
  behaviour->Update(1.0f);
  EXPECT_EQ(behaviour->GetLeader(), nullptr);
  EXPECT_FLOAT_EQ(member->assignedPosition.x, 99.0f);
  const RQ::Vector3 order = alpha->GetOrderPosition();
  EXPECT_FLOAT_EQ(order.x, 3.0f);
  EXPECT_FLOAT_EQ(order.y, 4.0f);
  // An empty squad updates nothing and forgets what it was told.
  Release(soldier);
  behaviour->Update(1.0f);
  EXPECT_FALSE(dynamic_cast<CFollowSquadBehaviour*>(behaviour)->ReplanPending());
}

TEST_F(SquadManagerTest, ABehaviourChangeKeepsTheOldOneWhenRefusedAndAStrangeKindIsTactical) {
  Build({Definition("alpha_def", "Alpha", 1)});
  CSquad* alpha = Squad("Alpha");
  CSquadBehaviour* first = alpha->Behaviour();
  first->Update(1.0f);
  alpha->SetBehaviour(1);
  EXPECT_EQ(alpha->Behaviour(), first);
  EXPECT_FALSE(dynamic_cast<CFollowSquadBehaviour*>(first)->ReplanPending()) << "no Notify(5)";
  Squads_SetAllocationFilter([](const char* what) { return std::strcmp(what, "CSquadBehaviour") == 0; });
  alpha->SetBehaviour(2);
  Squads_SetAllocationFilter(nullptr);
  EXPECT_EQ(alpha->Behaviour(), first) << "never without one";
  alpha->SetBehaviour(2);
  auto* gather = dynamic_cast<CGatherSquadBehaviour*>(alpha->Behaviour());
  ASSERT_NE(gather, nullptr);
  EXPECT_EQ(gather->Squad(), alpha);
  EXPECT_TRUE(gather->ReplanPending()) << "Notify(5)";
  alpha->SetBehaviour(9);
  EXPECT_NE(dynamic_cast<CTacticalSquadBehaviour*>(alpha->Behaviour()), nullptr);
  EXPECT_EQ(alpha->Behaviour()->Kind(), 0);
  EXPECT_FALSE(alpha->IsTacticalInState2());
}

// Two tactics lists by name hash: "Assault" (the first) and "Hold".
void FeedTacticsLists() {
  CTacticsListHandler& handler = *TacticsList_GetHandler();
  const uint32_t type = 0;
  const RQ::TypeSummaryCount two{2, -1};
  ASSERT_TRUE(handler.OnTypeSummary(&type, &two));
  for (const char* name : {"Assault", "Hold"}) {
    const uint32_t id = Crc32String(name);
    ASSERT_TRUE(handler.OnEntryBegin(&type, id));
    std::vector<uint8_t> bytes(16);
    const uint32_t words[4] = {0x9860CDD2u, RQ::kFieldTypeUIntArray, 4u, TacticHash::kAmbient};
    std::memcpy(bytes.data(), words, sizeof words);
    const auto* field = reinterpret_cast<const RQ::FieldRecord*>(bytes.data());
    handler.OnField(&type, id, &field);
    handler.OnEntryEnd(&type, id);
  }
}

TEST_F(SquadManagerTest, TheCurrentPointsSettingsReachTheMembersInThreePasses) {
  const std::string hold = std::to_string(Crc32String("Hold"));
  Build({Definition("alpha_def", "Alpha", 2, "hold"),
         Point({"hold", "Alpha", "hold", "", 0, 0.0f, 0.0f, 0.0f, 1.0f,
                "\"#734b1c3e\": " + hold + ", \"#7414fa07\": 1, \"#98c9a30f\": 1080086095"}),
         Point({"unknown", "Alpha", "unknown", "", 0, 0.0f, 0.0f, 0.0f, 1.0f,
                "\"#734b1c3e\": 12345, \"#98c9a30f\": 2329280012"}),
         Point({"plain", "Alpha", "plain", "", 0, 0.0f, 0.0f, 0.0f, 1.0f, ""})});
  ASSERT_TRUE(TacticsList_RegisterType());
  FeedTacticsLists();
  TacticsList* assault = TacticsList_Choose(Crc32String("Assault"));
  TacticsList* holdList = TacticsList_Choose(Crc32String("Hold"));
  ASSERT_NE(assault, nullptr);
  ASSERT_NE(holdList, assault);
  CSquad* alpha = Squad("Alpha");
  std::vector<squadworld::RouteSoldier*> soldiers;
  for (float x : {0.0f, 2.0f, 4.0f}) soldiers.push_back(Soldier("Alpha", x));
  soldiers[1]->hasComponent = false;
  AI(soldiers[0]).SetTacticsList(assault);
  AI(soldiers[1]).SetTacticsList(holdList);

  struct Case {
    const char* point;  // null: none current
    TacticsList* lists[3];
    bool ignores;
    bool low, lowest;  // the first member's; the third keeps what it had
  };
  const Case cases[] = {
      {"hold", {holdList, holdList, holdList}, true, true, false},
      // No list has the id: the first list.
      {"unknown", {assault, assault, assault}, false, false, false},
      // Id 0 leaves the lists; no flag; the default mode.
      {"plain", {assault, assault, assault}, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    alpha->Objectives().Select(Crc32String(c.point));
    alpha->ApplyObjectiveSettings();
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(AI(soldiers[i]).GetTacticsList(), c.lists[i]) << i;
      const uint32_t flags = AI(soldiers[i]).GetDamageRecord()->flags;
      EXPECT_EQ((flags & AIDamageRecord::kIgnoresDamage) != 0, c.ignores) << i;
    }
    EXPECT_EQ(soldiers[0]->component.allowLow, c.low);
    EXPECT_EQ(soldiers[0]->component.allowLowest, c.lowest);
    EXPECT_FALSE(soldiers[2]->component.allowLow) << "the pass stopped at the second member";
    EXPECT_FALSE(soldiers[2]->component.allowLowest);
  }

  // An empty table leaves the lists as they are.
  TacticsList_Clear();
  AI(soldiers[0]).SetTacticsList(nullptr);
  alpha->Objectives().Select(Crc32String("hold"));
  alpha->ApplyObjectiveSettings();
  EXPECT_EQ(AI(soldiers[0]).GetTacticsList(), nullptr);
  EXPECT_TRUE(soldiers[0]->component.allowLow);
  EXPECT_FALSE(soldiers[0]->component.allowLowest);
  EXPECT_TRUE(TacticsList_UnregisterType());
}

TEST_F(SquadManagerTest, TheMembersQueriesSpreadMarksAndSuspension) {
  Build({Definition("alpha_def", "Alpha", 2, "wide"),
         Point({"wide", "Alpha", "wide", "", 0, 0.0f, 0.0f, 0.0f, 1.0f, "\"#8035be72\": 3.000000"})});
  CSquad* alpha = Squad("Alpha");
  EXPECT_FLOAT_EQ(alpha->GetSpreadRadius(), 3.0f) << "no members: never doubled";
  CSoldier* first = Soldier("Alpha", 0.0f);
  CSoldier* second = Soldier("Alpha", 2.0f);
  EXPECT_FLOAT_EQ(alpha->GetSpreadRadius(), 3.0f);
  AI(second).Perception().OrThreatFlags(CSoldierPerception::kThreatRapidFire);
  EXPECT_FLOAT_EQ(alpha->GetSpreadRadius(), 3.0f) << "only the first member's senses count";
  AI(first).Perception().OrThreatFlags(CSoldierPerception::kThreatRapidFire);
  EXPECT_FLOAT_EQ(alpha->GetSpreadRadius(), 6.0f);

  EXPECT_TRUE(alpha->NoMemberSuspended());
  AI(second).SetCombatLevel(3);
  EXPECT_FALSE(alpha->NoMemberSuspended());
  AI(second).SetCombatLevel(0);
  AI(first).orderMode = 5;
  AI(second).orderMode = 7;
  alpha->ClearMemberMarks();
  EXPECT_EQ(AI(first).orderMode, 0u);
  EXPECT_EQ(AI(second).orderMode, 0u);
  // The facing the members read is the heading of the point's forward axis.
  EXPECT_FLOAT_EQ(alpha->Member(0)->GetFacing(), RQ::Heading(0.0f, 1.0f));
  const RQ::Vector3& start = alpha->Member(1)->GetStartPosition();
  EXPECT_FLOAT_EQ(start.x, 2.0f);
}

}  // namespace
}  // namespace squad_manager_test
