// The path search's node rules and its rig links: a closed region is never reopened and a
// cheaper second route replaces an open node (under a policy whose heuristic orders the pops),
// a rig taken as a link with its exit, a second rig dropped while the one rig node is in use,
// pruning that keeps the rig, entries chosen between restricted rigs, and the AI path with
// rigs at both ends (their approaches, and the goal rig's turn).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_path.h"
#include "ai/nav_search.h"
#include "anim/runtime_rigs/rig_user.h"
#include "engine/random.h"
#include "nav_test_block.h"
#include "player/character/soldier_ai_interface.h"
#include "system/memory_manager.h"

namespace {

class NavRigSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NavSearchNodes_Reset();
    RandomSetState(kRandomInitialState);
  }
  void TearDown() override {
    NavNodeList_Clear(&list);
    NavScratchList_Clear();
    rigs.clear();
    NavRegions_UninstallRigLink();
    NavRegions_Free();
    NavSearchNodes_Reset();
  }
  void Load(const NavTestGrid& g) {
    block = NavBuildGrid(g);
    std::string why;
    ASSERT_TRUE(NavRegions_Load(block.section, &why)) << why;
    NavRegions_InstallRigLink();
  }
  // A path-link rig at (x, y) whose definition has the entry and exit points given relative to
  // it (tag: an entry's state word).
  struct RigPoints {
    std::vector<std::vector<float>> entries, exits;
    std::vector<uint32_t> entryTags;
  };
  CRuntimeRig* LinkRig(float x, float y, const RigPoints& points, uint32_t flags = kNavRigFlagPathLink) {
    auto def = std::make_unique<RuntimeRigDefinition>();
    auto e = std::make_unique<RuntimeRigPoint[]>(points.entries.size() + 1);
    auto o = std::make_unique<RuntimeRigPoint[]>(points.exits.size() + 1);
    for (size_t i = 0; i < points.entries.size(); ++i) {
      std::memcpy(e[i].position, points.entries[i].data(), sizeof e[i].position);
      if (i < points.entryTags.size()) e[i].state = points.entryTags[i];
    }
    for (size_t i = 0; i < points.exits.size(); ++i) std::memcpy(o[i].position, points.exits[i].data(), sizeof o[i].position);
    def->entries = e.get();
    def->exits = o.get();
    def->entryCount = def->entriesAdded = static_cast<uint32_t>(points.entries.size());
    def->exitCount = def->exitsAdded = static_cast<uint32_t>(points.exits.size());
    rigs.push_back(std::make_unique<CRuntimeRig>());
    CRuntimeRig* rig = rigs.back().get();
    rig->position[0] = x;
    rig->position[1] = y;
    rig->definition = def.get();
    rig->flags = flags;
    RegisterInGrid(rig);
    definitions.push_back(std::move(def));
    points_.push_back(std::move(e));
    points_.push_back(std::move(o));
    return rig;
  }
  int32_t GoTo(const float* s, const float* goal) {
    policy = std::make_unique<CNavGoToPositionPolicy>(s, goal, 500.0f, nullptr);
    return NavPath_Find(&list, policy.get(), false);
  }
  std::vector<const CNavSearchNode*> Path() const {
    std::vector<const CNavSearchNode*> nodes;
    for (const CNavSearchNode* n = list.head; n != nullptr; n = n->next) nodes.push_back(n);
    return nodes;
  }
  NavTestBlock block;
  NavNodeList list;
  std::unique_ptr<CNavGoToPositionPolicy> policy;
  std::vector<std::unique_ptr<RuntimeRigDefinition>> definitions;
  std::vector<std::unique_ptr<RuntimeRigPoint[]>> points_;
  std::vector<std::unique_ptr<CRuntimeRig>> rigs;
};

