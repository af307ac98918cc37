/*
 * Moves a soldier from one target to another in one of four ways: following points at constant
 * speed, a short step, a slide, or a planned series of actions. CreateTransition picks the kind
 * from the tuning, the target and the distance. Begin must run before Update, as it copies the
 * targets and points that Update reads. On each Update the transition works out a position and
 * heading, passes them to the controller as motion target and pending request, and returns true
 * once the move is over.
 */
#include "anim/soldier/soldier_transitions.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "anim/anim_system.h"
#include "anim/pose_tasks.h"
#include "anim/skeleton.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "engine/math/scalar.h"
#include "engine/math/vector.h"
#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"

namespace Kesta {
namespace Character {

namespace {

// The locomotion requests that never slide.
bool TransitionIsLocomotionRequest(uint32_t mode) { return mode == 722 || mode == 721 || mode == 51 || mode == 21; }

MovePoint TransitionPoint(const float p[3]) { return {p[0], p[1], p[2], 0.0f}; }

// Distance on the ground plane; height plays no part.
float TransitionPlanar(float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  return std::sqrt(dx * dx + dy * dy);
}

// DirectionToHeadingDegrees answers in degrees, while the headings here are in radians.
float TransitionHeadingOf(float dx, float dy) { return DirectionToHeadingDegrees({dx, dy}) * (kLocoPi / 180.0f); }

void TransitionOwnerPlace(SoldierAnimController* controller, float position[3], float* heading) {
  // Zeroed first, so callers get a defined place even without a controller.
  position[0] = position[1] = position[2] = 0.0f;
  *heading = 0.0f;
  if (controller == nullptr) return;
  controller->Owner().GetPosition(position);
  *heading = controller->Owner().GetHeading();
}

}  // namespace

// ---- The controller as the planner sees it ----

bool SoldierControllerView::GetPendingRequest(PendingRequest& out) const {
  // On false, `out` is left as the caller had it.
  if (m_controller == nullptr || !m_controller->HasPending()) return false;
  uint32_t request = 0, aim = 0;
  m_controller->GetPending(&out.facing, &request, &aim);
  out.requestId = request;
  out.aimValue = static_cast<int32_t>(aim);
  return true;
}

SkeletonInstance* SoldierControllerView::GetSkeletonInstance() {
  return m_controller != nullptr ? &m_controller->Skeleton() : nullptr;
}

::PlaybackTask::TaskRef SoldierControllerView::CurrentPose() {
  if (m_controller == nullptr) return {};
  CAnimNodeRef* layer = m_controller->Graph().FindLayer(nullptr);
  if (layer == nullptr || !layer->m_task) return {};
  // Wraps the default layer's task in a static pose, to serve as a source to blend from. Without a
  // layer or a task the ref is empty, which PlayActionClips takes as no blend-in.
  return ::PlaybackTask::StaticPose::Make(layer->m_task);
}

void SoldierControllerView::SetMovingSideways(bool sideways) {
  if (m_controller != nullptr) m_controller->SetMovingSideways(sideways);
}

void SoldierControllerView::GetOwnerPosition(float out[3]) const {
  float heading = 0.0f;
  TransitionOwnerPlace(m_controller, out, &heading);
}

float SoldierControllerView::GetOwnerHeading() const {
  float position[3];
  float heading = 0.0f;
  TransitionOwnerPlace(m_controller, position, &heading);
  return heading;
}

// The moving object's own height comes first; without one it is the controller owner's, and 0 if
// there is no controller either.
float MoverHeight(MovementOwner* owner, SoldierAnimController* controller) {
  CGameObject* object = owner != nullptr ? owner->GetMovingObject() : nullptr;
  if (object != nullptr) {
    RQ::Vector3 position;
    object->GetPosition(position);
    return position.z;
  }
  float position[3];
  float heading = 0.0f;
  TransitionOwnerPlace(controller, position, &heading);
  return position[2];
}

int32_t MoverDetailLevel(MovementOwner* owner) {
  CGameObject* object = owner != nullptr ? owner->GetMovingObject() : nullptr;
  CLodClient* detail = object != nullptr ? object->GetDetailRegistration() : nullptr;
  // An object without a detail registration counts as level 0.
  return detail != nullptr ? detail->mainLevel : 0;
}

// ---- The path follower ----

PathFollowTransition::PathFollowTransition(const LocomotionTuning& tuning)
    : m_tuning(tuning), m_speed(tuning.GetRunSpeed()) {}

void PathFollowTransition::Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
                                 const MoveTarget* target, SoldierAnimController* controller) {
  MovementTransition::Begin(owner, start, via, target, controller);
  static const std::vector<AimTarget> kNoPoints;
  const std::vector<AimTarget>& points = via != nullptr ? *via : kNoPoints;
  // A default target stands in for a missing start or target, so the code below needs no null
  // tests.
  const MoveTarget none;
  const MoveTarget& from = start != nullptr ? *start : none;
  const MoveTarget& to = target != nullptr ? *target : none;
  bool anySpeed = from.HasSpeed() || to.HasSpeed();
  for (const AimTarget& p : points) anySpeed = anySpeed || p.hasSpeed != 0;
  // The tuning's run speed from the constructor stays in force unless the start, a point or the
  // target brings a speed of its own.
  if (anySpeed) m_speed = ShortMoveSpeed(from, points, to, m_tuning, m_speed);
  from.GetPosition(m_start);
  m_points.clear();
  m_points.reserve(points.size() + 1);
  // Filtering starts from the start position, so a first point right beside it is dropped too.
  float last[3] = {m_start[0], m_start[1], m_start[2]};
  auto keep = [&](const float p[3]) {
    // Compares squared ground distance: a point 0.06 and 0.07 away on the two axes gives 0.0085
    // and is dropped, whatever its height.
    const float dx = p[0] - last[0], dy = p[1] - last[1];
    // Points closer than 0.1 to the last kept one are dropped.
    if (dx * dx + dy * dy <= 0.01f) return;
    m_points.push_back(TransitionPoint(p));
    std::copy(p, p + 3, last);
  };
  for (const AimTarget& p : points) keep(p.position);
  float end[3];
  to.GetPosition(end);
  // The end passes the same filter. If it is dropped the move ends at the last kept point, and
  // with no points left Update only turns the soldier.
  keep(end);
  m_next = 0;
  m_hasFacing = to.HasFacing() ? 1 : 0;
  if (m_hasFacing) m_facing = to.GetFacing();
}

bool PathFollowTransition::Update(float dt, SoldierAnimController* controller) {
  float position[3];
  float heading = 0.0f;
  TransitionOwnerPlace(controller, position, &heading);
  heading = WrapRadians(heading);
  float s = m_speed * dt;
  // Taken before the points are used up. In the frame that reaches the last point the soldier
  // still turns towards it, and the final facing is sought from the next frame on.
  const bool remaining = m_next < m_points.size();

  // The clip and its rate are set on the first Update, because the length is measured from where
  // the owner stands at that moment.
  if (!m_started) {
    m_started = 1;
    const AnimState* run = m_tuning.FindMove(kGaitRun);
    // Without a run cycle the soldier moves without a clip.
    if (run != nullptr && controller != nullptr) m_clip = CreateClipPlayerForState(run, controller);
    float total = 0.0f;
    float fromX = position[0], fromY = position[1];
    for (size_t i = m_next; i < m_points.size(); ++i) {
      total += TransitionPlanar(fromX, fromY, m_points[i].x, m_points[i].y);
      fromX = m_points[i].x;
      fromY = m_points[i].y;
    }
    m_rate = 1.0f;
    if (run != nullptr && total > 0.0f && m_speed > 0.0f && run->m_pathLength > 0.0f) {
      // Rounds to the nearest whole cycle, at least one. A path of 10 with a cycle length of 3
      // gives 3 cycles; at speed 5 the move takes 2 seconds, so a 0.8 second clip plays at rate
      // 1.2.
      const float cycles = std::max(1.0f, std::floor(total / run->m_pathLength + 0.5f));
      // A whole number of run cycles fills the time the move takes.
      m_rate = cycles * run->m_duration / (total / m_speed);
    }
  }

  if (remaining && m_clip) {
    if (MoverDetailLevel(m_owner) <= kPathFollowPosedDetail) {
      SkeletonInstance* skeleton = &controller->Skeleton();
      if (skeleton->GetSkeleton() == nullptr) skeleton = nullptr;
      // The clip's root motion is received but not used: the points alone decide where the soldier
      // goes.
      float motion[3], clipHeading = 0.0f;
      m_clip->Advance(m_rate * dt, skeleton, motion, &clipHeading);
    } else {
      // Far away: only the clip's time moves on.
      const float t = ::PlaybackTask::WrapByDuration(m_clip->m_time + m_rate * dt, m_clip->m_duration,
                                                     ::PlaybackTask::CycleEnd::kWrapsToStart);
      // Same wrap and seek as ClipPlayer::Advance, but without a pose or motion outputs.
      JointMaskInForceScope noMask(nullptr);
      if (m_clip->m_task) m_clip->m_task->Seek(m_clip->m_time, t, nullptr, nullptr, nullptr);
      m_clip->m_time = t;
    }
  }

  float wanted = heading;
  if (remaining) {
    wanted = WrapRadians(RQ::Heading(m_points[m_next].x - position[0], m_points[m_next].y - position[1]));
  } else if (m_hasFacing) {
    wanted = m_facing;
  }
  const float limit = dt * kPathFollowTurnRate;
  // Brings the difference into the half turn either side of 0, so the soldier turns the short way:
  // from 0.1 to 6.2 is about -0.18, not 6.1.
  float delta = WrapRadians(wanted) - WrapRadians(heading);
  if (delta < 0.0f) delta += kLocoTwoPi;
  if (delta > kLocoPi) delta -= kLocoTwoPi;
  bool turned = false;
  float newHeading = heading;
  if (limit > std::fabs(delta)) {
    // Takes the wanted heading itself rather than a sum, so that the exact comparison with
    // m_facing in the return can succeed.
    newHeading = wanted;
    turned = true;
  } else {
    newHeading = WrapRadians(heading + (delta < 0.0f ? -limit : limit));
  }

  float x = position[0], y = position[1];
  // Spends the frame's distance across as many points as it reaches: with 1.0 to go and the next
  // point 0.4 away, 0.6 is left for the one after. Whatever remains past the last point is
  // dropped.
  while (m_next < m_points.size()) {
    const MovePoint& p = m_points[m_next];
    const float d = TransitionPlanar(x, y, p.x, p.y);
    if (d < s) {
      x = p.x;
      y = p.y;
      s -= d;
      ++m_next;
      continue;
    }
    // When standing exactly on the point, d is 0 and the division must be skipped.
    if (d > 0.0f) {
      x += (p.x - x) * (s / d);
      y += (p.y - y) * (s / d);
    }
    break;
  }

  if (controller != nullptr) {
    // The height travels separately as the first argument, so z stays 0 here.
    const float placed[3] = {x, y, 0.0f};
    controller->SetMotionTarget(MoverHeight(m_owner, controller), placed, newHeading);
    controller->SetPending(newHeading, kPlainMoveRequest, 0);
  }
  // Arriving is not enough: the turn must have finished as well, and if the target has a facing,
  // the heading must equal it.
  return m_next >= m_points.size() && turned && (!m_hasFacing || newHeading == m_facing);
}

// ---- The short step ----

void ShortMoveTransition::Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
                                const MoveTarget* target, SoldierAnimController* controller) {
  MovementTransition::Begin(owner, start, via, target, controller);
  m_points.clear();
  // Room for start and end beside the points in between. Both are added even when missing, so the
  // list has at least two entries, which Update relies on when it reads the last one.
  m_points.reserve((via != nullptr ? via->size() : 0) + 2);
  float p[3] = {0.0f, 0.0f, 0.0f};
  if (start != nullptr) start->GetPosition(p);
  m_points.push_back(TransitionPoint(p));
  if (via != nullptr)
    for (const AimTarget& a : *via) m_points.push_back(TransitionPoint(a.position));
  // Without a target the step ends where it starts.
  float end[3] = {p[0], p[1], p[2]};
  if (target != nullptr) target->GetPosition(end);
  m_points.push_back(TransitionPoint(end));
  m_distance = 0.0f;
}

