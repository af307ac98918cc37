/*
 * Runs a best-first search over the navigation regions, and through at most one rig at a time,
 * with nodes from fixed pools. NavPath_Find moves start and goal onto regions; NavSearch then pops
 * the cheapest open node, lets the policy visit it, closes it onto the caller's list and expands
 * it. A reached goal becomes a path that is smoothed at the portals and thinned. Policies set
 * costs and limits, and some gather their result during the visits. Pools and heap are shared, so
 * searches cannot nest.
 */
#include "ai/nav_search.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "ai/ai_path.h"
#include "anim/runtime_rigs/rig_grid.h"
#include "anim/runtime_rigs/rig_user.h"
#include "engine/random.h"
#include "player/character/soldier_ai_interface.h"

namespace {

float Dist2D(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

float Dist3Sq(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

void SearchCopy3(float* out, const float* in) { std::memcpy(out, in, 3 * sizeof(float)); }

const float kOrigin[3] = {0.0f, 0.0f, 0.0f};

// The pools: fixed storage, the free lists through the parent field.
CNavRegionNode gRegionNodes[kNavRegionSearchNodes];
// Free nodes are chained through their parent field, so a node's parent means nothing once it has
// been released.
CNavSearchNode* gRegionFree = nullptr;
int32_t gRegionFreeCount = 0;
CNavRigNode gRigNode;
bool gRigNodeFree = true;
bool gPoolsReady = false;
bool gSearching = false;

// Builds the free list on first use and again after NavSearchNodes_Reset clears the flag. Counting
// down makes node 0 the first to be handed out.
void EnsurePools() {
  if (gPoolsReady) return;
  gPoolsReady = true;
  gRegionFree = nullptr;
  for (int32_t i = kNavRegionSearchNodes - 1; i >= 0; --i) {
    gRegionNodes[i] = CNavRegionNode();
    gRegionNodes[i].parent = gRegionFree;
    gRegionFree = &gRegionNodes[i];
  }
  gRegionFreeCount = kNavRegionSearchNodes;
  gRigNode = CNavRigNode();
  gRigNodeFree = true;
}

// Unlinks the node before resetting it, because the reset wipes the parent field that holds the
// free chain. Answers null when the pool is used up.
CNavRegionNode* AllocRegionNode() {
  EnsurePools();
  if (gRegionFree == nullptr) return nullptr;
  auto* node = static_cast<CNavRegionNode*>(gRegionFree);
  gRegionFree = node->parent;
  --gRegionFreeCount;
  *node = CNavRegionNode();
  return node;
}

// There is a single rig node, so while one rig is open or on a kept list, further rigs are left
// out of the search.
CNavRigNode* AllocRigNode() {
  EnsurePools();
  if (!gRigNodeFree) return nullptr;
  gRigNodeFree = false;
  gRigNode = CNavRigNode();
  return &gRigNode;
}

// Adds a node of a neighbour: kept when it is new or cheaper than an open node holding the same
// region (or rig), else given back.
void AddNode(CNavSearchNode* node, CNavSearchNode* previous, CNavNodeHeap* heap) {
  if (previous == nullptr) {
    heap->Insert(node);
  } else if (!previous->IsClosed() && previous->f > node->f) {
    // The claim comes before the release, since a released region node clears the region's
    // search-node word if that still names it. Removing the old node from the heap first keeps a
    // released node from being popped later.
    node->Claim();
    heap->RemoveAt(previous->heapIndex);
    heap->Insert(node);
    previous->heapIndex = 0;
    previous->Release();
  } else {
    // The holder is closed or no dearer, so the newcomer goes back to its pool. A closed node is
    // not reopened for a cheaper route.
    node->Release();
  }
}

void AddRegionNode(CNavSearchNode* parent, const NavRegionRecord* region, int32_t entryPortal,
                   CNavSearchPolicy* policy, int32_t id, CNavNodeHeap* heap) {
  // With the pool empty the neighbour is silently left out, and the search goes on with the nodes
  // it has.
  CNavRegionNode* node = AllocRegionNode();
  if (node == nullptr) return;
  AddNode(node, node->Init(parent, policy, region, entryPortal, id), heap);
}

void AddRigNode(CNavSearchNode* parent, CNavSearchPolicy* policy, CRuntimeRig* rig, int32_t id,
                CNavNodeHeap* heap) {
  CNavRigNode* node = AllocRigNode();
  if (node == nullptr) return;
  AddNode(node, node->Init(parent, policy, rig, id), heap);
}

// Exit capability bits and the rig flag each needs on a restricted rig.
bool ExitEnabled(const CRuntimeRig* rig, uint32_t capability) {
  if ((rig->GetFlags() & kNavRigFlagRestricted) == 0) return true;
  static const uint32_t kBits[3] = {0x20000, 0x40000, 0x80000};
  for (uint32_t bit : kBits) {
    if ((capability & bit) != 0) return (rig->GetFlags() & bit) != 0;
  }
  return true;
}

// Marks the nodes strictly between the two; both ends stay. The nodes are removed later, in
// PrunePath.
void MarkBetween(CNavSearchNode* first, CNavSearchNode* end) {
  for (CNavSearchNode* n = first->next; n != nullptr && n != end; n = n->next) n->MarkSkip();
}

// Turns the list of closed nodes into the path from start to goal. Nodes on the parent chain were
// closed during the search, so toggling the bit opens them and leaves the others recognisable as
// closed.
void BuildPath(CNavSearchNode* goal, NavNodeList* list) {
  for (CNavSearchNode* n = goal; n != nullptr; n = n->parent) {
    n->Unclaim();
    n->flags ^= 1;
  }
  // Nodes still closed are off the path and are released. Path nodes just leave the list and are
  // put back in path order below.
  while (CNavSearchNode* n = list->head) {
    list->Remove(n);
    if (n->IsClosed()) {
      n->flags &= static_cast<uint8_t>(~1u);
      n->Release();
    }
  }
  for (CNavSearchNode* n = goal; n != nullptr; n = n->parent) list->PushFront(n);
}

// Works from the goal towards the start, so a node is fitted between a successor already smoothed
// and a predecessor not yet moved. The first and last nodes keep their points.
void SmoothPath(NavNodeList* list) {
  CNavSearchNode* a = list->tail;
  CNavSearchNode* b = a != nullptr ? a->parent : nullptr;
  CNavSearchNode* c = b != nullptr ? b->parent : nullptr;
  while (a != nullptr && b != nullptr && c != nullptr) {
    b->Smooth(c, a);
    a = b;
    b = c;
    c = c->parent;
  }
}

void SetCrossing(CNavSearchNode* node, const float* p) {
  if (!node->IsRigNode()) SearchCopy3(static_cast<CNavRegionNode*>(node)->crossing, p);
}

// Drops nodes that a straight walk makes needless and ends the path at the exact goal where that
// can be reached. It reads the route through parent and deletes through next, so the two orders
// must still agree on entry.
void PrunePath(NavNodeList* list, const float* goal) {
  CNavSearchNode* first = list->head;
  CNavSearchNode* last = list->tail;
  if (first == nullptr || first == last) return;
  if (list->count == 2) {
    const float* a = first->EntryPoint();
    const float* b = last->EntryPoint();
    if ((a[0] == b[0] && a[1] == b[1]) || first->CanReachPoint(goal, last)) SetCrossing(last, goal);
  } else {
    if (last->parent->CanReachPoint(goal, last)) SetCrossing(last, goal);
    // A is the last node kept, C the candidate for removal and P the one before it. A moves on to
    // C when C has to stay.
    CNavSearchNode* A = last;
    CNavSearchNode* C = A->parent;
    CNavSearchNode* P = C != nullptr ? C->parent : nullptr;
    while (C != nullptr && P != nullptr) {
      // The start sees A directly, so everything between them goes and no further step is needed.
      if (first->CanReachNode(A)) {
        MarkBetween(first, A);
        break;
      }
      if (P->CanReachNode(A)) {
        C->MarkSkip();
      } else if (C->EntryPoint()[0] == P->EntryPoint()[0] && C->EntryPoint()[1] == P->EntryPoint()[1]) {
        C->MarkSkip();
      } else if (P != first && first->CanReachPoint(C->EntryPoint(), C)) {
        MarkBetween(first, C);
        break;
      } else {
        A = C;
      }
      C = P;
      P = P->parent;
    }
  }
  for (CNavSearchNode* n = list->head; n != nullptr;) {
    // Read before the removal, because Remove clears next.
    CNavSearchNode* following = n->next;
    if (n->IsSkipped()) {
      list->Remove(n);
      n->Release();
    }
    n = following;
  }
}

// Makes one attempt. On failure the closed nodes stay on the list, holding their pool nodes until
// the list is cleared, which the next attempt does first.
bool SearchOnce(NavNodeList* list, const NavRegionRecord* startRegion,
                const NavRegionRecord* goalRegion, CNavSearchPolicy* policy) {
  NavNodeList_Clear(list);
  CNavRegionNode* start = AllocRegionNode();
  if (start == nullptr) return false;
  start->region = startRegion;
  // Registers the start as the holder of its region, so a neighbour leading back finds it instead
  // of opening a second node.
  if (NavRegions_SearchNode(startRegion) == nullptr) NavRegions_SetSearchNode(startRegion, start);
  policy->GetStart(start->crossing);
  start->g = 0.0f;
  start->h = policy->H(start);
  start->f = policy->F(start);
  // The heap lives on the stack in the search's own frame; it is large, so it is static here.
  static CNavNodeHeap heap;
  heap.Insert(start);
  CNavSearchNode* reached = nullptr;
  while (!heap.Empty()) {
    // Slot 1 holds the lowest f, which makes this the cheapest open node.
    CNavSearchNode* node = heap.RemoveAt(1);
    node->heapIndex = 0;
    // The node is out of the heap and not yet on the list, so it must be released here or its pool
    // slot would be lost.
    if (!policy->ContinueSearch(node)) {
      node->Release();
      break;
    }
    // The visit comes before the goal test, so the policy also sees the goal's node.
    node->Accept(policy);
    node->Close();
    list->Append(node);
    if (node->IsGoal(goalRegion)) {
      reached = node;
      break;
    }
    node->Expand(goalRegion, &heap, policy);
  }
  // Gives back the nodes still open before the path is built. What remains in use is on the list.
  heap.Clear();
  if (policy->IsValid() && reached != nullptr) {
    float goal[3];
    policy->GetGoal(goal);
    BuildPath(reached, list);
    SmoothPath(list);
    PrunePath(list, goal);
    return true;
  }
  return false;
}

}  // namespace

// ---- nodes ----

void CNavSearchNode::Close() {
  flags |= 1;
  // Expand leaves the rig's exit at -1, so closing a child reached through a rig records which
  // exit led to it.
  if (parent != nullptr && id != -1 && parent->IsRigNode()) static_cast<CNavRigNode*>(parent)->exit = id;
}

bool CNavSearchNode::CanReachPoint(const float* p, const CNavSearchNode* other) const {
  return NavRegions_CanWalkStraight(ExitPoint(), ExitRegion(), p, other->EntryRegion());
}

bool CNavSearchNode::CanReachNode(const CNavSearchNode* other) const {
  return NavRegions_CanWalkStraight(ExitPoint(), ExitRegion(), other->EntryPoint(), other->EntryRegion());
}

float CNavRegionNode::ClosestPoint(const float* p, float* out) const {
  return NavRegion_ClosestPoint(region, p, out);
}

void CNavRegionNode::Accept(CNavSearchPolicy* policy) { policy->VisitRegionNode(this); }

// Opens the neighbours behind the portals, then the rigs standing in the region. The parent is
// skipped, so the search does not turn straight back.
void CNavRegionNode::Expand(const NavRegionRecord*, CNavNodeHeap* heap, CNavSearchPolicy* policy) {
  for (uint32_t i = 0; i < region->portalCount; ++i) {
    const NavRegionRecord* neighbour = NavRegion_PortalNeighbour(region, i);
    if (neighbour == nullptr) continue;
    if (parent != nullptr && NavRegions_SearchNode(neighbour) == parent) continue;
    if (!policy->CanEnterRegion(this, neighbour)) continue;
    // A node remembers its entry portal by the neighbour's own numbering, so the portal leading
    // back is looked up there. It becomes -1 when the neighbour has none.
    const uint32_t back = NavRegion_FindPortalTo(neighbour, region);
    AddRegionNode(this, neighbour, back == kNavNoPortal ? -1 : static_cast<int32_t>(back), policy, -1, heap);
  }
  if (!policy->UseRigs()) return;
  for (GridNode* o = NavRegions_FirstOccupant(region); o != nullptr; o = o->GetGridNext()) {
    // The type is tested before the cast, as the list holds plain grid nodes.
    if (o->GetTypeId() != RigName::kRuntimeRig) continue;
    auto* rig = static_cast<CRuntimeRig*>(o);
    if ((rig->GetFlags() & kNavRigFlagPathLink) == 0) continue;
    if (parent != nullptr && NavRig_SearchNode(rig) == parent) continue;
    if (!policy->CanUseRig(this, rig)) continue;
    AddRigNode(this, policy, rig, -1, heap);
  }
}

void CNavRegionNode::Smooth(const CNavSearchNode* prev, const CNavSearchNode* following) {
  // Without an entry portal, as at the start or after a rig, there is no edge to slide along and
  // the crossing stays.
  if (entryPortal == -1) return;
  float a[3], b[3];
  NavRegion_PortalEndpoints(region, static_cast<uint32_t>(entryPortal), a, b);
  const float* p = prev->ExitPoint();
  const float* q = following->EntryPoint();
  if (crossing[0] == p[0] && crossing[1] == p[1]) return;
  const float dx = q[0] - p[0], dy = q[1] - p[1];
  const float ex = b[0] - a[0], ey = b[1] - a[1];
  const float den = ex * dy - ey * dx;
  if (den == 0.0f) return;
  // Slides the crossing to where the line from p to q meets the portal. With a portal from (0,0)
  // to (4,0), p (1,-1) and q (3,1), den is 8 and t is 0.5, which gives (2,0). The clamp keeps it
  // on the portal.
  float t = ((p[0] - a[0]) * dy + (a[1] - p[1]) * dx) / den;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  for (int k = 0; k < 3; ++k) crossing[k] = a[k] + t * (b[k] - a[k]);
}

CAIWaypoint* CNavRegionNode::MakeWaypoint() const { return CAIWaypoint::Create(crossing); }

void CNavRegionNode::Release() {
  // Clears the word just when it names this node, since a cheaper node may have taken the region
  // over.
  if (region != nullptr && NavRegions_SearchNode(region) == this) NavRegions_SetSearchNode(region, nullptr);
  flags &= static_cast<uint8_t>(~1u);
  // Pushes the node onto the free list, so it may be released once per allocation; a second
  // release would corrupt the chain.
  parent = gRegionFree;
  region = nullptr;
  gRegionFree = this;
  ++gRegionFreeCount;
}

void CNavRegionNode::OnChildRig(CNavRigNode* child) const { child->ChooseEntry(EntryPoint(), 0); }

// Puts the child's crossing at the point of its entry portal closest to this node's entry point.
// It is a first estimate for the costs, which Smooth refines later.
void CNavRegionNode::OnChildRegion(CNavRegionNode* child) const {
  float a[3], b[3];
  if (child->entryPortal < 0) return;
  NavRegion_PortalEndpoints(child->region, static_cast<uint32_t>(child->entryPortal), a, b);
  const float* p = EntryPoint();
  const float ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const float len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  // The projection of p along the portal, scaled by its squared length. For a (0,0,0), b (4,0,0)
  // and p (1,3,0), s is 4 and len2 is 16, so the crossing is a quarter of the way, at (1,0,0).
  const float s = (a[0] - p[0]) * ab[0] + (a[1] - p[1]) * ab[1] + (a[2] - p[2]) * ab[2];
  if (s < 0.0f) {
    SearchCopy3(child->crossing, a);
  } else if (s > len2) {
    SearchCopy3(child->crossing, b);
  } else {
    for (int k = 0; k < 3; ++k) child->crossing[k] = a[k] + (s / len2) * (b[k] - a[k]);
  }
}

CNavSearchNode* CNavRegionNode::Init(CNavSearchNode* parentNode, CNavSearchPolicy* policy,
                                     const NavRegionRecord* r, int32_t portal, int32_t exitId) {
  parent = parentNode;
  region = r;
  entryPortal = portal;
  id = exitId;
  auto* previous = static_cast<CNavSearchNode*>(NavRegions_SearchNode(r));
  // An occupied region keeps its present holder. That node is returned, and AddNode decides
  // between the two.
  if (previous == nullptr) NavRegions_SetSearchNode(r, this);
  if (parent == nullptr) {
    policy->GetStart(crossing);
    g = 0.0f;
  } else {
    // The crossing is placed before G and H are asked, since both measure from the entry point.
    parent->OnChildRegion(this);
    g = policy->G(parent, this);
  }
  h = policy->H(this);
  f = policy->F(this);
  flags &= static_cast<uint8_t>(~2u);
  return previous;
}

const float* CNavRigNode::EntryPoint() const {
  // An index that is unset or out of range gives the origin, so callers get a valid pointer either
  // way.
  return entry >= 0 && static_cast<uint32_t>(entry) < entries.count ? entries.points[entry].position : kOrigin;
}

const float* CNavRigNode::ExitPoint() const {
  return exit >= 0 && static_cast<uint32_t>(exit) < exits.count ? exits.points[exit].position : kOrigin;
}

const NavRegionRecord* CNavRigNode::EntryRegion() const { return NavRegions_Region(NavRegions_Locate(EntryPoint())); }
const NavRegionRecord* CNavRigNode::ExitRegion() const { return NavRegions_Region(NavRegions_Locate(ExitPoint())); }

CNavSearchNode* NavRig_SearchNode(const CRuntimeRig* rig) {
  // Answers for the one rig node while it is taken, and null for any other rig.
  return !gRigNodeFree && rig != nullptr && gRigNode.rig == rig && gRigNode.heapIndex >= 0 ? &gRigNode : nullptr;
}

// The one rig node holds its rig while it is in use; claiming only records that it does.
void CNavRigNode::Claim() {}
void CNavRigNode::Unclaim() {}

float CNavRigNode::CostMultiplier() const {
  // A step away from a restricted rig costs 0.55 of its length, so 10 units count as 5.5 and such
  // routes are favoured.
  return rig != nullptr && (rig->GetFlags() & kNavRigFlagRestricted) != 0 ? 0.55f : 1.0f;
}

// Measures to the exits and not to the rig itself. Without exits the answer is FLT_MAX and out is
// untouched.
float CNavRigNode::ClosestPoint(const float* p, float* out) const {
  float best = FLT_MAX;
  for (uint32_t i = 0; i < exits.count; ++i) {
    const float d = Dist3Sq(exits.points[i].position, p);
    if (d < best) {
      best = d;
      SearchCopy3(out, exits.points[i].position);
    }
  }
  return best;
}

void CNavRigNode::Accept(CNavSearchPolicy* policy) { policy->VisitRigNode(this); }

// Opens the region under each usable exit. An exit whose position the BSP cannot place is passed
// over.
void CNavRigNode::Expand(const NavRegionRecord*, CNavNodeHeap* heap, CNavSearchPolicy* policy) {
  for (uint32_t i = 0; i < exits.count; ++i) {
    if (!ExitEnabled(rig, exits.points[i].flags)) continue;
    const NavRegionRecord* r = NavRegions_Region(NavRegions_Locate(exits.points[i].position));
    if (r == nullptr) continue;
    // Set before the child is made, because the child takes its crossing from ExitPoint. The index
    // also travels as the child's id, from which Close restores it.
    exit = static_cast<int32_t>(i);
    AddRegionNode(this, r, -1, policy, static_cast<int32_t>(i), heap);
  }
  // No exit is chosen yet; it is settled when one of the children is closed.
  exit = -1;
}

CAIWaypoint* CNavRigNode::MakeWaypoint() const {
  // Stands in for an entry or exit whose index is unset, so the waypoint is given an empty point.
  const RigPointCandidate none{};
  const RigPointCandidate& in = entry >= 0 && static_cast<uint32_t>(entry) < entries.count ? entries.points[entry] : none;
  const RigPointCandidate& out = exit >= 0 && static_cast<uint32_t>(exit) < exits.count ? exits.points[exit] : none;
  return CAIRigWaypoint::Create(rig, in, out);
}

void CNavRigNode::Release() {
  flags &= static_cast<uint8_t>(~1u);
  parent = nullptr;
  rig = nullptr;
  gRigNodeFree = true;
}

void CNavRigNode::OnChildRig(CNavRigNode* child) const {
  child->ChooseEntry(ExitPoint(), rig != nullptr && (rig->GetFlags() & kNavRigFlagRestricted) != 0 ? 1 : 2);
}

void CNavRigNode::OnChildRegion(CNavRegionNode* child) const { SearchCopy3(child->crossing, ExitPoint()); }

CNavSearchNode* CNavRigNode::Init(CNavSearchNode* parentNode, CNavSearchPolicy* policy,
                                  CRuntimeRig* r, int32_t exitId) {
  parent = parentNode;
  rig = r;
  id = exitId;
  // The points must be loaded before OnChildRig, which picks the entry among them, and the entry
  // must be known before the costs. The parent may not be null here.
  rig->GetEntryPoints(&entries);
  rig->GetExitPoints(&exits);
  parent->OnChildRig(this);
  g = policy->G(parent, this);
  h = policy->H(this);
  f = policy->F(this);
  flags &= static_cast<uint8_t>(~2u);
  return nullptr;  // the single rig node: no other node can hold a rig
}

// Picks the entry closest to p. Mode 1 on a restricted rig admits just the entries tagged
// kNavCrouchTag; if none fits, entry keeps its value.
void CNavRigNode::ChooseEntry(const float* p, int32_t mode) {
  const bool crouchOnly = mode == 1 && rig != nullptr && (rig->GetFlags() & kNavRigFlagRestricted) != 0;
  float best = FLT_MAX;
  for (uint32_t i = 0; i < entries.count; ++i) {
    if (crouchOnly && entries.points[i].state != kNavCrouchTag) continue;
    const float d = Dist3Sq(entries.points[i].position, p);
    if (d < best) {
      best = d;
      entry = static_cast<int32_t>(i);
    }
  }
}

// ---- heap and list ----

void CNavNodeHeap::Insert(CNavSearchNode* node) {
  if (count_ >= kNavHeapSlots) return;
  // Slots count from 1, so that the children of i are 2i and 2i + 1. A heapIndex of 0 therefore
  // means that the node is not in the heap.
  slots_[count_] = node;
  node->heapIndex = count_;
  Up(count_++);
}

void CNavNodeHeap::Up(int32_t i) {
  // Nodes learn their new slot on each swap, because AddNode removes an open node by its stored
  // heapIndex.
  while (i > 1 && slots_[i / 2]->f > slots_[i]->f) {
    std::swap(slots_[i / 2], slots_[i]);
    slots_[i]->heapIndex = i;
    slots_[i / 2]->heapIndex = i / 2;
    i /= 2;
  }
}

void CNavNodeHeap::Down(int32_t i) {
  for (;;) {
    const int32_t l = 2 * i, r = l + 1;
    if (l >= count_) return;
    int32_t c = l;
    // Takes the cheaper child, so that after a swap it stands correctly above its sibling.
    if (r < count_ && slots_[l]->f > slots_[r]->f) c = r;
    if (slots_[c]->f > slots_[i]->f) return;
    std::swap(slots_[c], slots_[i]);
    slots_[i]->heapIndex = i;
    slots_[c]->heapIndex = c;
    i = c;
  }
}

CNavSearchNode* CNavNodeHeap::RemoveAt(int32_t i) {
  if (i < 1 || i >= count_) return nullptr;
  CNavSearchNode* node = slots_[i];
  --count_;
  if (i != count_) {
    slots_[i] = slots_[count_];
    slots_[i]->heapIndex = i;
    // The node moved into the gap may belong lower or higher. With f values 1, 10, 2, 11, 12, 3,
    // removing slot 4 puts the 3 below the 10, and it has to rise.
    Down(i);
    Up(i);
  }
  slots_[count_] = nullptr;
  node->heapIndex = 0;
  return node;
}

// Releases the nodes still open and makes the heap ready for reuse, which the static heap in
// SearchOnce depends on.
void CNavNodeHeap::Clear() {
  for (int32_t i = 1; i < count_; ++i) {
    slots_[i]->heapIndex = 0;
    slots_[i]->Release();
    slots_[i] = nullptr;
  }
  count_ = 1;
}

void NavNodeList::Append(CNavSearchNode* node) {
  node->next = nullptr;
  if (tail != nullptr) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  ++count;
}

void NavNodeList::PushFront(CNavSearchNode* node) {
  node->next = head;
  head = node;
  if (tail == nullptr) tail = node;
  ++count;
}

// Searches from the head, as the links run one way. A node that is not on the list changes
// nothing.
void NavNodeList::Remove(CNavSearchNode* node) {
  CNavSearchNode* before = nullptr;
  for (CNavSearchNode* n = head; n != nullptr; before = n, n = n->next) {
    if (n != node) continue;
    (before != nullptr ? before->next : head) = n->next;
    if (tail == n) tail = before;
    n->next = nullptr;
    --count;
    return;
  }
}

// Unlinks a node before releasing it, so the list does not hold one that is already back in its
// pool.
void NavNodeList_Clear(NavNodeList* list) {
  while (CNavSearchNode* n = list->head) {
    list->Remove(n);
    n->Release();
  }
}

// ---- policies ----

bool CNavSearchPolicy::CanEnterRegion(const CNavSearchNode*, const NavRegionRecord* region) {
  return NavRegions_IsOpen(region);
}

bool CNavSearchPolicy::CanUseRig(const CNavSearchNode*, CRuntimeRig* rig) {
  return (rig->GetFlags() & kNavRigFlagUsable) != 0 && rig->GetOccupant() == nullptr;
}

float CNavSearchPolicy::StepCost(const CNavSearchNode* a, const CNavSearchNode* b) {
  // The multiplier is that of the node being left, so a rig's discount applies to the step after
  // it. Height does not count towards the cost.
  return a->CostMultiplier() * Dist2D(a->EntryPoint(), b->EntryPoint());
}

float CNavSearchPolicy::G(const CNavSearchNode* parent, const CNavSearchNode* node) {
  return StepCost(parent, node) + parent->g;
}

float CNavSearchPolicy::H(const CNavSearchNode* node) {
  float goal[3];
  GetGoal(goal);
  return Dist2D(node->EntryPoint(), goal);
}

float CNavSearchPolicy::F(const CNavSearchNode* node) { return node->h + node->g; }

CNavGoToPositionPolicy::CNavGoToPositionPolicy(const float* s, const float* gl, float maximum,
                                               CSoldierAIInterface* who)
    : maximumCost(maximum), owner(who), noFallback(who != nullptr) {
  SearchCopy3(start, s);
  SearchCopy3(goal, gl);
  // The first attempt gets a random 1.25 to 2 times the straight distance: 20 units give 25 to 40.
  // Short trips are raised to 5, and the cap comes last, so a maximum of 3 wins over that 5.
  budget = RandomRangeFloat(1.25f, 2.0f) * std::sqrt(Dist3Sq(s, gl));
  if (budget < 5.0f) budget = 5.0f;
  if (budget > maximumCost) budget = maximumCost;
}

bool CNavGoToPositionPolicy::ContinueSearch(const CNavSearchNode* node) {
  // Exceeding the budget on the first attempt asks NavSearch for a second one, where this limit no
  // longer applies.
  if (retryCount == 0 && node->f > budget) {
    retryFlag = 1;
    return false;
  }
  // On the retry a node over the maximum may go on while it is still near the start. With a
  // maximum of 100, f = 130 continues at g = 20 and stops at g = 30.
  return node->f <= maximumCost || node->g <= maximumCost * 0.25f;
}

// An unrestricted rig must be a path link; a restricted one needs an owner whose rig user accepts
// an entry. Without an owner restricted rigs are refused.
bool CNavGoToPositionPolicy::CanUseRig(const CNavSearchNode*, CRuntimeRig* rig) {
  const uint32_t flags = rig->GetFlags();
  if ((flags & kNavRigFlagUsable) == 0 || rig->GetOccupant() != nullptr) return false;
  if ((flags & kNavRigFlagRestricted) != 0) {
    // The soldier's own rig user judges a restricted rig: usable when one of its entries is.
    if (owner == nullptr || owner->GetSoldierAI() == nullptr || owner->GetRigUser() == nullptr) return false;
    RigPointCandidateList list;
    rig->GetEntryPoints(&list);
    for (uint32_t i = 0; i < list.count; ++i) {
      if (owner->GetRigUser()->IsPointUsable(rig, list.points[i])) return true;
    }
    return false;
  }
  return (flags & kNavRigFlagPathLink) != 0;
}

void CNavGoToPositionPolicy::GetStart(float* out) { SearchCopy3(out, start); }
void CNavGoToPositionPolicy::SetStart(const float* p) { SearchCopy3(start, p); }
void CNavGoToPositionPolicy::GetGoal(float* out) { SearchCopy3(out, goal); }
void CNavGoToPositionPolicy::SetGoal(const float* p) { SearchCopy3(goal, p); }

void CNavRigCollectorPolicy::VisitRegionNode(CNavRegionNode* node) {
  NavRigCollector* c = collector_;
  for (GridNode* o = NavRegions_FirstOccupant(node->region); o != nullptr; o = o->GetGridNext()) {
    if (o->GetTypeId() != RigName::kRuntimeRig) continue;
    auto* rig = static_cast<CRuntimeRig*>(o);
    if (c->kind != kNavAnyRigKind && c->kind != rig->GetDefinitionType()) continue;
    float p[3];
    rig->GetPosition(p);
    // Path cost to this region's entry plus the straight distance to the rig. The radius test
    // below uses the straight distance from the centre, so a rig must pass both limits.
    const float cost = Dist2D(p, node->EntryPoint()) + node->g;
    const float d = Dist2D(p, c->position);
    if (radius2_ > d * d && cost < c->maximumCost) {
      // The arrays end at their capacity, whatever one region holds.
      if (c->count >= c->capacity || c->count >= 256) return;
      c->rigs[c->count] = rig;
      c->costs[c->count] = cost;
      ++c->count;
    }
  }
}

bool CNavRigCollectorPolicy::ContinueSearch(const CNavSearchNode* node) {
  return node->f <= collector_->maximumCost && collector_->count <= collector_->capacity;
}

void CNavRigCollectorPolicy::GetStart(float* out) { SearchCopy3(out, collector_->position); }
void CNavRigCollectorPolicy::SetStart(const float* p) { SearchCopy3(collector_->position, p); }

CNavNearestPointPolicy::CNavNearestPointPolicy(const float* s, const float* t, float maximum)
    : bestDistance2(FLT_MAX), maximumCost(maximum) {
  SearchCopy3(start, s);
  SearchCopy3(target, t);
  // The start is the answer until a region has been visited.
  SearchCopy3(best, s);
}

void CNavNearestPointPolicy::VisitRegionNode(CNavRegionNode* node) {
  if (NavRegion_ContainsPoint(node->region, target)) {
    SearchCopy3(best, target);
    // A distance of zero makes ContinueSearch stop at the next node, as nothing can be closer.
    bestDistance2 = 0.0f;
    return;
  }
  float p[3];
  const float d = NavRegion_ClosestPoint(node->region, target, p);
  if (d < bestDistance2) {
    bestDistance2 = d;
    SearchCopy3(best, p);
  }
}

bool CNavNearestPointPolicy::ContinueSearch(const CNavSearchNode* node) {
  return node->f <= maximumCost && bestDistance2 > 0.0f;
}

void CNavNearestPointPolicy::GetStart(float* out) { SearchCopy3(out, start); }
void CNavNearestPointPolicy::SetStart(const float* p) { SearchCopy3(start, p); }

// ---- queries ----

bool NavSearch(NavNodeList* list, const NavRegionRecord* startRegion,
               const NavRegionRecord* goalRegion, CNavSearchPolicy* policy) {
  // Refuses a nested call, for example from a policy, because the static heap and the pools belong
  // to the search already running. A null goal region is accepted.
  if (gSearching || list == nullptr || startRegion == nullptr || policy == nullptr) return false;
  gSearching = true;
  bool found = SearchOnce(list, startRegion, goalRegion, policy);
  // One retry at most, whatever the policy sets.
  if (!found && policy->retryFlag == 1) {
    policy->BeforeRetry();
    policy->Retry();
    // Starts from scratch: SearchOnce clears the list first, which returns the nodes of the failed
    // attempt to the pool.
    found = SearchOnce(list, startRegion, goalRegion, policy);
  }
  gSearching = false;
  return found;
}

// Answers 1 for a path and -1 otherwise. A start off the mesh is moved to the nearest open region
// and stored in the policy. When start or goal is refused, the list keeps its old contents.
int32_t NavPath_Find(NavNodeList* list, CNavSearchPolicy* policy, bool allowGoalOffMesh) {
  float s[3];
  policy->GetStart(s);
  const NavRegionRecord* startRegion = NavRegions_FindNearestRegion(s);
  if (startRegion == nullptr || !NavRegion_ContainsPoint(startRegion, s)) return -1;
  policy->SetStart(s);
  const NavRegionRecord* goalRegion = nullptr;
  if (policy->HasGoal()) {
    float g[3], projected[3];
    policy->GetGoal(g);
    const int32_t r = NavRegions_ProjectPoint(g, projected, &goalRegion);
    // A goal off the regions is refused unless the caller allows it, and is then replaced by the
    // closest boundary point.
    if (r == -2 || (r == 2 && !allowGoalOffMesh)) return -1;
    policy->SetGoal(projected);
  }
  return NavSearch(list, startRegion, goalRegion, policy) ? 1 : -1;
}

NavNodeList* NavScratchList() {
  static NavNodeList list;
  return &list;
}

bool NavRegions_FindNearestReachablePoint(float* out, const float* start, const float* target,
                                          float maximumCost) {
  CNavNearestPointPolicy policy(start, target, maximumCost);
  // The result is ignored on purpose: the policy collects its best point during the visits, even
  // when no path comes out. FLT_MAX left in bestDistance2 means that no region was visited.
  NavPath_Find(NavScratchList(), &policy, true);
  SearchCopy3(out, policy.best);
  return policy.bestDistance2 < FLT_MAX;
}

void NavRegions_CollectRigs(NavRigCollector* collector) {
  CNavRigCollectorPolicy policy(collector);
  NavPath_Find(NavScratchList(), &policy, true);
}

int32_t NavSearch_FreeRegionNodes() {
  EnsurePools();
  return gRegionFreeCount;
}

bool NavSearch_RigNodeFree() { return gRigNodeFree; }

void NavSearchNodes_Reset() {
  NavNodeList* list = NavScratchList();
  // The nodes are not released one by one, because the whole pool is rebuilt just below. Nodes on
  // other lists return to the pool as well, so those lists must not be used afterwards.
  list->head = list->tail = nullptr;
  list->count = 0;
  gPoolsReady = false;
  EnsurePools();
}

int32_t NavSearchNodes_FreeCount() { return NavSearch_FreeRegionNodes(); }
void NavScratchList_Clear() { NavNodeList_Clear(NavScratchList()); }
int32_t NavScratchList_Count() { return NavScratchList()->count; }

// ---- the rigs' link and search ----

namespace {

bool RigLink(GridNode* node) { return NavRegions_AttachOccupant(node); }

// Answers a rig query by path cost instead of a plain radius. Null means no query or no open
// region near the centre; a search that finds nothing gives the query back with a count of 0.
RigQuery* RigVisit(RigQuery* query, float radiusSquared) {
  if (query == nullptr) return nullptr;
  float centre[3] = {query->centre[0], query->centre[1], query->centre[2]};
  // Moves a local copy, so the query's own centre stays as the caller set it.
  if (NavRegions_FindNearestRegion(centre) == nullptr) return nullptr;
  static NavRigCollector collector;
  collector = NavRigCollector();
  SearchCopy3(collector.position, query->centre);
  collector.radius = radiusSquared >= 0.0f ? std::sqrt(radiusSquared) : 0.0f;
  collector.maximumCost = query->outerRadius;
  collector.kind = query->kind;
  // Limited to the size of the query's arrays, so the copy loop below stays within them.
  collector.capacity = query->capacity < kRigQueryCapacity ? query->capacity : kRigQueryCapacity;
  NavRegions_CollectRigs(&collector);
  query->count = collector.count;
  for (uint32_t i = 0; i < collector.count; ++i) {
    query->results[i] = collector.rigs[i];
    query->costs[i] = collector.costs[i];
  }
  return query;
}

}  // namespace

// Hooks region-based linking and searching into the rig grid, so rigs are listed in the regions
// that the path search walks.
void NavRegions_InstallRigLink() { RigGrid_Install(RigLink, RigVisit); }
void NavRegions_UninstallRigLink() { RigGrid_Install(nullptr, nullptr); }
