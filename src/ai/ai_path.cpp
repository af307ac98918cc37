/*
 * Builds and owns the waypoints of a path. Compute selects a write list, which the clearing,
 * appending and measuring methods then work on, so the other list stays as it was. Short distances
 * become a straight pair of points; longer ones go through the path search, whose scratch list
 * BuildFromSearch turns into waypoints. With an owner, the path is then measured to pick the
 * movement mode, and its ends are moved to approach points of the start and goal rigs. Waypoints
 * come from the AI pool, and creating one can yield null.
 */
#include "ai/ai_path.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ai/nav_search.h"
#include "anim/runtime_rigs/rig_user.h"
#include "engine/math/matrix4.h"
#include "engine/math/scalar.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

bool gFailNextWaypoint = false;

void Copy3(float* out, const float* in) { std::memcpy(out, in, 3 * sizeof(float)); }

float Dist3(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

// Being noexcept, a null return here makes the new expression yield null without running the
// constructor, which is why both Create methods test the pointer.
void* CAIWaypointBase::operator new(std::size_t size) noexcept {
  if (gFailNextWaypoint) {
    gFailNextWaypoint = false;
    return nullptr;
  }
  return PoolAlloc(kPoolAi, "", static_cast<int32_t>(size), 0, 16, 0);
}

void CAIWaypointBase::operator delete(void* block) noexcept {
  if (block != nullptr) PoolFree(kPoolAi, block);
}

void AIWaypoint_FailNextAllocation() { gFailNextWaypoint = true; }

CAIWaypoint* CAIWaypoint::Create(const float* p) {
  auto* w = new CAIWaypoint();
  if (w != nullptr) Copy3(w->position, p);
  return w;
}

CAIRigWaypoint* CAIRigWaypoint::Create(CRuntimeRig* rig, const RigPointCandidate& entry,
                                       const RigPointCandidate& exit) {
  auto* w = new CAIRigWaypoint();
  if (w == nullptr) return nullptr;
  w->rig = rig;
  w->entry = entry;
  w->exit = exit;
  Copy3(w->position, entry.position);
  return w;
}

// ClearWriteList only sees the selected list, so each list is selected in turn to free both.
CAIPath::~CAIPath() {
  for (List l : {kListA, kListB}) {
    m_write = l;
    ClearWriteList();
  }
}

CAIWaypoint* CAIPath::At(List list, int32_t i) const {
  const int32_t n = Count(list);
  if (i < 0 || i >= n) return nullptr;
  return list == kListA ? m_a[i] : m_b[i];
}

void CAIPath::ClearWriteList() {
  CAIWaypoint** list = List_();
  for (int32_t i = Count_() - 1; i >= 0; --i) {
    delete list[i];
    list[i] = nullptr;
  }
  Count_() = 0;
}

// Takes ownership even when it fails: a full list deletes the waypoint, so the caller must not use
// the pointer after false.
bool CAIPath::Append(CAIWaypoint* waypoint) {
  if (waypoint == nullptr) return false;
  if (Count_() >= kCapacity) {
    delete waypoint;
    return false;
  }
  List_()[Count_()++] = waypoint;
  return true;
}

// A rig waypoint is left alone, since it reports its entry and exit points and not this position.
void CAIPath::SetFirstWaypointPosition(const float* p) {
  if (Count_() > 0 && List_()[0]->Rig() == nullptr) Copy3(List_()[0]->position, p);
}

void CAIPath::SetLastWaypointPosition(const float* p) {
  if (Count_() > 0 && List_()[Count_() - 1]->Rig() == nullptr) Copy3(List_()[Count_() - 1]->position, p);
}

// Adds the way from the owner's feet (the origin without an owner) to each entry, and from entry
// to exit. From feet at (0,0,0) through plain points (3,4,0) and (3,10,0) this gives 5 + 6 = 11.
float CAIPath::Length(CSoldierAIInterface* owner) const {
  const List list = m_write;
  if (Count(list) == 0) return 0.0f;
  float p[3] = {0.0f, 0.0f, 0.0f};
  if (owner != nullptr && owner->GetOwner() != nullptr) {
    const RQ::Vector3 v = owner->GetOwner()->FootPosition();
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
  }
  float sum = 0.0f;
  for (int32_t i = 0; i < Count(list); ++i) {
    const CAIWaypoint* w = At(list, i);
    sum += Dist3(p, w->EntryPosition()) + Dist3(w->EntryPosition(), w->ExitPosition());
    Copy3(p, w->ExitPosition());
  }
  return sum;
}

void CAIPath::BuildFromSearch(const float* start, const float* goal) {
  const NavNodeList* list = NavScratchList();
  if (list->head == nullptr) return;
  const float* first = list->head->EntryPoint();
  // Only x and y are compared, so a start differing just in height adds no extra point.
  if (start[0] != first[0] || start[1] != first[1]) Append(CAIWaypoint::Create(start));
  // The start counts towards the limit of 30: once it is added, at most 29 nodes follow.
  for (const CNavSearchNode* n = list->head; n != nullptr && Count_() < kFromSearch; n = n->next) {
    Append(n->MakeWaypoint());
  }
  const CNavSearchNode* last = list->tail;
  const float* lastEntry = last->EntryPoint();
  // The goal is added only if the last node's region contains it; otherwise the path ends at that
  // node.
  if (Count_() < kFromSearch && (goal[0] != lastEntry[0] || goal[1] != lastEntry[1]) &&
      last->EntryRegion() != nullptr && !last->IsRigNode() &&
      NavRegion_ContainsPoint(last->EntryRegion(), goal)) {
    Append(CAIWaypoint::Create(goal));
  }
}

int32_t CAIPath::Compute(NavPathRequest& q) {
  m_write = q.listSelector == 0 ? kListA : kListB;
  ClearWriteList();
  float start[3], goal[3];
  if (q.startRig != nullptr) {
    q.startRig->GetPosition(start);
  } else {
    Copy3(start, q.start);
  }
  if (q.goalRig != nullptr) {
    q.goalRig->GetPosition(goal);
  } else {
    Copy3(goal, q.goal);
  }
  const float d = Dist3(start, goal);
  q.startApproachUsed = 0;
  q.endApproachUsed = 0;
  q.movementMode = 2;
  if (d < 0.5f) {
    Append(CAIWaypoint::Create(start));
    Append(CAIWaypoint::Create(goal));
    q.result = 1;
  } else {
    CNavGoToPositionPolicy policy(start, goal, 500.0f, q.owner);
    q.result = NavPath_Find(NavScratchList(), &policy, q.allowOffMesh != 0);
    if (q.result == 1) BuildFromSearch(policy.start, policy.goal);
  }
  // Without an owner, a failed search stays reported, pathLength is not written and the mode
  // remains 2.
  if (q.owner == nullptr) return q.result;
  // Fewer than two waypoints, as after a failed search, are replaced by the straight line and
  // reported as found.
  if (Count_() <= 1) {
    ClearWriteList();
    Append(CAIWaypoint::Create(start));
    Append(CAIWaypoint::Create(goal));
    q.result = 1;
  }
  q.movementMode = 2;
  // Measured before the rig approaches move the ends, because their searches need the mode derived
  // from it: a length of 5 gives mode 1, and 6 gives mode 2.
  q.pathLength = Length(q.owner);
  if (d < 0.5f || q.pathLength < 0.5f) {
    q.movementMode = 0;
  } else if (q.pathLength < 6.0f) {
    q.movementMode = 1;
  }
  CSoldierRigUser* user = q.owner->GetRigUser();
  if (q.startRig != nullptr && user != nullptr && Count_() >= 2) {
    if (user->FindNearestRigPoint(true, List_()[1]->EntryPosition(), q.movementMode, q.startRig, &q.startApproach)) {
      q.startApproachUsed = 1;
      SetFirstWaypointPosition(q.startApproach.position);
    }
  }
  if (q.goalRig != nullptr && Count_() >= 1) {
    float p[3];
    Copy3(p, List_()[Count_() - 1]->ExitPosition());
    if (q.faceGoalRig != 0) FaceRigToward(q.goalRig, p);
    if (user != nullptr && user->FindNearestRigPoint(false, p, q.movementMode, q.goalRig, &q.endApproach)) {
      q.endApproachUsed = 1;
      SetLastWaypointPosition(q.endApproach.position);
    }
  }
  return q.result;
}

void FaceRigToward(CRuntimeRig* rig, const float* p) {
  if (rig == nullptr) return;
  float q[3];
  rig->GetPosition(q);
  const float dx = p[0] - q[0], dy = p[1] - q[1];
  if (std::fabs(dx) < 0.01f && std::fabs(dy) < 0.01f) return;
  // The whole transform is replaced, so the old position has to be written back after the
  // rotation.
  RQ::Matrix4 m;
  RQ::Matrix4::MakeRotationZ(RQ::Heading(dx, dy), m);
  m.m[12] = q[0];
  m.m[13] = q[1];
  m.m[14] = q[2];
  m.m[15] = 1.0f;
  rig->SetTransform(m);
}