bool ShortMoveTransition::Update(float dt, SoldierAnimController* controller) {
  m_distance += m_tuning.GetWalkSpeed() * dt;
  // Walks the line again from its start with the total distance covered, so no segment index has
  // to be kept between frames.
  float d = m_distance;
  // Starts out as the end point, which remains the answer when the loop runs past the last
  // segment; the heading is then that of the last segment.
  float position[3] = {m_points.back().x, m_points.back().y, m_points.back().z};
  float heading = 0.0f;
  bool passed = true;
  for (size_t i = 0; i + 1 < m_points.size(); ++i) {
    const MovePoint& a = m_points[i];
    const MovePoint& b = m_points[i + 1];
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    // Height counts towards the length here, unlike in the path follower.
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    heading = TransitionHeadingOf(dx, dy);
    if (length < d) {
      d -= length;
      continue;
    }
    // With segments of 1 and 2 and a distance of 1.5, the first takes 1 and the second is entered
    // at 0.5 / 2 = 0.25. A segment of no length uses 0 to avoid dividing by it.
    const float w = length > 0.0f ? d / length : 0.0f;
    position[0] = a.x + dx * w;
    position[1] = a.y + dy * w;
    position[2] = a.z + dz * w;
    passed = false;
    break;
  }
  if (controller != nullptr) {
    controller->SetMotionTarget(MoverHeight(m_owner, controller), position, heading);
    controller->SetPending(heading, kPlainMoveRequest, 0);
  }
  return passed;
}

