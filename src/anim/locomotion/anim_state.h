#pragma once

// One entry of the locomotion state table (a clip measured for the planner, with the clips
// that may be played for it by slot), the player record of a planned action, and the base of
// the movement transitions.

#include <cstdint>
#include <vector>

#include "anim/locomotion/locomotion_codes.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/playback_task.h"

class CGameObject;

namespace Kesta {
namespace Character {

class SoldierAnimController;
class SkeletonInstance;
class LocomotionTuning;

class AnimState {
 public:
  struct Animation {
    uint32_t slot;
    uint32_t entryHash;
  };
  AnimState() = default;
  AnimState(uint32_t nameHash, uint32_t kind, uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance)
      : m_nameHash(nameHash), kind(kind), gait(gait), side(side), angleClass(angleClass), stance(stance) {}
  virtual ~AnimState() = default;

  // Measures the clip's root path on the skeleton (30 samples a second under a root-and-feet
  // mask). False, with the state unmeasured, when the clip is not registered or is longer than
  // a minute.
  bool Init(uint32_t nameHash, SkeletonInstance* skeleton, uint32_t kind, uint32_t gait, uint32_t side,
            uint32_t angleClass, uint32_t stance);

  void AddAnimation(uint32_t entryHash, uint32_t slot) { m_animations.push_back({slot, entryHash}); }
  // The first animation in slot 0, else the first of the list; 0 for none.
  uint32_t DefaultAnimation() const;
  // Among the animations in `slot`: the first with `firstOnly`, the one when alone, otherwise
  // one of the others at random; the entry's first animation when the slot is empty.
  uint32_t PickAnimation(uint32_t slot, bool firstOnly) const;

  uint32_t m_nameHash = 0;
  uint32_t kind = kSegmentNone;
  uint32_t gait = 0;
  uint32_t side = 0;
  uint32_t angleClass = 0;
  uint32_t stance = 0;
  float m_duration = -1.0f;
  float m_pathLength = 0.0f;
  float m_turn = 0.0f;
  float lengthBefore = 0.0f;
  float lengthAfter = 0.0f;
  float m_frame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_startHeading = 0.0f;
  float m_endHeading = 0.0f;
  std::vector<Animation> m_animations;
  uint32_t m_startStance = 0;
  uint8_t m_hasStartStance = 0;
  uint32_t m_endStance = 0;
  uint8_t m_hasEndStance = 0;
};

// The clip of every locomotion state lies in this set.
uint32_t LocomotionSetHash();
// The longest clip measured; a longer one (an endless entry) is left out.
constexpr float kLongestMeasuredClip = 60.0f;

// Makes, measures and appends one state with its own clip first in slot 0; null, with one
// alert line, when the clip cannot be measured or the table is full.
AnimState* CreateAnimState(LocomotionTuning* table, uint32_t nameHash, SkeletonInstance* skeleton, uint32_t kind,
                           uint32_t gait, uint32_t side, uint32_t angleClass, uint32_t stance);

// The clips one planned action plays.
struct ActionPlayer {
  AnimState* m_state = nullptr;
  ::PlaybackTask::TaskRef m_clips[4];  // main, aim forward, aim left, aim right
  float m_lastTime = 0.0f;
};

// Who is moved; the soldier's controller is reached through it.
class MovementOwner {
 public:
  virtual ~MovementOwner() = default;
  // The game object that moves; null for none.
  virtual CGameObject* GetMovingObject() { return nullptr; }
};

class MovementTransition {
 public:
  virtual ~MovementTransition() = default;
  virtual void Begin(MovementOwner* owner, const MoveTarget* start, const std::vector<AimTarget>* via,
                     const MoveTarget* target, SoldierAnimController* controller);
  // True once the move is complete.
  virtual bool Update(float dt, SoldierAnimController* controller) = 0;
  virtual void SetAimEnabled(bool enabled);
  virtual void SetAimPoint(const float point[3]);

  MovementOwner* m_owner = nullptr;
};

}  // namespace Character
}  // namespace Kesta
