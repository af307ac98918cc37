#include "object/skybox.h"

// TODO(pending): the world-object module flag and the sky box.
void WorldObjects_SetStarted() {}
void Skybox_Release() {}
