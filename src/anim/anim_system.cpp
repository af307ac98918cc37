#include "anim/anim_system.h"

// TODO(pending): the animation system object.
void AnimSystem_Init() {}
void AnimSystem_Shutdown() {}
