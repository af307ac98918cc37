// The path search over generated region grids: costs against hand-worked optima, closed
// regions and cost multipliers, the go-to budget and its single retry, the pools running dry, a
// nested search refused, the nearest-reachable point, the rig collection the rigs search
// through, and the AI path built from a search.

#include "ai/nav_search.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_path.h"
#include "ai/ai_system.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "engine/math/matrix4.h"
#include "engine/random.h"
#include "nav_test_block.h"
#include "player/character/soldier_ai_interface.h"
#include "system/memory_manager.h"

namespace {

class NavSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NavSearchNodes_Reset();
    RandomSetState(kRandomInitialState);
  }
  void TearDown() override {
    NavNodeList_Clear(&list);
    NavRegions_Free();
    NavSearchNodes_Reset();
  }
  void Load(const NavTestGrid& g) {
    block = NavBuildGrid(g);
    std::string why;
    ASSERT_TRUE(NavRegions_Load(block.section, &why)) << why;
  }
  // A go-to search without an owner; the policy stays for inspection.
  int32_t GoTo(const float* s, const float* goal, float maximum = 500.0f) {
    policy = std::make_unique<CNavGoToPositionPolicy>(s, goal, maximum, nullptr);
    return NavPath_Find(&list, policy.get(), false);
  }
  NavTestBlock block;
  NavNodeList list;
  std::unique_ptr<CNavGoToPositionPolicy> policy;
};

// Rows joined only at alternating ends: a path that winds through every row.
NavTestGrid Serpentine(int32_t w, int32_t h) {
  NavTestGrid g = NavGrid(w, h);
  g.joined = [w](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if (y0 == y1) return true;
    const int32_t low = y0 < y1 ? y0 : y1;
    return x0 == x1 && x0 == (low % 2 == 0 ? w - 1 : 0);
  };
  return g;
}

TEST_F(NavSearchTest, CostsMatchTheOptimumOnCorridorsAndTurns) {
  struct SearchCase {
    const char* name;
    NavTestGrid grid;
    float start[3], goal[3];
    float cost;        // g of the goal node: 2D lengths between crossing points
    int32_t nodes;     // after pruning
  };
  NavTestGrid ell = NavGrid(3, 3);
  ell.present = [](int32_t x, int32_t y) { return y == 0 || x == 2; };
  const SearchCase cases[] = {
      {"same region", NavGrid(2, 1), {1, 1, 0}, {3, 3, 0}, 0.0f, 1},
      {"straight corridor", NavGrid(6, 1), {2, 2, 0}, {22, 2, 0}, 18.0f, 2},
      {"a turn", ell, {2, 2, 0}, {10, 10, 0}, 12.0f, 3},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.grid);
    ASSERT_EQ(GoTo(c.start, c.goal), 1);
    ASSERT_NE(list.tail, nullptr);
    EXPECT_FLOAT_EQ(list.tail->g, c.cost);
    EXPECT_EQ(list.count, c.nodes);
    // The path starts at the start and its last crossing is the goal once the goal is in reach.
    EXPECT_FLOAT_EQ(list.head->EntryPoint()[0], c.start[0]);
    if (c.nodes > 1) {
      EXPECT_FLOAT_EQ(list.tail->EntryPoint()[0], c.goal[0]);
      EXPECT_FLOAT_EQ(list.tail->EntryPoint()[1], c.goal[1]);
    }
    // Path nodes hold no region afterwards; every other node is back in its pool.
    for (int32_t i = 0; i < NavRegions_Count(); ++i) EXPECT_EQ(NavRegions_SearchNode(NavRegions_Region(i)), nullptr);
    EXPECT_EQ(NavSearch_FreeRegionNodes(), kNavRegionSearchNodes - list.count);
    NavNodeList_Clear(&list);
    NavRegions_Free();
  }
}

