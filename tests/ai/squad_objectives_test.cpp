// A squad's route points of a built level, their timers run by injected ticks: the start
// point selected at level start, an arrival's messages, a wait of 3 s moving on after 179.82
// ticks, a wait of 0 (or less) moving on in the same event, the last point, activation by
// level logic and a deactivated wait, a point of no squad, the count that rises only with a
// stored point, the full list, the inclusion and exclusion test, and what the squad steers by.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/squad_world.h"
#include "engine/math/scalar.h"
#include "object/scene/scene_root.h"
#include "player/player.h"

namespace squad_objectives_test {
namespace {

using squadworld::Definition;
using squadworld::kHeardGroup;
using squadworld::Point;
using squadworld::PointSpec;

// Group ids that Arrival puts into a point's own "Group" value and that Send later names as
// recipient. This is how level logic reaches one chosen point: p1 carries the first id, p3 the
// last, and p2 carries none, so only the route itself selects it.
constexpr uint32_t kFirstGroup = 0x000B0001u;
constexpr uint32_t kLastGroup = 0x000B0003u;

// Builds the extra values for PointSpec::more: the messages sent on arrival, addressed to
// kHeardGroup so that heard_ records them, and if group is not 0 the group the point itself
// belongs to. Ids are written in decimal, so Arrival({0x52, 0x53}) starts with "#15326d2b": [82,
// 83].
std::string Arrival(const std::vector<uint32_t>& messages, uint32_t group = 0) {
  std::string list;
  for (uint32_t id : messages) list += (list.empty() ? "" : ", ") + std::to_string(id);
  std::string more = "\"#15326d2b\": [" + list + "], \"#26ca3823\": [" + std::to_string(kHeardGroup) + "]";
  if (group != 0) more += ", \"Group\": [" + std::to_string(group) + "]";
  return more;
}

// Adds a ready-made route to the squads' level. Each TEST_F gets a fresh fixture, so points_
// starts empty; tests that need another layout call Build directly and leave alpha_ null and
// points_ empty.
class SquadObjectivesTest : public squadworld::SquadWorld {
 protected:
  // Addresses the event to a group id rather than to an object, so it arrives only at points whose
  // "Group" value holds that id.
  static void Send(uint32_t type, uint32_t group) {
    CEvent event(type, 1);
    event.AddRecipient(group);
    SendEvent(event);
  }
  // The three-point route of Alpha and a point of a squad nobody defined.
  void BuildRoute() {
    // The stray point deliberately shares the id p1 and the next id p2 with Alpha's first point.
    // Only its squad name differs, so the tests can tell whether points are matched to a squad by
    // name and not by point id alone.
    Build({Definition("alpha_def", "Alpha", 2, "p1"),
           Point({"p1", "Alpha", "p1", "p2", 3, 0.0f, 0.0f, 0.0f, 2.0f, Arrival({0x51}, kFirstGroup)}),
           Point({"p2", "Alpha", "p2", "p3", 0, 20.0f, 0.0f, 0.0f, 2.0f, Arrival({0x52, 0x53})}),
           Point({"p3", "Alpha", "p3", "", 5, 40.0f, 0.0f, 0.0f, 2.0f, Arrival({0x54}, kLastGroup)}),
           Point({"stray", "Nobody", "p1", "p2", 0, 0.0f, 0.0f, 0.0f, 2.0f, ""})});
    alpha_ = Squad("Alpha");
    ASSERT_NE(alpha_, nullptr);
    for (const char* name : {"p1", "p2", "p3"}) {
      // Kept in route order, so points_[i] can be compared with the list's At(i) and the States()
      // texts line up with p1, p2, p3.
      points_.push_back(PointNamed(name));
      ASSERT_NE(points_.back(), nullptr) << name;
    }
  }
  std::vector<std::string> States() const {
    std::vector<std::string> states;
    for (const CSquadObjective* point : points_) states.push_back(point->StateName());
    return states;
  }
  using States3 = std::vector<std::string>;