// A policy that explores everything, with a heuristic given per region, counting its visits.
class TablePolicy final : public CNavSearchPolicy {
 public:
  explicit TablePolicy(std::map<int32_t, float> table) : h_(std::move(table)) {}
  void VisitRegionNode(CNavRegionNode* node) override {
    visits[node->region->index].push_back(node->g);
  }
  void VisitRigNode(CNavRigNode*) override {}
  bool IsValid() override { return false; }
  bool AllowFallback() override { return false; }
  bool ContinueSearch(const CNavSearchNode*) override { return true; }
  bool UseRigs() override { return false; }
  float H(const CNavSearchNode* node) override {
    return h_[static_cast<const CNavRegionNode*>(node)->region->index];
  }
  void GetStart(float* out) override { out[0] = out[1] = 2.0f, out[2] = 0.0f; }
  void SetStart(const float*) override {}
  void GetGoal(float* out) override { GetStart(out); }
  bool HasGoal() override { return false; }
  std::map<int32_t, std::vector<float>> visits;

 private:
  std::map<int32_t, float> h_;
};

TEST_F(NavRigSearchTest, ClosedNodesStayClosedAndCheaperRoutesReplaceOpenOnes) {
  // 2 x 2: S (0,0), A (1,0), B (0,1), X (1,1). Through A (multiplier 20) X costs 42, through B 4.
  NavTestGrid g = NavGrid(2, 2);
  g.cost_at = [](int32_t x, int32_t y) { return x == 1 && y == 0 ? 20.0f : 1.0f; };
  Load(g);
  const int32_t S = block.Region(0, 0), A = block.Region(1, 0), B = block.Region(0, 1), X = block.Region(1, 1);
  struct {
    const char* name;
    std::map<int32_t, float> h;
    float g;
  } cases[] = {
      // X is popped (closed) through A before B is; B's cheaper route to it is dropped.
      {"closed never reopened", {{S, 0}, {A, 0}, {B, 100}, {X, 0}}, 42.0f},
      // X waits in the heap; B's cheaper route replaces the node through A.
      {"open node replaced", {{S, 0}, {A, 0}, {B, 1}, {X, 50}}, 4.0f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TablePolicy policy(c.h);
    EXPECT_FALSE(NavSearch(&list, NavRegions_Region(S), nullptr, &policy));
    for (int32_t r : {S, A, B, X}) ASSERT_EQ(policy.visits[r].size(), 1u) << "region " << r;
    EXPECT_FLOAT_EQ(policy.visits[X][0], c.g);
    EXPECT_EQ(list.count, 4);
    NavNodeList_Clear(&list);
    EXPECT_EQ(NavSearch_FreeRegionNodes(), kNavRegionSearchNodes) << "every dropped node went back";
  }
}

TEST_F(NavRigSearchTest, ARigLinkIsTakenAndKeptByThePruning) {
  // A row of three whose middle costs 10 a metre: the rig in the first cell carries the path
  // from its entry to its exit in the third.
  NavTestGrid g = NavGrid(3, 1);
  g.cost_at = [](int32_t x, int32_t) { return x == 1 ? 10.0f : 1.0f; };
  Load(g);
  RigPoints pts;
  pts.entries = {{0.0f, 0.0f, 0.0f}, {0.5f, 1.0f, 0.0f}};
  pts.exits = {{4.0f, -1.0f, 0.0f}, {7.0f, 0.0f, 0.0f}};  // (7,1) in the middle, (10,2) in the third
  CRuntimeRig* rig = LinkRig(3.0f, 2.0f, pts);
  const float s[3] = {1, 2, 0}, goal[3] = {11, 2, 0};
  ASSERT_EQ(GoTo(s, goal), 1);
  const std::vector<const CNavSearchNode*> path = Path();
  ASSERT_EQ(path.size(), 3u);
  ASSERT_TRUE(path[1]->IsRigNode()) << "the start can see the goal, yet the rig between stays";
  const auto* node = static_cast<const CNavRigNode*>(path[1]);
  EXPECT_EQ(node->rig, rig);
  EXPECT_EQ(node->entry, 0) << "the entry nearest the start's crossing";
  EXPECT_EQ(node->exit, 1) << "the exit its child region came through";
  // Start -> entry (3,2): 2; entry -> exit (10,2) at the rig's 1.0: 7; the goal region's h: 1.
  EXPECT_FLOAT_EQ(list.tail->g, 9.0f);
  EXPECT_FLOAT_EQ(list.tail->EntryPoint()[0], 11.0f);
  // The rig waypoint the AI path makes of it carries both records.
  CAIWaypoint* w = path[1]->MakeWaypoint();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Rig(), rig);
  EXPECT_FLOAT_EQ(w->EntryPosition()[0], 3.0f);
  EXPECT_FLOAT_EQ(w->ExitPosition()[0], 10.0f);
  delete w;
  NavNodeList_Clear(&list);
  // Occupied, or without the path-link flag, the rig is no link: the walk through costs more.
  CSoldierRigUser user;
  for (bool occupied : {true, false}) {
    rig->occupant = occupied ? &user : nullptr;
    if (!occupied) rig->flags &= ~kNavRigFlagPathLink;
    EXPECT_EQ(GoTo(s, goal), 1);
    for (const CNavSearchNode* n : Path()) EXPECT_FALSE(n->IsRigNode());
    if (list.tail != nullptr) {
      EXPECT_FLOAT_EQ(list.tail->g, 43.0f) << "3 to the middle, 40 across it";
    }
    NavNodeList_Clear(&list);
  }
  rig->occupant = nullptr;
}

