#include "anim/anim_system.h"

// TODO(pending): the animation system object and its per-session state.
void AnimSystem_Init() {}
void AnimSystem_Shutdown() {}
void AnimSession_Reset() {}
void AnimStore_Create() {}
