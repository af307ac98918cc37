#include "smart_object/level_smart_objects.h"

#include "object/entity/object_message.h"
#include "object/spawning/global_messages.h"

// TODO(pending): the smart objects themselves; their pools follow the global message handlers.

// The pooled-object factories, the smart-object one among them, make, destroy and reset their
// pools with the level.
void SmartObjects_PreparePools() { BroadcastLevelObjectsStage(); }
// TODO(pending): Smart-object spawner, ...: the regions are not reopened nor those under the
// smart objects blocked; the broadcast that lets every active blocker block again is sent.
void SmartObjects_UpdateNavBlocking() {
  constexpr uint32_t kNavBlockingReset = 0x9E900D50u;
  Message_SendToObject(kNavBlockingReset, 0, nullptr, 0, 0, 0);
}
void SmartObjects_LevelEnd() { BroadcastSessionEnd(); }
void SmartObjects_Reset() { BroadcastLevelChange(); }
