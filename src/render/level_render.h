#pragma once

#include <cstdint>

// What a level's start, level change and teardown call here. The level code calls them in the
// order that its lists fix.

// The "Objects" step's: the world-object registry's map emptied and the strip point pool made
// with the common data's size.
void Render_PreparePools(uint32_t stripPointPoolSize);
// TODO(pending): the effects object's level start makes nothing yet.
void EffectObjectPool_LevelBegin();
// The animated lights' manager started with the common data's pool size, the "Objects" step's
// last call.
void AnimLights_LevelInit(uint32_t animLightPoolSize);
// Every live light released and every definition freed, at the level's end and at a restart.
void AnimLights_LevelEnd();
void AnimLights_Reset();
void EffectObjectPool_LevelEnd();
// The level's end empties the camera attach table (its nodes go with the level's objects).
void CameraSystem_LevelEnd();
// A level restart keeps the attach table: the world is not built again, so the nodes it holds
// stay the level's.
void CameraSystem_Reset();
// The static meshes keep nothing of their own per level: their shapes leave the shape map with
// the relocation-table type's level end. Their level end also takes the level's render-side
// tables: the irradiance volumes, the strip pool and types, and the world-object registry's
// map; their restart empties that map again.
void StaticMeshes_LevelEnd();
void StaticMeshes_Reset();
// A relocation block still held goes back to its pool.
void RelocationTables_LevelEnd();
// The shape map is emptied: no side record outlives the level's shape records.
void RelocationTableType_LevelEnd();

// The near and far planes of every camera of the scene, the level's ("World" step); the near
// one is the cameras' default from then on.
void Cameras_SetPlanes(float nearPlane, float farPlane);
// The level's near plane, 0.4 before any.
float Cameras_DefaultNearPlane();
// The camera of the scene's player i set up again (controller 0, near 0.4, far 200, half angle
// 0.6108652) and queued into the scene's camera table; nothing for a player without one.
void PlayerCamera_Setup(int32_t scenePlayer);
// The player camera's set-up values.
constexpr float kPlayerCameraNear = 0.4f;
constexpr float kPlayerCameraFar = 200.0f;
constexpr float kPlayerCameraHalfAngle = 0.6108652f;
