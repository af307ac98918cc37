/*
 * Plays single clips with their events and root motion, and queues of tasks run front first. A
 * clip is built from a stored operation, bound to the skeleton of the context on top of the stack,
 * and then given its event table. Each advance works out the new clip time, samples the pose,
 * turns the root's change since the last sample into motion, and only then fires events and stores
 * the new time. The same context supplies the joint mask and the event listener and receives the
 * current tag, so it must be on top during these calls too.
 */
#include "anim/playback_tasks.h"

#include <algorithm>
#include <cmath>

#include "anim/anim_math.h"
#include "anim/character_operations.h"
#include "platform/print.h"

namespace PlaybackTask {

namespace kc = Kesta::Character;

namespace {

kc::SkeletonInstance* PlaybackContextSkeleton() {
  AnimContext* context = AnimContext_Top();
  return context != nullptr ? context->m_skeleton : nullptr;
}

// The heading of q: the angle of the x axis it turns, in the ground plane from x toward y.
float PlaybackHeadingOf(const float* q) {
  const float axis[3] = {1.0f, 0.0f, 0.0f};
  float turned[3];
  kc::QuatRotate(turned, q, axis);
  return std::atan2(turned[1], turned[0]);
}

}  // namespace

// ---- Animation ----

Animation::Animation(uint32_t animHash, int32_t loops, float startTime, float rate)
    : loops_(loops), rate_(rate), animHash_(animHash) {
  skeleton_ = PlaybackContextSkeleton();
  const kc::Skeleton* skeleton = skeleton_ != nullptr ? skeleton_->GetSkeleton() : nullptr;
  binding_ = kc::GetAnimationBinding(animHash, nullptr, skeleton);
  duration_ = binding_ ? binding_->Duration() : 0.0f;
  // The negated test also catches NaN, so every later length check sees either a positive length
  // or 0.
  if (!(duration_ > 0.0f)) duration_ = 0.0f;
  // Fewer than one loop means endless, stood for by 1e9 seconds; 3 loops of a 2 second clip end at
  // 6.
  endTime_ = loops < 1 ? 1e9f : static_cast<float>(loops) * duration_;
  localTime_ = lastSampleTime_ = startTime;
  if (binding_) {
    binding_->GetRootTransform(0.0f, rootPos0_, rootRot0_);
    binding_->GetRootTransform(duration_, rootPosEnd_, rootRotEnd_);
    binding_->GetRootTransform(startTime, lastPos_, lastRot_);
  }
  kc::QuatInverse(invRot0_, rootRot0_);
  kc::QuatInverse(invLastRot_, lastRot_);
  kc::QuatIdentity(accRot_);
}

TaskRef Animation::Create(uint32_t animHash, int32_t loops, float startTime, float rate) {
  // The task operator new is noexcept, so when the pool is exhausted the constructor is skipped
  // and the reference is empty.
  return TaskRef(new Animation(animHash, loops, startTime, rate));
}

void Animation::AttachEvents(std::vector<AnimEvent> events) {
  events_ = std::move(events);
  const AnimEvent* earliest = nullptr;
  const AnimEvent* latest = nullptr;
  for (const AnimEvent& event : events_) {
    // One hold event freezes the clip from its first advance, whatever the event's frame: Advance
    // then steps by 0 and IsPlaying answers false.
    if (event.type == kHoldEvent) hold_ = true;
    if (event.type != kMarkerEvent) continue;
    // Strict comparisons let the table be in any order; of markers on the same frame, the first
    // stored wins.
    if (earliest == nullptr || event.frame < earliest->frame) earliest = &event;
    if (latest == nullptr || event.frame > latest->frame) latest = &event;
  }
  m_firstMarker = earliest != nullptr ? earliest->valueLow : 0;
  m_lastMarker = latest != nullptr ? latest->valueLow : 0;
}

bool Animation::IsPlaying() {
  if (hold_) return false;
  if (endTime_ == 0.0f) return true;
  // The tolerance ends a clip up to a millisecond early, so that rounding in the summed steps does
  // not keep it playing for one more advance.
  return endTime_ > elapsed_ + 0.001f;
}

void Animation::Advance(float dt, kc::JointPose* pose) {
  const float step = hold_ ? 0.0f : SanitizedStep(dt);
  const float before = elapsed_;
  elapsed_ += step;
  float next = localTime_ + step;
  // How far the clip moves: the events fire along it from the clip time where they stopped,
  // never by the growing sum of the steps, whose float rounding drifts from the pose's
  // wrapped time over a long loop.
  float moved = step;
  // Only the part of the step before the end counts for events: with the end at 2.0 and 1.9
  // elapsed, a step of 0.5 moves the clip by 0.1.
  if (elapsed_ >= endTime_) {
    moved = std::max(0.0f, endTime_ - before);
    elapsed_ = endTime_;
    next = duration_;
  }
  // A clip that ends holds its last frame.
  next = WrapByDuration(next, duration_, CycleEnd::kHoldsEnd);
  if (!(duration_ > 0.0f)) moved = 0.0f;
  // SampleAt compares the new time with the old localTime_ to find a wrap, so localTime_ may
  // change only after this call.
  if (pose != nullptr) {
    SampleAt(next, pose);
  } else if (next < localTime_) {
    OnWrap();
  }
  AnimContext* context = AnimContext_Top();
  // Before any time has passed the tag is the first marker; a marker event fired just below can
  // still replace it.
  if (elapsed_ == 0.0f && context != nullptr) context->m_currentTag = m_firstMarker;
  if (!hold_) {
    // The window may run past the clip's end, and FireEvents splits it there. The stored time is
    // the wrapped one, so the next window starts inside the cycle again.
    FireEvents(lastEventTime_, lastEventTime_ + moved);
    lastEventTime_ = next;
    localTime_ = next;
  } else if (context != nullptr) {
    context->m_currentTag = m_lastMarker;
  }
}

bool Animation::SampleClip(float t, kc::JointPose* pose, float* p, float* q) {
  const kc::JointSet* mask = GetEffectiveMask(AnimContext_Top());
  if (binding_) {
    if (pose != nullptr) binding_->Sample(t, pose, mask);
    // The root is read even when the mask leaves out joint 0, because Sample reports its position
    // and heading either way.
    binding_->GetRootTransform(t, p, q);
  } else {
    p[0] = p[1] = p[2] = 0.0f;
    kc::QuatIdentity(q);
  }
  return mask == nullptr || mask->Contains(0);
}

void Animation::Rebase() {
  if (binding_) binding_->GetRootTransform(localTime_, lastPos_, lastRot_);
  kc::QuatInverse(invLastRot_, lastRot_);
}

void Animation::RootMotion(const float* p, const float* q, bool wraps, kc::JointPose* pose) {
  float d[3];
  float dq[4];
  if (wraps) {
    // A wrapped step is the stretch from the last sample to the clip's end plus the one from its
    // start to p. For a root running from 0 to 10, going from 9 to 1 gives (10 - 9) + (1 - 0) = 2.
    // The rotation is joined the same way below.
    for (int c = 0; c < 3; ++c) d[c] = (rootPosEnd_[c] - lastPos_[c]) + (p[c] - rootPos0_[c]);
    float toEnd[4];
    float fromStart[4];
    kc::QuatProduct(toEnd, invLastRot_, rootRotEnd_);
    kc::QuatProduct(fromStart, invRot0_, q);
    kc::QuatProduct(dq, toEnd, fromStart);
  } else {
    for (int c = 0; c < 3; ++c) d[c] = p[c] - lastPos_[c];
    kc::QuatProduct(dq, invLastRot_, q);
  }
  float frame[4];
  float inverseFrame[4];
  // Built before accRot_ takes in this step, so the displacement is turned by the rotation
  // accumulated up to the previous sample.
  kc::QuatProduct(frame, accRot_, rootRot0_);
  kc::QuatInverse(inverseFrame, frame);
  float local[3];
  kc::QuatRotate(local, inverseFrame, d);
  if (pose != nullptr) {
    // The root joint's sampled transform is overwritten by the motion of this step; the
    // bookkeeping below runs even without a pose.
    std::copy(local, local + 3, pose[0].translation);
    pose[0].translation[3] = 1.0f;
    std::copy(dq, dq + 4, pose[0].rotation);
  }
  if (wraps) {
    kc::QuatProduct(accRot_, invRot0_, q);
  } else {
    kc::QuatProduct(accRot_, accRot_, dq);
  }
  std::copy(p, p + 3, lastPos_);
  std::copy(q, q + 4, lastRot_);
  kc::QuatInverse(invLastRot_, q);
}

void Animation::SampleAt(float t, kc::JointPose* pose) {
  float p[3];
  float q[4];
  // Leaving here keeps lastSampleTime_ behind. Once localTime_ has moved on, the next sample that
  // includes the root rebases first, and the skipped steps do not come out as one jump.
  if (!SampleClip(t, pose, p, q)) return;
  // A seek or sample since the last advance moved the clip, even when it left the local time
  // where the last sample was.
  if (lastSampleTime_ != localTime_ || movedSinceSample_) Rebase();
  movedSinceSample_ = false;
  // Going back in time means the clip wrapped: split the stretch at its end.
  const bool wraps = duration_ > 0.0f && t < localTime_;
  RootMotion(p, q, wraps, pose);
  lastSampleTime_ = t;
}

void Animation::Sample(float from, float to, kc::JointPose* pose, float* motionOut3, float* headingOut) {
  float p[3];
  float q[4];
  const bool rooted = SampleClip(to, pose, p, q);
  // These outputs are the root's place and heading at `to`, not a change; the change since the
  // last sample goes into the pose.
  if (motionOut3 != nullptr) std::copy(p, p + 3, motionOut3);
  if (headingOut != nullptr) *headingOut = PlaybackHeadingOf(q);
  if (rooted) RootMotion(p, q, from > to, pose);
  localTime_ = from;
  elapsed_ = to;
  movedSinceSample_ = true;
}

void Animation::Seek(float from, float to, kc::JointPose* pose, float* motionOut3, float* headingOut) {
  localTime_ = from;
  elapsed_ = to;
  if (pose != nullptr) Sample(from, to, pose, motionOut3, headingOut);
  // A backward seek is taken as passing the clip's end: from 1.8 to 0.2 in a 2 second clip fires
  // the window 1.8 to 2.2. Events fire even without a pose, when the motion outputs are left
  // unwritten.
  FireEvents(from, from > to ? to + duration_ : to);
  elapsed_ = to;
  lastEventTime_ = to;
}

void Animation::GetMotionDelta(float* out3) {
  // The motion of one cycle, whatever the loop count.
  for (int c = 0; c < 3; ++c) out3[c] = rootPosEnd_[c] - rootPos0_[c];
}

float Animation::GetTurnAngle() {
  float p[3];
  float e[4] = {0, 0, 0, 1};
  if (binding_) binding_->GetRootTransform(endTime_, p, e);
  const float* s = rootRot0_;
  // The x axis that each rotation turns, in the ground plane: positive from x toward y.
  const float sx = 1 - 2 * (s[1] * s[1] + s[2] * s[2]);
  const float sy = 2 * (s[0] * s[1] + s[2] * s[3]);
  const float ex = 1 - 2 * (e[1] * e[1] + e[2] * e[2]);
  const float ey = 2 * (e[0] * e[1] + e[2] * e[3]);
  // Cross product over dot product gives the signed turn from start to end: from (1, 0) to (0, 1)
  // it is atan2(1, 0), a quarter turn. Tilt that shortens either axis in the ground plane does not
  // change the ratio.
  return std::atan2(sx * ey - sy * ex, sx * ex + sy * ey);
}

void Animation::OnEvent(const AnimEvent* event) {
  AnimContext* context = AnimContext_Top();
  if (context == nullptr || event == nullptr) return;
  // Muting silences only the listener; the context's tag still follows the markers.
  if (event->type == kMarkerEvent) context->m_currentTag = event->MarkerValue();
  if (!context->m_eventsMuted && context->m_eventListener != nullptr) context->m_eventListener->OnAnimEvent(*event);
}

void Animation::FireWindow(float from, float to, bool takeFrom) {
  for (const AnimEvent& event : events_) {
    const float t = event.Time();
    if (t < from) continue;
    // The second case serves an empty window: with from and to both 0, an event at 0 fires only
    // when takeFrom is set. Otherwise an event at `to` waits for the next window.
    if (t < to ? (t != from || takeFrom) : (takeFrom && t == from)) OnEvent(&event);
  }
}

void Animation::FireEvents(float previous, float next) {
  if (events_.empty() || previous > next) return;
  const float d = duration_;
  if (!(d > 0.0f)) {
    // A clip of no length has one moment: its events fire once.
    if (!eventsAtPreviousFired_) FireWindow(0.0f, 0.0f, true);
    eventsAtPreviousFired_ = true;
    return;
  }
  const bool equal = previous == next;
  // Repeated steps of no length must not fire the same events again, whether an earlier such step
  // fired them or the last window reached the cycle's end.
  if (equal && (eventsAtPreviousFired_ || endEventsFired_)) return;
  // The cycle of a time on a cycle's end is the one that ends there, so that the last
  // frame's events fire with it; a start time belongs to the cycle it begins.
  double firstCycle = std::floor(static_cast<double>(previous) / d);
  const double lastCycle = next > 0.0f ? std::ceil(static_cast<double>(next) / d) - 1.0 : 0.0;
  // Standing on a cycle's end gives the two roundings different answers: for previous and next
  // both 2 in a 2 second clip, first is 1 and last is 0. The earlier cycle is used, so the end
  // events can fire.
  if (lastCycle < firstCycle) firstCycle = lastCycle;
  // A step spans a few cycles at most; a longer one fires the last 64 (each alike).
  if (lastCycle - firstCycle > 64) firstCycle = lastCycle - 64;
  bool raised = false;
  for (double cycle = firstCycle; cycle <= lastCycle; cycle += 1.0) {
    const float start = static_cast<float>(cycle * d);
    const bool firstWindow = cycle == firstCycle;
    const float from = firstWindow ? std::clamp(previous - start, 0.0f, d) : 0.0f;
    float to = cycle == lastCycle ? std::clamp(next - start, 0.0f, d) : d;
    raised = to == d;
    // Events are stored by whole frame and may lie on or past the clip's end; widening the window
    // lets those less than 10 seconds past it fire with the end.
    if (raised) to = d + 10.0f;
    // Events at the previous time that fired with it (at equal times) do not fire again.
    FireWindow(from, to, equal || !firstWindow || !eventsAtPreviousFired_);
  }
  eventsAtPreviousFired_ = equal;
  endEventsFired_ = raised;
}

TaskRef InstantiateAnimationOperation(const kc::AnimationOperation& operation, uint32_t (*randomIndex)(uint32_t n)) {
  const uint32_t fewest = operation.FewestLoops();
  const uint32_t most = std::max(operation.MostLoops(), fewest);
  // With 2 to 5 loops the draw is asked for 3 and gives 0 to 3 extra; the outer min keeps a larger
  // answer within range. Without a generator the fewest loops are played.
  const uint32_t extra = (most > fewest && randomIndex != nullptr) ? std::min(randomIndex(most - fewest), most - fewest) : 0;
  TaskRef task = Animation::Create(operation.AnimationHash(), static_cast<int32_t>(fewest + extra), 0.0f, 1.0f);
  if (!task) return task;
  std::vector<AnimEvent> events;
  events.reserve(operation.EventCount());
  for (uint32_t i = 0; i < operation.EventCount(); ++i) {
    const kc::StoredAnimEvent stored = operation.Event(i);
    events.push_back(AnimEvent::FromBytes(stored.bytes));
  }
  static_cast<Animation*>(task.get())->AttachEvents(std::move(events));
  return task;
}

// ---- Sequence ----

TaskRef Sequence::Create(TaskRef source, uint32_t sourceData) {
  Sequence* queue = new Sequence();
  if (queue != nullptr) {
    queue->m_source = std::move(source);
    queue->m_sourceData = sourceData;
  }
  return TaskRef(queue);
}

bool Sequence::Append(TaskRef task) {
  if (!task) return false;
  if (count_ >= kCapacity) {
    PRINT_alert("PlaybackTask::Sequence::Append: the queue holds %u tasks; the task is dropped\n", kCapacity);
    return false;
  }
  // The first task sets the queue's tag and first marker, and each later one moves the last marker
  // on. They are read before the task is moved into its slot.
  if (count_ == 0) {
    m_tag = task->m_firstMarker;
    m_firstMarker = task->m_firstMarker;
  }
  m_lastMarker = task->m_lastMarker;
  queue_[count_++] = std::move(task);
  return true;
}

void Sequence::ReplaceCurrent(TaskRef task) {
  if (count_ == 0) {
    queue_[0] = task;
    count_ = 1;
  } else {
    queue_[0] = task;
  }
  if (count_ <= 1) last_ = task;
}

TaskRef Sequence::Current() const { return count_ > 0 ? queue_[0] : last_; }

void Sequence::Advance(float dt, kc::JointPose* pose) {
  if (count_ == 0) {
    if (last_) PlaybackTask_CallAdvance(last_, dt, pose);
    return;
  }
  // This reference keeps the task alive for the IsPlaying question even if its advance changes the
  // queue.
  TaskRef front = queue_[0];
  PlaybackTask_CallAdvance(front, dt, pose);
  // The last remaining task is never removed, so a finished clip goes on holding its final pose.
  // At most one task is advanced per call; time left over is not passed to the next.
  if (count_ > 1 && !front->IsPlaying()) {
    for (uint32_t i = 1; i < count_; ++i) queue_[i - 1] = std::move(queue_[i]);
    queue_[--count_].Reset();
  }
}

bool Sequence::IsPlaying() {
  if (count_ == 1) return queue_[0]->IsPlaying();
  return count_ >= 2;
}

void Sequence::Seek(float from, float to, kc::JointPose* pose, float* motionOut3, float* headingOut) {
  if (TaskRef current = Current()) current->Seek(from, to, pose, motionOut3, headingOut);
}

void Sequence::Sample(float from, float to, kc::JointPose* pose, float* motionOut3, float* headingOut) {
  if (TaskRef current = Current()) current->Sample(from, to, pose, motionOut3, headingOut);
}

float Sequence::GetDuration() {
  float total = 0.0f;
  // Only tasks still queued count, so the total shrinks as finished ones leave; an endless clip
  // adds 1e9.
  for (uint32_t i = 0; i < count_; ++i) total += queue_[i]->GetDuration();
  return total;
}

void Sequence::GetMotionDelta(float* out3) {
  if (TaskRef current = Current()) {
    current->GetMotionDelta(out3);
  } else {
    out3[0] = out3[1] = out3[2] = 0.0f;
  }
}

float Sequence::GetTurnAngle() {
  TaskRef current = Current();
  return current ? current->GetTurnAngle() : 0.0f;
}

TaskRef Sequence::Clone() {
  TaskRef copy = Create(m_source, m_sourceData);
  if (!copy) return copy;
  auto* queue = static_cast<Sequence*>(copy.get());
  queue->m_tag = m_tag;
  queue->m_firstMarker = m_firstMarker;
  queue->m_lastMarker = m_lastMarker;
  for (uint32_t i = 0; i < count_; ++i) {
    // A task whose Clone gives an empty reference, as Animation's does, is left out, and the rest
    // close up so that the slots below count_ are all filled.
    if (TaskRef clone = queue_[i]->Clone()) queue->queue_[queue->count_++] = std::move(clone);
  }
  if (last_) queue->last_ = last_->Clone();
  return copy;
}

// ---- ReferencePose and Null ----

TaskRef ReferencePose::Create() { return TaskRef(new ReferencePose()); }

void ReferencePose::Advance(float, kc::JointPose* pose) {
  kc::SkeletonInstance* skeleton = PlaybackContextSkeleton();
  // With no pose or no skeleton there is nothing to write, and the caller's pose stays as it was.
  if (pose == nullptr || skeleton == nullptr || skeleton->GetSkeleton() == nullptr) return;
  kc::SampleBindPose(*skeleton->GetSkeleton(), pose, nullptr);
}

// The base Advance leaves the pose alone and the base IsPlaying answers false, so a Sequence with
// more tasks behind it drops this one after a single advance.
TaskRef Null::Create() { return TaskRef(new Null()); }

}  // namespace PlaybackTask
