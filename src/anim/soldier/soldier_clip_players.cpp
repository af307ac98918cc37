/*
 * Plays the clips behind soldier movement: a single looping clip, or the main and aim clips of a
 * planned action. For an action, CreateActionPlayer must have looked up the clips first.
 * AdvanceAction then turns frame time into clip progress, has PlayActionClips sample the pose and
 * root motion, and maps that root motion onto the planned path. The player's m_lastTime carries
 * over from frame to frame, so root motion covers just the span played since the last call. Posing
 * goes through the shared scratch pose, which has to be sampled before the skeleton computes from
 * it.
 */
#include "anim/soldier/soldier_clip_players.h"

#include <algorithm>
#include <cmath>

#include "anim/anim_system.h"
#include "anim/blend_nodes.h"
#include "anim/locomotion/locomotion_motion.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/skeleton.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_masks.h"

namespace Kesta {
namespace Character {

namespace {

::PlaybackTask::TaskRef ClipPlayerFind(uint32_t setHash, uint32_t entryHash) {
  // Asks HasAnimation before FindAnimation, so an unregistered clip comes back as an empty ref
  // that callers can test.
  AnimSystem* system = AnimSystem_Get();
  if (system == nullptr || !system->HasAnimation(setHash, entryHash)) return {};
  return system->FindAnimation(setHash, entryHash);
}

// The caller supplies the duration, because a state's measured length and a task's own length come
// from different places. An empty task gives a null player and leaves the graph's default layer as
// it was.
std::unique_ptr<ClipPlayer> ClipPlayerStart(::PlaybackTask::TaskRef task, float duration,
                                            SoldierAnimController* controller) {
  if (!task) return nullptr;
  auto player = std::make_unique<ClipPlayer>();
  player->m_task = task;
  player->m_duration = duration;
  if (controller != nullptr) controller->Graph().SetDefaultLayerTask(task);
  return player;
}

// The clip of an aim quadrant: 1 forward, 3 left, 4 right, anything else the main clip.
const ::PlaybackTask::TaskRef& ActionClipOf(const ActionPlayer& player, int32_t quadrant) {
  // Slots 1, 3 and 4 sit at indices 1, 2 and 3, in the order CreateActionPlayer stores them. An
  // aim clip that was not found falls back to index 0, which may itself be empty, so callers still
  // test the result.
  int index = 0;
  if (quadrant == 1) index = 1;
  if (quadrant == 3) index = 2;
  if (quadrant == 4) index = 3;
  return player.m_clips[index] ? player.m_clips[index] : player.m_clips[0];
}

// The speed at which the clip runs at its natural pace. The fallback of 1 makes the playback rate
// in AdvanceAction equal to the wanted speed itself.
float ActionGaitSpeed(const AnimState& state, const LocomotionTuning* tuning) {
  if (tuning == nullptr) return 1.0f;
  if (state.gait == kGaitWalk) return tuning->GetWalkSpeed();
  if (state.gait == kGaitRun) return tuning->GetRunSpeed();
  return 1.0f;
}

float ActionHeadingOf(float x, float y) { return DirectionToHeadingDegrees({x, y}) * (kLocoPi / 180.0f); }

}  // namespace

bool ClipPlayer::Advance(float dt, SkeletonInstance* skeleton, float motionOut[3], float* headingOut) {
  // Wrapping can leave t below m_time: with a duration of 2, time 1.9 and dt 0.3 give 0.2. Seek
  // gets both ends so that it can tell which span was played.
  const float t = ::PlaybackTask::WrapByDuration(m_time + dt, m_duration, ::PlaybackTask::CycleEnd::kWrapsToStart);
  {
    // The scope lifts any joint mask while the clip is sampled and ends before ComputePose runs.
    JointMaskInForceScope noMask(nullptr);
    if (m_task) m_task->Seek(m_time, t, skeleton != nullptr ? ScratchPose() : nullptr, motionOut, headingOut);
  }
  m_time = t;
  if (skeleton != nullptr) skeleton->ComputePose(ScratchPose(), nullptr);
  return false;
}

std::unique_ptr<ClipPlayer> CreateClipPlayerForState(const AnimState* state, SoldierAnimController* controller) {
  if (state == nullptr) return nullptr;
  // Uses the duration stored in the state rather than the task's, so the loop has the same length
  // that the path follower derives its playback rate from.
  return ClipPlayerStart(ClipPlayerFind(LocomotionSetHash(), state->PickAnimation(0, true)), state->m_duration,
                         controller);
}

std::unique_ptr<ClipPlayer> CreateClipPlayer(uint32_t setHash, uint32_t entryHash, SoldierAnimController* controller) {
  ::PlaybackTask::TaskRef task = ClipPlayerFind(setHash, entryHash);
  // The task is about to be asked for its duration, so the empty case has to leave here and not in
  // ClipPlayerStart.
  if (!task) return nullptr;
  const float duration = task->GetDuration();
  return ClipPlayerStart(task, duration, controller);
}

void CreateActionPlayer(LocomotionAction* action, AnimState* state) {
  if (action == nullptr) return;
  action->state = state;
  // Assigning a fresh player also drops the old clips and last time. With a null state the action
  // keeps this empty player.
  action->player = ActionPlayer();
  action->player.m_state = state;
  if (state == nullptr) return;
  action->player.m_clips[0] = ClipPlayerFind(LocomotionSetHash(), state->PickAnimation(0, false));
  // A variant that is not registered would leave the action without root motion: the state's
  // own clip plays instead.
  if (!action->player.m_clips[0])
    action->player.m_clips[0] = ClipPlayerFind(LocomotionSetHash(), state->PickAnimation(0, true));
  // These slots land in m_clips[1] to m_clips[3]. ActionClipOf holds the reverse mapping, so the
  // two must change together.
  const uint32_t slots[3] = {1, 3, 4};
  for (int i = 0; i < 3; ++i)
    action->player.m_clips[i + 1] = ClipPlayerFind(LocomotionSetHash(), state->PickAnimation(slots[i], true));
}

void PlayActionClips(ActionPlayer& player, SoldierAnimController* controller, float time, SkeletonInstance* skeleton,
                     JointPose* pose, float motionOut[3], float* headingOut, const LocomotionAim& aim,
                     float blendWeight, const ::PlaybackTask::TaskRef& blendIn) {
  const float duration = player.m_state != nullptr ? player.m_state->m_duration : 0.0f;
  // Keeps the time within 0 and the state's duration; without a state the duration is 0, so the
  // time is 0 as well.
  time = std::max(0.0f, std::min(time, duration));
  motionOut[0] = motionOut[1] = motionOut[2] = 0.0f;
  *headingOut = 0.0f;
  // Root motion always comes from the main clip, sampled for the root alone.
  if (player.m_clips[0]) {
    const SoldierMaskSet* masks = skeleton != nullptr ? SoldierMasksFor(*skeleton) : nullptr;
    JointMask* own = skeleton != nullptr ? skeleton->GetLodMask() : nullptr;
    // Narrows the instance to the root joint for this one seek, since the main clip's pose is
    // replaced by the shown clip below. The mask belongs to the shared per-skeleton set, so it is
    // only lent here.
    if (masks != nullptr) skeleton->SetLodMask(const_cast<JointMask*>(&masks->root));
    {
      JointMaskInForceScope noMask(nullptr);
      player.m_clips[0]->Seek(player.m_lastTime, time, pose, motionOut, headingOut);
    }
    const float scale = skeleton != nullptr ? skeleton->scale : 1.0f;
    // The clip moves at its authored size, so the offset is scaled to the soldier; the heading is
    // an angle and stays as it is.
    for (int c = 0; c < 3; ++c) motionOut[c] *= scale;
    // The instance's own mask has to be back before the shown clip is sampled, or that clip too
    // would be limited to the root.
    if (masks != nullptr) skeleton->SetLodMask(own);
  }
  // Recorded even without a main clip, so the next seek starts from the time reached here.
  player.m_lastTime = time;

  const ::PlaybackTask::TaskRef& shown = ActionClipOf(player, aim.shown);
  ::PlaybackTask::TaskRef layer = shown;
  // A change of aim clip takes precedence over the blend-in. The weight grows with the hold time:
  // 0.1 gives 0.4, and 0.25 gives 1.
  if (aim.shown != aim.shownBefore) {
    const ::PlaybackTask::TaskRef& before = ActionClipOf(player, aim.shownBefore);
    ::PlaybackTask::SampleTwoAndBlend(before, shown, time, 4.0f * aim.holdTime, pose);
    // The graph's default layer stays on the older clip until shownBefore matches shown.
    layer = before;
  } else if (blendIn) {
    ::PlaybackTask::SampleTwoAndBlend(blendIn, shown, time, blendWeight, pose);
  } else if (shown) {
    // Start and end times are equal and no outputs are passed, as root motion was already taken
    // from the main clip.
    shown->Sample(time, time, pose, nullptr, nullptr);
  }
  if (controller != nullptr && layer) controller->Graph().SetDefaultLayerTask(layer);
}

bool AdvanceAction(LocomotionAction& action, float& dt, float positionOut[3], float* headingOut,
                   ActionContext& context) {
  // dt goes in as the frame's time and is rewritten only when the clip overruns. The function
  // fills the position and heading even in the frame that completes the action, so a caller can
  // stop after any action.
  const AnimState* state = action.state;
  const float duration = state != nullptr ? state->m_duration : 0.0f;
  bool complete = false;
  const float before = action.progress;
  // Written as a negated test so that a NaN duration also ends the action instead of reaching the
  // divisions below.
  if (!(duration > 0.0f)) {
    // Nothing to play: the action is over at once and leaves the frame's time to the next.
    action.progress = 0.0f;
    complete = true;
  } else {
    // Maps clip progress to distance on the path: from 2 to 6 with a duration of 2, a progress of
    // 0.5 stands at 3. The speed is read there, before this frame's step.
    const float along = action.start + (action.end - action.start) * action.progress / duration;
    const float speed = context.speeds != nullptr ? GetSpeedAt(*context.speeds, along) : 0.0f;
    const float gaitSpeed = ActionGaitSpeed(*state, context.tuning);
    float rate = gaitSpeed != 0.0f ? speed / gaitSpeed : 1.0f;
    // Without a speed the clip plays at its own pace, so that the move still ends.
    if (!(rate > 0.0f)) rate = 1.0f;
    action.progress += rate * dt;
    // Landing exactly on the duration does not complete the action; the next step past it does.
    if (action.progress > duration) {
      const float excess = action.progress - duration;
      // The excess is in clip time, so dividing by the rate turns it back into frame time: 0.2 too
      // far at rate 2 leaves 0.1 for the next action.
      dt = excess / rate;
      action.progress = duration;
      complete = true;
    }
  }
  SoldierAnimController* controller = context.controller;
  SkeletonInstance* skeleton = controller != nullptr ? &controller->Skeleton() : nullptr;
  // An instance without a skeleton is treated as no instance, which skips masks, scaling and
  // posing.
  if (skeleton != nullptr && skeleton->GetSkeleton() == nullptr) skeleton = nullptr;
  float motion[3] = {0.0f, 0.0f, 0.0f};
  float rootHeading = 0.0f;
  static const LocomotionAim kNoAim;
  const LocomotionAim& aim = context.aim != nullptr ? *context.aim : kNoAim;
  PlayActionClips(action.player, controller, action.progress, skeleton, ScratchPose(), motion, &rootHeading, aim,
                  context.blendWeight, context.blendIn);
  // The solver works on the pose PlayActionClips has just sampled, so this must stay between that
  // call and ComputePose.
  if (context.aim != nullptr && (context.aim->solver.on || context.aim->solver.fadingOut) && controller != nullptr) {
    LocomotionAim& live = *context.aim;
    float position[3];
    controller->Owner().GetPosition(position);
    const float heading = controller->Owner().GetHeading();
    // Brings the aim point into the owner's frame: x and y are moved and rotated by the inverse
    // heading frame, while z is a plain difference. The owner's place is the one from before this
    // frame's motion target is set.
    const PlanarFrame local = Inverse(HeadingFrame(heading, {position[0], position[1]}));
    const Vec2 p = TransformPoint(local, {live.aimPoint[0], live.aimPoint[1]});
    live.localAimPoint[0] = p.x;
    live.localAimPoint[1] = p.y;
    live.localAimPoint[2] = live.aimPoint[2] - position[2];
    std::copy(live.localAimPoint, live.localAimPoint + 3, live.solver.target);
    // The solver gets the clip time actually played, after rate and clamping, not the frame's dt.
    live.solver.Solve(action.progress - before, ScratchPose());
  }
  if (skeleton != nullptr) skeleton->ComputePose(ScratchPose(), nullptr);

  // Where the root stands in the clip's segment frame.
  const float* m = state != nullptr ? state->m_frame : nullptr;
  float sx = 0.0f, sy = 0.0f;
  if (m != nullptr) {
    // m_frame is used as a row-vector matrix, with its translation at elements 12 and 13. The root
    // offset becomes segment coordinates, which the code below reads as fractions of the action's
    // lengths.
    sx = motion[0] * m[0] + motion[1] * m[4] + m[12];
    sy = motion[0] * m[1] + motion[1] * m[5] + m[13];
  }
  const uint32_t kind = state != nullptr ? state->kind : kSegmentNone;
  float f = 0.0f;
  // On a straight action the root's position tells how far along it is: sx of 0.25 gives 0.75,
  // while a linear start reads sy directly. A turn uses the share of clip time played.
  if (action.turnDirection == 0) {
    f = kind == kSegmentLinearStart ? sy : 1.0f - sx;
    f = std::max(0.0f, std::min(f, 1.0f));
  } else {
    f = duration > 0.0f ? action.progress / duration : 1.0f;
  }
  const float dl = (action.end - action.start) * f;
  if (context.distance != nullptr) *context.distance = action.start + dl;

  float k = 1.0f;
  if (action.turnDirection == 1) k = action.secondLength;
  // The second turn direction mirrors the sideways offset.
  if (action.turnDirection == 2) k = -action.secondLength;
  // The offset trails the moving frame: with a length of 4 and sx of 0.25 the root sits 1 behind
  // it, reaching 0 as sx does.
  Vec2 l{k * sy, -action.length * sx};
  if (kind == kSegmentLinearStart) l = {sx, -action.length * (1.0f - sy)};
  const PlanarFrame a = ActionFrameAt(action, dl);
  PlanarFrame p;
  if (context.path != nullptr) GetFrameAt(*context.path, action.start + dl, p);
  // The inner transform takes the offset out of the action's frame and the outer one takes it
  // along the path; swapping them would rotate about the wrong origin.
  const Vec2 placed = TransformPoint(p, TransformPoint(a, l));
  positionOut[0] = placed.x;
  positionOut[1] = placed.y;
  positionOut[2] = motion[2];

  // Headings of the action frame's first and second axes after the path frame's rotation. The
  // switch picks the clip's start and end headings from these two or from the move's end facings,
  // and TurnHeadingRemap fits the clip's root heading between them.
  const float h0 = ActionHeadingOf(a.a * p.a + a.b * p.c, a.a * p.b + a.b * p.d);
  const float h1 = ActionHeadingOf(a.c * p.a + a.d * p.c, a.c * p.b + a.d * p.d);
  float from = h1, to = h0;
  switch (kind) {
    case kSegmentTurn:
      from = h1;
      to = action.turnDirection == 2 ? h0 + kLocoPi : h0;
      break;
    case kSegmentLinearStart:
      from = context.start != nullptr ? context.start->GetFacing() : h1;
      to = h1;
      break;
    case kSegmentLinearEnd:
      from = h1;
      to = context.target != nullptr ? context.target->GetFacing() : h1;
      break;
    default:
      from = h1 + kLocoPi * 0.5f;
      to = h0 - kLocoPi * 0.5f;
      break;
  }
  *headingOut = state != nullptr ? TurnHeadingRemap(*state, from, to, rootHeading) : rootHeading;
  return complete;
}

}  // namespace Character
}  // namespace Kesta
