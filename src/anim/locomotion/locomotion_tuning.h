#pragma once

// The one table of locomotion states all soldiers share, with the walk and run speeds and
// strides that follow from the cycle clips. The soldier animation controller fills it once;
// the planner, the transitions and the AI read it.

#include <cstdint>
#include <memory>
#include <vector>

#include "anim/locomotion/anim_state.h"

namespace Kesta {
namespace Character {

// A stretch of path filled with steps of one gait.
struct LocomotionStretch {
  float length = 0.0f;
  uint32_t gait = 0;
  uint32_t count = 0;
};

class LocomotionTuning {
 public:
  static constexpr int kMaxEntries = 64;

  static LocomotionTuning* Get();
  virtual ~LocomotionTuning();

  void Clear();
  // Appends a state; refused with a log line once the table is full.
  bool AddEntry(std::unique_ptr<AnimState> entry);
  int Count() const { return static_cast<int>(m_entries.size()); }
  AnimState* Entry(int index) const { return m_entries.at(static_cast<size_t>(index)).get(); }

  AnimState* FindTurn(uint32_t gait, uint32_t side, uint32_t angleClass) const;
  AnimState* FindLinearStart(uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance) const;
  AnimState* FindLinearEnd(uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance) const;
  AnimState* FindMove(uint32_t gait) const;
  AnimState* FindMovePhaseAdjust(uint32_t gait) const;
  AnimState* FindEntry(uint32_t gait, uint32_t stance) const;
  AnimState* FindExit(uint32_t gait, uint32_t stance) const;
  // The turning state closest to `turn`, with the room around its corner given squared.
  AnimState* FindTurnByAngle(float turn, float roomBeforeSquared, float roomAfterSquared) const;
  AnimState* FindByAnimation(uint32_t animHash) const;

  float GetSpeed(int32_t speedClass) const;
  float GetHalfStride(uint32_t gait) const;
  float GetWalkSpeed() const { return m_walkSpeed; }
  float GetRunSpeed() const { return m_runSpeed; }
  float GetMinSpeed() const { return 0.5f * m_walkSpeed; }
  float GetMaxSpeed() const { return 1.5f * m_runSpeed; }
  float GetGaitThreshold() const { return (m_walkSpeed + m_runSpeed) * 0.5f; }
  float GetWalkHalfStride() const { return m_walkHalfStride; }
  float GetRunHalfStride() const { return m_runHalfStride; }
  uint32_t GaitOfSpeed(float speed) const { return speed >= GetGaitThreshold() ? kGaitRun : kGaitWalk; }
  uint32_t SpeedBand(float speed) const { return speed >= GetGaitThreshold() ? 2u : 1u; }
  float StepFraction(const LocomotionStretch& stretch) const;

  uint32_t m_built = 0;
  float m_walkSpeed = 0.0f;
  float m_runSpeed = 0.0f;
  float m_walkHalfStride = 0.0f;
  float m_runHalfStride = 0.0f;

 private:
  template <typename Match>
  AnimState* FindFirst(Match match) const;

  std::vector<std::unique_ptr<AnimState>> m_entries;
};

// Entry readers and stance setters the planner uses.
float GetTransitionLength(const AnimState& entry, bool before);
void SetStartStance(AnimState& entry, uint32_t value);
void SetEndStance(AnimState& entry, uint32_t value);
bool GetStartStance(const AnimState& entry, uint32_t& value);
bool GetEndStance(const AnimState& entry, uint32_t& value);

}  // namespace Character
}  // namespace Kesta
