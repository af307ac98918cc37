#include "render/level_render.h"

#include "object/props/effects_object.h"
#include "object/props/shape_instance.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "render/camera.h"
#include "render/relocation_tables.h"

void Render_PreparePools() {}
void EffectObjectPool_LevelBegin() {}
void AnimLights_LevelInit() {}
void AnimLights_LevelEnd() {}
void AnimLights_Reset() {}
void EffectObjectPool_LevelEnd() { DestroyEffectsSingleton(); }

void CameraSystem_LevelEnd() { CameraAttach_Clear(); }
void CameraSystem_Reset() {}
void StaticMeshes_LevelEnd() {}
void StaticMeshes_Reset() {}
void RelocationTables_LevelEnd() { RelocationTables_ReleaseBlock(); }
void RelocationTableType_LevelEnd() { ShapeMap_Clear(); }

namespace {
float gDefaultNearPlane = kPlayerCameraNear;
}  // namespace

float Cameras_DefaultNearPlane() { return gDefaultNearPlane; }

void Cameras_SetPlanes(float nearPlane, float farPlane) {
  gDefaultNearPlane = nearPlane;
  for (int32_t i = 0; i < SceneRoot::CameraCount(); ++i) {
    if (auto* camera = dynamic_cast<CCamera*>(SceneRoot::GetCameraByIndex(i))) {
      camera->SetNearPlane(nearPlane);
      camera->SetFarPlane(farPlane);
    }
  }
}

void PlayerCamera_Setup(int32_t scenePlayer) {
  CPlayer* player = GetPlayerByIndex(scenePlayer);
  auto* camera = player != nullptr ? dynamic_cast<CCamera*>(player->GetCamera()) : nullptr;
  if (camera == nullptr) return;
  camera->SetController(0);
  camera->SetNearPlane(kPlayerCameraNear);
  camera->SetFarPlane(kPlayerCameraFar);
  camera->SetFieldOfView(kPlayerCameraHalfAngle);
  QueueAddCamera(camera);
}
