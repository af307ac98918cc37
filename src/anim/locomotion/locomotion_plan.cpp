/*
 * Turns a move request into a timeline of animation actions along a bent path, and keeps the aim
 * and stance state that goes with it. BeginLocomotion runs the whole plan: speeds along the path,
 * a segment at the corners that need a special clip, pruning of those that crowd each other,
 * ordinary steps in between, then actions and stance switches. Distances are first measured on the
 * straight polyline and are carried onto the curved path once it is bent, so the order of the
 * stages matters. During playback UpdateStances posts stance requests according to the distance
 * covered, and UpdateAim consumes them while it works out which way the upper body should face.
 */
#include "anim/locomotion/locomotion_plan.h"

#include <algorithm>
#include <cmath>

#include "anim/skeleton.h"
#include "engine/name_hash.h"
#include "system/block_cache.h"
#include "system/pool_table.h"

namespace Kesta {
namespace Character {

namespace {

constexpr float kPlanQuarterTurn = 0.7853982f;     // 45 degrees
constexpr float kPlanThreeQuarters = 2.3561945f;   // 135 degrees
// Clips may be squeezed to this share of their natural length before one of them has to go.
constexpr float kPlanOverlapShare = 0.7f;
constexpr float kPlanRampSlope = 1.0f;
// Keeps the covered length above zero, so that FillSteps can divide by it in a stretch with no
// corner clips.
constexpr float kPlanCoverSlack = 0.00001f;
// Seconds. UpdateStances multiplies the remaining time by 4 to get a weight that starts at 1, so
// the two numbers must change together.
constexpr float kPlanBlendIn = 0.25f;
constexpr float kPlanStanceLead = 0.25f;
constexpr float kAimHysteresis = 0.0872665f;       // 5 degrees
constexpr float kAimHold = 0.25f;
constexpr uint32_t kPlanDefaultMode = 722;

float PlanDeg(float degrees) { return DegreesToRadians(degrees); }

bool PlanStartsAtCorner(uint32_t kind) { return kind == kSegmentLinearStart || kind == kSegmentEntry; }
bool PlanEndsAtCorner(uint32_t kind) { return kind == kSegmentLinearEnd || kind == kSegmentExit; }

// The length of path a segment takes up. Start and entry clips lie wholly after their corner, end
// and exit clips wholly before it, and a turn lies on both sides.
float PlanSpan(const LocomotionSegment& s) {
  switch (s.kind) {
    case kSegmentTurn: return s.lengthBefore + s.lengthAfter;
    case kSegmentLinearStart:
    case kSegmentEntry: return s.lengthAfter;
    case kSegmentLinearEnd:
    case kSegmentExit: return s.lengthBefore;
    default: return s.stepLength;
  }
}

// An end without a facing, or with a mode that names no stance, is planned as if running.
uint32_t PlanStanceOf(const MoveTarget& end) {
  if (!end.HasFacing()) return kStanceRun;
  const uint32_t stance = StanceOfRequest(end.mode);
  return stance == 3 ? kStanceRun : stance;
}

}  // namespace

// Returns 3 for an id that names no stance; callers test for that value, so it must stay distinct
// from the real stances.
uint32_t StanceOfRequest(uint32_t id) {
  if (id == 721 || id == 722) return kStanceRun;
  if (id == 51) return kStanceStandAlert;
  if (id == 21) return kStanceStandAim;
  return 3;
}

bool IsStanceRequest(uint32_t id, uint32_t stance) {
  return (id == 21 && stance == 0) || (id == 51 && stance == 1) || ((id == 721 || id == 722) && stance == 2);
}

// Stance 0 wins over everything and 1 wins over all but 0; other pairs stay as they are. So (2, 1)
// becomes (1, 1), while (2, 5) is unchanged.
void ReconcileStances(uint32_t& a, uint32_t& b) {
  if (a == 0 || b == 0) {
    a = b = 0;
  } else if (a == 1 || b == 1) {
    a = b = 1;
  }
}

// Interpolates between the ramped points, which must be in order of distance, and holds the end
// speeds outside them. With speed 2 at distance 0 and speed 4 at distance 4, distance 1 gives 2.5.
// An empty profile gives 0.
float GetSpeedAt(const SpeedProfile& profile, float distance) {
  const auto& p = profile.ramped;
  if (p.empty()) return 0.0f;
  if (p.size() < 2 || distance < p.front().distance) return p.front().speed;
  for (size_t i = 1; i < p.size(); ++i) {
    if (distance > p[i].distance) continue;
    const float gap = p[i].distance - p[i - 1].distance;
    // Two points at one distance: the later holds.
    if (gap <= 0.0f) return p[i].speed;
    const float w = (distance - p[i - 1].distance) / gap;
    return p[i - 1].speed + (p[i].speed - p[i - 1].speed) * w;
  }
  return p.back().speed;
}

uint32_t GaitAt(const SpeedProfile& profile, float distance, const LocomotionTuning& tuning) {
  return GetSpeedAt(profile, distance) >= tuning.GetGaitThreshold() ? kGaitRun : kGaitWalk;
}

// Takes the highest speed asked for anywhere in the request and clamps it to the tuning's limits.
// The fallback, used when no point has a speed, is returned unclamped.
float ShortMoveSpeed(const MoveTarget& start, const std::vector<AimTarget>& points, const MoveTarget& target,
                     const LocomotionTuning& tuning, float fallback) {
  bool any = false;
  float best = 0.0f;
  auto consider = [&](bool has, float speed) {
    if (!has) return;
    best = any ? std::max(best, speed) : speed;
    any = true;
  };
  consider(start.HasSpeed(), start.speed);
  for (const auto& p : points) consider(p.hasSpeed != 0, p.speed);
  consider(target.HasSpeed(), target.speed);
  if (!any) return fallback;
  return std::max(tuning.GetMinSpeed(), std::min(tuning.GetMaxSpeed(), best));
}

// Fails without touching `out` when the tuning has no clip for the combination; the planner then
// leaves the corner to ordinary steps. The turn is stored as a magnitude, so its direction
// survives only in `side`.
bool MakeTurnSegment(const LocomotionTuning& tuning, int32_t corner, uint32_t kind, uint32_t gait, uint32_t side,
                     uint32_t angleClass, float turn, uint32_t stance, LocomotionSegment& out) {
  const AnimState* entry = kind == kSegmentTurn          ? tuning.FindTurn(gait, side, angleClass)
                           : kind == kSegmentLinearStart ? tuning.FindLinearStart(gait, side, angleClass, stance)
                           : kind == kSegmentLinearEnd   ? tuning.FindLinearEnd(gait, side, angleClass, stance)
                                                         : nullptr;
  if (entry == nullptr) return false;
  out = {};
  out.corner = corner;
  out.kind = kind;
  out.gait = gait;
  out.side = side;
  out.angleClass = angleClass;
  out.turn = std::fabs(turn);
  out.stance = stance;
  // A linear end stops at its corner and a linear start begins there, so the length on the far
  // side stays zero. PlanSpan and the pruning rely on this.
  if (kind != kSegmentLinearEnd) out.lengthAfter = entry->lengthAfter;
  if (kind != kSegmentLinearStart) out.lengthBefore = entry->lengthBefore;
  return true;
}

bool MakeEntryExitSegment(const LocomotionTuning& tuning, int32_t corner, uint32_t kind, uint32_t gait,
                          uint32_t stance, LocomotionSegment& out) {
  const AnimState* entry = kind == kSegmentEntry  ? tuning.FindEntry(gait, stance)
                           : kind == kSegmentExit ? tuning.FindExit(gait, stance)
                                                  : nullptr;
  if (entry == nullptr) return false;
  out = {};
  out.corner = corner;
  out.kind = kind;
  out.gait = gait;
  out.stance = stance;
  if (kind == kSegmentEntry) out.lengthAfter = entry->lengthAfter;
  if (kind == kSegmentExit) out.lengthBefore = entry->lengthBefore;
  return true;
}

// The frame at distance d into an action, with the corner at `length`: the translation is what
// remains to the corner and turns negative past it. Up to the corner the y axis is fixed; after
// it, a turn swings both axes. For direction 1, length 2 and a quarter turn, d = 0.5 gives
// translation (0, 1.5), and d = 2.5 gives y axis (-1, 0) and translation (0, -0.5). The axes are
// perpendicular only at a quarter turn.
PlanarFrame ActionFrameAt(const LocomotionAction& action, float d) {
  const float length = action.length, t = action.turnAngle;
  const float s = std::sin(t), c = std::cos(t);
  const uint32_t dir = action.turnDirection;
  // A distance exactly at the corner counts as past it for a turn. Direction 0 has no second half,
  // so this frame serves its whole length.
  if (dir == 0 || ((dir == 1 || dir == 2) && d < length)) return {s, c, 0.0f, 1.0f, 0.0f, length - d};
  if (dir == 1) return {0.0f, 1.0f, -s, c, 0.0f, length - d};
  if (dir == 2) return {0.0f, -1.0f, s, -c, 0.0f, length - d};
  return {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
}

void SetupAimChain(LocomotionAim& aim, const SkeletonInstance* skeleton) {
  if (skeleton == nullptr || skeleton->GetSkeleton() == nullptr) return;
  const int32_t top = skeleton->FindJointByHash(Crc32String("JO_lumbar1"));
  const int32_t end = skeleton->FindJointByHash(Crc32String("JO_thoracic"));
  const int32_t tip = skeleton->FindJointByHash(Crc32String("JO_aim"));
  aim.solver.Setup(skeleton->GetSkeleton(), 100, kAimChainRate, kAimChainMaxAngle, top, end, tip);
}

namespace {

// Splits the circle into front 1, back 2, left 3 and right 4, for an angle in (-pi, pi] where
// positive is to the left. Back needs two tests because it straddles the half turn.
int32_t AimRawQuadrant(float a) {
  if (a < -PlanDeg(135)) return 2;
  if (a < -PlanDeg(45)) return 4;
  if (a < PlanDeg(45)) return 1;
  if (a < PlanDeg(135)) return 3;
  return 2;
}

bool AimFrontBack(int32_t q) { return q == 1 || q == 2; }

// Whether a has passed the boundary between `from` and `to` by the hysteresis, toward `to`.
// Angles are compared around the circle, so the back boundaries (135 and 225 degrees) are
// passed whichever side of +-180 the angle is reported on.
bool AimPastBoundary(int32_t from, int32_t to, float a) {
  struct Boundary {
    int32_t below;  // the quadrant on the side of smaller angles
    int32_t above;
    float degrees;
  };
  // The right side is written as 225 to 315 degrees so that the four boundaries run once around
  // the circle; SignedAngle brings the difference back to the short way round.
  static constexpr Boundary kBoundaries[] = {{1, 3, 45.0f}, {3, 2, 135.0f}, {2, 4, 225.0f}, {4, 1, 315.0f}};
  for (const Boundary& b : kBoundaries) {
    // Going from 1 to 3, an angle of 48 degrees is only 3 past the boundary and is refused, while
    // 51 is accepted. The way back needs less than 40, so an aim point near 45 degrees cannot make
    // the quadrant flicker.
    const float past = SignedAngle(PlanDeg(b.degrees), a);
    if (from == b.below && to == b.above) return past > kAimHysteresis;
    if (from == b.above && to == b.below) return past < -kAimHysteresis;
  }
  // 1 and 2 to the far side quadrant (a jump across): no boundary to pass by a margin.
  return true;
}

// Moves the shown quadrant one step, always passing through the front between a side and anything
// else: 3 to 4 goes 3, 1, 4. Goal 2 is never stepped into; the body settles on 0 instead.
int32_t AimStepToward(int32_t shown, int32_t goal) {
  if (shown == goal) return shown;
  switch (goal) {
    case 0:
    case 2: return (shown == 3 || shown == 4) ? 1 : shown == 1 ? 0 : shown;
    case 1: return 1;
    case 3: return shown == 1 ? 3 : 1;
    case 4: return shown == 1 ? 4 : 1;
    default: return shown;
  }
}

}  // namespace

// Picks the quadrant of the aim point, moves the shown one toward it at a limited rate, applies a
// pending request, then switches the solver and gives it its target. Call it once per update,
// since it counts the hold time down by dt.
void UpdateAim(LocomotionAim& aim, float dt, LocomotionControllerView& controller) {
  float position[3];
  controller.GetOwnerPosition(position);
  const float heading = controller.GetOwnerHeading();
  if (!aim.enabled) {
    aim.quadrant = 0;
  } else {
    const Vec2 to{aim.aimPoint[0] - position[0], aim.aimPoint[1] - position[1]};
    const float a = SignedAngle(heading, DirectionToHeading(to));
    const int32_t raw = AimRawQuadrant(a);
    const int32_t current = aim.quadrant;
    if (raw != current) {
      // The margin applies only between front or back and a side. Leaving 0, or jumping from front
      // to back or from side to side, takes effect at once.
      const bool crossesSides = current != 0 && AimFrontBack(current) != AimFrontBack(raw);
      if (!crossesSides || AimPastBoundary(current, raw, a)) aim.quadrant = raw;
    }
  }
  bool shownStep = true;
  // While the two shown values differ, the last step is still being held. Once the time runs out
  // the older one catches up and the next step may follow in the same update, so going from 3 to 4
  // rests on 1 for about a quarter of a second.
  if (aim.shown != aim.shownBefore) {
    aim.holdTime -= dt;
    if (aim.holdTime < 0.0f) {
      aim.shownBefore = aim.shown;
      aim.holdTime = kAimHold;
    } else {
      shownStep = false;
    }
  }
  if (shownStep) aim.shown = AimStepToward(aim.shown, aim.quadrant);
  const bool requested = aim.hasRequest != 0;
  if (requested) {
    // Request 5 is not a quadrant but a limit: 0 and 1 are left alone and anything else becomes 1.
    if (aim.request == 5) {
      if (aim.quadrant != 0 && aim.quadrant != 1) aim.quadrant = 1;
    } else {
      aim.quadrant = aim.request;
    }
  }
  aim.wasSideways = aim.sideways;
  // Despite the name, this is also set for the front quadrant: it needs both shown values nonzero
  // and at least one of them equal to the quadrant. A request clears it, which fades the solver
  // out.
  aim.sideways = aim.shown != 0 && aim.shownBefore != 0 && (aim.shown == aim.quadrant || aim.shownBefore == aim.quadrant);
  if (requested) aim.sideways = 0;
  controller.SetMovingSideways(aim.sideways != 0);
  // The solver is switched only when the flag changes, so a steady state does not restart its
  // fade.
  if (aim.sideways && !aim.wasSideways) aim.solver.SwitchOn();
  if (!aim.sideways && aim.wasSideways) aim.solver.SwitchOff();
  // The target keeps being refreshed during the fade-out. It is expressed in the owner's frame:
  // the planar part is turned by the heading, and the height is a plain difference.
  if (aim.solver.on || aim.solver.fadingOut) {
    const PlanarFrame local = Inverse(HeadingFrame(heading, {position[0], position[1]}));
    const Vec2 p = TransformPoint(local, {aim.aimPoint[0], aim.aimPoint[1]});
    aim.localAimPoint[0] = p.x;
    aim.localAimPoint[1] = p.y;
    aim.localAimPoint[2] = aim.aimPoint[2] - position[2];
    std::copy(aim.localAimPoint, aim.localAimPoint + 3, aim.solver.target);
  }
  // A request lasts for one update only, so whoever wants to keep a stance must post it again each
  // time.
  aim.hasRequest = 0;
}

// ---- The transition ----

void* LocomotionTransition::operator new(std::size_t size) noexcept {
  // As this operator is noexcept, a null block makes the new expression yield null without running
  // the constructor, so creators must test the result.
  return BlockCache::Alloc(kLocomotionTransitionBlockCache, kPoolAnim, "LocomotionTransition",
                           static_cast<int32_t>(size), 256, 16, 0);
}

void LocomotionTransition::operator delete(void* block) noexcept { BlockCache::Free(block); }

LocomotionTransition::~LocomotionTransition() {
  m_blendIn = {};
  if (m_aim.solver.on) {
    m_aim.solver.on = 0;
    m_aim.solver.faded = 0;
    m_aim.solver.fadingOut = 1;
    m_aim.solver.weight = 1.0f;
  }
  m_aim.solver.ResetChain();
}

void LocomotionTransition::SetAimPoint(const float point[3]) { std::copy(point, point + 3, m_aim.aimPoint); }

// Runs the plan from start to finish. Call it once per transition: the speed points, straight
// corners and actions are appended to their lists, not replaced.
void LocomotionTransition::BeginLocomotion(const MoveTarget& start, const std::vector<AimTarget>& via,
                                           const MoveTarget& target, LocomotionControllerView& controller) {
  m_start = start;
  m_target = target;
  m_path = BuildPath(m_start.position, via, m_target.position);
  if (!m_start.HasFacing()) {
    float dx = 0.0f;
    for (int k = 0; k < 3; ++k) dx += (m_target.position[k] - m_start.position[k]) * (m_target.position[k] - m_start.position[k]);
    float facing = 0.0f;
    uint32_t mode = kPlanDefaultMode;
    LocomotionControllerView::PendingRequest pending;
    // `dx` holds the squared distance, so the limit is 3.5 units. A longer move takes its facing
    // from the pending request, or else from the first piece of the path; a shorter one keeps the
    // owner's present heading.
    if (dx > 12.25f) {
      if (controller.GetPendingRequest(pending)) {
        facing = pending.facing;
        mode = pending.requestId;
        m_aim.shownBefore = pending.aimValue;
      } else {
        facing = GetHeadingAt(m_path, 0.0f);
      }
    } else {
      facing = controller.GetOwnerHeading();
    }
    m_start.SetFacing(facing, mode);
  }
  // Speeds come first because the gait at a corner is read from the ramped profile. These three
  // stages must see the path still straight, as they compare distances along the polyline.
  PlanSpeeds(via);
  PlanCornerSegments();
  PruneSegments();
  for (const auto& s : m_segments) {
    if (s.kind != kSegmentTurn && s.kind != kSegmentLinearStart && s.kind != kSegmentLinearEnd) continue;
    m_straightCorners.push_back(s.corner);
    const size_t c = static_cast<size_t>(s.corner);
    // Corner c is the end of piece c - 1 and the start of piece c; the first and last corners have
    // only one of the two. The flags have to be set before the headings are computed and the
    // pieces bent.
    if (c >= 1 && c - 1 < m_path.size()) m_path[c - 1]->endFixed = 1;
    if (c < m_path.size()) m_path[c]->startFixed = 1;
  }
  ComputePieceHeadings(m_path, m_start, m_target);
  for (auto& piece : m_path) BendPiece(*piece);
  // Bending changes the lengths, so the speed points are moved onto the curved path before
  // FillSteps and the later stages look speeds up by distance there.
  for (auto* list : {&m_speeds.requested, &m_speeds.ramped}) {
    for (auto& p : *list) p.distance = MapPolylineDistance(m_path, p.distance);
  }
  FillSteps();
  // Lays the segments end to end. FillSteps has scaled them to fill the path, so the last end
  // falls on the path's length but for the small slack.
  float cursor = 0.0f;
  for (auto& s : m_segments) {
    s.start = cursor;
    cursor += PlanSpan(s);
    s.end = cursor;
  }
  // Marks every second step as the start of a pair, beginning afresh after a corner clip or a
  // change of gait. Three walking steps and two running ones give 1, 0, 1, 1, 0, so the third
  // walking step stands alone.
  bool next = true;
  uint32_t lastGait = 0;
  for (auto& s : m_segments) {
    if (s.kind != kSegmentMove) {
      next = true;
      lastGait = 0;
      continue;
    }
    if (s.gait != lastGait) next = true;
    s.pairStart = next ? 1 : 0;
    next = !next;
    lastGait = s.gait;
  }
  MakeActions();
  PlaceStanceSwitches();
  SetupAimChain(m_aim, controller.GetSkeletonInstance());
  // A start mode that names no stance has no known pose to begin from, so the current pose is kept
  // and faded out by UpdateStances.
  if (StanceOfRequest(m_start.mode) == 3) {
    m_blendInTime = kPlanBlendIn;
    m_blendIn = controller.CurrentPose();
  }
}

// Collects the requested speeds with their distance along the polyline, extends them over the
// whole path and limits how fast they change. `requested` keeps the speeds as asked; only `ramped`
// holds the clamped and smoothed ones that the planner reads.
void LocomotionTransition::PlanSpeeds(const std::vector<AimTarget>& via) {
  const float walk = m_tuning.GetWalkSpeed(), run = m_tuning.GetRunSpeed();
  float travelled = 0.0f;
  bool added = false;
  float lastAdded = 0.0f;
  float previous[3] = {m_start.position[0], m_start.position[1], m_start.position[2]};
  for (size_t i = 0; i < via.size() + 2; ++i) {
    float position[3];
    bool hasSpeed = false;
    float speed = 0.0f;
    GetRequestPoint(m_start, via, m_target, i, position, hasSpeed, speed);
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) d2 += (position[k] - previous[k]) * (position[k] - previous[k]);
    travelled += std::sqrt(d2);
    std::copy(position, position + 3, previous);
    // Of several points at one distance only the first with a speed counts, which keeps the
    // distances strictly increasing.
    if (!hasSpeed || (added && travelled == lastAdded)) continue;
    m_speeds.requested.push_back({speed, travelled});
    added = true;
    lastAdded = travelled;
  }
  const float length = GetPathLength(m_path);
  std::vector<SpeedPoint> points = m_speeds.requested;
  if (points.empty()) points.push_back({run, 0.0f});
  for (auto& p : points) p.speed = std::max(0.5f * walk, std::min(1.5f * run, p.speed));
  // The profile must reach from 0 to the path's length, so the nearest requested speed is repeated
  // at an end that has none.
  if (points.front().distance != 0.0f) points.insert(points.begin(), {points.front().speed, 0.0f});
  if (points.back().distance != length) points.push_back({points.back().speed, length});
  auto gaitSpeed = [&](float s) { return s >= (walk + run) * 0.5f ? run : walk; };
  // The move begins and ends at its gait's own speed.
  points.front().speed = gaitSpeed(points.front().speed);
  points.back().speed = gaitSpeed(points.back().speed);
  // Speed changes at most by the slope per unit of distance: a ramp ends on the point that
  // asks for the new speed and starts where it must; a speed that cannot be reached in
  // time is lowered or raised to what can.
  auto& ramped = m_speeds.ramped;
  ramped.push_back(points.front());
  for (size_t i = 1; i < points.size(); ++i) {
    const SpeedPoint from = ramped.back();
    SpeedPoint to = points[i];
    // The closing point comes from the path's own length and the others from summed point
    // distances, so they may disagree slightly; a negative gap would reverse the ramp.
    const float gap = std::max(0.0f, to.distance - from.distance);
    const float change = to.speed - from.speed;
    if (std::fabs(change) > gap * kPlanRampSlope) {
      // From speed 2 at distance 0, a wish for 5 at distance 1 becomes 3, and the next ramp starts
      // from that 3.
      to.speed = from.speed + std::copysign(gap * kPlanRampSlope, change);
    } else if (change != 0.0f && std::fabs(change) < gap * kPlanRampSlope) {
      // From speed 2 at distance 0 to 4 at distance 10, a point with speed 2 is added at distance
      // 8, so the change takes the last 2 units. When the change exactly fills the gap no extra
      // point is needed.
      ramped.push_back({from.speed, to.distance - std::fabs(change) / kPlanRampSlope});
    }
    ramped.push_back(to);
  }
}

// Gives each corner at most one segment. A corner gets none when its turn is too gentle, its gait
// does not call for one or the tuning has no clip; ordinary steps then run through it.
void LocomotionTransition::PlanCornerSegments() {
  PathCornerIterator it{&m_path, &m_start, &m_target, 0};
  PathCorner corner;
  m_segments.reserve(m_path.size() + 1);
  const uint32_t startStance = PlanStanceOf(m_start), targetStance = PlanStanceOf(m_target);
  while (NextCorner(it, corner)) {
    const float d = GetLengthOfFirstPieces(m_path, corner.index);
    const uint32_t gait = GaitAt(m_speeds, d, m_tuning);
    const int32_t index = static_cast<int32_t>(corner.index);
    const float size = std::fabs(corner.turn);
    const uint32_t side = corner.turn > 0.0f ? kSideLeft : kSideRight;
    const uint32_t angleClass = size > kPlanThreeQuarters ? kAngleClass180 : kAngleClass90;
    LocomotionSegment s;
    bool made = false;
    if (corner.first || corner.last) {
      const uint32_t stance = corner.first ? startStance : targetStance;
      const uint32_t linear = corner.first ? kSegmentLinearStart : kSegmentLinearEnd;
      const uint32_t plain = corner.first ? kSegmentEntry : kSegmentExit;
      // Walking from or into the running stance uses the plain entry or exit whatever the turn, so
      // this test has to come before the one on the angle.
      if (gait == kGaitWalk && stance == kStanceRun) {
        made = MakeEntryExitSegment(m_tuning, index, plain, gait, stance, s);
      } else if (size > kPlanQuarterTurn) {
        made = MakeTurnSegment(m_tuning, index, linear, gait, side, angleClass, corner.turn, stance, s);
      } else if (!(gait == kGaitRun && stance == kStanceRun)) {
        made = MakeEntryExitSegment(m_tuning, index, plain, gait, stance, s);
      }
    } else if (gait == kGaitRun && size > kPlanQuarterTurn) {
      made = MakeTurnSegment(m_tuning, index, kSegmentTurn, kGaitRun, side, kAngleClass90, corner.turn, kStanceRun, s);
    }
    if (made) m_segments.push_back(s);
  }
}

// Drops corner clips that would have to shrink below 70 percent to fit. Clips reaching 2 units
// toward each other need 2.8 between their corners: 3 apart both stay, 2.5 apart one goes. Each
// pass advances or erases, so the loop ends.
void LocomotionTransition::PruneSegments() {
  auto cornerDistance = [&](const LocomotionSegment& s) {
    return GetLengthOfFirstPieces(m_path, static_cast<size_t>(s.corner));
  };
  size_t a = 0;
  while (a + 1 < m_segments.size()) {
    const LocomotionSegment& A = m_segments[a];
    const LocomotionSegment& B = m_segments[a + 1];
    if ((B.lengthBefore + A.lengthAfter) * kPlanOverlapShare <= cornerDistance(B) - cornerDistance(A)) {
      ++a;
      continue;
    }
    bool removeB;
    // A start clip is tested first, so it survives even against an end clip. An end clip in turn
    // outlives an inner turn.
    if (PlanStartsAtCorner(A.kind)) {
      removeB = true;
    } else if (PlanEndsAtCorner(B.kind)) {
      removeB = false;
    } else {
      removeB = B.turn < A.turn;  // the smaller turn goes, A on a tie
    }
    m_segments.erase(m_segments.begin() + static_cast<std::ptrdiff_t>(removeB ? a + 1 : a));
    // After removing B, A meets its new neighbour; after removing A, B takes its place.
  }
  const float length = GetPathLength(m_path);
  // The first clip must also fit between the path's start and its corner, by the same share. One
  // at corner 0 lies wholly after it and needs no test.
  if (!m_segments.empty() && m_segments.front().corner != 0) {
    while (!m_segments.empty() && m_segments.front().lengthBefore * kPlanOverlapShare > cornerDistance(m_segments.front())) {
      m_segments.erase(m_segments.begin());
    }
  }
  const int32_t lastCorner = static_cast<int32_t>(m_path.size());
  // The mirror of the test above, for the room between the last clip and the path's end.
  if (!m_segments.empty() && m_segments.back().corner != lastCorner) {
    while (!m_segments.empty() &&
           m_segments.back().lengthAfter * kPlanOverlapShare > length - cornerDistance(m_segments.back())) {
      m_segments.pop_back();
    }
  }
}

// Fills the stretches between corner clips with half-stride steps, choosing the number that needs
// the least scaling, then scales steps and clips alike so that they cover each stretch. It works
// on the bent lengths.
void LocomotionTransition::FillSteps() {
  const float threshold = m_tuning.GetGaitThreshold();
  const float length = GetPathLength(m_path);
  std::vector<LocomotionSegment> corners = std::move(m_segments);
  // A moved-from vector is left in an unspecified state, so it is cleared before reuse.
  m_segments.clear();
  auto cornerDistance = [&](const LocomotionSegment& s) {
    return GetLengthOfFirstPieces(m_path, static_cast<size_t>(s.corner));
  };
  // Steps per stretch; the list is put together once every neighbour has been scaled on
  // both of its sides.
  std::vector<std::vector<LocomotionSegment>> steps(corners.size() + 1);
  // Allocations are the larger part of a plan's cost: reserve for the steps expected.
  const float shortest = std::min(m_tuning.GetWalkHalfStride(), m_tuning.GetRunHalfStride());
  const size_t expected = shortest > 0.0f ? static_cast<size_t>(length / shortest) + 2 : 2;
  m_segments.reserve(expected + corners.size() * 2);
  for (size_t k = 0; k <= corners.size(); ++k) {
    // These pointers stay good because `corners` does not change size in the loop. Each clip is
    // visited twice: its length after the corner is scaled by one stretch and its length before by
    // another.
    LocomotionSegment* before = k > 0 ? &corners[k - 1] : nullptr;
    LocomotionSegment* after = k < corners.size() ? &corners[k] : nullptr;
    const float from = before ? cornerDistance(*before) : 0.0f;
    const float to = after ? cornerDistance(*after) : length;
    const float stretch = std::max(0.0f, to - from);
    if (shortest > 0.0f) steps[k].reserve(static_cast<size_t>(stretch / shortest) + 2);
    // Sub-stretches of one gait, cut where the ramped speed crosses the gait threshold.
    std::vector<float> cuts{from};
    const auto& ramped = m_speeds.ramped;
    for (size_t i = 1; i < ramped.size(); ++i) {
      const SpeedPoint p = ramped[i - 1], q = ramped[i];
      // Skips pieces that stay on one side of the threshold, which also keeps the division below
      // away from zero, and jumps at a single distance.
      if ((p.speed < threshold) == (q.speed < threshold) || q.distance <= p.distance) continue;
      // With threshold 3, speed 2 at distance 0 and speed 4 at distance 4, the cut falls at
      // distance 2.
      const float x = p.distance + (q.distance - p.distance) * (threshold - p.speed) / (q.speed - p.speed);
      if (x > from && x < to) cuts.push_back(x);
    }
    cuts.push_back(to);
    std::sort(cuts.begin(), cuts.end());
    std::vector<LocomotionStretch> parts;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      // The gait is read in the middle because the speed at a cut lies on the threshold itself.
      const float mid = (cuts[i] + cuts[i + 1]) * 0.5f;
      parts.push_back({cuts[i + 1] - cuts[i], GaitAt(m_speeds, mid, m_tuning), 0});
    }
    float covered = (before ? before->lengthAfter : 0.0f) + (after ? after->lengthBefore : 0.0f) + kPlanCoverSlack;
    float f = stretch / covered;
    if (stretch > 0.0f) {
      auto fraction = [&](size_t i) {
        // A corner clip counts as a step of the part it touches, so that part is not overfilled.
        // The next step goes to the part with the lowest fraction, the earlier one on a tie.
        uint32_t count = parts[i].count + (i == 0 && before ? 1u : 0u) + (i + 1 == parts.size() && after ? 1u : 0u);
        return m_tuning.StepFraction({parts[i].length, parts[i].gait, count});
      };
      const bool alone = before == nullptr && after == nullptr;
      bool first = true;
      for (;;) {
        size_t pick = parts.size();
        for (size_t i = 0; i < parts.size(); ++i) {
          if (parts[i].length <= 0.0f || m_tuning.GetHalfStride(parts[i].gait) <= 0.0f) continue;
          if (pick == parts.size() || fraction(i) < fraction(pick)) pick = i;
        }
        if (pick == parts.size()) break;
        const float half = m_tuning.GetHalfStride(parts[pick].gait);
        const float nextF = stretch / (covered + half);
        // 1 / f is covered length over stretch, so this compares how far each is from a perfect
        // fit. For a stretch of 5, half strides of 1.5 and no clips, the misfit goes 1, 0.7, 0.4,
        // 0.1, then 0.2: three steps are kept, each scaled by about 1.11.
        const bool better = std::fabs(1.0f - 1.0f / nextF) < std::fabs(1.0f - 1.0f / f);
        // A path without corner clips gets one step even if that fits worse than none; otherwise a
        // very short move would have nothing to play.
        if (!better && !(alone && first)) break;
        ++parts[pick].count;
        covered += half;
        f = nextF;
        first = false;
      }
    }
    // For a start clip at corner 0 the stretch before it is empty and f is 0, which is harmless as
    // that length is already zero.
    if (before) before->lengthAfter *= f;
    if (after) after->lengthBefore *= f;
    for (const auto& part : parts) {
      for (uint32_t i = 0; i < part.count; ++i) {
        LocomotionSegment step;
        step.kind = kSegmentMove;
        step.gait = part.gait;
        step.stance = kStanceRun;
        step.stepLength = m_tuning.GetHalfStride(part.gait) * f;
        steps[k].push_back(step);
      }
    }
  }
  for (size_t k = 0; k <= corners.size(); ++k) {
    m_segments.insert(m_segments.end(), steps[k].begin(), steps[k].end());
    if (k < corners.size()) m_segments.push_back(corners[k]);
  }
}

// Turns segments into playable actions, joining each pair of steps into one full cycle. The action
// is added even when no state was found, so readers must test `state` for null.
void LocomotionTransition::MakeActions() {
  m_actions.reserve(m_segments.size());
  for (size_t i = 0; i < m_segments.size(); ++i) {
    const LocomotionSegment& s = m_segments[i];
    LocomotionAction action;
    action.start = s.start;
    switch (s.kind) {
      case kSegmentTurn:
        action.length = s.lengthBefore;
        action.secondLength = s.lengthAfter;
        action.turnDirection = s.side == kSideRight ? 1 : 2;
        // A left turn stores the supplement, so 60 degrees is kept as 120. ActionFrameAt undoes
        // this by negating the cosine for direction 2.
        action.turnAngle = s.side == kSideRight ? s.turn : kLocoPi - s.turn;
        action.state = m_tuning.FindTurn(s.gait, s.side, s.angleClass);
        break;
      case kSegmentLinearStart:
      case kSegmentLinearEnd: {
        const bool start = s.kind == kSegmentLinearStart;
        action.length = start ? s.lengthAfter : s.lengthBefore;
        float angle = s.turn;
        if ((start && s.side == kSideRight) || (!start && s.side == kSideLeft)) angle = -angle;
        // A clip of the 180 degree class carries half the angle: a turn of 170 degrees is stored
        // as 85, with the sign chosen above.
        if (s.angleClass == kAngleClass180) angle *= 0.5f;
        action.turnAngle = angle;
        action.state = start ? m_tuning.FindLinearStart(s.gait, s.side, s.angleClass, s.stance)
                             : m_tuning.FindLinearEnd(s.gait, s.side, s.angleClass, s.stance);
        break;
      }
      case kSegmentEntry:
        action.length = s.lengthAfter;
        action.state = m_tuning.FindEntry(s.gait, s.stance);
        break;
      case kSegmentExit:
        action.length = s.lengthBefore;
        action.state = m_tuning.FindExit(s.gait, s.stance);
        break;
      case kSegmentMove: {
        // The second step of a pair is already part of the action made for the first.
        if (!s.pairStart) continue;
        const bool pair = i + 1 < m_segments.size() && m_segments[i + 1].kind == kSegmentMove &&
                          m_segments[i + 1].gait == s.gait;
        if (pair) {
          action.length = s.stepLength + m_segments[i + 1].stepLength;
          action.state = m_tuning.FindMove(s.gait);
        } else {
          action.length = s.stepLength;
          action.state = m_tuning.FindMovePhaseAdjust(s.gait);
          // Without a phase adjustment the gait's cycle plays.
          if (action.state == nullptr) action.state = m_tuning.FindMove(s.gait);
        }
        break;
      }
      default: continue;
    }
    action.player.m_state = action.state;
    m_actions.push_back(std::move(action));
  }
  const float length = GetPathLength(m_path);
  for (size_t i = 0; i < m_actions.size(); ++i) {
    // Each action ends where the next begins, so there are no gaps, and the last is stretched to
    // the path's length to take up the slack. This needs a second pass because the next start is
    // not known earlier.
    m_actions[i].end = i + 1 < m_actions.size() ? m_actions[i + 1].start : length;
  }
}

// Sets the distances at which the stances of the first and last clips apply. The lead is the
// distance covered in a quarter of a second at the final speed: at speed 4, with the last action
// starting at 10, stance 5 begins at 9 and any other at 8.
void LocomotionTransition::PlaceStanceSwitches() {
  if (m_actions.empty()) return;
  const float length = GetPathLength(m_path);
  uint32_t value = 0;
  const LocomotionAction& first = m_actions.front();
  if (first.state != nullptr && GetStartStance(*first.state, value)) {
    m_hasStartStance = 1;
    m_startStance = value;
    m_startStanceUntil = std::min(first.length, length);
  }
  const LocomotionAction& last = m_actions.back();
  const float s = GetSpeedAt(m_speeds, length);
  if (last.state != nullptr && GetEndStance(*last.state, value)) {
    m_hasEndStance = 1;
    m_endStance = value;
    m_endStanceFrom = last.start - kPlanStanceLead * s;
    if (value != 5) m_endStanceFrom -= kPlanStanceLead * s;
    m_endStanceFrom = std::max(0.0f, m_endStanceFrom);
    // Only stance 5 with a target facing is followed by stance 0, for the last quarter second of
    // travel.
    if (value == 5 && m_target.HasFacing()) {
      m_hasFinalStance = 1;
      m_finalStance = 0;
      m_finalStanceFrom = std::max(0.0f, length - kPlanStanceLead * s);
    }
  }
  // The start stance would still be active when the end stance begins, so both are brought to one
  // value to avoid a switch back and forth.
  if (m_hasStartStance && m_hasEndStance && m_startStanceUntil > m_endStanceFrom) {
    ReconcileStances(m_startStance, m_endStance);
  }
  if (m_hasStartStance && m_hasFinalStance && m_endStanceFrom > m_finalStanceFrom) {
    ReconcileStances(m_startStance, m_finalStance);
  }
}

// Leaves a request for the next UpdateAim, replacing one not yet consumed. With `applyNow` both
// shown values are set together, so the change skips the intermediate steps and the hold.
void LocomotionTransition::RequestStance(uint32_t value, bool applyNow) {
  m_aim.request = static_cast<int32_t>(value);
  m_aim.hasRequest = 1;
  if (!applyNow) return;
  if (value != 5) {
    m_aim.shown = m_aim.shownBefore = static_cast<int32_t>(value);
  } else {
    if (m_aim.shown == 3) m_aim.shown = 1;
    if (m_aim.shownBefore == 3) m_aim.shownBefore = 1;
  }
}

// There is one request slot, so the order gives the final stance precedence over the end stance,
// and that over the start stance. Requests are posted again on each call because UpdateAim clears
// them.
void LocomotionTransition::UpdateStances(float dt) {
  if (m_hasStartStance && m_startStanceUntil > m_distance) RequestStance(m_startStance, true);
  if (m_hasEndStance && m_distance > m_endStanceFrom) {
    RequestStance(m_endStance, false);
    if (m_hasFinalStance && m_distance > m_finalStanceFrom) RequestStance(m_finalStance, false);
  }
  if (m_blendIn) {
    m_blendInTime -= dt;
    if (m_blendInTime < 0.0f) {
      m_blendIn = {};
      m_blendWeight = 0.0f;
    } else {
      // The weight falls from 1 to 0 over the blend: with 0.1 seconds left it is 0.4. The pose is
      // released once the time is negative.
      m_blendWeight = 4.0f * m_blendInTime;
    }
  }
}

}  // namespace Character
}  // namespace Kesta
