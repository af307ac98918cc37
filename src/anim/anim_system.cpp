#include "anim/anim_system.h"

#include "anim/anim_loading_hooks.h"

// TODO(pending): the animation system object and its per-session state.
void AnimSystem_Init() { AnimLoadingHooks_Install(); }
void AnimSystem_Shutdown() { AnimLoadingHooks_Remove(); }
void AnimSession_Reset() {}
void AnimStore_Create() {}