TEST_F(NavSearchTest, ClosedRegionsAndCostMultipliersSteerTheRoute) {
  // 3 x 2: the direct way along the bottom row or round through the top one.
  const float s[3] = {2, 2, 0}, goal[3] = {10, 2, 0};
  struct {
    float middleCost;
    bool closeMiddle, closeTop;
    int32_t result;
    float cost;
  } cases[] = {{1.0f, false, false, 1, 6.0f},  // (4,2), then the goal region's crossing (8,2)
               {10.0f, false, false, 1, 8.0f},  // round: (2,4), (4,4), (8,4), (8,4)
               {1.0f, true, false, 1, 8.0f},
               {1.0f, true, true, -1, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.middleCost + (c.closeMiddle ? 100 : 0) + (c.closeTop ? 1000 : 0));
    Load(NavGrid(3, 2));
    NavRegions_SetCost(NavRegions_Region(block.Region(1, 0)), c.middleCost);
    if (c.closeMiddle) NavRegions_CloseRegion(block.Region(1, 0));
    if (c.closeTop) NavRegions_CloseRegion(block.Region(1, 1));
    EXPECT_EQ(GoTo(s, goal), c.result);
    if (c.result == 1) {
      EXPECT_FLOAT_EQ(list.tail->g, c.cost);
    }
    NavNodeList_Clear(&list);
    NavRegions_Free();
  }
}

TEST_F(NavSearchTest, TheBudgetGivesUpOnceAndTheRetryCompletes) {
  // A U: the rows meet only at the right end, so the goal 4 away costs 12 to reach.
  NavTestGrid u = NavGrid(3, 2);
  u.joined = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return y0 == y1 || (x0 == 2 && x1 == 2); };
  Load(u);
  const float s[3] = {2, 2, 0}, goal[3] = {2, 6, 0};
  EXPECT_EQ(GoTo(s, goal), 1);
  EXPECT_LE(policy->budget, 8.0f);
  EXPECT_EQ(policy->retryCount, 1u) << "the first pass stopped at the budget";
  EXPECT_FLOAT_EQ(list.tail->g, 12.0f);
  NavNodeList_Clear(&list);
  NavRegions_Free();

  // Cells kept apart: the reachable set runs out within the budget, and nothing is retried.
  NavTestGrid apart = NavGrid(2, 1);
  apart.joined = [](int32_t, int32_t, int32_t, int32_t) { return false; };
  Load(apart);
  const float across[3] = {6, 2, 0};
  EXPECT_EQ(GoTo(s, across), -1);
  EXPECT_EQ(policy->retryCount, 0u);
}

TEST_F(NavSearchTest, GoToBudgets) {
  const float a[3] = {0, 0, 0}, b[3] = {100, 0, 0}, c[3] = {1, 0, 0};
  for (int i = 0; i < 20; ++i) {
    CNavGoToPositionPolicy far(a, b, 500.0f, nullptr);
    EXPECT_GE(far.budget, 125.0f);
    EXPECT_LE(far.budget, 200.0f);
  }
  EXPECT_FLOAT_EQ(CNavGoToPositionPolicy(a, c, 500.0f, nullptr).budget, 5.0f);
  EXPECT_FLOAT_EQ(CNavGoToPositionPolicy(a, c, 3.0f, nullptr).budget, 3.0f);
  EXPECT_FLOAT_EQ(CNavGoToPositionPolicy(a, b, 150.0f, nullptr).budget <= 150.0f ? 1.0f : 0.0f, 1.0f);
}

