/*
 * Runs a cost-ordered search in which the nodes know how to expand and the policy decides what may
 * be entered, what it costs and when to stop. NavPath_Find takes a policy and a list, and
 * NavSearch works on the regions at both ends. Open nodes wait in the heap, and each node's Expand
 * receives that heap and the policy so it can offer its neighbours. A region or rig is tied to its
 * node by Claim until Unclaim. The finished path links the pool nodes themselves through next, so
 * it holds them until they are released.
 */
#pragma once

// The path search over the navigation regions and the rigs linked in them: search nodes from
// two fixed pools (2,000 region nodes, one rig node), a 1-based open heap on f, the node list a
// found path is written into, and the policies that steer a search (going to a position,
// collecting rigs, the nearest reachable point). Main thread only; searches never nest.

#include <cstdint>

#include "ai/nav_regions.h"
#include "anim/runtime_rigs/runtime_rigs.h"

class CAIWaypoint;
class CSoldierAIInterface;
class CNavSearchPolicy;
class CNavNodeHeap;
struct NavNodeList;

// The three flags are separate single bits, so a rig can carry them together and each is tested
// with a mask.
constexpr uint32_t kNavRigFlagUsable = 0x2;
constexpr uint32_t kNavRigFlagRestricted = 0x100000;
constexpr uint32_t kNavRigFlagPathLink = 0x8000000;
constexpr uint32_t kNavCrouchTag = 0x708E349E;
constexpr uint32_t kNavAnyRigKind = 0x99561EBE;
// Must hold every node that can be open at once plus the unused slot 0: 2,000 region nodes, one
// rig node and that slot make 2,002, which fits in 2,008. Enlarging the rig pool eats into the
// small margin.
constexpr int32_t kNavHeapSlots = kNavRegionSearchNodes + 8;

class CNavSearchNode {
 public:
  virtual ~CNavSearchNode() = default;
  virtual void Close();
  virtual void MarkSkip() = 0;
  virtual const float* EntryPoint() const = 0;
  virtual const float* ExitPoint() const = 0;
  virtual const NavRegionRecord* EntryRegion() const = 0;
  virtual const NavRegionRecord* ExitRegion() const = 0;
  virtual void Claim() = 0;
  virtual void Unclaim() = 0;
  bool CanReachPoint(const float* p3, const CNavSearchNode* other) const;
  bool CanReachNode(const CNavSearchNode* other) const;
  virtual bool IsGoal(const NavRegionRecord* goal) const = 0;
  virtual float CostMultiplier() const = 0;
  virtual float ClosestPoint(const float* p3, float* out3) const = 0;
  virtual void Accept(CNavSearchPolicy* policy) = 0;
  virtual void Expand(const NavRegionRecord* goal, CNavNodeHeap* heap, CNavSearchPolicy* policy) = 0;
  virtual void Smooth(const CNavSearchNode* prev, const CNavSearchNode* next) = 0;
  virtual CAIWaypoint* MakeWaypoint() const = 0;
  virtual void Release() = 0;
  // The parent's type picks the override and the child's type picks the method, so each parent and
  // child pairing gets its own code without a cast. The parent is const here; the child is the one
  // that may be changed.
  virtual void OnChildRig(class CNavRigNode* child) const = 0;
  virtual void OnChildRegion(class CNavRegionNode* child) const = 0;
  virtual bool IsRigNode() const { return false; }

  bool IsClosed() const { return (flags & 1) != 0; }
  bool IsSkipped() const { return (flags & 2) != 0; }

  // Position in the open heap, which lets a node be taken out of the middle through RemoveAt. Slot
  // 0 is never used, so 0 can stand for a node that is not in the heap.
  int32_t heapIndex = 0;
  // The only list link a node has, so it can be in one NavNodeList at a time; adding it to a
  // second would break the first.
  CNavSearchNode* next = nullptr;  // list link
  CNavSearchNode* parent = nullptr;
  float g = 0.0f, h = 0.0f, f = 0.0f;
  // Bit value 1 is closed and 2 is skipped. They are independent: with flags at 3, both IsClosed
  // and IsSkipped answer true.
  uint8_t flags = 0;
  int32_t id = -1;
};

