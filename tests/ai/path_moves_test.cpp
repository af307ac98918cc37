// The soldier's path moves on the data generator's firing range (tools/datagen/firing_range.py:
// two islands of navigation that only a path-link rig joins, a "FixedFire" rig on the first),
// read as the real rig handler reads the records and as the level's database hands on the
// regions, with real soldiers of the AI scene: the leg's end along a path, the pushed
// sequence of a move to a point, to a fixed-fire rig at 3.0 and 4.0 m from a soldier holding
// one, past the path-link rig, at the walk speed on short paths, its failures (with the
// request copied out), refused non-finite input and a full stack; and a soldier that walks
// where the move sends it.

#include "ai/path_moves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/ai_events.h"
#include "ai/ai_path.h"
#include "ai/ai_state_actions.h"
#include "ai/fire_steps.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai_scene.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "object/data/property_database.h"

namespace path_moves_test {
namespace {

using aiscene::Scene;
using Levels = std::vector<std::string>;
constexpr float kPi = 3.14159265f;
constexpr float kFar = 3.4028235e38f;
// The answer request of team 1 among the AI events: asked for, then answered by a push.
constexpr uint32_t kAnswerAsked = 0x20u;
constexpr uint32_t kAnswered = 0x40u;

// What the generator writes for the range: its rig records (stream entries as JSON), its
// navigation blob, and the hashes the records carry.
struct Range {
  std::string rigEntries;
  std::vector<uint8_t> nav;
  uint32_t fixedFireDefinition = 0, fixedFireEnter = 0, fixedFireLeave = 0;
  uint32_t vaultClimb = 0, vaultDrop = 0, staticFixedFire = 0;
};

std::string RunPython(const std::string& script) {
  const std::string command = "cd '" + datagen::ToolsFolder().string() +
                              "' && /usr/bin/python3 -c \"" + script + "\"";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

const Range& FiringRange() {
  static const Range range = [] {
    Range r;
    const std::string out = RunPython(
        "import json; from datagen import crc, firing_range as f; "
        "print(json.dumps(f.range_rig_records())); print(f.nav_block().hex()); "
        "print(f.FIXED_FIRE_DEF, *(crc.crc32(n) for n in (f.FIXED_FIRE_ENTER, f.FIXED_FIRE_LEAVE, "
        "f.LINK_CLIMB, f.LINK_DROP, 'RangeFixedFire')))");
    std::istringstream lines(out);
    std::string hex;
    std::getline(lines, r.rigEntries);
    std::getline(lines, hex);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      r.nav.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    lines >> r.fixedFireDefinition >> r.fixedFireEnter >> r.fixedFireLeave >> r.vaultClimb >>
        r.vaultDrop >> r.staticFixedFire;
    return r;
  }();
  return range;
}

class PathMovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Range& range = FiringRange();
    ASSERT_FALSE(range.rigEntries.empty()) << "the generator wrote the range";
    ASSERT_GT(range.nav.size(), kFlexPropNavigationOffset + 24u);
    scene.rigEntries = range.rigEntries;
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    // The section words as the level's database carries them, then the rigs put into the
    // regions as a level start does.
    NavRegionSection section;
    section.image = ImageView(range.nav.data(), range.nav.size());
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&section.offsets[i], &range.nav[kFlexPropNavigationOffset + 8 * i], 4);
      std::memcpy(&section.counts[i], &range.nav[kFlexPropNavigationOffset + 8 * i + 4], 4);
    }
    std::string why;
    ASSERT_TRUE(NavRegions_Load(section, &why)) << why;
    ASSERT_EQ(NavRegions_Count(), 2);
    NavRegions_InstallRigLink();
    ASSERT_NE(RuntimeRig_Handler(), nullptr);
    RuntimeRig_Handler()->PrepareRigs();
    ASSERT_EQ(RuntimeRig_Handler()->LastPrepare().staticRigsInGrid, 2u);
    AIEventFlags_Clear(0xFFFFFFFFu);
  }
  void TearDown() override {
    AIEventFlags_Clear(0xFFFFFFFFu);
    scene.TearDown();
    NavScratchList_Clear();
    NavRegions_UninstallRigLink();
    NavRegions_Free();
    NavSearchNodes_Reset();
  }

  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  static Levels Stack(CSoldier* soldier) { return aitrace::Levels(*AI(soldier).GetActionStack()); }
  static std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", v);
    return buffer;
  }
  // A rig state line as the trace writes it: the tag played on a rig whose graph is the
  // range's.
  static std::string RigState(uint32_t tag, const CAIAction* action) {
    const auto* state = static_cast<const CAIStateAction*>(action);
    return "STAT " + Hex(tag) + " in " + Hex(state != nullptr ? state->State() : 0);
  }
  static const CAILocomotionAction* Move(CSoldier* soldier, int32_t level) {
    const CAIAction* a = AI(soldier).GetActionStack()->Level(level);
    return a != nullptr && a->GetTypeCode() == AIActionCode::kLocomotion
               ? static_cast<const CAILocomotionAction*>(a)
               : nullptr;
  }
  // A live rig of the range's fixed-fire definition at the point, held by the soldier.
  CRuntimeRig* HeldFixedFireRig(CSoldier* soldier) {
    CRuntimeRig* rig = RuntimeRig_Handler()->CreateRig(FiringRange().fixedFireDefinition);
    EXPECT_NE(rig, nullptr);
    if (rig == nullptr) return nullptr;
    const RQ::Vector3 at = soldier->FootPosition();
    rig->SetTransform(hitworld::Placement(at.x, at.y, at.z, 0.0f));
    AI(soldier).GetRigUser()->SetRig(rig);
    return rig;
  }
  static CRuntimeRig* StaticRig(uint32_t id) {
    CRuntimeRigHandler& handler = *RuntimeRig_Handler();
    for (uint32_t i = 0; i < handler.RigCount(); ++i) {
      if (handler.RigAt(i)->id == id && handler.RigAt(i)->collection != nullptr) {
        return handler.RigAt(i);
      }
    }
    return nullptr;
  }
  static float WalkSpeed() { return Kesta::Character::LocomotionTuning::Get()->GetSpeed(3); }
  // The random fraction that gives the speed jitter r in [-0.1, 0.1).
  static float JitterFraction(float r) { return (r + 0.1f) / 0.2f; }

  Scene scene;
};

