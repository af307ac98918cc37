#pragma once

// The planned locomotion transition: a move request becomes a bent path with a speed profile,
// the turning, starting, stopping and entry segments at its corners, steps that fill the
// gaps exactly, and one action per animation to play; each frame afterwards only switches
// stances and keeps the upper body's aim mode.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/rig_solver.h"

namespace Kesta {
namespace Character {

class SkeletonInstance;

// Request ids of the state graph that carry a stance.
uint32_t StanceOfRequest(uint32_t requestId);
bool IsStanceRequest(uint32_t requestId, uint32_t stance);

// What the planner reads of the soldier's animation controller.
class LocomotionControllerView {
 public:
  struct PendingRequest {
    uint32_t requestId = 0;
    float facing = 0.0f;
    int32_t aimValue = 0;
  };
  virtual ~LocomotionControllerView() = default;
  virtual bool GetPendingRequest(PendingRequest& out) const = 0;
  virtual SkeletonInstance* GetSkeletonInstance() = 0;
  // A task holding the pose shown now, to blend the first animation in from.
  virtual ::PlaybackTask::TaskRef CurrentPose() = 0;
  virtual void SetMovingSideways(bool sideways) = 0;
  virtual void GetOwnerPosition(float out[3]) const = 0;
  virtual float GetOwnerHeading() const = 0;
};

struct LocomotionSegment {
  int32_t corner = -1;
  uint32_t kind = kSegmentNone;
  uint32_t gait = 0;
  uint32_t side = 0;
  uint32_t angleClass = 0;
  float turn = 0.0f;
  uint32_t stance = 0;
  float lengthBefore = 0.0f;
  float lengthAfter = 0.0f;
  float stepLength = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
  uint8_t pairStart = 0;
};

struct SpeedPoint {
  float speed = 0.0f;
  float distance = 0.0f;
};

struct SpeedProfile {
  std::vector<SpeedPoint> requested;
  std::vector<SpeedPoint> ramped;
};

struct LocomotionAction {
  float start = 0.0f;
  float end = 0.0f;
  float length = 0.0f;
  uint32_t turnDirection = 0;
  float secondLength = 1.0f;
  float turnAngle = kLocoPi * 0.5f;
  AnimState* state = nullptr;
  ActionPlayer player;
  float progress = 0.0f;
};

struct LocomotionAim {
  LocomotionAim() { solver.SwitchOff(); }
  uint8_t enabled = 0;
  float aimPoint[3] = {0.0f, 0.0f, 0.0f};
  float localAimPoint[3] = {0.0f, 0.0f, 0.0f};
  int32_t quadrant = 0;
  int32_t shown = 0;
  int32_t shownBefore = 0;
  float holdTime = 0.25f;
  uint8_t sideways = 0;
  uint8_t wasSideways = 0;
  CRigSolverA solver;
  int32_t request = 0;
  uint8_t hasRequest = 0;
};

constexpr int kLocomotionTransitionBlockCache = 3;
constexpr float kAimChainRate = 2.0f;
constexpr float kAimChainMaxAngle = 0.4363323f;
// Sets the aim solver up on the controller's skeleton; an unknown joint leaves it inert.
void SetupAimChain(LocomotionAim& aim, const SkeletonInstance* skeleton);

// Each frame: the quadrant the aim point lies in, the quadrant the animation shows, the
// sideways flag and the upper-body solver.
void UpdateAim(LocomotionAim& aim, float dt, LocomotionControllerView& controller);

float GetSpeedAt(const SpeedProfile& profile, float distance);
uint32_t GaitAt(const SpeedProfile& profile, float distance, const LocomotionTuning& tuning);
// The fastest speed set on the request, clamped; `fallback` when none is set.
float ShortMoveSpeed(const MoveTarget& start, const std::vector<AimTarget>& points, const MoveTarget& target,
                     const LocomotionTuning& tuning, float fallback);
// Null when the tuning table has no state for the keys.
bool MakeTurnSegment(const LocomotionTuning& tuning, int32_t corner, uint32_t kind, uint32_t gait, uint32_t side,
                     uint32_t angleClass, float turn, uint32_t stance, LocomotionSegment& out);
bool MakeEntryExitSegment(const LocomotionTuning& tuning, int32_t corner, uint32_t kind, uint32_t gait,
                          uint32_t stance, LocomotionSegment& out);
void ReconcileStances(uint32_t& a, uint32_t& b);

// The frame of an action's local path at distance d from its start.
PlanarFrame ActionFrameAt(const LocomotionAction& action, float d);

class LocomotionTransition : public MovementTransition {
 public:
  explicit LocomotionTransition(const LocomotionTuning& tuning) : m_tuning(tuning) {}
  ~LocomotionTransition() override;
  // From the ANIM pool through its block cache, which serves only blocks of exactly this
  // size; null when the pool is exhausted.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Makes the whole plan. Callers make sure the tuning table is built with walk and run
  // speeds above 0.
  void BeginLocomotion(const MoveTarget& start, const std::vector<AimTarget>& via, const MoveTarget& target,
                       LocomotionControllerView& controller);
  // The stance switches and the blend-in countdown of one frame.
  void UpdateStances(float dt);
  // The mover is kept; the plan is made on the controller.
  void Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
             const MoveTarget* target, SoldierAnimController* controller) override;
  // Plays the plan's actions on for dt; true once the last is complete.
  bool Update(float dt, SoldierAnimController* controller) override;
  void SetAimEnabled(bool enabled) override { m_aim.enabled = enabled ? 1 : 0; }
  void SetAimPoint(const float point[3]) override;

  const LocomotionTuning& m_tuning;
  MoveTarget m_start;
  MoveTarget m_target;
  LocomotionPath m_path;
  std::vector<int32_t> m_straightCorners;
  SpeedProfile m_speeds;
  std::vector<LocomotionSegment> m_segments;
  std::vector<LocomotionAction> m_actions;
  size_t m_currentAction = 0;
  float m_distance = 0.0f;
  LocomotionAim m_aim;
  uint8_t m_hasStartStance = 0;
  uint32_t m_startStance = 0;
  float m_startStanceUntil = 0.0f;
  uint8_t m_hasEndStance = 0;
  uint32_t m_endStance = 0;
  float m_endStanceFrom = 0.0f;
  uint8_t m_hasFinalStance = 0;
  uint32_t m_finalStance = 0;
  float m_finalStanceFrom = 0.0f;
  ::PlaybackTask::TaskRef m_blendIn;
  float m_blendInTime = 0.0f;
  float m_blendWeight = 0.0f;

 private:
  void RequestStance(uint32_t value, bool applyNow);
  void PlanSpeeds(const std::vector<AimTarget>& via);
  void PlanCornerSegments();
  void PruneSegments();
  void FillSteps();
  void MakeActions();
  void PlaceStanceSwitches();
};

}  // namespace Character
}  // namespace Kesta
