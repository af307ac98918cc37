#pragma once

// The operations the soldier's code and the AI use to steer the aim and look solvers, the
// upper-body masks, the lean into turns, a frame the soldier is pinned to, and the turn of
// root motion into world motion.

#include <cstdint>

#include "anim/anim_graph_instance.h"
#include "anim/skeleton.h"
#include "object/base/weak_ref.h"

namespace Kesta {
namespace Character {

class CRigSolverA;

// Steers one three-joint solver of a graph instance; the target is a world point, carried
// into the solver's character space each frame.
class PlaybackTaskHandle {
 public:
  enum class Kind : uint8_t { kSpineAim, kHeadLook };

  PlaybackTaskHandle(AnimGraphInstance* instance, Kind kind) : m_instance(instance), m_kind(kind) {}

  void SetEnabled(bool on);
  void SetTarget(const float target[3]);
  bool IsEnabled() const { return m_enabled != 0; }
  const float* Target() const { return m_target; }
  Kind GetKind() const { return m_kind; }
  AnimGraphInstance* Instance() const { return m_instance; }

 private:
  AnimGraphInstance* m_instance;
  Kind m_kind;
  uint8_t m_enabled = 0;
  float m_target[3] = {0.0f, 0.0f, 0.0f};
};

// The handle's world target through the inverse of the soldier's rigid planar frame into its
// solver, when the handle is on.
void UpdateSolverTarget(const PlaybackTaskHandle* handle, const float frame[16]);
void SetSpineAimTarget(AnimGraphInstance* instance, const float target[3]);
void SetHeadLookTarget(AnimGraphInstance* instance, const float target[3]);
void ResetAimChain(AnimGraphInstance* instance);

// The largest lean, 20 degrees.
constexpr float kLeanLimit = 0.3490659f;
// The lean written for a speed parameter: into the motion, capped at the limit.
float LeanFor(float value);
// Writes the lean at once.
void SetLean(AnimGraphInstance* instance, float value);

// Eases the lean toward a wanted value by at most a quarter per call.
class LeanParameter {
 public:
  explicit LeanParameter(AnimGraphInstance* instance) : m_instance(instance) {}
  void Set(float value);
  void Step();
  float Wanted() const { return m_wanted; }
  float Current() const { return m_current; }
  bool Changed() const { return m_changed != 0; }

 private:
  AnimGraphInstance* m_instance;
  float m_wanted = 0.0f;
  float m_current = 0.0f;
  uint8_t m_changed = 0;
};

// A planar frame the soldier can be pinned to; mode 0 is off.
struct LocomotionFrame {
  uint32_t mode = 0;
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint8_t smooth = 0;
};

// Rows (cos h, sin h, 0), (-sin h, cos h, 0), (0, 0, 1), translation p.
void SoldierFrameMatrix(const float position[3], float heading, float out[16]);

// The joint that frame tracking keeps in place; also a joint of the upper-body masks.
constexpr uint32_t kTrackedJointHash = 0x5E0664F6u;
// Tracking moves the soldier at most this far per second when smoothing.
constexpr float kTrackSpeed = 4.0f;

// The aim, look and motion state of one soldier's animation.
class SoldierAim {
 public:
  // Either pointer may be null; the handle is made here, the lean by MakeLean.
  SoldierAim(AnimGraphInstance* instance, SkeletonInstance* skeleton);
  ~SoldierAim();
  SoldierAim(const SoldierAim&) = delete;
  SoldierAim& operator=(const SoldierAim&) = delete;

  void EnableAim();
  void DisableAim();
  void SetAimTarget(const float target[3]);
  PlaybackTaskHandle* AimHandle() { return m_aimHandle; }

  void SetUpperBodyMode(uint32_t mode);
  uint32_t UpperBodyMode() const { return m_upperBodyMode; }

  void SetLookTarget(CAnimationWatcher* watcher) { m_watcher = watcher; }
  CAnimationWatcher* Watcher() const { return m_watcher.get(); }

  void SetSpeedParam(float value);
  LeanParameter* Lean() { return m_lean; }
  // Makes the lean once; it also registers the graph's jaw solver.
  void MakeLean();

  void SetPending(float heading, uint32_t request, uint32_t aim);
  void ClearPending() { m_hasPending = 0; }
  bool HasPending() const { return m_hasPending != 0; }
  void GetPending(float* heading, uint32_t* request, uint32_t* aim) const;

  // `ownerHeight` replaces the position's height.
  void SetMotionTarget(float ownerHeight, const float position[3], float heading);
  void SetHasMotionTarget(bool on) { m_hasMotionTarget = on ? 1 : 0; }
  bool HasMotionTarget() const { return m_hasMotionTarget != 0; }
  void GetMotionTarget(float position[3], float* heading) const;

  void SetLocomotionFrame(const float position[3], float heading, uint32_t mode, bool smooth);
  void SetFramePosition(const float position[3]);
  void SetFrameHeading(float heading);
  bool HasFrame() const { return m_hasFrame != 0; }
  void ClearFrame() { m_hasFrame = 0; }
  const LocomotionFrame& Frame() const { return m_frame; }

  void TrackFrame(float dt, const float positionIn[3], float headingIn, float positionOut[3],
                  float* headingOut);

  void AnimParam_SetWeight8(float value);
  void AnimParam_SetWeight12(float value);
  float AnimParam_GetWeight8() const;
  float AnimParam_GetWeight12() const;

 private:
  AnimGraphInstance* m_instance;
  SkeletonInstance* m_skeleton;
  PlaybackTaskHandle* m_aimHandle = nullptr;
  LeanParameter* m_lean = nullptr;
  LocomotionFrame m_frame;
  uint8_t m_hasFrame = 0;
  float m_pendingHeading = 0.0f;
  uint32_t m_pendingRequest = 0;
  uint32_t m_pendingAim = 0;
  uint8_t m_hasPending = 0;
  uint8_t m_hasMotionTarget = 0;
  float m_motionPosition[3] = {0.0f, 0.0f, 0.0f};
  float m_motionHeading = 0.0f;
  uint32_t m_upperBodyMode = 4;
  CWeakRef<CAnimationWatcher> m_watcher;
};

// Root motion in the owner's frame turned into a world position and heading.
void ApplyRootMotion(const float localDelta[3], float headingDelta, const float ownerPosition[3],
                     float ownerHeading, float positionOut[3], float* headingOut);

// The scale of new soldier and rig skeleton instances.
float GetSkeletonScale();

// A point on the arc around `centre` from one heading (degrees) toward another.
void ArcPoint(const float centre[2], float radius, float fromDegrees, float toDegrees, bool clockwise,
              float fraction, float out[2]);

}  // namespace Character
}  // namespace Kesta
