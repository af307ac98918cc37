#pragma once

// TODO(pending): animated and dynamic lights; declared for the start-up and shutdown lists.
void DynamicLights_Init();
void DynamicLights_Shutdown();
void AnimLights_SetStarted();
