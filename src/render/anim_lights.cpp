#include "render/anim_lights.h"

// TODO(pending): animated and dynamic lights.
void DynamicLights_Init() {}
void DynamicLights_Shutdown() {}
void AnimLights_SetStarted() {}
