#pragma once

// TODO(pending): the animation system object; declared for the start-up and shutdown lists
// and the session start.
void AnimSystem_Init();
void AnimSystem_Shutdown();
// Clears the per-session word of the animation code.
void AnimSession_Reset();
// Creates the animation store's two objects (ANIM pool) for a new session.
void AnimStore_Create();