// ---- The slide ----

void SlideTransition::Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
                            const MoveTarget* target, SoldierAnimController* controller) {
  MovementTransition::Begin(owner, start, via, target, controller);
  const MoveTarget none;
  const MoveTarget& from = start != nullptr ? *start : none;
  const MoveTarget& to = target != nullptr ? *target : none;
  from.GetPosition(m_slide.m_start);
  to.GetPosition(m_slide.m_target);
  const float along =
      TransitionHeadingOf(m_slide.m_target[0] - m_slide.m_start[0], m_slide.m_target[1] - m_slide.m_start[1]);
  // A side without a facing of its own looks along the straight line from start to target.
  m_slide.m_startHeading = from.HasFacing() ? from.GetFacing() : along;
  m_slide.m_targetHeading = to.HasFacing() ? to.GetFacing() : along;
  // Drops a clip left from an earlier Begin, as the conditions below may not set a new one.
  m_clip.reset();
  if (to.HasFacing() && to.GetMode() != 0 && controller != nullptr && AnimSystem_Get() != nullptr) {
    const uint32_t tag = controller->Graph().m_currentTag;
    TransitionClip clip;
    // A transition clip is sought only between two different known states. Even when one is
    // listed, CreateClipPlayer returns null if it is not registered, and the slide then goes on
    // without a clip.
    if (tag != 0 && tag != to.GetMode() && AnimSystem_Get()->FindTransition(tag, to.GetMode(), &clip))
      m_clip = CreateClipPlayer(clip.setHash, clip.entryHash, controller);
  }
  m_slide.m_hasClip = m_clip != nullptr;
  m_slide.m_clipTime = 0.0f;
  m_slide.m_clipDuration = m_clip ? m_clip->m_duration : 0.0f;
  // The slide lasts as long as its clip, or half a second without one.
  m_slide.m_timeLeft = m_clip ? m_clip->m_duration : 0.5f;
  m_slide.m_startTime = m_slide.m_timeLeft;
}

