#pragma once

#include <cstdint>

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

void Render_PreparePools();
void EffectObjectPool_LevelBegin();
void AnimLights_LevelInit();
void CameraSystem_LevelEnd();
void AnimLights_LevelEnd();
void StaticMeshes_LevelEnd();
void EffectObjectPool_LevelEnd();
void RelocationTables_LevelEnd();
void RelocationTableType_LevelEnd();
void CameraSystem_Reset();
void AnimLights_Reset();
void StaticMeshes_Reset();

// The near and far planes of every camera of the scene.
void Cameras_SetPlanes(float nearPlane, float farPlane);
// The camera of the scene's player i set up again (near 0.4, far 200, half angle 0.6108652)
// and queued into the scene.
void PlayerCamera_Setup(int32_t scenePlayer);