void ExpectAt(const float* p, const RQ::Vector3& want, const char* what) {
  EXPECT_NEAR(p[0], want.x, 1e-3f) << what;
  EXPECT_NEAR(p[1], want.y, 1e-3f) << what;
  EXPECT_NEAR(p[2], want.z, 1e-3f) << what;
}

TEST_F(PathMovesTest, TheLegEndsAlongTheEntriesAndALongPathsLastLegIsNeverShort) {
  CSoldier* soldier = scene.Soldier(1, {-12, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CAIPath& path = *AI(soldier).GetPath();
  // From the soldier's feet: 10 m east, then 10 m east, then 20 m north: 20 m to the second
  // waypoint, 40 m to the third.
  const auto build = [&](int32_t k) {
    path.SetWriteList(CAIPath::kListA);
    path.ClearWriteList();
    const float points[3][3] = {{-2, 0, 0}, {8, 0, 0}, {8, 20, 0}};
    for (int32_t i = 0; i < k; ++i) ASSERT_TRUE(path.Append(CAIWaypoint::Create(points[i])));
  };
  struct Row {
    const char* name;
    int32_t k;
    bool longPath;
    float length, leg;
    bool partial;
    int32_t index;
    RQ::Vector3 point;
  } rows[] = {
      // 15 of 20 would leave 5, below half a leg: the leg is cut to 12.5.
      {"15 of 20, long", 2, true, 20.0f, 15.0f, true, 1, {0.5f, 0, 0}},
      {"15 of 20, short", 2, false, 20.0f, 15.0f, true, 1, {3, 0, 0}},
      {"15 of 40, long", 3, true, 40.0f, 15.0f, true, 1, {3, 0, 0}},
      {"a leg ending on an entry", 3, true, 40.0f, 10.0f, true, 0, {-2, 0, 0}},
      {"the largest leg runs to the goal", 3, true, 40.0f, kFar, false, 2, {8, 20, 0}},
      {"a leg as long as the path", 3, false, 40.0f, 40.0f, false, 2, {8, 20, 0}},
      // No leg at all ends at the first entry's far side: the soldier's own place, index 0.
      {"no leg", 3, true, 40.0f, 0.0f, true, 0, {-12, 0, 0}},
      // No waypoints: waypoint -1, and the soldier's own place.
      {"no waypoints, a leg", 0, true, 20.0f, 15.0f, false, -1, {-12, 0, 0}},
      {"no waypoints, no length", 0, true, 0.0f, 15.0f, false, -1, {-12, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(build(row.k));
    int32_t index = 99;
    RQ::Vector3 point(99, 99, 99);
    EXPECT_EQ(PathPointAtDistance(AI(soldier), path, row.longPath, row.length, row.leg, index,
                                  point),
              row.partial);
    EXPECT_EQ(index, row.index);
    EXPECT_NEAR(point.x, row.point.x, 1e-4f);
    EXPECT_NEAR(point.y, row.point.y, 1e-4f);
    EXPECT_NEAR(point.z, row.point.z, 1e-4f);
  }
  path.ClearWriteList();
}

TEST_F(PathMovesTest, AMoveToAPointOnAnIslandQueuesOneLocomotionAndAnswers) {
  CSoldier* soldier = scene.Soldier(1, {-12, -2, 0});
  ASSERT_NE(soldier, nullptr);
  AIEventFlags_Set(kAnswerAsked);
  scene.random.Queue({JitterFraction(0.05f)});
  const RQ::Vector3 goal(-5.5f, 2.0f, 0.0f);  // 7.9 m: a long path, at the speed asked
  ASSERT_TRUE(SoldierAI_MoveToPoint(&AI(soldier), goal, 4.0f, false, kFar, 100.0f));
  // The start and the goal, one region: the start is the one point passed.
  EXPECT_EQ(Stack(soldier), (Levels{"LOCO 1 points"}));
  const CAILocomotionAction* move = Move(soldier, 0);
  ASSERT_NE(move, nullptr);
  ExpectAt(move->From().position, {-12, -2, 0}, "from the feet");
  ExpectAt(move->To().position, goal, "to the goal");
  EXPECT_FALSE(move->From().HasFacing());
  EXPECT_FALSE(move->To().HasFacing());
  EXPECT_NEAR(move->To().GetSpeed(), 4.0f * 1.05f, 1e-4f);
  EXPECT_NEAR(move->Path()[0].speed, 4.0f * 1.05f, 1e-4f);
  EXPECT_NE(move->Transition(), nullptr);
  EXPECT_TRUE(AIEventFlags_Test(kAnswered));
}

TEST_F(PathMovesTest, ShortPathsWalkWhateverWasAskedWithinTenPercent) {
  struct Row {
    const char* name;
    float distance;
    float jitter;
    bool walks;
  } rows[] = {
      {"0.4 m: no way to speak of", 0.4f, -0.1f, true},
      {"3 m", 3.0f, 0.0999f, true},
      {"5.9 m", 5.9f, 0.0f, true},
      {"7 m: a long path takes the speed asked", 7.0f, -0.1f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {-14, 0, 0});
    ASSERT_NE(soldier, nullptr);
    scene.random.Clear();
    scene.random.Queue({JitterFraction(row.jitter)});
    ASSERT_TRUE(SoldierAI_MoveToPoint(&AI(soldier), {-14 + row.distance, 0, 0}, 9.0f, false,
                                      kFar, 100.0f));
    const CAILocomotionAction* move = Move(soldier, 0);
    ASSERT_NE(move, nullptr);
    const float base = row.walks ? WalkSpeed() : 9.0f;
    EXPECT_NEAR(move->To().GetSpeed(), base * (1.0f + row.jitter), 1e-4f);
    scene.Release(soldier);
  }
  EXPECT_LT(WalkSpeed(), 9.0f) << "the walk is told apart from the speed asked";
}

TEST_F(PathMovesTest, ASoldierLeavingItsRigForAFixedFireRigCloseByKeepsItsFacing) {
  const Range& range = FiringRange();
  CRuntimeRig* goalRig = StaticRig(range.staticFixedFire);
  ASSERT_NE(goalRig, nullptr);
  float goalAt[3];
  goalRig->GetPosition(goalAt);
  ExpectAt(goalAt, {-10, 3, 0}, "the range's fixed-fire rig");
  struct Row {
    const char* name;
    float distance;
    bool keepsFacing;
  } rows[] = {{"3.0 m", 3.0f, true}, {"4.0 m", 4.0f, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {-10, 3 - row.distance, 0});
    ASSERT_NE(soldier, nullptr);
    CRuntimeRig* held = HeldFixedFireRig(soldier);
    ASSERT_NE(held, nullptr);
    NavPathRequest out;
    ASSERT_TRUE(
        SoldierAI_MoveToRig(&AI(soldier), goalRig, 4.0f, false, kFar, 100.0f, false, &out));
    // Off the held rig by its nearest entry point's tag, left at its end; the leg (the start
    // passed, and the goal rig's exit); the goal rig's state by that exit point's tag.
    const CAIActionStack& stack = *AI(soldier).GetActionStack();
    ASSERT_EQ(stack.Count(), 3) << ::testing::PrintToString(Stack(soldier));
    EXPECT_EQ(Stack(soldier), (Levels{RigState(range.fixedFireEnter, stack.Level(0)) + " leave",
                                      "LOCO 2 points",
                                      RigState(range.fixedFireLeave, stack.Level(2))}));
    EXPECT_EQ(static_cast<const CAIStateAction*>(stack.Level(0))->Rig(), held);
    EXPECT_EQ(static_cast<const CAIStateAction*>(stack.Level(2))->Rig(), goalRig);
    const CAILocomotionAction* move = Move(soldier, 1);
    ASSERT_NE(move, nullptr);
    // From the held rig's entry (0.8 m behind it), to the goal rig's exit (0.8 m to its east).
    ExpectAt(move->From().position, {-10, 3 - row.distance - 0.8f, 0}, "from");
    ExpectAt(move->To().position, {-9.2f, 3, 0}, "to");
    EXPECT_EQ(move->From().HasFacing(), !row.keepsFacing);
    if (!row.keepsFacing) {
      // The entry's heading (a quarter turn off the rig's), as a facing in [0, 2 pi), and
      // its mode.
      const float heading = RigRecord_GetHeading(out.startApproach);
      EXPECT_NEAR(std::fabs(heading), kPi / 2, 1e-4f);
      EXPECT_NEAR(move->From().GetFacing(), heading < 0 ? heading + 2 * kPi : heading, 1e-4f);
      EXPECT_EQ(move->From().GetMode(), 3u);
    }
    EXPECT_TRUE(move->To().HasFacing());
    EXPECT_NEAR(move->To().GetFacing(), 0.0f, 1e-4f);
    EXPECT_EQ(move->To().GetMode(), 5u);
    EXPECT_EQ(out.goalRig, goalRig);
    EXPECT_EQ(out.startRig, held);
    EXPECT_EQ(out.partial, 0);
    EXPECT_EQ(out.startApproachUsed, 1);
    EXPECT_EQ(out.endApproachUsed, 1);
    AI(soldier).GetRigUser()->SetRig(nullptr);
    scene.Release(soldier);
    RuntimeRig_Handler()->DestroyRig(held);
  }
}

TEST_F(PathMovesTest, ALegPastThePathLinkRigStopsAtItsEntryWithItsStates) {
  const Range& range = FiringRange();
  CSoldier* soldier = scene.Soldier(2, {-12, 0, 0});
  ASSERT_NE(soldier, nullptr);
  NavPathRequest q;
  const RQ::Vector3 feet = soldier->FootPosition();
  std::memcpy(q.start, &feet.x, sizeof q.start);
  q.goal[0] = 12.0f;
  q.owner = &AI(soldier);
  q.allowOffMesh = 1;
  ASSERT_TRUE(SoldierAI_MoveAlongPath(q, 4.0f, false, kFar, 100.0f, false));
  // The leg runs to the rig's entry: the start passed, then the climb and the drop on the rig.
  const CAIActionStack& stack = *AI(soldier).GetActionStack();
  ASSERT_EQ(stack.Count(), 3) << ::testing::PrintToString(Stack(soldier));
  EXPECT_EQ(Stack(soldier),
            (Levels{"LOCO 1 points", RigState(range.vaultClimb, stack.Level(1)),
                    RigState(range.vaultDrop, stack.Level(2)) + " leave"}));
  const CAILocomotionAction* move = Move(soldier, 0);
  ASSERT_NE(move, nullptr);
  ExpectAt(move->To().position, {-6, 0, 0}, "the rig's entry");
  EXPECT_TRUE(move->To().HasFacing());
  EXPECT_EQ(move->To().GetMode(), 7u);
  EXPECT_EQ(q.partial, 1) << "the way goes on past the rig";
  // 6 m to the entry, 12 m over the rig, 6 m to the goal.
  EXPECT_NEAR(q.pathLength, 24.0f, 1e-3f);
}

TEST_F(PathMovesTest, AFailedMoveQueuesNothingAndStillCopiesTheRequestOut) {
  CRuntimeRig* goalRig = StaticRig(FiringRange().staticFixedFire);
  ASSERT_NE(goalRig, nullptr);
  struct Row {
    const char* name;
    float leg, maxPath;
    uint8_t partial;
  } rows[] = {
      {"a path longer than allowed", kFar, 2.0f, 0},
      // The leg ends before the first waypoint's entry: index 0.
      {"no leg", 0.0f, 100.0f, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {-13, -3, 0});
    ASSERT_NE(soldier, nullptr);
    AIEventFlags_Set(kAnswerAsked);
    NavPathRequest out;
    out.result = 77;
    EXPECT_FALSE(SoldierAI_MoveToRig(&AI(soldier), goalRig, 4.0f, false, row.leg, row.maxPath,
                                     true, &out));
    EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
    EXPECT_FALSE(AIEventFlags_Test(kAnswered));
    EXPECT_EQ(out.result, 1) << "the path was found";
    EXPECT_EQ(out.goalRig, goalRig);
    EXPECT_EQ(out.faceGoalRig, 1);
    EXPECT_EQ(out.owner, &AI(soldier));
    ExpectAt(out.start, {-13, -3, 0}, "start");
    ExpectAt(out.goal, {-10, 3, 0}, "goal");
    EXPECT_GT(out.pathLength, 6.0f);
    EXPECT_EQ(out.partial, row.partial);
    scene.Release(soldier);
  }
}

TEST_F(PathMovesTest, NonFiniteInputRefusesTheMove) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    RQ::Vector3 goal;
    float speed, leg, maxPath;
  } rows[] = {
      {"goal", {nan, 0, 0}, 4.0f, kFar, 100.0f},
      {"speed", {-8, 0, 0}, nan, kFar, 100.0f},
      {"leg", {-8, 0, 0}, 4.0f, nan, 100.0f},
      {"path length", {-8, 0, 0}, 4.0f, kFar, nan},
      {"infinite speed", {-8, 0, 0}, inf, kFar, 100.0f},
  };
  CSoldier* soldier = scene.Soldier(1, {-12, 0, 0});
  ASSERT_NE(soldier, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(SoldierAI_MoveToPoint(&AI(soldier), row.goal, row.speed, false, row.leg,
                                       row.maxPath));
    EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
  }
  // A rig placed nowhere is refused as well.
  CRuntimeRig* rig = RuntimeRig_Handler()->CreateRig(FiringRange().fixedFireDefinition);
  ASSERT_NE(rig, nullptr);
  const float nowhere[3] = {nan, 0, 0};
  rig->SetPosition(nowhere);
  EXPECT_FALSE(
      SoldierAI_MoveToRig(&AI(soldier), rig, 4.0f, false, kFar, 100.0f, false, nullptr));
  EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
  RuntimeRig_Handler()->DestroyRig(rig);
  // The same move with finite input is taken.
  EXPECT_TRUE(SoldierAI_MoveToPoint(&AI(soldier), {-8, 0, 0}, 4.0f, false, kFar, 100.0f));
}

TEST_F(PathMovesTest, AMoveOnANearlyFullStackAnswersForWhatItQueued) {
  struct Row {
    const char* name;
    int32_t filled;
    bool moved;
    int32_t queued;
  } rows[] = {
      // The leg and the climb fit, the drop is refused: the leg was queued.
      {"room for two", CAIActionStack::kLevels - 2, true, 2},
      {"no room", CAIActionStack::kLevels, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(2, {-12, 0, 0});
    ASSERT_NE(soldier, nullptr);
    for (int32_t i = 0; i < row.filled; ++i) {
      ASSERT_NE(PushStateAction(&AI(soldier), nullptr, 0x1234u, nullptr, kNoVoiceEvent), nullptr);
    }
    EXPECT_EQ(SoldierAI_MoveToPoint(&AI(soldier), {12, 0, 0}, 4.0f, false, kFar, 100.0f),
              row.moved);
    EXPECT_EQ(AI(soldier).GetActionStack()->Count(), row.filled + row.queued);
    AI(soldier).GetActionStack()->Clear();
    scene.Release(soldier);
  }
}

TEST_F(PathMovesTest, AMoveToAPointWalksTheSoldierThere) {
  CSoldier* soldier = scene.Soldier(1, {-13, -2, 0});
  ASSERT_NE(soldier, nullptr);
  const RQ::Vector3 goal(-7.0f, 2.0f, 0.0f);
  ASSERT_TRUE(SoldierAI_MoveToPoint(&AI(soldier), goal, 2.0f, false, kFar, 100.0f));
  const auto distance = [&] {
    const RQ::Vector3 d = soldier->FootPosition() - goal;
    return std::sqrt(d.x * d.x + d.y * d.y);
  };
  const float before = distance();
  // Each frame is a tick: 60 s of game time is far more than 7.2 m take at walking pace.
  const int frames = scene.RunUntil([&] { return distance() < 0.5f; }, 3600);
  EXPECT_GT(frames, 0) << "from " << before << " m the soldier is still " << distance()
                       << " m away";
}

}  // namespace
}  // namespace path_moves_test
