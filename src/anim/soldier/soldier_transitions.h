#pragma once

// The movement transitions other than the planned one, and the factory that picks a kind for a
// move request: a path follower when no locomotion is asked for, a slide that repositions the
// soldier on the spot, a short step for a request shorter than a stride, and otherwise the
// planned locomotion transition.

#include <cstdint>
#include <memory>
#include <vector>

#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_motion.h"
#include "anim/locomotion/locomotion_plan.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_clip_players.h"

namespace Kesta {
namespace Character {

// The request id the path follower and the short step leave in the pending record.
constexpr uint32_t kPlainMoveRequest = 722;
// The path follower turns at most 3 pi a second.
constexpr float kPathFollowTurnRate = 9.424778f;
// A path follower's level of detail above which only the clip's time moves on.
constexpr int32_t kPathFollowPosedDetail = 3;

struct MovePoint {
  float x = 0.0f, y = 0.0f, z = 0.0f, unused = 0.0f;
};

// What the planned transition reads of the soldier's controller.
class SoldierControllerView final : public LocomotionControllerView {
 public:
  explicit SoldierControllerView(SoldierAnimController* controller) : m_controller(controller) {}
  bool GetPendingRequest(PendingRequest& out) const override;
  SkeletonInstance* GetSkeletonInstance() override;
  ::PlaybackTask::TaskRef CurrentPose() override;
  void SetMovingSideways(bool sideways) override;
  void GetOwnerPosition(float out[3]) const override;
  float GetOwnerHeading() const override;

 private:
  SoldierAnimController* m_controller;
};

class PathFollowTransition final : public MovementTransition {
 public:
  explicit PathFollowTransition(const LocomotionTuning& tuning);
  void Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
             const MoveTarget* target, SoldierAnimController* controller) override;
  bool Update(float dt, SoldierAnimController* controller) override;

  const LocomotionTuning& m_tuning;
  float m_start[3] = {0.0f, 0.0f, 0.0f};
  std::vector<MovePoint> m_points;
  uint32_t m_next = 0;
  uint8_t m_hasFacing = 0;
  float m_facing = 0.0f;
  float m_speed = 0.0f;
  float m_rate = 1.0f;
  std::unique_ptr<ClipPlayer> m_clip;
  uint8_t m_started = 0;
};

class ShortMoveTransition final : public MovementTransition {
 public:
  explicit ShortMoveTransition(const LocomotionTuning& tuning) : m_tuning(tuning) {}
  void Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
             const MoveTarget* target, SoldierAnimController* controller) override;
  bool Update(float dt, SoldierAnimController* controller) override;

  const LocomotionTuning& m_tuning;
  std::vector<MovePoint> m_points;
  float m_distance = 0.0f;
};

class SlideTransition final : public MovementTransition {
 public:
  explicit SlideTransition(bool moving) { m_slide.m_moving = moving ? 1 : 0; }
  void Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
             const MoveTarget* target, SoldierAnimController* controller) override;
  bool Update(float dt, SoldierAnimController* controller) override;

  SlideState m_slide;
  std::unique_ptr<ClipPlayer> m_clip;
  // Set by nothing; kept with the slide's other fields.
  float m_clipRate = 0.0f;
};

// Picks and makes the kind for a request; null when memory is exhausted. While the table is
// unbuilt only the path follower is made. The caller owns the result.
MovementTransition* CreateTransition(bool useLocomotion, const MoveTarget* start, const std::vector<AimTarget>* via,
                                     const MoveTarget* target);
MovementTransition* CreateTransition(bool useLocomotion, const MoveTarget* start, const std::vector<AimTarget>* via,
                                     const MoveTarget* target, const LocomotionTuning& tuning);

// The height of the moving object (the controller owner's without one), and its level of
// detail (0, full, without a registration).
float MoverHeight(MovementOwner* owner, SoldierAnimController* controller);
int32_t MoverDetailLevel(MovementOwner* owner);

}  // namespace Character
}  // namespace Kesta
