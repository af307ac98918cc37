#include "render/level_render.h"

#include "object/props/effects_object.h"

// TODO(pending): the other steps start, reset and release nothing yet; the effects object is
// the only one built.

void Render_PreparePools() {}
void EffectObjectPool_LevelBegin() {}
void AnimLights_LevelInit() {}
void CameraSystem_LevelEnd() {}
void AnimLights_LevelEnd() {}
void StaticMeshes_LevelEnd() {}
void EffectObjectPool_LevelEnd() { DestroyEffectsSingleton(); }
void RelocationTables_LevelEnd() {}
void RelocationTableType_LevelEnd() {}
void CameraSystem_Reset() {}
void AnimLights_Reset() {}
void StaticMeshes_Reset() {}
void Cameras_SetPlanes(float, float) {}
void PlayerCamera_Setup(int32_t) {}
