// Measuring a locomotion clip once: its root path sampled at 30 a second, and from that path
// the duration, length, turn, arm lengths, headings and the frame the planner lays it on.

#include <cmath>
#include <memory>
#include <vector>

#include "anim/anim_system.h"
#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_motion.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/playback_tasks.h"
#include "anim/skeleton.h"
#include "engine/math/matrix4.h"
#include "engine/math/segment.h"
#include "engine/name_hash.h"
#include "platform/print.h"

namespace Kesta {
namespace Character {

namespace {

// One sample every thirtieth of a second; the rate below is its inverse, and the two must change
// together or the last sample no longer falls near the clip's end.
constexpr float kMeasureStep = 0.033333335f;
constexpr float kMeasureRate = 29.999998f;
// How far each heading line of a turn reaches to either side of its point.
constexpr float kMeasureLineReach = 10.0f;
constexpr float kMeasureIntersectMargin = 0.001f;

struct MeasureSample {
  float x, y, z, unused, heading;
};

float MeasurePlanarDistance(const MeasureSample& a, const MeasureSample& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return std::sqrt(dx * dx + dy * dy);
}

float MeasurePointDistance(const float a[2], const float b[2]) {
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

// The inverse of the frame; a degenerate frame leaves `out` as it was (the identity).
void MeasureInverseFrame(const float xPoint[3], const float origin[3], const float yPoint[3], float out[16]) {
  RQ::Matrix4 frame, inverse;
  FrameFromThreePoints(xPoint, origin, yPoint, frame.m);
  inverse.Set(out);
  RQ::Matrix4::Inverse(inverse, frame);
  for (int i = 0; i < 16; ++i) out[i] = inverse.m[i];
}

// One cycle of the clip: an endless entry answers 1e9 as its duration.
float MeasureDuration(::PlaybackTask::TaskRef& task) {
  const float duration = task->GetDuration();
  if (auto* clip = dynamic_cast<::PlaybackTask::Animation*>(task.get())) {
    if (clip->Loops() < 1) return clip->ClipDuration();
  }
  return duration;
}

// Heading 0 points along +y and grows counterclockwise, so the direction is (-sin, cos). At (1, 2)
// with heading 0 the line runs from (1, -8) to (1, 12).
RQ::Segment2 MeasureHeadingLine(const MeasureSample& at) {
  const float dx = -std::sin(at.heading) * kMeasureLineReach, dy = std::cos(at.heading) * kMeasureLineReach;
  RQ::Segment2 line;
  line.x0 = at.x - dx;
  line.y0 = at.y - dy;
  line.x1 = at.x + dx;
  line.y1 = at.y + dy;
  return line;
}

}  // namespace

uint32_t LocomotionSetHash() {
  static const uint32_t hash = Crc32String("Locomotion");
  return hash;
}

// The codes are stored before the first check, so a failed call still leaves them set; m_duration
// is written only after the length check and stays at -1 in a fresh state.
bool AnimState::Init(uint32_t nameHashIn, SkeletonInstance* skeleton, uint32_t kindIn, uint32_t gaitIn,
                     uint32_t sideIn, uint32_t angleClassIn, uint32_t stanceIn) {
  m_nameHash = nameHashIn;
  kind = kindIn;
  gait = gaitIn;
  side = sideIn;
  angleClass = angleClassIn;
  stance = stanceIn;
  AnimSystem* system = AnimSystem_Get();
  if (system == nullptr || !system->HasAnimation(LocomotionSetHash(), m_nameHash)) return false;
  ::PlaybackTask::TaskRef task = system->FindAnimation(LocomotionSetHash(), m_nameHash);
  if (!task) return false;
  const float duration = MeasureDuration(task);
  // Written as a negation so that a NaN duration is refused too, before it can reach the sample
  // count.
  if (!(duration <= kLongestMeasuredClip)) {
    PRINT_alert("Locomotion clip %08x left out: %g s is longer than a clip can be measured\n", m_nameHash,
                static_cast<double>(duration));
    return false;
  }
  m_duration = duration;
  // Rounds to the nearest whole step and adds the sample at time 0: 0.5 s gives 15 steps and 16
  // samples, the last at 0.5 s. The limit of 60 s keeps this at 1801 samples.
  const int count = static_cast<int>(m_duration * kMeasureRate + 0.5f) + 1;
  // At least one sample is kept, because front() and back() are read below whatever the duration
  // was.
  std::vector<MeasureSample> samples(static_cast<size_t>(count > 0 ? count : 1));

  // Only the root and the feet are posed while the path is measured.
  JointMask measured;
  JointMask* ownMask = nullptr;
  float scale = 1.0f;
  if (skeleton != nullptr && skeleton->GetSkeleton() != nullptr) {
    measured.Init(*skeleton, 1, 1);
    for (const char* joint : {"character_root", "JO_pelvis", "JO_ball_L", "JO_ball_R"})
      measured.Joints().AddJointByName(joint);
    ownMask = skeleton->GetLodMask();
    skeleton->SetLodMask(&measured);
    scale = skeleton->scale;
  }
  {
    // With no skeleton the scope gets null, and the clip is still sampled at scale 1. The block
    // ends the scope before the skeleton's own mask is put back.
    JointMaskInForceScope inForce(skeleton != nullptr && skeleton->GetSkeleton() != nullptr ? &measured : nullptr);
    float previous = 0.0f;
    for (size_t i = 0; i < samples.size(); ++i) {
      const float t = static_cast<float>(i) * kMeasureStep;
      float motion[3] = {0.0f, 0.0f, 0.0f};
      float heading = 0.0f;
      // Covers the step from the previous sample's time to this one; the first call is an empty
      // step at 0.
      task->Sample(previous, t, ScratchPose(), motion, &heading);
      previous = t;
      for (float& m : motion) m *= scale;
      if (skeleton != nullptr) skeleton->ComputePose(ScratchPose(), nullptr);
      // The motion is taken as the root's position at t, not added to the sample before. Height is
      // dropped, since the measurements below are planar.
      samples[i] = {motion[0], motion[1], 0.0f, 0.0f, WrapRadians(heading)};
    }
  }
  // The measuring mask is a local of this call, so the skeleton must get its former mask back
  // before the return; a return added between the two SetLodMask calls would skip this.
  if (skeleton != nullptr && skeleton->GetSkeleton() != nullptr) skeleton->SetLodMask(ownMask);

  m_pathLength = 0.0f;
  // Summed step by step, so a curved path comes out longer than the straight distance between its
  // ends.
  for (size_t i = 1; i < samples.size(); ++i) m_pathLength += MeasurePlanarDistance(samples[i - 1], samples[i]);

  const MeasureSample& first = samples.front();
  const MeasureSample& last = samples.back();
  const float firstPoint[3] = {first.x, first.y, 0.0f};
  const float lastPoint[3] = {last.x, last.y, 0.0f};
  // Covers the move, phase adjust, entry and exit kinds, and depends on their codes being
  // consecutive.
  if (kind >= kSegmentMove && kind <= kSegmentExit) {
    Vec2 d{last.x - first.x, last.y - first.y};
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    // A clip that stays in place has no direction: u remains zero, all three frame points
    // coincide, and m_frame keeps its former value.
    const Vec2 u = length != 0.0f ? Vec2{d.x / length, d.y / length} : d;
    const float a = DirectionToHeadingDegrees(u) * (kLocoPi / 180.0f);
    m_startHeading = WrapRadians(a + kLocoPi * 0.5f);
    m_endHeading = WrapRadians(a + kLocoPi);
    // The frame's origin is the end of the clip, its x axis reaches back to the start and its y
    // axis one unit to the right of travel. For a clip from (0, 0) to (0, 2), yPoint is (1, 2),
    // and the inverse takes the start to (1, 0) and the end to (0, 0).
    const float yPoint[3] = {last.x + u.y, last.y - u.x, 0.0f};
    MeasureInverseFrame(firstPoint, lastPoint, yPoint, m_frame);
    if (kind == kSegmentEntry) lengthAfter = length;
    if (kind == kSegmentExit) lengthBefore = length;
  } else if (kind >= kSegmentTurn && kind <= kSegmentLinearEnd) {
    // The corner o and the far ends x and y of the arms before and after it; each kind fills them
    // in its own way, and the lengths and the frame are then taken from them alike.
    float o[3] = {0.0f, 0.0f, 0.0f}, x[3] = {0.0f, 0.0f, 0.0f}, y[3] = {0.0f, 0.0f, 0.0f};
    if (kind == kSegmentTurn) {
      std::copy(firstPoint, firstPoint + 3, x);
      std::copy(lastPoint, lastPoint + 3, y);
      RQ::Vector2 corner;
      // The corner of a turn is where the line of the first heading meets that of the last. From
      // (0, 0) heading 0 to (-2, 2) heading 90 degrees they meet at (0, 2), and both arms are 2
      // long.
      if (MeasureHeadingLine(first).Intersect(MeasureHeadingLine(last), kMeasureIntersectMargin, &corner)) {
        o[0] = corner.x;
        o[1] = corner.y;
      } else {
        // Parallel or too far apart: the corner stands ahead of the end.
        o[0] = last.x - std::sin(last.heading) * kMeasureLineReach;
        o[1] = last.y + std::cos(last.heading) * kMeasureLineReach;
      }
    } else {
      // A linear start or end has one real arm, the clip's own path; the other is a unit step
      // square to it. The angle begins to the left of travel and is reversed for a left start or a
      // right end.
      float a = DirectionToHeadingDegrees({last.x - first.x, last.y - first.y}) * (kLocoPi / 180.0f);
      a = WrapRadians(a + kLocoPi * 0.5f);
      if ((kind == kSegmentLinearStart && side == kSideLeft) || (kind == kSegmentLinearEnd && side == kSideRight))
        a = WrapRadians(a + kLocoPi);
      const float step[2] = {-std::sin(a), std::cos(a)};
      if (kind == kSegmentLinearStart) {
        std::copy(firstPoint, firstPoint + 3, o);
        x[0] = first.x + step[0];
        x[1] = first.y + step[1];
        std::copy(lastPoint, lastPoint + 3, y);
      } else {
        std::copy(lastPoint, lastPoint + 3, o);
        std::copy(firstPoint, firstPoint + 3, x);
        y[0] = last.x + step[0];
        y[1] = last.y + step[1];
      }
    }
    lengthBefore = MeasurePointDistance(o, x);
    lengthAfter = MeasurePointDistance(y, o);
    m_startHeading = first.heading;
    m_endHeading = last.heading;
    // A quarter turn keeps its measured angle, brought between -pi and pi: from 10 to 280 degrees
    // is 270, hence -90. A half turn takes its sign from the side, because a measured angle near
    // pi could come out with either sign.
    if (angleClass == kAngleClass90) {
      float delta = WrapRadians(last.heading) - WrapRadians(first.heading);
      if (delta < 0.0f) delta += kLocoTwoPi;
      if (delta > kLocoPi) delta -= kLocoTwoPi;
      m_turn = delta;
    } else {
      m_turn = side == kSideRight ? -kLocoPi : kLocoPi;
    }
    MeasureInverseFrame(x, o, y, m_frame);
  }
  return true;
}

AnimState* CreateAnimState(LocomotionTuning* table, uint32_t nameHash, SkeletonInstance* skeleton, uint32_t kind,
                           uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance) {
  if (table == nullptr) return nullptr;
  auto state = std::make_unique<AnimState>();
  if (!state->Init(nameHash, skeleton, kind, gait, side, angleClass, stance)) return nullptr;
  state->AddAnimation(nameHash, 0);
  // Read before the move empties the unique_ptr. The table owns the state afterwards, so the
  // caller must not delete it.
  AnimState* kept = state.get();
  if (!table->AddEntry(std::move(state))) return nullptr;
  return kept;
}

}  // namespace Character
}  // namespace Kesta