  // Both members hold borrowed pointers filled by BuildRoute; the squad and the points belong to
  // the built world, and nothing here releases them.
  CSquad* alpha_ = nullptr;
  std::vector<CSquadObjective*> points_;
};

TEST_F(SquadObjectivesTest, TheRouteStartsWaitsMovesOnAndEndsAtItsLastPoint) {
  BuildRoute();
  SquadObjectiveList& route = alpha_->Objectives();
  // Four points were built, but stray names another squad, so three are counted.
  ASSERT_EQ(route.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(route.At(i), points_[i]) << "in entry order";
  EXPECT_EQ(route.Current(), points_[0]) << "the start point, at level start";
  EXPECT_TRUE(route.Changed());
  EXPECT_EQ(States(), (States3{"Active", "Inactive", "Inactive"}));
  CSquadObjective* stray = PointNamed("stray");
  ASSERT_NE(stray, nullptr);
  EXPECT_EQ(stray->List(), nullptr) << "no squad of its name";
  EXPECT_STREQ(stray->StateName(), "Inactive");

  // Outside the volume nothing happens; inside, the arrival's messages and a 3 s wait.
  points_[0]->IsReached(RQ::Vector3(2.5f, 0.0f, 0.0f));
  EXPECT_STREQ(points_[0]->StateName(), "Active");
  // The volume is a sphere of radius 2 around the origin: 2.5 along x lies outside it and left the
  // state unchanged, 1.5 lies inside.
  points_[0]->IsReached(RQ::Vector3(1.5f, 0.0f, 0.0f));
  EXPECT_STREQ(points_[0]->StateName(), "ObjectiveReached");
  EXPECT_EQ(heard_->ids, (std::vector<uint32_t>{0x51}));
  ASSERT_TRUE(points_[0]->WaitTimer().IsActive());
  // The wait is kept in ticks: 3 s at 59.94 ticks a second gives 179.82.
  EXPECT_NEAR(points_[0]->WaitTimer().TimeLeft(), 179.82f, 1e-3f);
  // The level start already set this flag. Clearing it here makes the later check prove that the
  // end of the wait set it again.
  route.SetChanged(false);
  // The two steps bracket the end of the wait: 179.8 ticks fall just short of 179.82, and 0.03
  // more make 179.83, just past it.
  AdvanceTimers(179.8f);
  EXPECT_EQ(route.Current(), points_[0]);
  AdvanceTimers(0.03f);
  EXPECT_EQ(route.Current(), points_[1]);
  EXPECT_TRUE(route.Changed());
  EXPECT_EQ(States(), (States3{"Inactive", "Active", "Inactive"}));

  // A wait of 0 moves on within the arrival.
  points_[1]->IsReached(RQ::Vector3(20.0f, 0.0f, 0.0f));
  // The recorder keeps its ids from the build onwards, so each check lists the earlier messages
  // too, and both order and repeats would show.
  EXPECT_EQ(heard_->ids, (std::vector<uint32_t>{0x51, 0x52, 0x53}));
  EXPECT_EQ(route.Current(), points_[2]);
  EXPECT_EQ(States(), (States3{"Inactive", "Inactive", "Active"}));

  // The last point sends and keeps the squad; its wait is never started; a second arrival
  // sends nothing more.
  EXPECT_TRUE(points_[2]->IsLast());
  points_[2]->IsReached(RQ::Vector3(40.0f, 0.0f, 0.0f));
  points_[2]->IsReached(RQ::Vector3(40.0f, 0.0f, 0.0f));
  EXPECT_EQ(heard_->ids, (std::vector<uint32_t>{0x51, 0x52, 0x53, 0x54}));
  EXPECT_EQ(route.Current(), points_[2]);
  // This point has a wait of 5, so the idle timer comes from its being the last point and not from
  // a wait of 0.
  EXPECT_FALSE(points_[2]->WaitTimer().IsActive());
  EXPECT_STREQ(points_[2]->StateName(), "ObjectiveReached");
}

TEST_F(SquadObjectivesTest, LevelLogicActivatesAPointAndADeactivatedWaitNeverMovesTheSquadOn) {
  BuildRoute();
  SquadObjectiveList& route = alpha_->Objectives();
  // Jumps over p2 straight to the last point; the point that was current falls back to Inactive
  // without having been reached.
  Send(SquadObjectiveEvent::kActivate, kLastGroup);
  EXPECT_EQ(route.Current(), points_[2]);
  EXPECT_EQ(States(), (States3{"Inactive", "Inactive", "Active"}));

  // Goes back to p1, the one point here whose positive wait has a next point to move on to, so
  // that a running timer can be interrupted.
  Send(SquadObjectiveEvent::kActivate, kFirstGroup);
  ASSERT_EQ(route.Current(), points_[0]);
  points_[0]->IsReached(RQ::Vector3(0.0f, 0.0f, 0.0f));
  ASSERT_TRUE(points_[0]->WaitTimer().IsActive());
  Send(SquadObjectiveEvent::kActivate, kLastGroup);
  EXPECT_FALSE(points_[0]->WaitTimer().IsActive());
  // Far beyond the 179.82 ticks of the wait. Had the timer survived, p1 would have selected its
  // next point, p2, and the squad would no longer be at p3.
  AdvanceTimers(600.0f);
  EXPECT_EQ(route.Current(), points_[2]) << "the stopped wait selected nothing";
  EXPECT_STREQ(points_[0]->StateName(), "Inactive");

  // A point of no squad ignores its activation.
  CSquadObjective* stray = PointNamed("stray");
  // Called directly because stray has no group through which an event could reach it. Its id is
  // p1, so a selection that reached Alpha's list by mistake would show as points_[0].
  stray->HandleEvent(CSimpleMessage(SquadObjectiveEvent::kActivate));
  EXPECT_EQ(route.Current(), points_[2]);
}

TEST_F(SquadObjectivesTest, ANegativeWaitMovesOnAtOnce) {
  Build({Definition("alpha_def", "Alpha", 2, "n1"),
         Point({"n1", "Alpha", "n1", "n2", -2, 0.0f, 0.0f, 0.0f, 2.0f, ""}),
         Point({"n2", "Alpha", "n2", "", 0, 9.0f, 0.0f, 0.0f, 2.0f, ""})});
  CSquadObjective* first = PointNamed("n1");
  ASSERT_NE(first, nullptr);
  // The negative value is reported as stored, not clamped to 0; the decision to skip the timer
  // falls on arrival.
  EXPECT_EQ(first->WaitSeconds(), -2);
  first->IsReached(RQ::Vector3(0.0f, 0.0f, 0.0f));
  EXPECT_FALSE(first->WaitTimer().IsActive());
  // No ticks have been advanced, so the move must have happened inside IsReached.
  EXPECT_EQ(Squad("Alpha")->Objectives().Current(), PointNamed("n2"));
}

// Refuses the first list buffer asked for.
bool RefuseFirstPointBuffer(const char* what) {
  // The count persists between calls, so one request for a list buffer is refused and the later
  // ones are granted. Requests with another label return before the count and do not use up the
  // refusal.
  static int asked = 0;
  if (std::string(what) != "SquadObjectiveList") return false;
  return asked++ == 0;
}

TEST_F(SquadObjectivesTest, ACountRisesOnlyWithAStoredPointAndAFullListIgnoresMore) {
  // Alpha is defined ahead of Bravo and its list is the one that loses its buffer, which the
  // capacity check below confirms. Bravo's start point is b40, the last point to be added.
  std::vector<std::string> instances = {Definition("alpha_def", "Alpha", 2, "a1"),
                                        Definition("bravo_def", "Bravo", 2, "b40"),
                                        Point({"a1", "Alpha", "a1", "", 0, 0.0f, 0.0f, 0.0f, 2.0f, ""})};
  // The inclusive bound makes 41 points, b0 to b40, one more than the 40 a list takes.
  for (int i = 0; i <= 40; ++i) {
    const std::string id = "b" + std::to_string(i);
    instances.push_back(Point({id, "Bravo", id, "", 0, 2.0f * i, 50.0f, 0.0f, 1.0f, ""}));
  }
  // Must be in place before Build, because the lists ask for their buffers while the world is
  // made. It is removed right after, so later requests are not filtered.
  Squads_SetAllocationFilter(RefuseFirstPointBuffer);
  Build(instances);
  Squads_SetAllocationFilter(nullptr);
  CSquad* alpha = Squad("Alpha");
  CSquad* bravo = Squad("Bravo");
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(bravo, nullptr);
  ASSERT_EQ(alpha->Objectives().Capacity(), 0) << "the refused buffer";
  EXPECT_EQ(alpha->Objectives().Count(), 0) << "nothing stored, nothing counted";
  EXPECT_EQ(alpha->Objectives().Current(), nullptr);
  // With no buffer, both selecting the start id and adding its point by hand must leave the list
  // empty, and reading index 0 must give null.
  alpha->Objectives().Select(Crc32String("a1"));
  alpha->Objectives().AddPoint(PointNamed("a1"));
  EXPECT_EQ(alpha->Objectives().Count(), 0);
  EXPECT_EQ(alpha->Objectives().At(0), nullptr);

  SquadObjectiveList& route = bravo->Objectives();
  EXPECT_EQ(route.Count(), 40);
  EXPECT_EQ(route.At(39), PointNamed("b39"));
  EXPECT_EQ(route.Current(), nullptr) << "the 41st, though it is the start point, was ignored";
  route.AddPoint(PointNamed("b40"));
  EXPECT_EQ(route.Count(), 40);
  EXPECT_EQ(route.Current(), nullptr);
  // The evaluators' way: the points cleared, then one added that is the start point.
  route.ClearPoints();
  // The same point that the full list ignored now becomes current as it is stored, which shows
  // that ClearPoints keeps the start point's id.
  route.AddPoint(PointNamed("b40"));
  EXPECT_EQ(route.Count(), 1);
  EXPECT_EQ(route.Current(), PointNamed("b40"));
}

TEST_F(SquadObjectivesTest, AcceptsTakesTheInclusionAndExclusionListsInTurn) {
  // No squad is defined here: the test depends only on each point's own lists. "#baa082bc" holds
  // the ids let in, "#4f637913" those kept out.
  Build({Point({"none", "Alpha", "x1", "", 0, 0.0f, 0.0f, 0.0f, 1.0f, ""}),
         Point({"in", "Alpha", "x2", "", 0, 0.0f, 0.0f, 0.0f, 1.0f, "\"#baa082bc\": [1, 2]"}),
         Point({"out", "Alpha", "x3", "", 0, 0.0f, 0.0f, 0.0f, 1.0f, "\"#4f637913\": [3]"}),
         Point({"both", "Alpha", "x4", "", 0, 0.0f, 0.0f, 0.0f, 1.0f,
                "\"#baa082bc\": [1, 2], \"#4f637913\": [3]"})});
  struct Case {
    const char* point;
    std::vector<uint32_t> ids;
    bool accepted;
  };
  // With the inclusion list alone, one id outside it refuses the whole list in either order. With
  // both lists the order counts: {1, 4} is refused but {4, 1} is accepted. An excluded id such as
  // 3 refuses the list wherever it stands.
  const Case cases[] = {
      {"none", {}, true},       {"none", {3, 9}, true},
      {"in", {}, true},         {"in", {1}, true},        {"in", {1, 2}, true},
      {"in", {1, 4}, false},    {"in", {4, 1}, false},    {"in", {4}, false},
      {"out", {}, true},        {"out", {1}, true},       {"out", {3}, false},
      {"out", {1, 3}, false},   {"out", {3, 1}, false},
      {"both", {}, true},       {"both", {1}, true},      {"both", {4}, false},
      {"both", {1, 4}, false},  {"both", {4, 1}, true},   {"both", {1, 3}, false},
      {"both", {3, 1}, false},
  };
  for (const Case& c : cases) {
    CSquadObjective* point = PointNamed(c.point);
    ASSERT_NE(point, nullptr) << c.point;
    // Only points at the case's own ids, which outlive the call. For an empty case the data
    // pointer may be null, with a count of 0.
    const FlexPropList list{static_cast<int32_t>(c.ids.size()), c.ids.data()};
    std::string ids;
    for (uint32_t id : c.ids) ids += std::to_string(id) + " ";
    EXPECT_EQ(point->Accepts(&list), c.accepted) << c.point << " [" << ids << "]";
  }
  EXPECT_TRUE(PointNamed("in")->Accepts(nullptr)) << "no list: the empty list";
}

// Stands wherever the test sets `at`, so the follow-player point can be checked against a known
// place.
class LocalPlayer final : public CPlayer {
 public:
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override {
    out = at;
    return out;
  }
  RQ::Vector3 at{0.0f, 0.0f, 0.0f};
};

TEST_F(SquadObjectivesTest, TheSquadSteersByItsCurrentPointOrThePlayerAndFallsBackWithout) {
  // The axes given to "turned" rotate it a quarter turn: its second row, -1, 0, 0, is the facing
  // expected below, where an unturned point faces 0, 1, 0. "near" and "far" follow the player;
  // "far" leaves out "#f3dfd339" to show the fallback.
  Build({Definition("alpha_def", "Alpha", 2, "turned"), Definition("bravo_def", "Bravo", 2),
         Point({"turned", "Alpha", "turned", "near", 0, 5.0f, 6.0f, 0.0f, 1.0f,
                "\"#8035be72\": 3.000000, \"#f3dfd339\": 0.500000"},
               "0, 1, 0, -1, 0, 0, 0, 0, 1"),
         Point({"near", "Alpha", "near", "far", 0, 10.0f, 6.0f, 0.0f, 1.0f,
                "\"#8035be72\": 4.000000, \"#f3dfd339\": 12.000000, \"#83d1f6af\": 1"}),
         Point({"far", "Alpha", "far", "", 0, 15.0f, 6.0f, 0.0f, 1.0f,
                "\"#8035be72\": 6.000000, \"#83d1f6af\": 1"})});
  SquadObjectiveList& route = Squad("Alpha")->Objectives();
  CSquad* bravo = Squad("Bravo");
  struct Case {
    const char* point;  // null: none current
    RQ::Vector3 target;
    RQ::Vector3 facing;
    float radius;
    float levels[4];
  };
  // Level 0 is the point's "#f3dfd339", or 8.0 if absent. Level 1 matches the smaller of that and
  // 1.0: 0.5 stays 0.5, while 12.0 gives 1.0. Levels 2 and 3 are the same for each point. The
  // radius of 3.0 on "turned" is kept, as that point does not follow the player.
  const Case cases[] = {
      {"turned", {5.0f, 6.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, 3.0f, {0.5f, 0.5f, 15.0f, -1.0f}},
      // Without a player the follow-player point stays where it is; its radius below 5.0
      // reports 7.0.
      {"near", {10.0f, 6.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 7.0f, {12.0f, 1.0f, 15.0f, -1.0f}},
      {"far", {15.0f, 6.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 6.0f, {8.0f, 1.0f, 15.0f, -1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    // Select takes the hash of a point's id while PointNamed takes its entry name; the two texts
    // are equal in this level, so one string serves both.
    route.Select(Crc32String(c.point));
    ASSERT_EQ(route.Current(), PointNamed(c.point));
    const RQ::Vector3 target = route.GetTargetPosition();
    const RQ::Vector3 facing = route.GetTargetFacing();
    EXPECT_FLOAT_EQ(target.x, c.target.x);
    EXPECT_FLOAT_EQ(target.y, c.target.y);
    EXPECT_NEAR(facing.x, c.facing.x, 1e-6f);
    EXPECT_NEAR(facing.y, c.facing.y, 1e-6f);
    EXPECT_FLOAT_EQ(route.GetRadius(), c.radius);
    for (int32_t level = 0; level < 4; ++level) {
      EXPECT_FLOAT_EQ(Squad("Alpha")->GetDistanceForLevel(level), c.levels[level]) << level;
    }
    // Asking for no flags is true as soon as a point is current; the squad without a point answers
    // false to the same question further down.
    EXPECT_TRUE(route.CurrentHasFlags(0));
  }

  // With the level's player in the first slot the follow-player point is where he is.
  LocalPlayer player;
  // The loop left "far" current, at 15, 6, so a target of -3, 4 can only come from the player.
  player.at = RQ::Vector3(-3.0f, 4.0f, 1.0f);
  ASSERT_TRUE(QueueAddPlayer(&player));
  const RQ::Vector3 target = route.GetTargetPosition();
  EXPECT_FLOAT_EQ(target.x, -3.0f);
  EXPECT_FLOAT_EQ(target.y, 4.0f);
  EXPECT_TRUE(route.CurrentHasFlags(SquadObjectiveFlag::kFollowPlayer));
  // The player is a local of this test and was added by address, so it is taken out before it goes
  // out of scope.
  QueueRemovePlayer(&player);

  // A squad without a point: the origin, no facing, radius 0 (its spread then 8.0), no flags.
  const SquadObjectiveList& none = bravo->Objectives();
  ASSERT_EQ(none.Current(), nullptr);
  const RQ::Vector3 origin = none.GetTargetPosition();
  const RQ::Vector3 facing = none.GetTargetFacing();
  // A sum of squares is 0 only if all three components are, so one check covers the vector.
  EXPECT_EQ(origin.x * origin.x + origin.y * origin.y + origin.z * origin.z, 0.0f);
  EXPECT_EQ(facing.x * facing.x + facing.y * facing.y + facing.z * facing.z, 0.0f);
  EXPECT_EQ(none.GetRadius(), 0.0f);
  EXPECT_EQ(bravo->GetSpreadRadius(), 8.0f);
  EXPECT_FALSE(none.CurrentHasFlags(0));
  // The same four distances as for "far", which has a point but no "#f3dfd339": level 0 falls back
  // to the spread of 8.0 either way.
  const float levels[4] = {8.0f, 1.0f, 15.0f, -1.0f};
  for (int32_t level = 0; level < 4; ++level) {
    EXPECT_FLOAT_EQ(bravo->GetDistanceForLevel(level), levels[level]) << level;
  }
}

}  // namespace
}  // namespace squad_objectives_test