TEST_F(NavSearchTest, StartAndGoalOffTheData) {
  Load(NavGrid(2, 1));
  const float off[3] = {-5, 2, 0}, in[3] = {2, 2, 0}, goalOff[3] = {6, 9, 0};
  // A start outside is moved onto the nearest boundary, which counts as inside.
  EXPECT_EQ(GoTo(off, in), 1);
  EXPECT_FLOAT_EQ(policy->start[0], 0.0f);
  NavNodeList_Clear(&list);
  EXPECT_EQ(GoTo(in, goalOff), -1) << "a goal off the data without leave";
  CNavGoToPositionPolicy allowed(in, goalOff, 500.0f, nullptr);
  EXPECT_EQ(NavPath_Find(&list, &allowed, true), 1);
  EXPECT_FLOAT_EQ(allowed.goal[1], 4.0f) << "projected onto the boundary";
}

TEST_F(NavSearchTest, ThePoolsRunDryWithoutHarm) {
  // 2,500 regions and a goal in a cell no portal reaches: the search uses up the pool.
  NavTestGrid g = NavGrid(50, 50);
  g.joined = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return !((x0 == 49 && y0 == 49) || (x1 == 49 && y1 == 49));
  };
  Load(g);
  const float s[3] = {2, 2, 0}, goal[3] = {198, 198, 0};
  EXPECT_EQ(GoTo(s, goal, 100000.0f), -1);
  EXPECT_EQ(list.count, kNavRegionSearchNodes);
  NavNodeList_Clear(&list);
  EXPECT_EQ(NavSearch_FreeRegionNodes(), kNavRegionSearchNodes);
  for (int32_t i = 0; i < NavRegions_Count(); ++i) {
    ASSERT_EQ(NavRegions_SearchNode(NavRegions_Region(i)), nullptr) << i;
  }
}

// A policy that starts a search of its own from inside the search.
class NestingPolicy final : public CNavSearchPolicy {
 public:
  void VisitRegionNode(CNavRegionNode* node) override {
    NavNodeList inner;
    CNavGoToPositionPolicy other(start, start, 500.0f, nullptr);
    nestedResult = NavSearch(&inner, node->region, node->region, &other) ? 1 : 0;
    NavNodeList_Clear(&inner);
  }
  void VisitRigNode(CNavRigNode*) override {}
  bool IsValid() override { return true; }
  bool AllowFallback() override { return true; }
  bool ContinueSearch(const CNavSearchNode*) override { return true; }
  bool UseRigs() override { return false; }
  void GetStart(float* out) override { std::memcpy(out, start, sizeof start); }
  void SetStart(const float* p) override { std::memcpy(start, p, sizeof start); }
  void GetGoal(float* out) override { GetStart(out); }
  bool HasGoal() override { return false; }
  float start[3] = {2, 2, 0};
  int nestedResult = -1;
};

TEST_F(NavSearchTest, ASearchInsideASearchIsRefused) {
  Load(NavGrid(2, 1));
  NestingPolicy nesting;
  NavSearch(&list, NavRegions_Region(0), NavRegions_Region(0), &nesting);
  EXPECT_EQ(nesting.nestedResult, 0);
  NavNodeList_Clear(&list);
  // Outside a search the same call runs.
  CNavGoToPositionPolicy plain(nesting.start, nesting.start, 500.0f, nullptr);
  EXPECT_TRUE(NavSearch(&list, NavRegions_Region(0), NavRegions_Region(0), &plain));
}

TEST_F(NavSearchTest, NearestReachablePoint) {
  NavTestGrid g = NavGrid(3, 1);
  g.joined = [](int32_t x0, int32_t, int32_t x1, int32_t) { return x0 + x1 == 1; };  // the third apart
  Load(g);
  const float s[3] = {2, 2, 0};
  const float inside[3] = {6, 3, 0}, island[3] = {10, 3, 0};
  float out[3];
  ASSERT_TRUE(NavRegions_FindNearestReachablePoint(out, s, inside, 100.0f));
  EXPECT_FLOAT_EQ(out[0], 6.0f);
  EXPECT_FLOAT_EQ(out[1], 3.0f);
  ASSERT_TRUE(NavRegions_FindNearestReachablePoint(out, s, island, 100.0f));
  EXPECT_FLOAT_EQ(out[0], 8.0f) << "the edge of the reachable region nearest the island";
  EXPECT_FLOAT_EQ(out[1], 3.0f);
}