bool SlideTransition::Update(float dt, SoldierAnimController* controller) {
  SlideMotion motion;
  // SlideUpdate owns the timing and calls back with the span of clip time to play. The clip is
  // only moved along that span: position and heading come from the slide, and no pose is computed
  // here.
  const bool done = SlideUpdate(m_slide, dt, MoverHeight(m_owner, controller), motion, [this](float from, float to) {
    if (m_clip && m_clip->m_task) m_clip->m_task->Seek(from, to, nullptr, nullptr, nullptr);
    if (m_clip) m_clip->m_time = to;
  });
  if (controller != nullptr) {
    controller->SetMotionTarget(motion.position[2], motion.position, motion.heading);
    // The graph's current tag is sent back as the request, so the slide itself asks for no other
    // state.
    controller->SetPending(motion.heading, controller->Graph().m_currentTag, 0);
  }
  return done;
}

// ---- The planned transition ----

void LocomotionTransition::Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
                                 const MoveTarget* target, SoldierAnimController* controller) {
  MovementTransition::Begin(owner, start, via, target, controller);
  static const std::vector<AimTarget> kNoPoints;
  const MoveTarget none;
  // The view lives only for this call, so planning must be done with it by the time Begin returns.
  SoldierControllerView view(controller);
  BeginLocomotion(start != nullptr ? *start : none, via != nullptr ? *via : kNoPoints,
                  target != nullptr ? *target : none, view);
}