class CNavRegionNode final : public CNavSearchNode {
 public:
  void MarkSkip() override { flags |= 2; }
  // A region node has a single point, so entry and exit share the same storage. Moving the
  // crossing moves both, and the returned pointer lasts only as long as the node keeps its place.
  const float* EntryPoint() const override { return crossing; }
  const float* ExitPoint() const override { return crossing; }
  const NavRegionRecord* EntryRegion() const override { return region; }
  const NavRegionRecord* ExitRegion() const override { return region; }
  void Claim() override { NavRegions_SetSearchNode(region, this); }
  // Clears the region's node whichever one it is, without checking that it is this one. It needs
  // region still set, so it has to come before the node is given another region.
  void Unclaim() override { NavRegions_SetSearchNode(region, nullptr); }
  // Compares pointers, so with a null goal no node that holds a region can match.
  bool IsGoal(const NavRegionRecord* goal) const override { return region == goal; }
  float CostMultiplier() const override { return NavRegions_Cost(region); }
  float ClosestPoint(const float* p3, float* out3) const override;
  void Accept(CNavSearchPolicy* policy) override;
  void Expand(const NavRegionRecord* goal, CNavNodeHeap* heap, CNavSearchPolicy* policy) override;
  void Smooth(const CNavSearchNode* prev, const CNavSearchNode* next) override;
  CAIWaypoint* MakeWaypoint() const override;
  void Release() override;
  void OnChildRig(CNavRigNode* child) const override;
  void OnChildRegion(CNavRegionNode* child) const override;
  // Sets the links and costs; answers the node that held the region before, or null.
  CNavSearchNode* Init(CNavSearchNode* parent, CNavSearchPolicy* policy,
                       const NavRegionRecord* region, int32_t entryPortal, int32_t id);

  float crossing[3] = {0.0f, 0.0f, 0.0f};
  const NavRegionRecord* region = nullptr;
  int32_t entryPortal = -1;
};

class CNavRigNode final : public CNavSearchNode {
 public:
  // Does nothing, so a rig node does not become skipped through this call, unlike a region node.
  void MarkSkip() override {}
  const float* EntryPoint() const override;
  const float* ExitPoint() const override;
  const NavRegionRecord* EntryRegion() const override;
  const NavRegionRecord* ExitRegion() const override;
  void Claim() override;
  void Unclaim() override;
  // A rig is only a way between regions: reaching the goal is recognised on a region node, never
  // on the rig itself.
  bool IsGoal(const NavRegionRecord*) const override { return false; }
  float CostMultiplier() const override;
  float ClosestPoint(const float* p3, float* out3) const override;
  void Accept(CNavSearchPolicy* policy) override;
  void Expand(const NavRegionRecord* goal, CNavNodeHeap* heap, CNavSearchPolicy* policy) override;
  void Smooth(const CNavSearchNode*, const CNavSearchNode*) override {}
  CAIWaypoint* MakeWaypoint() const override;
  void Release() override;
  void OnChildRig(CNavRigNode* child) const override;
  void OnChildRegion(CNavRegionNode* child) const override;
  bool IsRigNode() const override { return true; }
  CNavSearchNode* Init(CNavSearchNode* parent, CNavSearchPolicy* policy, CRuntimeRig* rig,
                       int32_t id);
  void ChooseEntry(const float* p3, int32_t mode);

  CRuntimeRig* rig = nullptr;
  // Both are -1 until a point is chosen, so test for that before using them as indices.
  int32_t entry = -1;
  int32_t exit = -1;
  RigPointCandidateList entries;
  RigPointCandidateList exits;
};

// The search node holding a rig (only the one rig node can), null when none.
CNavSearchNode* NavRig_SearchNode(const CRuntimeRig* rig);

class CNavNodeHeap {
 public:
  // count_ is the next free slot, not the number of nodes: it starts at 1, and three open nodes
  // make it 4.
  bool Empty() const { return count_ <= 1; }
  void Insert(CNavSearchNode* node);
  CNavSearchNode* RemoveAt(int32_t i);
  void Clear();

 private:
  void Up(int32_t i);
  void Down(int32_t i);
  CNavSearchNode* slots_[kNavHeapSlots] = {};
  int32_t count_ = 1;
};

struct NavNodeList {
  CNavSearchNode* head = nullptr;
  CNavSearchNode* tail = nullptr;
  int32_t count = 0;
  void Append(CNavSearchNode* node);
  void PushFront(CNavSearchNode* node);
  // Nodes have no back link, so the predecessor must be found from head, and tail must follow when
  // the last node goes.
  void Remove(CNavSearchNode* node);
};
void NavNodeList_Clear(NavNodeList* list);

class CNavSearchPolicy {
 public:
  // There is one visit method for each node type, so a policy can gather results without testing
  // IsRigNode.
  virtual void VisitRegionNode(CNavRegionNode* node) = 0;
  virtual void VisitRigNode(CNavRigNode* node) = 0;
  virtual bool IsValid() = 0;
  virtual bool AllowFallback() = 0;
  virtual bool ContinueSearch(const CNavSearchNode* node) = 0;
  virtual bool CanEnterRegion(const CNavSearchNode* from, const NavRegionRecord* region);
  virtual bool CanUseRig(const CNavSearchNode* from, CRuntimeRig* rig);
  virtual bool UseRigs() = 0;
  virtual float StepCost(const CNavSearchNode* a, const CNavSearchNode* b);
  virtual float G(const CNavSearchNode* parent, const CNavSearchNode* node);
  virtual float H(const CNavSearchNode* node);
  virtual float F(const CNavSearchNode* node);
  virtual void GetStart(float* out3) = 0;
  virtual void SetStart(const float* p3) = 0;
  virtual void GetGoal(float* out3) = 0;
  // Ignored by default, for policies that have no goal; a policy with a movable goal overrides it.
  virtual void SetGoal(const float*) {}
  virtual bool HasGoal() = 0;
  virtual void BeforeRetry() {}
  virtual void Retry() {
    // retryCount runs on over the policy's life while retryFlag starts afresh for each attempt. An
    // override that skips this base version loses both.
    ++retryCount;
    retryFlag = 0;
  }
  virtual ~CNavSearchPolicy() = default;