class RigCollection : public NavSearchTest {
 protected:
  CRuntimeRig* RigAt(float x, float y) {
    rigs.push_back(std::make_unique<CRuntimeRig>());
    CRuntimeRig* rig = rigs.back().get();
    rig->position[0] = x;
    rig->position[1] = y;
    return rig;
  }
  void TearDown() override {
    rigs.clear();
    NavRegions_UninstallRigLink();
    NavSearchTest::TearDown();
  }
  std::vector<std::unique_ptr<CRuntimeRig>> rigs;
};

TEST_F(RigCollection, RigsLinkIntoRegionsAndAreFoundByPathCost) {
  // A U again: a rig across the gap is near in a straight line and far along the regions.
  NavTestGrid u = NavGrid(3, 2);
  u.joined = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return y0 == y1 || (x0 == 2 && x1 == 2); };
  Load(u);
  NavRegions_InstallRigLink();
  CRuntimeRig* near = RigAt(3, 2);
  CRuntimeRig* across = RigAt(2, 6);
  CRuntimeRig* outside = RigAt(-50, -50);  // attached to the nearest region all the same
  for (CRuntimeRig* r : {near, across, outside}) RegisterInGrid(r);
  EXPECT_TRUE(near->IsInGrid());
  EXPECT_TRUE(outside->IsInGrid());
  struct {
    float radius, maximumCost;
    std::vector<CRuntimeRig*> found;
  } cases[] = {{5.0f, 100.0f, {near, across}}, {5.0f, 10.0f, {near}}, {0.5f, 100.0f, {}}};
  for (const auto& c : cases) {
    RigQuery q;
    q.centre[0] = 2.0f;
    q.centre[1] = 2.0f;
    q.radius = c.radius;
    q.outerRadius = c.maximumCost;
    q.kind = kNavAnyRigKind;
    ASSERT_EQ(RigGrid_Visit(&q, c.radius * c.radius), &q);
    std::vector<CRuntimeRig*> got(q.results, q.results + q.count);
    EXPECT_EQ(got, c.found) << c.radius << " " << c.maximumCost;
    for (uint32_t i = 0; i < q.count; ++i) {
      if (q.results[i] == near) {
        EXPECT_FLOAT_EQ(q.costs[i], 1.0f);
      }
      if (q.results[i] == across) {
        // Along the crossings (4,2) (8,2) (8,4) (8,4) (4,4), then 2.83 to the rig.
        EXPECT_NEAR(q.costs[i], 12.0f + std::sqrt(8.0f), 1e-4f);
      }
    }
  }
  // A centre with no region anywhere: no navigation data, no answer.
  NavRegions_Free();
  RigQuery none;
  EXPECT_EQ(RigGrid_Visit(&none, 100.0f), nullptr);
  EXPECT_FALSE(near->IsInGrid()) << "the level's end unlinks the rigs";
}

TEST_F(RigCollection, ThreeHundredRigsInOneRegionStopAtTheCapacity) {
  Load(NavGrid(1, 1));
  NavRegions_InstallRigLink();
  for (int i = 0; i < 300; ++i) RegisterInGrid(RigAt(1.0f + 0.01f * i, 1.0f));
  NavRigCollector collector;
  collector.position[0] = collector.position[1] = 2.0f;
  collector.radius = 10.0f;
  collector.maximumCost = 100.0f;
  NavRegions_CollectRigs(&collector);
  EXPECT_EQ(collector.count, 256u);
  EXPECT_EQ(collector.rigs[256], nullptr);
}

// ---- the AI path ----

class AIPathTest : public NavSearchTest {
 protected:
  CSoldierLeastAI owner;
  CAIPath path;
};

