#include "smart_object/level_smart_objects.h"

#include "object/entity/object_message.h"
#include "object/spawning/global_messages.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_registries.h"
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
// TODO(pending): Smart-object spawner, ...: the regions are not reopened nor those under the
// smart objects blocked; the broadcast that lets every active blocker block again is sent.
void SmartObjects_UpdateNavBlocking() {
  constexpr uint32_t kNavBlockingReset = 0x9E900D50u;
  Message_SendToObject(kNavBlockingReset, 0, nullptr, 0, 0, 0);
}
// The level's type tables go with it; smart objects of the level are gone by then.
void SmartObjects_LevelEnd() {
  BroadcastSessionEnd();
  SmartObjectTypes_Release();
  SmartObjectActionText_NewLevel();
}
// The registries drop the previous level's entries without stopping what they name.
void SmartObjects_Reset() {
  BroadcastLevelChange();
  SmartObjectRegistries_LevelReset();
}