  uint32_t retryCount = 0;
  uint8_t retryFlag = 0;
};

class CNavGoToPositionPolicy final : public CNavSearchPolicy {
 public:
  CNavGoToPositionPolicy(const float* start3, const float* goal3, float maximumCost,
                         CSoldierAIInterface* owner);
  void VisitRegionNode(CNavRegionNode*) override {}
  void VisitRigNode(CNavRigNode*) override {}
  bool IsValid() override { return true; }
  // Depends on the owner alone: a search made for a soldier gets no fallback, one with a null
  // owner does.
  bool AllowFallback() override { return owner == nullptr; }
  bool ContinueSearch(const CNavSearchNode* node) override;
  bool CanUseRig(const CNavSearchNode* from, CRuntimeRig* rig) override;
  bool UseRigs() override { return true; }
  void GetStart(float* out3) override;
  void SetStart(const float* p3) override;
  void GetGoal(float* out3) override;
  void SetGoal(const float* p3) override;
  bool HasGoal() override { return true; }

  float start[3];
  float goal[3];
  float maximumCost;
  CSoldierAIInterface* owner;
  bool noFallback;
  float budget;
};

// What a rig collection gathers: rigs of a kind within a radius, with their path costs.
struct NavRigCollector {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  float maximumCost = 0.0f;
  uint32_t kind = kNavAnyRigKind;
  // Must stay within the fixed arrays below; the default of 256 leaves one spare entry in each.
  // rigs[i] and costs[i] belong together and must be moved as a pair.
  uint32_t capacity = 256;
  uint32_t count = 0;
  CRuntimeRig* rigs[257] = {};
  float costs[257] = {};
};

class CNavRigCollectorPolicy final : public CNavSearchPolicy {
 public:
  // The collector must not be null and must outlive the policy, which keeps only the pointer. The
  // squared radius is taken once here, so a radius of 12 is held as 144 and a later change to the
  // collector's radius has no effect on it.
  explicit CNavRigCollectorPolicy(NavRigCollector* collector)
      : collector_(collector), radius2_(collector->radius * collector->radius) {}
  void VisitRegionNode(CNavRegionNode* node) override;
  void VisitRigNode(CNavRigNode*) override {}
  bool IsValid() override { return false; }
  bool AllowFallback() override { return false; }
  bool ContinueSearch(const CNavSearchNode* node) override;
  bool UseRigs() override { return false; }
  void GetStart(float* out3) override;
  void SetStart(const float* p3) override;
  // With no goal of its own it answers the start, so a caller that asks regardless still gets a
  // real point.
  void GetGoal(float* out3) override { GetStart(out3); }
  bool HasGoal() override { return false; }

 private:
  NavRigCollector* collector_;
  float radius2_;
};

class CNavNearestPointPolicy final : public CNavSearchPolicy {
 public:
  CNavNearestPointPolicy(const float* start3, const float* target3, float maximumCost);
  void VisitRegionNode(CNavRegionNode* node) override;
  void VisitRigNode(CNavRigNode*) override {}
  bool IsValid() override { return false; }
  bool AllowFallback() override { return false; }
  bool ContinueSearch(const CNavSearchNode* node) override;
  bool UseRigs() override { return false; }
  void GetStart(float* out3) override;
  void SetStart(const float* p3) override;
  void GetGoal(float* out3) override { GetStart(out3); }
  bool HasGoal() override { return false; }

  float start[3];
  float target[3];
  float best[3];
  // Squared distance, so compare it with other squared distances: a point 5 units away counts as
  // 25.
  float bestDistance2;
  float maximumCost;
};

// The search proper; false also for a search started inside a search.
bool NavSearch(NavNodeList* list, const NavRegionRecord* startRegion,
               const NavRegionRecord* goalRegion, CNavSearchPolicy* policy);
// 1 found, -1 not (no region under the start, goal off the data, or the search failed).
int32_t NavPath_Find(NavNodeList* list, CNavSearchPolicy* policy, bool allowGoalOffMesh);
// One shared list: a path left in it does not survive a rig collection, which searches on the same
// list.
NavNodeList* NavScratchList();
bool NavRegions_FindNearestReachablePoint(float* out3, const float* start3, const float* target3,
                                          float maximumCost);
// Fills the collector through a collector search on the scratch list.
void NavRegions_CollectRigs(NavRigCollector* collector);
// Free region nodes (the rig pool holds one more).
int32_t NavSearch_FreeRegionNodes();
// With a single rig node in the pool, a path can cross at most one rig, and a held path that
// contains it leaves none for the next search.
bool NavSearch_RigNodeFree();
// The rigs link into the regions and search through the rig collection.
void NavRegions_InstallRigLink();
void NavRegions_UninstallRigLink();
