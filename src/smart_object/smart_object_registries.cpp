#include "smart_object/smart_object_registries.h"

// TODO(pending): the smart-object sound, light and effect registries.
void SmartObjectRegistries_Reserve() {}
