/*
 * Mixes the poses of child tasks by weights taken from the owner's parameters in the context on
 * top. A node's Advance reads its parameters, picks the children that take part, lets the first
 * write into the caller's pose and a further one into a stack copy, then folds the copy in with
 * BlendTwoPoses. Children left out of the blend are not advanced. Advance also leaves the chosen
 * indices in the node, and IsPlaying reads them, so a fresh node counts as playing. Clone carries
 * this state over and clones the child tasks.
 */
#include "anim/blend_nodes.h"

#include <algorithm>
#include <cmath>

#include "anim/channels.h"
#include "anim/character_operations.h"
#include "anim/pose_tasks.h"
#include "platform/print.h"

namespace PlaybackTask {

namespace kc = Kesta::Character;

namespace {

// A share of the interval between two keys, not a parameter distance: within it of either end, the
// nearer child plays alone. With keys 0 and 2, a parameter of 0.1 has weight 0.05 and only child 0
// plays.
float g_animBlendThreshold = 0.1f;
// A triangle corner at or below this weight is neither advanced nor blended; the remaining corners
// take over its share.
constexpr float kBlendMinimumWeight = 0.005f;
const char* const kUnspecifiedParameter = "(unspecified)";

}  // namespace

float GetAnimBlendThreshold() { return g_animBlendThreshold; }
void SetAnimBlendThreshold(float threshold) { g_animBlendThreshold = threshold; }

// Nothing is cached: each call evaluates the expression against the owner of whichever context is
// on top at that moment.
float ReadAnimParameter(const AnimExpressionRecord& expression) {
  AnimContext* context = AnimContext_Top();
  if (context == nullptr || context->m_owner == nullptr) return 0.0f;
  return context->m_owner->EvaluateParameter(expression, kUnspecifiedParameter);
}

// Works in place: w = 0 keeps the translation of first and w = 1 gives that of second; from 2
// toward 6 by 0.25 gives 3.
void BlendTwoPoses(kc::JointPose* first, const kc::JointPose* second, float w) {
  ForEachPoseJoint([&](uint32_t j) {
    for (int c = 0; c < 3; ++c) first[j].translation[c] += (second[j].translation[c] - first[j].translation[c]) * w;
    float q[4];
    // The result goes through q because first[j].rotation is also an input. The order is second,
    // then first; swapping them would turn the weight round.
    kc::QuatNlerp(q, second[j].rotation, first[j].rotation, w);
    std::copy(q, q + 4, first[j].rotation);
  });
}

void SampleTwoAndBlend(TaskRef a, TaskRef b, float t, float w, kc::JointPose* pose) {
  if (pose == nullptr) return;
  if (a) a->Sample(t, t, pose, nullptr, nullptr);
  kc::JointPose other[kc::kPoseJoints];
  // b starts from a's pose, so joints that b does not write blend with themselves and keep a's
  // values. With b empty the result is a's pose.
  std::copy(pose, pose + kc::kPoseJoints, other);
  if (b) b->Sample(t, t, other, nullptr, nullptr);
  // b moved toward a by w: w = 1 gives a.
  BlendTwoPoses(other, pose, w);
  // Only the joints that were blended are copied back; the others keep what pose held after a was
  // sampled.
  ForEachPoseJoint([&](uint32_t j) {
    std::copy(other[j].rotation, other[j].rotation + 4, pose[j].rotation);
    std::copy(other[j].translation, other[j].translation + 3, pose[j].translation);
  });
}

// ---- TimedParameter ----

void TimedParameter::Start() {
  fromValue = ReadAnimParameter(from);
  toValue = ReadAnimParameter(to);
  remaining = ReadAnimParameter(time);
  // A time too short to divide by (or NaN) counts as a glide already over, so Value gives the
  // target from its first call.
  if (remaining > 0.0001f) {
    invTime = 1.0f / remaining;
  } else {
    invTime = 1.0f;
    remaining = 0.0f;
  }
}

// The step is taken before the value is formed, and weight is the share of time still left,
// falling from 1 to 0. From 2 to 6 over 0.5, a step of 0.1 leaves 0.4, so weight is 0.8 and the
// value 2.8.
float TimedParameter::Value(float dt) {
  AnimContext* context = AnimContext_Top();
  const bool live = context != nullptr && context->m_paramsLive;
  // After the glide a live context keeps following the target parameter; otherwise the target last
  // read stays.
  if (!(remaining > 0.0f)) {
    if (live) toValue = ReadAnimParameter(to);
    return toValue;
  }
  remaining -= SanitizedStep(dt);
  if (remaining < 0.0f) remaining = 0.0f;
  const float weight = invTime * remaining;
  // Both ends may move during the glide, but its duration stays as Start read it.
  if (live) {
    fromValue = ReadAnimParameter(from);
    toValue = ReadAnimParameter(to);
  }
  return (fromValue - toValue) * weight + toValue;
}

// ---- LinearBlendEx ----

TaskRef LinearBlendEx::Create(const AnimExpressionRecord& from, const AnimExpressionRecord& to,
                              const AnimExpressionRecord& time, std::vector<Entry> entries) {
  if (entries.size() > kCapacity) {
    PRINT_alert("PlaybackTask::LinearBlendEx::Create: %zu children (at most %u); no blend is made\n", entries.size(),
                kCapacity);
    return TaskRef();
  }
  LinearBlendEx* node = new LinearBlendEx();
  if (node == nullptr) return TaskRef();
  node->param_.from = from;
  node->param_.to = to;
  node->param_.time = time;
  // The glide begins at creation, so the character's context must already be on top. Without an
  // owner all three values read 0 and the glide is over at once.
  node->param_.Start();
  node->children_ = std::move(entries);
  return TaskRef(node);
}

TaskRef LinearBlendEx::Clone() {
  LinearBlendEx* node = new LinearBlendEx();
  if (node == nullptr) return TaskRef();
  TaskRef out(node);
  node->CopyTaskFields(*this);
  // Copied as it stands, without Start: the clone goes on from the same point of the glide.
  node->param_ = param_;
  node->lower_ = lower_;
  node->upper_ = upper_;
  // An entry without a task is kept as an empty one, so that lower_ and upper_ point at the same
  // children in the clone.
  for (const Entry& e : children_) node->children_.push_back({e.key, e.value, e.task ? e.task->Clone() : TaskRef()});
  return out;
}

// Once a segment was chosen, one missing or finished child ends the node, even a child outside
// that segment.
bool LinearBlendEx::IsPlaying() {
  if (lower_ < 0) return true;
  for (const Entry& e : children_) {
    if (!e.task || !e.task->IsPlaying()) return false;
  }
  return true;
}

void LinearBlendEx::Advance(float dt, kc::JointPose* pose) {
  lower_ = upper_ = -1;
  // Without a pose neither the glide nor a child moves on, and the indices just reset make
  // IsPlaying answer true.
  if (pose == nullptr) return;
  const float p = param_.Value(dt);
  const BlendSegment s =
      FindBlendSegment(children_.size(), [this](size_t i) { return children_[i].key; }, p, GetAnimBlendThreshold());
  lower_ = s.lower;
  upper_ = s.upper;
  // No segment means no children, or a parameter beyond the last key by more than the tolerance;
  // the pose stays as the caller passed it.
  if (s.lower < 0) return;
  PlaybackTask_CallAdvance(children_[static_cast<size_t>(s.lower)].task, dt, pose);
  if (s.upper == s.lower) return;
  kc::JointPose other[kc::kPoseJoints];
  // The upper child starts from the lower one's result, so joints it does not write come through
  // the blend unchanged.
  std::copy(pose, pose + kc::kPoseJoints, other);
  PlaybackTask_CallAdvance(children_[static_cast<size_t>(s.upper)].task, dt, other);
  BlendTwoPoses(pose, other, s.weight);
}

// ---- MatrixBlend ----

TaskRef MatrixBlend::Create(const AnimExpressionRecord& x, const AnimExpressionRecord& y,
                            const kc::MatrixBlendOperator* triangles, std::vector<Entry> entries) {
  if (entries.size() > kCapacity) {
    PRINT_alert("PlaybackTask::MatrixBlend::Create: %zu children (at most %u); no blend is made\n", entries.size(),
                kCapacity);
    return TaskRef();
  }
  MatrixBlend* node = new MatrixBlend();
  if (node == nullptr) return TaskRef();
  node->x_ = x;
  node->y_ = y;
  // Only the pointer is kept, here and in clones, so the triangle table must outlive them all.
  node->data_ = triangles;
  node->children_ = std::move(entries);
  return TaskRef(node);
}

TaskRef MatrixBlend::Clone() {
  MatrixBlend* node = new MatrixBlend();
  if (node == nullptr) return TaskRef();
  TaskRef out(node);
  node->CopyTaskFields(*this);
  node->x_ = x_;
  node->y_ = y_;
  node->data_ = data_;
  std::copy(corner_, corner_ + 3, node->corner_);
  for (const Entry& e : children_) node->children_.push_back({e.x, e.y, e.task ? e.task->Clone() : TaskRef()});
  return out;
}

// corner_[0] is -1 before the first hit, and again when that corner weighed too little to take
// part; the node then counts as playing. Otherwise the first child in the list answers for all.
bool MatrixBlend::IsPlaying() {
  if (corner_[0] < 0) return true;
  return !children_.empty() && children_[0].task && children_[0].task->IsPlaying();
}

// Finds the first triangle in table order that holds the point (px, py) and blends its corners; on
// an edge shared by two triangles the earlier one wins.
void MatrixBlend::Advance(float dt, kc::JointPose* pose) {
  if (pose == nullptr) return;
  const float px = ReadAnimParameter(x_);
  const float py = ReadAnimParameter(y_);
  const uint32_t n = static_cast<uint32_t>(children_.size());
  const uint32_t triangles = data_ != nullptr ? data_->TriangleCount() : 0;
  for (uint32_t t = 0; t < triangles; ++t) {
    const uint32_t corners[3] = {data_->TriangleIndex(t, 0), data_->TriangleIndex(t, 1), data_->TriangleIndex(t, 2)};
    // Checked before children_ is read: the table may name more points than the node has children.
    if (corners[0] >= n || corners[1] >= n || corners[2] >= n) continue;
    const float ax = children_[corners[0]].x, ay = children_[corners[0]].y;
    const float bx = children_[corners[1]].x, by = children_[corners[1]].y;
    const float cx = children_[corners[2]].x, cy = children_[corners[2]].y;
    // Each value tells on which side of one edge the point lies. Equal signs mean inside for
    // either winding, and 0, on the edge itself, counts as inside.
    const float e1 = (by - ay) * (px - ax) - (bx - ax) * (py - ay);
    const float e2 = (px - bx) * (cy - by) - (py - by) * (cx - bx);
    const float e3 = (ay - cy) * (px - cx) - (ax - cx) * (py - cy);
    const bool inside = (e1 >= 0 && e2 >= 0 && e3 >= 0) || (e1 <= 0 && e2 <= 0 && e3 <= 0);
    if (!inside) continue;
    const float d = (cy - by) * (bx - ax) - (cx - bx) * (by - ay);
    // A degenerate triangle has no weights.
    if (d == 0.0f) continue;
    // Areas opposite each corner over the whole area. For corners (0,0), (1,0), (0,1) and the
    // point (0.25, 0.25), d is 1, wa 0.5, wb 0.25 and the third weight 0.25.
    const float wa = std::fabs(((py - cy) * (cx - bx) - (px - cx) * (cy - by)) / d);
    const float wb = std::fabs(((ax - cx) * (py - ay) - (ay - cy) * (px - ax)) / d);
    const float weights[3] = {wa, wb, 1.0f - wa - wb};
    for (int c = 0; c < 3; ++c) corner_[c] = static_cast<int32_t>(corners[c]);
    BlendThree(corners, weights, dt, pose);
    return;
  }
  // Outside all triangles no child is advanced: the bind pose is given, or the pose is left alone
  // when the context has no skeleton. corner_ keeps the last hit.
  AnimContext* context = AnimContext_Top();
  if (context != nullptr && context->m_skeleton != nullptr && context->m_skeleton->GetSkeleton() != nullptr) {
    kc::SampleBindPose(*context->m_skeleton->GetSkeleton(), pose, GetEffectiveMask(context));
  }
}

// Folds up to three children in one after another; the first that takes part writes straight into
// pose. Weights 0.5, 0.3, 0.2 blend the second in by 0.3 / 0.8 = 0.375 and the third by 0.2, which
// leaves exactly those shares.
void MatrixBlend::BlendThree(const uint32_t* corners, const float* weights, float dt, kc::JointPose* pose) {
  bool part[3];
  for (int c = 0; c < 3; ++c) {
    part[c] = weights[c] > kBlendMinimumWeight;
    if (!part[c]) corner_[c] = -1;
  }
  if (part[0]) PlaybackTask_CallAdvance(children_[corners[0]].task, dt, pose);
  if (part[1]) {
    if (!part[0]) {
      PlaybackTask_CallAdvance(children_[corners[1]].task, dt, pose);
    } else {
      kc::JointPose other[kc::kPoseJoints];
      std::copy(pose, pose + kc::kPoseJoints, other);
      PlaybackTask_CallAdvance(children_[corners[1]].task, dt, other);
      BlendTwoPoses(pose, other, weights[1] / (weights[0] + weights[1]));
    }
  }
  if (part[2]) {
    if (!part[0] && !part[1]) {
      PlaybackTask_CallAdvance(children_[corners[2]].task, dt, pose);
    } else {
      kc::JointPose other[kc::kPoseJoints];
      std::copy(pose, pose + kc::kPoseJoints, other);
      PlaybackTask_CallAdvance(children_[corners[2]].task, dt, other);
      // This weight needs no rescaling: the blend scales what is already in pose by 1 -
      // weights[2].
      BlendTwoPoses(pose, other, weights[2]);
    }
  }
}

// ---- PhaseMatchedLinearBlend ----

TaskRef PhaseMatchedLinearBlend::Create(const AnimExpressionRecord& parameter, std::vector<Entry> entries) {
  if (entries.size() > kCapacity) {
    PRINT_alert("PlaybackTask::PhaseMatchedLinearBlend::Create: %zu children (at most %u); no blend is made\n",
                entries.size(), kCapacity);
    return TaskRef();
  }
  PhaseMatchedLinearBlend* node = new PhaseMatchedLinearBlend();
  if (node == nullptr) return TaskRef();
  node->parameter_ = parameter;
  for (Entry& e : entries) {
    // A cycle of no length (or none at all) plays at its own pace.
    if (!(e.cycleLength > 0.0f)) e.cycleLength = 1.0f;
    // Cycles per unit of time: a length of 2 gives 0.5.
    e.phaseRate = 1.0f / e.cycleLength;
  }
  node->children_ = std::move(entries);
  return TaskRef(node);
}

TaskRef PhaseMatchedLinearBlend::Clone() {
  PhaseMatchedLinearBlend* node = new PhaseMatchedLinearBlend();
  if (node == nullptr) return TaskRef();
  TaskRef out(node);
  node->CopyTaskFields(*this);
  node->parameter_ = parameter_;
  node->lower_ = lower_;
  node->upper_ = upper_;
  for (const Entry& e : children_) {
    node->children_.push_back({e.key, e.cycleLength, e.phaseRate, e.task ? e.task->Clone() : TaskRef()});
  }
  return out;
}

bool PhaseMatchedLinearBlend::IsPlaying() {
  if (lower_ < 0 || children_.empty()) return true;
  for (const Entry& e : children_) {
    if (!e.task || !e.task->IsPlaying()) return false;
  }
  return true;
}

// Both children cover the same fraction of their own cycle in each step, which keeps them in
// phase. With lengths 1 and 2 and weight 0.5, r is 0.75; a dt of 0.1 moves them 0.075 and 0.15,
// each 7.5% of its cycle.
void PhaseMatchedLinearBlend::Advance(float dt, kc::JointPose* pose) {
  lower_ = upper_ = -1;
  if (pose == nullptr) return;
  dt = SanitizedStep(dt);
  const float p = ReadAnimParameter(parameter_);
  const BlendSegment s =
      FindBlendSegment(children_.size(), [this](size_t i) { return children_[i].key; }, p, GetAnimBlendThreshold());
  lower_ = s.lower;
  upper_ = s.upper;
  if (s.lower < 0) return;
  if (s.lower == s.upper) {
    const Entry& e = children_[static_cast<size_t>(s.lower)];
    // A key of 0 plays at rate 1 (p / 0 has no value).
    const float rate = e.key != 0.0f ? p / e.key : 1.0f;
    // phaseRate times cycleLength is about 1, so the step is dt scaled by parameter over key: at
    // key 2 a parameter of 2.1 plays 1.05 times as fast.
    PlaybackTask_CallAdvance(e.task, e.phaseRate * rate * e.cycleLength * dt, pose);
    return;
  }
  const Entry& a = children_[static_cast<size_t>(s.lower)];
  const Entry& b = children_[static_cast<size_t>(s.upper)];
  const float r = (1.0f - s.weight) * a.phaseRate + s.weight * b.phaseRate;
  PlaybackTask_CallAdvance(a.task, a.cycleLength * r * dt, pose);
  kc::JointPose other[kc::kPoseJoints];
  std::copy(pose, pose + kc::kPoseJoints, other);
  PlaybackTask_CallAdvance(b.task, b.cycleLength * r * dt, other);
  BlendTwoPoses(pose, other, s.weight);
}

}  // namespace PlaybackTask