TEST_F(AIPathTest, ShortAndFailedPathsAndTheMovementMode) {
  Load(Serpentine(4, 16));
  struct PathCase {
    const char* name;
    float start[3], goal[3];
    bool withOwner;
    int32_t result, count;
    uint32_t mode;
  };
  const PathCase cases[] = {
      {"under 0.5", {2, 2, 0}, {2.3f, 2.2f, 0}, true, 1, 2, 0},
      {"under 0.5 without owner", {2, 2, 0}, {2.3f, 2.2f, 0}, false, 1, 2, 2},
      {"a goal off the data without owner", {2, 2, 0}, {6, -9, 0}, false, -1, 0, 2},
      {"a goal off the data with owner: the two-point path", {2, 2, 0}, {6, -9, 0}, true, 1, 2, 2},
      // The owner stands at the origin: the length runs from there.
      {"short: mode 1", {1, 1, 0}, {3, 1, 0}, true, 1, 2, 1},
      {"long: mode 2", {2, 2, 0}, {14, 2, 0}, true, 1, 2, 2},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    NavPathRequest q;
    std::memcpy(q.start, c.start, sizeof q.start);
    std::memcpy(q.goal, c.goal, sizeof q.goal);
    q.owner = c.withOwner ? &owner : nullptr;
    q.listSelector = 1;
    EXPECT_EQ(path.Compute(q), c.result);
    EXPECT_EQ(path.WriteList(), CAIPath::kListB);
    EXPECT_EQ(path.Count(CAIPath::kListB), c.count);
    EXPECT_EQ(path.Count(CAIPath::kListA), 0) << "the other list is never touched";
    EXPECT_EQ(q.movementMode, c.mode);
  }
}

TEST_F(AIPathTest, ALongSearchIsCutAtThirtyWaypoints) {
  Load(Serpentine(2, 40));
  NavPathRequest q;
  const float s[3] = {2, 2, 0}, goal[3] = {2, 158, 0};  // a turn at every row
  std::memcpy(q.start, s, sizeof s);
  std::memcpy(q.goal, goal, sizeof goal);
  q.listSelector = 1;
  ASSERT_EQ(path.Compute(q), 1);
  ASSERT_EQ(path.Count(CAIPath::kListB), 30);
  const float* last = path.At(CAIPath::kListB, 29)->EntryPosition();
  EXPECT_FALSE(last[0] == goal[0] && last[1] == goal[1]) << "no goal waypoint past the cut";
  // A shorter one ends at the goal.
  const float near[3] = {6, 10, 0};
  std::memcpy(q.goal, near, sizeof near);
  EXPECT_EQ(path.Compute(q), 1);
  const int32_t n = path.Count(CAIPath::kListB);
  ASSERT_GE(n, 2);
  EXPECT_FLOAT_EQ(path.At(CAIPath::kListB, n - 1)->EntryPosition()[0], 6.0f);
  EXPECT_FLOAT_EQ(path.At(CAIPath::kListB, n - 1)->EntryPosition()[1], 10.0f);
}

TEST_F(AIPathTest, AppendBoundsAndLength) {
  const float p[3] = {3, 4, 0};
  path.SetWriteList(CAIPath::kListA);
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(path.Append(CAIWaypoint::Create(p)));
  EXPECT_FALSE(path.Append(CAIWaypoint::Create(p)));
  EXPECT_EQ(path.Count(CAIPath::kListA), 32);
  path.ClearWriteList();
  AIWaypoint_FailNextAllocation();
  EXPECT_FALSE(path.Append(CAIWaypoint::Create(p)));
  EXPECT_EQ(path.Count(CAIPath::kListA), 0);
  const float q[3] = {3, 4, 12};
  path.Append(CAIWaypoint::Create(p));
  path.Append(CAIWaypoint::Create(q));
  EXPECT_FLOAT_EQ(path.Length(&owner), 5.0f + 12.0f) << "from the owner's place, 3D";
  const float first[3] = {0, 0, 0};
  path.SetFirstWaypointPosition(first);
  EXPECT_FLOAT_EQ(path.Length(&owner), 13.0f);
}

