#pragma once

// TODO(pending): the animation system object; declared for the start-up and shutdown lists.
void AnimSystem_Init();
void AnimSystem_Shutdown();
