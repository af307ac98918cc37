/*
 * Brings the level's scripting state up, steps it each frame and tears it down. Init clears what
 * an earlier run left, gets the memory block, lays the script-object pool out in it and builds the
 * factory map; Step then drives timers, volumes and held-back spawns until Shutdown undoes it all.
 * The spawn queue is reached through a hook table that stays installed across starts and
 * shutdowns.
 */
#include "object/level/script_system.h"

#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/gag_registry.h"
#include "object/entity/script_object.h"
#include "object/entity/volume_tracker.h"
#include "object/entity/world.h"
#include "object/level/level_world.h"
#include "object/scene/world_update.h"
#include "object/spawning/spawned_objects.h"

namespace {

// The script system starts counting at 3.
constexpr uint32_t kFirstScriptFrame = 3;

uint32_t gScriptFrameCounter = 0;
uint32_t gPendingSpawnRequests = 0;
bool gStarted = false;

const ScriptSpawnQueueHooks kNoSpawnQueue{};
// Points at a table at all times, the empty one by default, so callers test just the single hooks
// for null.
const ScriptSpawnQueueHooks* gSpawnQueue = &kNoSpawnQueue;

void StepSpawnQueue() {
  if (gSpawnQueue->step != nullptr) gSpawnQueue->step();
}
void ClearSpawnQueue() {
  if (gSpawnQueue->clear != nullptr) gSpawnQueue->clear();
}

}  // namespace

void ScriptSystem_InstallSpawnQueue(const ScriptSpawnQueueHooks* hooks) {
  gSpawnQueue = hooks != nullptr ? hooks : &kNoSpawnQueue;
}
const ScriptSpawnQueueHooks& ScriptSystem_SpawnQueue() { return *gSpawnQueue; }

// The audio layer's script-runtime notices are empty in the server.
void Audio_ScriptRuntimeStarts() {}
void Audio_ScriptRuntimeRestarts() {}

// The counter goes up last, so whatever runs inside the first step after a start still reads 3,
// and 4 afterwards. A 9-tick frame advances the timers by 6; the other 3 ticks are dropped, not
// carried over.
void ScriptSystem_Step(float ticks) {
  if (!(ticks > 0.0f)) ticks = 0.0f;
  if (ticks > kScriptStepMaxTicks) ticks = kScriptStepMaxTicks;
  AdvanceTimers(ticks);
  VolumeTracker_UpdateAll();
  StepSpawnQueue();
  ++gScriptFrameCounter;
}

uint32_t ScriptSystem_FrameCount() { return gScriptFrameCounter; }
bool ScriptSystem_IsStarted() { return gStarted; }

bool ScriptSystem_Init(bool reload) {
  // A reload needs a running system; without one it is a first start.
  reload = reload && ScriptMemory_IsAllocated();
  World_InstallServices();
  SetWorldBuildHook([](FlexPropDatabase&) { World_BuildObjects(); });
  // Must come before ScriptMemory_Reset, because the live objects sit in the pool inside that
  // block.
  if (reload) DestroyAllScriptObjects();
  // The entities that held gags are gone; the world build refills both tables.
  if (reload && GagRegistry_IsCreated()) {
    GagRegistry_Clear();
  } else {
    GagRegistry_Create();
  }
  NavPoints_Clear();
  bool ok = true;
  if (reload) {
    ScriptMemory_Reset();
    Audio_ScriptRuntimeRestarts();
    SpawnedObjectPool_Destroy();
    SpawnedSoldierList::Clear();
    ClearSpawnQueue();
  } else {
    ok = ScriptMemory_Acquire();
    Audio_ScriptRuntimeStarts();
  }
  void* area = ScriptMemory_Alloc(kScriptObjectPoolBytes, alignof(ScriptObjectPoolElement));
  // Without an area the pool gets size 0, and the remaining steps still run; the return value
  // alone reports the failure, as gStarted becomes true either way.
  ScriptObjectPool_Init(area, area != nullptr ? kScriptObjectPoolBytes : 0);
  ScriptObjectPool_SetMode(0);
  StopAllTimers();
  gScriptFrameCounter = kFirstScriptFrame;
  gPendingSpawnRequests = 0;
  ClearSpawnQueue();
  SpawnedObjectPool_Create();
  FactoryMap_Build(reload);
  gStarted = true;
  return ok && area != nullptr;
}

void ScriptSystem_Shutdown() {
  StopAllTimers();
  DestroyAllScriptObjects();
  // After the entities (they hold their gag), before the database (actions hold its lists).
  GagRegistry_Destroy();
  NavPoints_Clear();
  SpawnedObjectPool_Destroy();
  SpawnedSoldierList::Clear();
  ClearSpawnQueue();
  World_Clear();
  // The pool lies in the script memory block, so it shuts down before the block is released.
  ScriptObjectPool_Shutdown();
  ScriptObjectPool_SetMode(0);
  ScriptMemory_Release();
  FactoryMap_Clear();
  ClearAllSubscriptions();
  FlexProp_UnloadDatabase();
  gStarted = false;
}
