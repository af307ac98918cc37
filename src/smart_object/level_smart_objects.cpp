#include "smart_object/level_smart_objects.h"

#include "object/entity/object_message.h"
#include "object/spawning/global_messages.h"
#include "smart_object/smart_object.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_registries.h"
#include "smart_object/smart_object_services.h"
#include "smart_object/smart_object_states.h"

LiveSmartObjectList gLiveSmartObjects;

bool LiveSmartObjectList::Append(CSmartObject* object) {
  if (object == nullptr || count >= kLiveSmartObjectCapacity) return false;
  entries[count++] = object;
  return true;
}

void LiveSmartObjectList::Remove(CSmartObject* object) {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] != object) continue;
    for (int32_t j = i + 1; j < count; ++j) entries[j - 1] = entries[j];
    entries[--count] = nullptr;
    return;
  }
}

bool LiveSmartObjectList::Contains(const CSmartObject* object) const {
  for (int32_t i = 0; i < count; ++i) {
    if (entries[i] == object) return true;
  }
  return false;
}

// The pooled-object factories, the smart-object one among them, make, destroy and reset their
// pools with the level; the registries start the level empty.
void SmartObjects_PreparePools() {
  BroadcastLevelObjectsStage();
  SmartObjectRegistries_LevelReset();
}
void SmartObjects_UpdateNavBlocking() {
  SmartObjectServices& services = GetSmartObjectServices();
  services.ReopenNavRegions();
  for (int32_t i = 0; i < gLiveSmartObjects.count; ++i) {
    const CSmartObject* object = gLiveSmartObjects.entries[i];
    const SOBState* state = object != nullptr ? object->CurrentState() : nullptr;
    if (state == nullptr || !state->Has(kSOBFlagBlocksNavigation)) continue;
    if (object->Body().HasBody()) services.BlockNavRegionsUnder(object->Body());
  }
  Message_SendToObject(kNavBlockingChanged, 0, nullptr, 0, 0, 0);
}
// The level's objects, pools and type tables go with it.
void SmartObjects_LevelEnd() {
  BroadcastSessionEnd();
  gLiveSmartObjects.Clear();
  SmartObjectTypes_Release();
  SmartObjectActionText_NewLevel();
}
// The registries drop the previous level's entries without stopping what they name; the pool
// reset ends every smart object left.
void SmartObjects_Reset() {
  SmartObjectRegistries_LevelReset();
  gLiveSmartObjects.Clear();
  BroadcastLevelChange();
}
