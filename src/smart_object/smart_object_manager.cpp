#include "smart_object/smart_object_manager.h"

// TODO(pending): the smart-object type definitions.
void SmartObjectTypeManager::Create() {}
void SmartObjectTypeManager::Delete() {}