TEST_F(AIPathTest, FacingARig) {
  CRuntimeRig rig;
  rig.position[0] = 5.0f;
  rig.position[1] = 5.0f;
  const float same[3] = {5.005f, 4.995f, 3.0f};
  FaceRigToward(&rig, same);
  EXPECT_FLOAT_EQ(rig.rotation[3], 1.0f) << "a point at the rig's own x and y turns nothing";
  const float ahead[3] = {5.0f, 9.0f, 0.0f}, aside[3] = {9.0f, 5.0f, 0.0f};
  FaceRigToward(&rig, ahead);
  const float h0 = rig.GetHeading();
  FaceRigToward(&rig, aside);
  const float h1 = rig.GetHeading();
  EXPECT_NEAR(std::fabs(h1 - h0), 1.5707964f, 1e-4f) << "a quarter turn apart";
  EXPECT_FLOAT_EQ(rig.position[0], 5.0f);
}

}  // namespace

namespace {

// Reachability against a breadth-first walk over the same cells, with closed cells and cut
// portals drawn at random; a found path never costs less than the straight distance.
TEST_F(NavSearchTest, ReachabilityAgreesWithAWalkOverTheCells) {
  uint32_t seed = 0x2468ACE1u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  constexpr int32_t W = 7, H = 5;
  int reached = 0, unreached = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> cut(W * H * 4, 0), closed(W * H, 0);
    for (auto& c : cut) c = (next() % 4) == 0 ? 1 : 0;
    for (auto& c : closed) c = (next() % 6) == 0 ? 1 : 0;
    closed[0] = 0;
    // A portal is cut when either side's draw for that side says so.
    auto side = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      return x1 > x0 ? 1 : x1 < x0 ? 3 : y1 > y0 ? 2 : 0;
    };
    NavTestGrid g = NavGrid(W, H);
    g.joined = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      return cut[(y0 * W + x0) * 4 + side(x0, y0, x1, y1)] == 0 && cut[(y1 * W + x1) * 4 + side(x1, y1, x0, y0)] == 0;
    };
    Load(g);
    for (int32_t c = 0; c < W * H; ++c) {
      if (closed[c] != 0) NavRegions_CloseRegion(block.Region(c % W, c / W));
    }
    std::vector<uint8_t> seen(W * H, 0);
    std::vector<int32_t> queue{0};
    seen[0] = 1;
    for (size_t i = 0; i < queue.size(); ++i) {
      const int32_t x = queue[i] % W, y = queue[i] / W;
      const int32_t nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
        const int32_t n = ny[k] * W + nx[k];
        if (seen[n] != 0 || closed[n] != 0 || !g.joined(x, y, nx[k], ny[k])) continue;
        seen[n] = 1;
        queue.push_back(n);
      }
    }
    const float s[3] = {2, 2, 0};
    for (int32_t c = 1; c < W * H; ++c) {
      if (closed[c] != 0) continue;
      const float goal[3] = {4.0f * static_cast<float>(c % W) + 1.5f, 4.0f * static_cast<float>(c / W) + 2.5f, 0.0f};
      const int32_t result = GoTo(s, goal, 100000.0f);
      EXPECT_EQ(result == 1, seen[c] != 0) << "cell " << c;
      ++(result == 1 ? reached : unreached);
      if (result == 1) {
        const float straight = std::hypot(goal[0] - s[0], goal[1] - s[1]);
        EXPECT_GE(list.tail->g + 4.0f * std::sqrt(2.0f), straight) << "cell " << c;
      }
      NavNodeList_Clear(&list);
    }
    NavRegions_Free();
  }
  EXPECT_GT(reached, 50);
  EXPECT_GT(unreached, 20);
}

}  // namespace
