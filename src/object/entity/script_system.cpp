#include "object/entity/script_system.h"

#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/level_world.h"
#include "object/volume_tracker.h"

namespace {

// The script system starts counting at 3.
constexpr uint32_t kFirstScriptFrame = 3;

uint32_t gScriptFrameCounter = 0;

}  // namespace

// TODO(pending): the pending spawns join the step with the world build.
void ScriptSystem_Step(float ticks) {
  if (!(ticks > 0.0f)) ticks = 0.0f;
  if (ticks > kScriptStepMaxTicks) ticks = kScriptStepMaxTicks;
  AdvanceTimers(ticks);
  VolumeTracker_UpdateAll();
  ++gScriptFrameCounter;
}

uint32_t ScriptSystem_FrameCount() { return gScriptFrameCounter; }

// TODO(pending): script memory, the script-object pool and the world build join the start.
void ScriptSystem_Init() {
  StopAllTimers();
  gScriptFrameCounter = kFirstScriptFrame;
}

void ScriptSystem_Shutdown() {
  StopAllTimers();
  ClearAllSubscriptions();
}
