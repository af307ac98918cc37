/*
 * Carries out the render side of a level's start, restart and end by passing each step to the
 * manager that owns the data. The steps share little beyond the world-object registry, emptied at
 * start, restart and end, and the default near plane, which is kept here.
 */
#include "render/level_render.h"

#include "object/props/effects_object.h"
#include "object/props/shape_instance.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "render/anim_lights.h"
#include "render/camera.h"
#include "render/irradiance_lighting.h"
#include "render/relocation_tables.h"
#include "render/strips.h"
#include "render/world_object_registry.h"

void Render_PreparePools(uint32_t stripPointPoolSize) {
  WorldObjectRegistry_Clear();
  if (StripRegistry* strips = StripRegistry::Get()) strips->InitPointPool(stripPointPoolSize);
}

void EffectObjectPool_LevelBegin() {}

void AnimLights_LevelInit(uint32_t animLightPoolSize) {
  CAnimLightManager::Get().Init(animLightPoolSize);
}

void AnimLights_LevelEnd() {
  CAnimLightManager::Get().ReleaseAll();
  CAnimLightManager::Get().FreeDefinitions();
}

void AnimLights_Reset() { AnimLights_LevelEnd(); }

void EffectObjectPool_LevelEnd() { DestroyEffectsSingleton(); }

void CameraSystem_LevelEnd() { CameraAttach_Clear(); }
void CameraSystem_Reset() {}
void StaticMeshes_LevelEnd() {
  // Indices still held by nodes find no volume after this, so lighting falls back to the default
  // one.
  IrradianceVolumes_Clear();
  if (StripRegistry* strips = StripRegistry::Current()) strips->LevelTeardown();
  WorldObjectRegistry_Clear();
}

void StaticMeshes_Reset() { WorldObjectRegistry_Clear(); }
void RelocationTables_LevelEnd() { RelocationTables_ReleaseBlock(); }
void RelocationTableType_LevelEnd() { ShapeMap_Clear(); }

namespace {
float gDefaultNearPlane = kPlayerCameraNear;
}  // namespace

float Cameras_DefaultNearPlane() { return gDefaultNearPlane; }

void Cameras_SetPlanes(float nearPlane, float farPlane) {
  // Stored before the loop, so the default changes even when the scene has no camera. Scene
  // cameras of another class are skipped by the cast.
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
  // The cast gives null for a missing camera as well as one of another class, so one test covers
  // both.
  auto* camera = player != nullptr ? dynamic_cast<CCamera*>(player->GetCamera()) : nullptr;
  if (camera == nullptr) return;
  camera->SetController(0);
  // The near plane here is the constant, not the value kept by Cameras_SetPlanes.
  camera->SetNearPlane(kPlayerCameraNear);
  camera->SetFarPlane(kPlayerCameraFar);
  camera->SetFieldOfView(kPlayerCameraHalfAngle);
  QueueAddCamera(camera);
}
