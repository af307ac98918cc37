#include "smart_object/level_smart_objects.h"

// TODO(pending): nothing to start, reset or release yet.

void SmartObjects_PreparePools() {}
void SmartObjects_UpdateNavBlocking() {}
void SmartObjects_LevelEnd() {}
void SmartObjects_Reset() {}
