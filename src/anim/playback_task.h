#pragma once

// Playback tasks: the run-time objects that play one node of an animation graph for one
// character. They are shared by counted references and freed when the last holder lets go;
// every operation runs with the owning context on top of the context stack.

#include <cmath>
#include <cstdint>

#include "anim/anim_context.h"
#include "anim/counted_ref.h"
#include "anim/character_object.h"

namespace PlaybackTask {

constexpr uint16_t kMarkerEvent = 0xC811;
constexpr uint16_t kHoldEvent = 0xC813;

// One event of a clip's table, as stored (12 bytes, little-endian).
struct AnimEvent {
  uint16_t frame = 0;  // 30 a second
  uint16_t type = 0;
  uint16_t valueLow = 0;
  uint16_t valueHigh = 0;
  uint8_t rest[4] = {0, 0, 0, 0};

  float Time() const { return static_cast<float>(frame) / 30.0f; }
  uint32_t MarkerValue() const { return static_cast<uint32_t>(valueHigh) * 65536u + valueLow; }
  static AnimEvent FromBytes(const uint8_t* bytes);
};

class Task;
using TaskRef = CountedRef<Task>;

class Task {
 public:
  Task() = default;
  // Copies everything but the count, which starts at 0.
  Task(const Task& other)
      : m_source(other.m_source),
        m_sourceData(other.m_sourceData),
        m_tag(other.m_tag),
        m_firstMarker(other.m_firstMarker),
        m_lastMarker(other.m_lastMarker) {}
  Task& operator=(const Task&) = delete;
  virtual ~Task() = default;

  // What a clone takes of its original's base: source, tag and markers (never the count).
  void CopyTaskFields(const Task& other) {
    m_source = other.m_source;
    m_sourceData = other.m_sourceData;
    m_tag = other.m_tag;
    m_firstMarker = other.m_firstMarker;
    m_lastMarker = other.m_lastMarker;
  }

  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0) delete this;
  }
  uint32_t RefCount() const { return m_refCount; }

  virtual TaskRef Clone() = 0;
  virtual bool IsPlaying() { return false; }
  // A null pose advances time only.
  virtual void Advance(float /*dt*/, Kesta::Character::JointPose* /*pose*/) {}
  virtual void Seek(float /*from*/, float /*to*/, Kesta::Character::JointPose* /*pose*/, float* /*motionOut3*/,
                    float* /*headingOut*/) {}
  virtual void Sample(float /*from*/, float /*to*/, Kesta::Character::JointPose* /*pose*/, float* /*motionOut3*/,
                      float* /*headingOut*/) {}
  virtual float GetDuration() { return 0.0f; }
  virtual void GetMotionDelta(float* out3) { out3[0] = out3[1] = out3[2] = 0.0f; }
  virtual float GetTurnAngle() { return 0.0f; }
  virtual void NotifyContext() {
    if (AnimContext* context = AnimContext_Top()) context->NotifyCurrentLayer();
  }
  virtual void OnEvent(const AnimEvent* /*event*/) {}
  virtual void SetTag(uint32_t tag) {
    m_tag = tag;
    if (AnimContext* context = AnimContext_Top()) context->m_currentTag = tag;
  }
  virtual void OnWrap() {}
  virtual bool IsFallback() = 0;
  virtual Task* QueryNode() { return nullptr; }

  // Tasks come from the ANIM pool, 16-aligned; an exhausted pool gives a null task.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  TaskRef m_source;
  uint32_t m_sourceData = 0;
  uint32_t m_tag = 0;
  uint32_t m_firstMarker = 0;
  uint32_t m_lastMarker = 0;

 private:
  uint32_t m_refCount = 0;
};

// Holds a reference for the call, so a task that drops its last other holder while it
// advances is freed only afterwards.
void PlaybackTask_CallAdvance(TaskRef task, float dt, Kesta::Character::JointPose* pose);

// A negative or NaN step counts as 0.
inline float SanitizedStep(float dt) { return dt > 0.0f ? dt : 0.0f; }

// Which end of a clip's cycle its time may stand on.
enum class CycleEnd {
  // [0, duration): the end is the next cycle's start, as a looping player counts it.
  kWrapsToStart,
  // (0, duration]: a clip stopped on its end shows its last frame, not its first.
  kHoldsEnd,
};

// A clip's time taken back into its cycle of `duration` seconds: by whole cycles at once, by
// division (a long step costs no more than a short one), then a cycle at a time for what the
// division's rounding leaves. With kWrapsToStart that rounding never leaves it below 0. A clip
// of no length (or NaN) stays at its start.
inline float WrapByDuration(float t, float duration, CycleEnd end) {
  if (!(duration > 0.0f)) return 0.0f;
  if (end == CycleEnd::kHoldsEnd) {
    if (t > duration) t -= duration * (std::ceil(t / duration) - 1.0f);
    while (t > duration) t -= duration;
    return t;
  }
  if (t >= duration) t -= duration * std::floor(t / duration);
  while (t >= duration) t -= duration;
  return t < 0.0f ? 0.0f : t;
}

}  // namespace PlaybackTask