bool LocomotionTransition::Update(float dt, SoldierAnimController* controller) {
  // Stances and aim are brought up to date first, because the actions below read the aim to choose
  // and blend their clips.
  UpdateStances(dt);
  SoldierControllerView view(controller);
  UpdateAim(m_aim, dt, view);
  float position[3];
  float heading = 0.0f;
  // Supplies the owner's present place as the result in case no action is left to set one.
  TransitionOwnerPlace(controller, position, &heading);
  ActionContext context;
  context.controller = controller;
  context.path = &m_path;
  context.start = &m_start;
  context.target = &m_target;
  context.aim = &m_aim;
  context.speeds = &m_speeds;
  context.tuning = &m_tuning;
  // AdvanceAction writes through this pointer, which keeps m_distance at the place reached on the
  // path.
  context.distance = &m_distance;
  context.blendWeight = m_blendWeight;
  context.blendIn = m_blendIn;
  float remaining = dt;
  // A finished action passes its unused time to the next: if 0.01 of a 0.03 frame is left, the
  // following action advances by 0.01. Each one overwrites the position, so the last to run places
  // the soldier.
  while (m_currentAction < m_actions.size()) {
    LocomotionAction& action = m_actions[m_currentAction];
    // Clips are looked up when an action's turn comes, not while planning.
    if (!action.player.m_clips[0] && action.state != nullptr) CreateActionPlayer(&action, action.state);
    if (!AdvanceAction(action, remaining, position, &heading, context)) break;
    ++m_currentAction;
  }
  if (controller != nullptr) {
    controller->SetMotionTarget(MoverHeight(m_owner, controller), position, heading);
    // Passes on the aim quadrant now shown along with the heading, under the graph's current tag.
    controller->SetPending(heading, controller->Graph().m_currentTag, static_cast<uint32_t>(m_aim.shown));
  }
  return m_currentAction >= m_actions.size();
}

// ---- The factory ----

MovementTransition* CreateTransition(bool useLocomotion, const MoveTarget* start, const std::vector<AimTarget>* via,
                                     const MoveTarget* target) {
  return CreateTransition(useLocomotion, start, via, target, *LocomotionTuning::Get());
}

MovementTransition* CreateTransition(bool useLocomotion, const MoveTarget* start, const std::vector<AimTarget>* via,
                                     const MoveTarget* target, const LocomotionTuning& tuning) {
  // An unbuilt table has no measured speeds or states to plan with, so this comes before the other
  // choices. The caller owns the returned transition.
  if (!useLocomotion || !tuning.m_built) return new (std::nothrow) PathFollowTransition(tuning);
  // A target with a facing gets a slide unless its mode is one of the locomotion requests; this is
  // decided before distance is looked at.
  if (target != nullptr && target->HasFacing() && !TransitionIsLocomotionRequest(target->GetMode()))
    return new (std::nothrow) SlideTransition(useLocomotion);
  static const std::vector<AimTarget> kNoPoints;
  float from[3] = {0.0f, 0.0f, 0.0f}, to[3] = {0.0f, 0.0f, 0.0f};
  if (start != nullptr) start->GetPosition(from);
  if (target != nullptr) target->GetPosition(to);
  // Measured through the points in between, so a detour between two close places counts in full. A
  // missing start or target counts as the origin.
  const float d = PolylineLength(from, via != nullptr ? *via : kNoPoints, to);
  // Too short for a planned walk: with a walk half stride of 0.7 the limit is 0.42, so a move of
  // 0.3 becomes a short step.
  if (0.6f * tuning.GetWalkHalfStride() > d) return new (std::nothrow) ShortMoveTransition(tuning);
  return new LocomotionTransition(tuning);
}

}  // namespace Character
}  // namespace Kesta