TEST_F(NavRigSearchTest, ASecondRigIsDroppedWhileTheRigNodeIsInUse) {
  NavTestGrid g = NavGrid(3, 1);
  g.cost_at = [](int32_t x, int32_t) { return x == 1 ? 10.0f : 1.0f; };
  Load(g);
  RigPoints across;  // into the third cell
  across.entries = {{0.0f, 0.0f, 0.0f}};
  across.exits = {{7.0f, 0.0f, 0.0f}};
  RigPoints intoMiddle;  // into the costly middle, no help
  intoMiddle.entries = {{0.0f, 0.0f, 0.0f}};
  intoMiddle.exits = {{3.0f, 0.0f, 0.0f}};
  const float s[3] = {1, 2, 0}, goal[3] = {11, 2, 0};
  CRuntimeRig* good = LinkRig(3.0f, 2.0f, across);
  ASSERT_EQ(GoTo(s, goal), 1);
  const float alone = list.tail->g;
  EXPECT_FLOAT_EQ(alone, 9.0f);
  NavNodeList_Clear(&list);
  // Linked after it, the other rig heads the region's list and takes the one rig node first.
  CRuntimeRig* poor = LinkRig(2.0f, 1.0f, intoMiddle);
  ASSERT_EQ(NavRegions_FirstOccupant(NavRegions_Region(0)), poor);
  ASSERT_EQ(GoTo(s, goal), 1);
  EXPECT_GT(list.tail->g, alone);
  for (const CNavSearchNode* n : Path()) {
    if (n->IsRigNode()) {
      EXPECT_NE(static_cast<const CNavRigNode*>(n)->rig, good);
    }
  }
  NavNodeList_Clear(&list);
  EXPECT_TRUE(NavSearch_RigNodeFree());
}

