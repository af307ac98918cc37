/*
 * Moves a squad by stepping one planner point along a navigation path, laying a turned five by
 * five grid of places round it and sending the members there. Update drives it all: Notify, or the
 * members' arrival, raises flags; NextState then moves the planner, LayOut writes the members'
 * formationPosition, and PlaceMembers turns that into assignedPosition. The order matters, because
 * LayOut reads the position and facing NextState leaves, and PlaceMembers reads what LayOut wrote.
 * The state and the time spent in it decide how soon the next step may follow.
 */
#include <cmath>

#include "ai/ai_random.h"
#include "ai/nav_regions.h"
#include "ai/nav_search.h"
#include "ai/soldier_ai.h"
#include "ai/squad_behaviours.h"
#include "ai/squad_manager.h"
#include "ai/squad_move_planner.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "engine/math/scalar.h"
#include "physics/collision_queries.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "player/player.h"

namespace {

constexpr float kTacticalSecondsPerTick = 0.016683351f;
constexpr float kTacticalNudgeSeconds = 0.7f;
constexpr float kTacticalSpacing = 8.0f;
constexpr float kTacticalWideSpacing = 16.0f;
// Squared, like the other limits ending in Sq: a goal that has drifted by up to about 0.71 units
// keeps its path.
constexpr float kTacticalRepathDistanceSq = 0.5f;
constexpr float kTacticalFollowNearSq = 9.0f;
// Cell size as a share of the spread radius. With a spread of 8 the cells are 3.2 apart, so the
// outermost column or row lies 6.4 from the centre.
constexpr float kTacticalCellShare = 0.4f;
constexpr float kTacticalStragglerSq = 1600.0f;    // 40
constexpr float kTacticalRoutePointNearSq = 400.0f;  // 20
constexpr float kTacticalStragglerHomeSq = 81.0f;  // 9
constexpr float kTacticalStragglerChance = 30.0f;
constexpr float kTacticalArrivalShare = 3.5f;
constexpr float kTacticalPartialArrival = 0.4f;
constexpr float kTacticalStepAsideNear = 2.0f;
constexpr float kTacticalStepAsideBy = 3.0f;
constexpr float kTacticalGroundReach = 2.0f;
constexpr uint32_t kTacticalGroundMask = 19;
constexpr float kTacticalAdvancingSeconds = 0.5f;
constexpr float kTacticalNoPathSeconds = 2.0f;
// A spread radius that is no number lays the grid out at the default spread.
constexpr float kTacticalDefaultSpread = 8.0f;

// The order is the filling order: SquadFormation_Collect takes cells from the front until it has
// enough. Both tables hold the 25 cells of the grid once each. The centre cell is 19th here and
// last in the staggered table, so a small squad is laid out round the planner's point rather than
// on it.
const SquadFormationCell kWideLayout[kSquadFormationCells] = {
    {0, 2},  {-1, 1}, {1, 1},  {-2, 0},  {2, 0},  {-2, -2}, {2, -2}, {0, 1},  {-1, 0},
    {1, 0},  {-2, -1}, {2, -1}, {-1, -2}, {1, -2}, {-1, 2},  {1, 2},  {-2, 1}, {2, 1},
    {0, 0},  {-1, -1}, {1, -1}, {0, -2},  {0, -1}, {-2, 2},  {2, 2}};
const SquadFormationCell kStaggeredLayout[kSquadFormationCells] = {
    {-2, 1}, {2, 2},  {1, -2},  {-2, 2},  {2, 1},  {1, -1},  {-2, 0}, {2, 0},   {-1, -1},
    {-1, 0}, {1, 0},  {0, -1},  {-1, 1},  {1, 1},  {0, -2},  {-1, 2}, {1, 2},   {-1, -2},
    {-2, -1}, {2, -1}, {-2, -2}, {2, -2}, {0, 2},  {0, 1},   {0, 0}};

float TacticalDist2DSq(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

float TacticalDistSq(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// A missing waypoint or position reads as the origin, so callers keep i within the count of list
// B.
RQ::Vector3 TacticalWaypoint(const CAIPath& path, int32_t i) {
  const CAIWaypoint* w = path.At(CAIPath::kListB, i);
  const float* p = w != nullptr ? w->EntryPosition() : nullptr;
  return p != nullptr ? RQ::Vector3(p[0], p[1], p[2]) : RQ::Vector3(0.0f, 0.0f, 0.0f);
}

CSoldier* TacticalSoldierOf(const SquadMember* member) {
  CSoldierAI* ai = member != nullptr ? member->AI() : nullptr;
  return ai != nullptr ? ai->GetOwner() : nullptr;
}

RQ::Vector3 TacticalWorldPosition(CGameObject* object) {
  RQ::Vector3 at(0.0f, 0.0f, 0.0f);
  if (object == nullptr) return at;
  if (CSoldier* soldier = object->AsSoldier()) return soldier->FootPosition();
  object->GetPosition(at);
  return at;
}

// Rounds a grid coordinate and clamps it to the grid: 1.4 gives 1, -1.5 gives -2 and 3.7 gives 2.
// A point that snapping moved far off therefore counts as an edge cell.
int8_t TacticalCellOf(float v) {
  const float r = std::round(v);  // halves away from zero
  if (!(r > -2.0f)) return -2;    // also NaN
  if (r > 2.0f) return 2;
  return static_cast<int8_t>(r);
}

}  // namespace

// ---- the planner's helpers ----

const SquadFormationCell* SquadFormation_Layout(int32_t orderCode) {
  return orderCode == 8 ? kStaggeredLayout : kWideLayout;
}

bool SquadFormation_NavSnap(const RQ::Vector3& centre, const RQ::Vector3& candidate, float maximumCost,
                            RQ::Vector3* out) {
  const float start[3] = {centre.x, centre.y, centre.z};
  const float target[3] = {candidate.x, candidate.y, candidate.z};
  float found[3];
  // On failure out is left untouched, and the callers keep the point they asked about.
  if (!NavRegions_FindNearestReachablePoint(found, start, target, maximumCost)) return false;
  *out = RQ::Vector3(found[0], found[1], found[2]);
  return true;
}

// Turns the layout cells by the facing, snaps them to reachable places and keeps those that end in
// a cell of their own. Returns how many it wrote, at most the smaller of wanted and
// kSquadFormationCells; out must have room for that many. With spread 8 and facing 0, column 0 and
// row 2 start out 6.4 units along y from the centre.
int32_t SquadFormation_Collect(const RQ::Vector3& centre, float facing, float spacingRadius, int32_t orderCode,
                               int32_t wanted, SquadFormationSnap snap, SquadFormationSlot* out) {
  if (!std::isfinite(spacingRadius)) spacingRadius = kTacticalDefaultSpread;
  if (!std::isfinite(facing)) facing = 0.0f;
  const SquadFormationCell* layout = SquadFormation_Layout(orderCode);
  const float d = spacingRadius * kTacticalCellShare;
  const float c = std::cos(facing), s = std::sin(facing);
  int32_t count = 0;
  for (int32_t i = 0; i < kSquadFormationCells && count < wanted; ++i) {
    const float x = static_cast<float>(layout[i].column) * d;
    const float y = static_cast<float>(layout[i].row) * d;
    RQ::Vector3 point(centre.x + x * c - y * s, centre.y + x * s + y * c, centre.z);
    RQ::Vector3 snapped;
    // The spread radius serves as the cost limit of the search. When nothing is found the plain
    // grid point stays, so a squad still gets a formation.
    if (snap != nullptr && snap(centre, point, spacingRadius, &snapped)) point = snapped;
    // Back into the grid: the offset turned by minus the facing.
    const float ox = point.x - centre.x, oy = point.y - centre.y;
    SquadFormationCell cell{0, 0};
    // A spread of 0 would divide by zero. All points then count as the centre cell, so only the
    // first is kept and the whole squad shares it.
    if (d != 0.0f) {
      cell.column = TacticalCellOf((ox * c + oy * s) / d);
      cell.row = TacticalCellOf((-ox * s + oy * c) / d);
    }
    // Snapping can bring two points into one cell; the later is dropped and the next layout cell
    // tried. With d = 3.2 and facing 0, an offset of (0, 6.4) snapped to (0.5, 3.0) becomes column
    // 0, row 1, so a later point that ends in that cell is skipped.
    bool taken = false;
    for (int32_t k = 0; k < count && !taken; ++k) {
      taken = out[k].cell.column == cell.column && out[k].cell.row == cell.row;
    }
    if (taken) continue;
    out[count].cell = cell;
    out[count].point = point;
    ++count;
  }
  return count;
}

// Works in two passes: the first finds how far along the path `from` lies, the second walks
// `distance` on from there. With waypoints (0,0), (10,0), (10,10), from (4,1) and distance 8, the
// start is 4 and the goal 12, which is 2 into the second leg: (10,2). The fallback is used only
// for an empty path.
RQ::Vector3 SquadPath_PointAlong(const CAIPath& path, const RQ::Vector3& from, float distance,
                                 const RQ::Vector3& fallback) {
  const int32_t n = path.Count(CAIPath::kListB);
  if (n <= 0) return fallback;
  // Where `from` lies along the path: its nearest point on the legs (2D), as a length walked.
  float start = 0.0f, walked = 0.0f, best = 3.4028235e38f;
  for (int32_t i = 1; i < n; ++i) {
    const RQ::Vector3 p = TacticalWaypoint(path, i - 1), q = TacticalWaypoint(path, i);
    const float lx = q.x - p.x, ly = q.y - p.y;
    const float leg2 = lx * lx + ly * ly;
    // A leg with no length in 2D takes t = 0 instead of dividing by zero.
    float t = leg2 > 0.0f ? ((from.x - p.x) * lx + (from.y - p.y) * ly) / leg2 : 0.0f;
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    const float cx = p.x + lx * t - from.x, cy = p.y + ly * t - from.y;
    const float d2 = cx * cx + cy * cy;
    const float leg = std::sqrt(leg2);
    // Strictly nearer, so where the path passes the same spot twice the earlier leg wins.
    if (d2 < best) {
      best = d2;
      start = walked + leg * t;
    }
    walked += leg;
  }
  const float goal = start + distance;
  RQ::Vector3 p = TacticalWaypoint(path, 0);
  walked = 0.0f;
  for (int32_t i = 1; i < n; ++i) {
    const RQ::Vector3 q = TacticalWaypoint(path, i);
    const float leg = std::sqrt(TacticalDist2DSq(p, q));
    // Legs are measured in 2D and the height follows by the same share. A leg without length is
    // passed over, since t divides by it.
    if (walked + leg >= goal && leg > 0.0f) {
      const float t = (goal - walked) / leg;
      return RQ::Vector3(p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t);
    }
    walked += leg;
    p = q;
  }
  // The path ended before the distance was used up, so its last waypoint is the answer. NextState
  // relies on this to notice the last step.
  return p;
}

// ---- the behaviour ----

CTacticalSquadBehaviour::CTacticalSquadBehaviour() = default;

CTacticalSquadBehaviour::~CTacticalSquadBehaviour() {
  m_planner.path.SetWriteList(CAIPath::kListA);
  m_planner.path.ClearWriteList();
  m_planner.path.SetWriteList(CAIPath::kListB);
  m_planner.path.ClearWriteList();
}

// The position is ignored, because the planner takes its goal from the objective list. Code 0
// keeps the earlier code; a new one shows at the next LayOut.
void CTacticalSquadBehaviour::IssueOrder(int32_t code, const RQ::Vector3&) {
  if (code != 0) m_orderCode = code;
}

// A leader alone keeps the behaviour active. With a squad of no members AllArrived answers true,
// so the planner still advances, paced by MinimumStateTime.
bool CTacticalSquadBehaviour::IsInactive() const {
  if (m_leader.get() != nullptr) return false;
  return Squad() == nullptr || Squad()->MemberCount() == 0;
}

// A leader who is not a player gives team 0; the base class is asked only when there is no leader.
int32_t CTacticalSquadBehaviour::GetTeam() const {
  if (CGameObject* leader = m_leader.get()) {
    const CPlayer* player = leader->AsPlayer();
    return player != nullptr ? player->GetTeam() : 0;
  }
  return CSquadBehaviour::GetTeam();
}

// Only raises flags; the work waits for the next Update, so several notifications in between cost
// one pass. A new member needs a new layout round the same planner point, while a changed leader,
// point or assignment also makes the planner decide again.
void CTacticalSquadBehaviour::Notify(int32_t code) {
  switch (code) {
    case SquadNotify::kMemberAdded:
      m_reapply = 1;
      m_replace = 1;
      return;
    case SquadNotify::kLeaderSet:
    case SquadNotify::kPointChanged:
    case SquadNotify::kAssigned:
      m_redecide = 1;
      m_replace = 1;
      return;
    default:
      return;
  }
}

void CTacticalSquadBehaviour::Update(float dt) {
  // dt counts ticks, and the timers here run in seconds: 60 ticks are about 1.0 second.
  const float seconds = dt * kTacticalSecondsPerTick;
  m_stateTime += seconds;
  if (IsInactive()) {
    // Requests raised while inactive are dropped, not saved up for later.
    m_reapply = m_replace = m_redecide = 0;
    return;
  }
  CSquad* squad = Squad();
  if (squad->MemberCount() > 0 && squad->Objectives().CurrentHasFlags(SquadObjectiveFlag::kStepAside)) {
    // The timer runs down only while the current point has the flag, so the squad makes way at
    // most once per kTacticalNudgeSeconds.
    m_nudgeTimer -= seconds;
    if (m_nudgeTimer <= 0.0f) {
      // Without a first player there is nobody to step aside for.
      if (CPlayer* player = Squads_FirstPlayer()) StepAsideFor(player);
      m_nudgeTimer = kTacticalNudgeSeconds;
    }
  }
  // Runs once, on the first active update. The planner needs a place before NextState can measure
  // or search from it.
  if (m_started == 0) {
    PlacePlanner();
    m_state = kStarting;
    m_started = 1;
  }
  if (m_reapply != 0) squad->ApplyObjectiveSettings();
  // AllArrived also writes members' targets, so its place before the time test matters: it goes on
  // handing out places while the minimum time is still running. Flags from Notify skip these tests
  // and act at once.
  if (m_redecide == 0 && m_replace == 0 && squad->NoMemberSuspended() && AllArrived() &&
      m_stateTime >= MinimumStateTime()) {
    m_redecide = 1;
    m_replace = 1;
  }
  if (m_redecide != 0) {
    m_state = NextState();
    m_stateTime = 0.0f;
    PRINT_print(kPrintChannelGeneral, "CTacticalSquadBehaviour - squad 0x%08x state %d at (%.2f, %.2f, %.2f)\n",
                squad->SquadId(), m_state, m_planner.position.x, m_planner.position.y, m_planner.position.z);
  }
  if (m_replace != 0) {
    LayOut();
    PlaceMembers();
  }
  m_reapply = m_replace = m_redecide = 0;
}

// Starts from the leader, else from the first member's feet, else from where the planner already
// is, and then moves to the nearest navigation region so that the first path search has a usable
// start.
void CTacticalSquadBehaviour::PlacePlanner() {
  RQ::Vector3 p = m_planner.position;
  if (CGameObject* leader = m_leader.get()) {
    p = TacticalWorldPosition(leader);
  } else if (CSoldier* first = TacticalSoldierOf(Squad()->Member(0))) {
    p = first->FootPosition();
  }
  float at[3] = {p.x, p.y, p.z};
  NavRegions_FindNearestRegion(at);  // no navigation: the point stays
  m_planner.position = RQ::Vector3(at[0], at[1], at[2]);
  m_planner.facing = 0.0f;
}

// Moves the planner one step towards the current target and returns the new state. It looks up two
// points on the path: b, one spacing ahead, becomes the new position, and a, two spacings ahead,
// only gives the facing. When already there, or without a path, the position stays as it is.
int32_t CTacticalSquadBehaviour::NextState() {
  const SquadObjectiveList& route = Squad()->Objectives();
  const bool followPlayer = route.CurrentHasFlags(SquadObjectiveFlag::kFollowPlayer);
  RQ::Vector3 target = route.GetTargetPosition();
  RQ::Vector3 facingVector = route.GetTargetFacing();
  if (followPlayer) {
    // The point's own place when there is no first player (as the route reports it).
    if (CPlayer* player = Squads_FirstPlayer()) {
      target = TacticalWorldPosition(player);
      facingVector = player->WorldMatrix().Row(1);
    }
    // Within 3 units of the player the target becomes the planner's own place, which leads to
    // kArrived below. The formation then turns with the player but does not shift at each small
    // step.
    if (TacticalDistSq(m_planner.position, target) < kTacticalFollowNearSq) target = m_planner.position;
  }
  const RQ::Vector3 facingPoint = target + facingVector;
  const float h = RQ::Heading(facingPoint.x - target.x, facingPoint.y - target.y);

  const float height = std::fabs(m_planner.position.z - target.z);
  // The flat distance must be practically zero, but the height may differ, since the last step
  // lets the ground probe change the height after the planner is put on the target.
  if (TacticalDist2DSq(m_planner.position, target) <= 0.000001f && height < (followPlayer ? 4.0f : 2.0f)) {
    if (std::fabs(m_planner.facing - h) > 0.000001f) m_planner.facing = h;
    return kArrived;
  }
  const float spacing = route.CurrentHasFlags(SquadObjectiveFlag::kWideSteps) ? kTacticalWideSpacing : kTacticalSpacing;

  // The path is reused while the goal stays put, so a step normally costs no search. A followed
  // player who moves more than about 0.71 units from the last goal causes a new one.
  if (m_planner.hasPath == 0 || TacticalDistSq(target, m_planner.lastGoal) > kTacticalRepathDistanceSq) {
    NavPathRequest request;
    request.start[0] = m_planner.position.x;
    request.start[1] = m_planner.position.y;
    request.start[2] = m_planner.position.z;
    request.goal[0] = target.x;
    request.goal[1] = target.y;
    request.goal[2] = target.z;
    request.allowOffMesh = 1;
    request.listSelector = 1;
    // The goal is kept only with a path, so that the next decision tries again rather than
    // stepping along a stale path.
    if (m_planner.path.Compute(request) != 1) {
      m_planner.hasPath = 0;
      return kNoPath;
    }
    m_planner.lastGoal = target;
    m_planner.hasPath = 1;
  }

  // Near the end both lookups stop at the last waypoint. With spacing 8 and 12 units left, b is at
  // 8 and a at 12, still an advance; on the next step 4 units are left, both are the end, and the
  // coincidence test below takes the final approach.
  RQ::Vector3 a = SquadPath_PointAlong(m_planner.path, m_planner.position, 2.0f * spacing, m_planner.position);
  RQ::Vector3 b = SquadPath_PointAlong(m_planner.path, m_planner.position, spacing, m_planner.position);
  int32_t state = kAdvancing;

  const int32_t team = GetTeam();
  const CSquadManager* manager = SquadManager_Get();
  if (team != 3 && manager != nullptr) {
    const float ownRadius = Squad()->GetSpreadRadius();
    // Counts on SquadAt answering null past the last squad; that is the only way out of the loop.
    for (int32_t i = 0;; ++i) {
      CSquad* other = manager->SquadAt(i);
      if (other == nullptr) break;
      if (other == Squad() || other->IsInactive() || other->GetTeam() != team) continue;
      const float otherRadius = other->GetSpreadRadius();
      const RQ::Vector3 at = other->GetOrderPosition();
      const RQ::Vector3 away = b - at;
      const float distance = std::sqrt(TacticalDistSq(b, at));
      // Negated so that a distance that is no number also leaves b alone. b is tested against the
      // next squad from wherever the previous one moved it.
      if (!(ownRadius + otherRadius > distance)) continue;
      // Pushed out to the other squad's spread; on its very order position it stays.
      if (distance > 0.0f) b = at + away * (otherRadius / distance);
    }
  }

  const float ax = a.x - b.x, ay = a.y - b.y;
  // Coinciding, or not comparable (a NaN): the last step, onto the target.
  if (!(ax != 0.0f || ay != 0.0f) || std::isnan(ax) || std::isnan(ay)) {
    // With a set to the point the target faces, the heading taken below points along the target's
    // own facing.
    a = facingPoint;
    b = target;
    state = kFinalApproach;
    m_planner.facing = h;
  }
  float ground[3] = {b.x, b.y, b.z};
  // If the probe finds no ground within reach, the height from the path stays.
  if (ProbeGround(ground, kTacticalGroundReach, kTacticalGroundMask)) b = RQ::Vector3(ground[0], ground[1], ground[2]);
  m_planner.position = b;
  m_planner.facing = RQ::Heading(a.x - b.x, a.y - b.y);
  return state;
}

// Writes only formationPosition. Whether and when a member is sent there is decided in
// PlaceMembers and AllArrived.
void CTacticalSquadBehaviour::LayOut() {
  CSquad* squad = Squad();
  m_planner.spacingRadius = squad->GetSpreadRadius();
  const int32_t n = squad->MemberCount();
  if (n <= 0) return;
  m_slotCount = SquadFormation_Collect(m_planner.position, m_planner.facing, m_planner.spacingRadius, m_orderCode,
                                       n, &SquadFormation_NavSnap, m_slots);
  if (m_slotCount <= 0) return;
  for (int32_t i = 0; i < n; ++i) {
    SquadMember* member = squad->Member(i);
    if (member == nullptr) continue;
    // Fewer slots than members can be left after doubles are dropped, so slots are shared in turn:
    // with 3 slots, the fourth member gets the first one again.
    member->formationPosition = m_slots[i % m_slotCount].point;
    member->slotAssigned = 1;
  }
}

// squadFlag marks a member sent to a route point first. It is cleared within 9 units of that
// point, after which the member is given formation places again. Without a soldier the distance is
// 0, so the flag is cleared too.
void CTacticalSquadBehaviour::ClearStragglerFlagNear(SquadMember& member) {
  CSoldierAI* ai = member.AI();
  if (ai == nullptr || ai->squadFlag == 0) return;
  RQ::Vector3 target;
  if (member.assignedValid != 0) {
    target = member.assignedPosition;
  } else {
    ai->GetEffectivePosition(target);
  }
  CSoldier* soldier = ai->GetOwner();
  const RQ::Vector3 at = soldier != nullptr ? soldier->FootPosition() : target;
  if (TacticalDistSq(at, target) < kTacticalStragglerHomeSq) ai->squadFlag = 0;
}

void CTacticalSquadBehaviour::PlaceMembers() {
  CSquad* squad = Squad();
  const SquadObjectiveList& route = squad->Objectives();
  const bool keepAll =
      route.CurrentHasFlags(SquadObjectiveFlag::kAllArrive) || route.CurrentHasFlags(SquadObjectiveFlag::kWideSteps);
  const CSquadManager* manager = SquadManager_Get();
  const CSquad* tactical = manager != nullptr ? manager->TacticalSquad() : nullptr;
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    SquadMember* member = squad->Member(i);
    CSoldierAI* ai = member != nullptr ? member->AI() : nullptr;
    if (ai == nullptr) continue;
    // Without those flags a member who already has a target keeps it here; AllArrived hands over
    // the new place later, member by member.
    if (!keepAll && member->assignedValid != 0) continue;
    if (ai->squadFlag != 0) {
      ClearStragglerFlagNear(*member);
    } else if (CSoldier* soldier = ai->GetOwner()) {
      const RQ::Vector3 at = soldier->FootPosition();
      const float d2 = TacticalDistSq(at, m_planner.position);
      // Far behind: to a point of the tactical route between it and the planner first.
      if (d2 > kTacticalStragglerSq && tactical != nullptr) {
        const SquadObjectiveList& points = tactical->Objectives();
        const CSquadObjective* chosen = nullptr;
        for (int32_t k = 0; k < points.Count(); ++k) {
          const CSquadObjective* point = points.At(k);
          if (point == nullptr) continue;
          const RQ::Vector3 t = point->GetTargetPosition();
          const float fromPlanner = TacticalDistSq(t, m_planner.position);
          // The point must be nearer to the soldier than the planner is, and between 20 units and
          // the soldier's own distance from the planner. For a soldier 60 units away, a point 30
          // from the soldier and 35 from the planner will do.
          if (!(TacticalDistSq(t, at) < d2) || !(fromPlanner > kTacticalRoutePointNearSq) || !(fromPlanner < d2)) {
            continue;
          }
          // The first fitting point is taken at once and later ones replace it by chance. With two
          // fitting points and an even draw, the first is kept about 70 times in 100, which
          // spreads stragglers over the route.
          if (chosen == nullptr || AIRandom_RangeFloat(0.0f, 100.0f) < kTacticalStragglerChance) chosen = point;
        }
        if (chosen != nullptr) {
          ai->squadFlag = 1;
          member->assignedPosition = chosen->GetTargetPosition();
          member->assignedValid = 1;
        }
      }
    }
    // Tested again rather than as an else, because the flag may have been set or cleared just
    // above; a member whose flag was cleared gets its formation place in the same pass.
    if (ai->squadFlag == 0) {
      member->assignedPosition = member->formationPosition;
      member->assignedValid = 1;
    }
  }
}

// A member without an AI, or in order mode 1 or 2, counts as arrived so that it does not hold up
// the squad. The rest are measured in 2D; a second parameter of 2 allows 7 units.
bool CTacticalSquadBehaviour::MemberArrived(SquadMember& member) const {
  CSoldierAI* ai = member.AI();
  if (ai == nullptr) return true;
  if (ai->orderMode == 1 || ai->orderMode == 2) return true;
  RQ::Vector3 at;
  ai->GetEffectivePosition(at);
  const float reach = kTacticalArrivalShare * Squad()->Objectives().GetSecondParameter();
  return std::sqrt(TacticalDist2DSq(at, member.GetPosition())) <= reach;
}

bool CTacticalSquadBehaviour::AllArrived() {
  CSquad* squad = Squad();
  const int32_t n = squad->MemberCount();
  if (n <= 0) return true;
  const SquadObjectiveList& route = squad->Objectives();
  const bool wide = route.CurrentHasFlags(SquadObjectiveFlag::kWideSteps);
  if (wide || route.CurrentHasFlags(SquadObjectiveFlag::kAllArrive)) {
    int32_t arrived = 0;
    for (int32_t i = 0; i < n; ++i) {
      SquadMember* member = squad->Member(i);
      if (member != nullptr && MemberArrived(*member)) ++arrived;
    }
    // Wide steps go on at 40 percent: 2 of 5 members are enough, 1 of 4 is not. With both flags
    // set, this rule wins over waiting for everyone.
    return wide ? static_cast<float>(arrived) / static_cast<float>(n) >= kTacticalPartialArrival : arrived >= n;
  }
  // The loop hands out places as it checks and stops at the first member who has not arrived.
  // Those after it keep their old targets until then, so the squad moves up one after another.
  for (int32_t i = 0; i < n; ++i) {
    SquadMember* member = squad->Member(i);
    CSoldierAI* ai = member != nullptr ? member->AI() : nullptr;
    if (ai == nullptr) continue;
    if (ai->squadFlag != 0) {
      ClearStragglerFlagNear(*member);
    } else {
      member->assignedPosition = member->formationPosition;
      member->assignedValid = 1;
    }
    if (!MemberArrived(*member)) return false;
  }
  return true;
}

// Keeps a squad that counts as arrived from stepping on or repeating a failed path search at every
// update. The other states may be left as soon as all have arrived.
float CTacticalSquadBehaviour::MinimumStateTime() const {
  if (m_state == kAdvancing) return kTacticalAdvancingSeconds;
  if (m_state == kNoPath) return kTacticalNoPathSeconds;
  return 0.0f;
}

// Moves members whose assigned place is within 2 units of the object to 3 units beside it, at
// right angles to the line between them. With the object at (0,0) and a place at (1,0), the new
// place is (0,-3) before snapping. Does nothing until the planner has been placed, or when the
// object is outside the squad's spread.
void CTacticalSquadBehaviour::StepAsideFor(CGameObject* object) {
  if (m_started == 0 || object == nullptr) return;
  CSquad* squad = Squad();
  const float radius = squad->GetSpreadRadius();
  const RQ::Vector3 at = TacticalWorldPosition(object);
  if (!(TacticalDistSq(at, m_planner.position) <= radius * radius)) return;
  for (int32_t i = 0; i < squad->MemberCount(); ++i) {
    SquadMember* member = squad->Member(i);
    if (member == nullptr || member->assignedValid == 0) continue;
    const float dx = member->assignedPosition.x - at.x;
    const float dy = member->assignedPosition.y - at.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length < kTacticalStepAsideNear)) continue;
    const float scale = length > 0.0f ? kTacticalStepAsideBy / length : kTacticalStepAsideBy;
    RQ::Vector3 aside(at.x + dy * scale, at.y - dx * scale, at.z);
    RQ::Vector3 snapped;
    if (SquadFormation_NavSnap(m_planner.position, aside, radius, &snapped)) aside = snapped;
    // Both positions are written, because AllArrived and PlaceMembers copy formationPosition over
    // assignedPosition; with only the first, the member would be sent back at the next update. The
    // next LayOut ends the detour.
    member->assignedPosition = aside;
    member->formationPosition = aside;
    member->assignedValid = 1;
    member->slotAssigned = 1;
  }
}
