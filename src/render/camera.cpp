#include "render/camera.h"

// TODO(pending): the camera module.
void CreateStartupCamera() {}
void DeleteStartupCamera() {}
void CameraSystem_SetStarted() {}
void CameraSystem_ClearStarted() {}
