#pragma once

// TODO(pending): the camera module; declared for the start-up and shutdown lists.
// The camera object made at start-up, kept until shutdown.
void CreateStartupCamera();
void DeleteStartupCamera();
void CameraSystem_SetStarted();
void CameraSystem_ClearStarted();
