#pragma once

// The two small players the movement transitions play clips with: a clip player looping one
// clip on the controller graph's default layer, and the players of a planned action (its main
// clip and its three aim clips), which also carry the soldier along the plan.

#include <cstdint>
#include <memory>

#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_plan.h"
#include "anim/playback_task.h"

namespace Kesta {
namespace Character {

class SoldierAnimController;
class SkeletonInstance;

class ClipPlayer {
 public:
  virtual ~ClipPlayer() = default;
  // Moves the clip on by dt, looping; poses the skeleton when one is given. A clip of no
  // length holds its time at 0. Always false.
  bool Advance(float dt, SkeletonInstance* skeleton, float motionOut[3], float* headingOut);

  ::PlaybackTask::TaskRef m_task;
  float m_duration = 0.0f;
  float m_time = 0.0f;
};

// The clip becomes the controller graph's default-layer task. Null when the clip is not
// registered (or the state is null).
std::unique_ptr<ClipPlayer> CreateClipPlayerForState(const AnimState* state, SoldierAnimController* controller);
std::unique_ptr<ClipPlayer> CreateClipPlayer(uint32_t setHash, uint32_t entryHash, SoldierAnimController* controller);

// The action's state and a fresh player: the main clip one of the state's slot-0 clips, the aim
// clips those of slots 1, 3 and 4.
void CreateActionPlayer(LocomotionAction* action, AnimState* state);

// What the action players read of the transition they belong to.
struct ActionContext {
  SoldierAnimController* controller = nullptr;
  const LocomotionPath* path = nullptr;
  const MoveTarget* start = nullptr;
  const MoveTarget* target = nullptr;
  LocomotionAim* aim = nullptr;
  const SpeedProfile* speeds = nullptr;
  const LocomotionTuning* tuning = nullptr;
  float* distance = nullptr;
  float blendWeight = 0.0f;
  ::PlaybackTask::TaskRef blendIn;
};

// One frame of an action: its clips move on by the speed wanted where it stands, the soldier
// is placed on the plan. True when the action completed; `dt` then holds the time it left.
bool AdvanceAction(LocomotionAction& action, float& dt, float positionOut[3], float* headingOut,
                   ActionContext& context);

// Plays the action's clips at `time` into `pose`: the main clip's root motion (scaled) and
// heading, the clip the aim shows (or a blend with the one shown before, or with the blend-in)
// as the graph's default-layer task.
void PlayActionClips(ActionPlayer& player, SoldierAnimController* controller, float time, SkeletonInstance* skeleton,
                     JointPose* pose, float motionOut[3], float* headingOut, const LocomotionAim& aim,
                     float blendWeight, const ::PlaybackTask::TaskRef& blendIn);

}  // namespace Character
}  // namespace Kesta
