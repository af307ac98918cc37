#include "smart_object/level_smart_objects.h"

#include "object/spawning/global_messages.h"

// TODO(pending): the smart objects themselves; their pools follow the global message handlers.

// The pooled-object factories, the smart-object one among them, make, destroy and reset their
// pools with the level.
void SmartObjects_PreparePools() { BroadcastLevelObjectsStage(); }
void SmartObjects_UpdateNavBlocking() {}
void SmartObjects_LevelEnd() { BroadcastSessionEnd(); }
void SmartObjects_Reset() { BroadcastLevelChange(); }