TEST_F(NavRigSearchTest, EntriesChosenBetweenRestrictedRigsAreCrouching) {
  Load(NavGrid(2, 1));
  RigPoints pts;
  pts.entries = {{0.5f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}};  // near and standing, far and crouching
  pts.entryTags = {0u, kNavCrouchTag};
  CRuntimeRig* child = LinkRig(2.0f, 2.0f, pts, kNavRigFlagPathLink | kNavRigFlagRestricted);
  RigPoints from;
  from.exits = {{0.0f, 0.0f, 0.0f}};
  CRuntimeRig* restricted = LinkRig(2.0f, 2.0f, from, kNavRigFlagRestricted);
  CRuntimeRig* plain = LinkRig(2.0f, 2.0f, from, 0);
  struct {
    const char* name;
    CRuntimeRig* parent;
    uint32_t childFlags;
    int32_t entry;
  } cases[] = {{"restricted to restricted: crouching only", restricted, kNavRigFlagRestricted, 1},
               {"plain to restricted: the nearest", plain, kNavRigFlagRestricted, 0},
               {"restricted to plain: the nearest", restricted, 0u, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child->flags = kNavRigFlagPathLink | RigFlag::kInGrid | c.childFlags;
    CNavRigNode parent;
    parent.rig = c.parent;
    c.parent->GetExitPoints(&parent.exits);
    parent.exit = 0;
    CNavRigNode node;
    node.rig = child;
    child->GetEntryPoints(&node.entries);
    parent.OnChildRig(&node);
    EXPECT_EQ(node.entry, c.entry);
  }
  // From a region node the nearest entry, whatever the rig.
  child->flags |= kNavRigFlagRestricted;
  CNavRegionNode region;
  region.crossing[0] = 2.0f;
  region.crossing[1] = 2.0f;
  CNavRigNode node;
  node.rig = child;
  child->GetEntryPoints(&node.entries);
  region.OnChildRig(&node);
  EXPECT_EQ(node.entry, 0);
}

// ---- the AI path with rigs at its ends ----

// An owner whose soldier has a rig user, for the approaches.
class RigOwner final : public CSoldierLeastAI {
 public:
  CSoldierRigUser* GetRigUser() override { return &user; }
  CSoldierRigUser user;
};

TEST_F(NavRigSearchTest, PathsWithRigsAtBothEnds) {
  Load(NavGrid(6, 1));
  RigPoints pts;
  pts.entries = {{-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  pts.exits = {{0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  CRuntimeRig* startRig = LinkRig(2.0f, 2.0f, pts, 0);
  CRuntimeRig* goalRig = LinkRig(21.0f, 2.0f, pts, 0);
  RigOwner owner;
  CAIPath path;
  NavPathRequest q;
  q.owner = &owner;
  q.startRig = startRig;
  q.goalRig = goalRig;
  q.faceGoalRig = 1;
  q.listSelector = 0;
  ASSERT_EQ(path.Compute(q), 1);
  const int32_t n = path.Count(CAIPath::kListA);
  ASSERT_GE(n, 2);
  EXPECT_EQ(q.movementMode, 2u);
  // The ends moved to the approaches the rig user chose; the goal rig stands at the last
  // waypoint and so is not turned.
  EXPECT_EQ(q.startApproachUsed, 1);
  EXPECT_EQ(q.endApproachUsed, 1);
  const float* first = path.At(CAIPath::kListA, 0)->EntryPosition();
  const float* last = path.At(CAIPath::kListA, n - 1)->EntryPosition();
  EXPECT_FLOAT_EQ(first[0], q.startApproach.position[0]);
  EXPECT_FLOAT_EQ(first[1], q.startApproach.position[1]);
  EXPECT_FLOAT_EQ(last[0], q.endApproach.position[0]);
  EXPECT_FLOAT_EQ(last[1], q.endApproach.position[1]);
  EXPECT_FLOAT_EQ(goalRig->rotation[3], 1.0f);
  // A goal rig past the data's end: the last waypoint is where the goal was projected, (24, 2),
  // and the rig turns to face it.
  goalRig->position[0] = 30.0f;
  q.allowOffMesh = 1;
  ASSERT_EQ(path.Compute(q), 1);
  EXPECT_FLOAT_EQ(path.At(CAIPath::kListA, path.Count(CAIPath::kListA) - 1)->EntryPosition()[0],
                  q.endApproach.position[0]);
  EXPECT_NE(goalRig->rotation[3], 1.0f);
  EXPECT_FLOAT_EQ(goalRig->position[0], 30.0f) << "turned where it stands";
  // Without an owner nothing asks for approaches.
  goalRig->position[0] = 21.0f;
  q.owner = nullptr;
  ASSERT_EQ(path.Compute(q), 1);
  EXPECT_EQ(q.startApproachUsed, 0);
  EXPECT_EQ(q.endApproachUsed, 0);
}

}  // namespace
