/*
 * Keeps the level's one sky box and remembers the view's background switch. Skybox_AttachWith
 * deletes the old box, builds a new one from the settings and queues it as the current camera;
 * Update then advances models and phases until Skybox_LevelEnd deletes the box. Switch changes
 * pass through one helper, which stores the value before calling the hook, so the last value can
 * be read without a hook.
 */
#include "object/props/skybox.h"

#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

SkyboxBackgroundHook gSkyboxBackgroundHook = nullptr;
uint8_t gSkyboxLastSwitch = 1;
CSkybox* gSkybox = nullptr;
bool gWorldObjectsStarted = false;

void SkyboxSetBackground(void* view, uint8_t value) {
  gSkyboxLastSwitch = value;
  if (gSkyboxBackgroundHook != nullptr) gSkyboxBackgroundHook(view, value);
}

void SkyboxBindInstance(CShapeInstance& instance, const void* model, uint32_t size) {
  instance.Bind(model, size);
  instance.SetFirstFlag(0);
  instance.SetThirdFlag(0);
}

}  // namespace

void Skybox_InstallBackgroundHook(SkyboxBackgroundHook hook) { gSkyboxBackgroundHook = hook; }
uint8_t Skybox_LastBackgroundSwitch() { return gSkyboxLastSwitch; }

void* CSkybox::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolRender, "CSkybox", static_cast<int32_t>(size), 0, 16, 0);
}

void CSkybox::operator delete(void* address) { PoolFree(kPoolRender, address); }

CSkybox::CSkybox(void* owner, const SkyboxSettings& settings) : m_pOwner(owner) {
  m_placement.Identity();
  if (settings.skyModel == nullptr) {
    // Without a first model the box stays disabled and both instances unbound; a second model in
    // the settings is then ignored.
    m_enabled = 0;
    SkyboxSetBackground(m_pOwner, 1);
    return;
  }
  SkyboxSetBackground(m_pOwner, 1);
  m_placement.m[12] = settings.position.x;
  m_placement.m[13] = settings.position.y;
  m_placement.m[14] = settings.position.z;
  m_firstRate = settings.firstRate;
  SkyboxBindInstance(m_first, settings.skyModel, settings.skyModelSize);
  if (settings.secondSkyModel != nullptr) {
    m_secondLayer = 1;
    m_secondRate = settings.secondRate;
    SkyboxBindInstance(m_second, settings.secondSkyModel, settings.secondSkyModelSize);
  }
}

CSkybox::~CSkybox() { SkyboxSetBackground(m_pOwner, 1); }

void CSkybox::SetEnabled(bool enabled) {
  m_enabled = enabled ? 1 : 0;
  // The switch is the reverse of the flag: enabling hands over 0, disabling 1. Construction and
  // destruction hand over 1.
  SkyboxSetBackground(m_pOwner, enabled ? 0 : 1);
}

void CSkybox::Update(float dt) {
  m_first.Update(dt);
  if (m_secondLayer != 0) {
    m_second.Update(dt);
    // The phase grows by rate times dt: a rate of 0.5 and a dt of 2 add 1.0.
    m_secondPhase += m_secondRate * dt;
  }
  m_firstPhase += m_firstRate * dt;
}

CSkybox* Skybox_AttachWith(void* view, const SkyboxSettings& settings) {
  Skybox_LevelEnd();
  gSkybox = new CSkybox(view, settings);
  // The class's operator new is noexcept, so a refused allocation skips the constructor and gives
  // null here; the old box is gone by then.
  if (gSkybox == nullptr) return nullptr;
  QueueSetCurrentCamera(gSkybox);
  const RQ::Matrix4& at = gSkybox->Placement();
  PRINT_print(kPrintChannelGeneral,
              "Skybox_AttachWith - sky box made: layers %d, at %.2f %.2f %.2f, rates %.3f %.3f\n",
              !gSkybox->IsEnabled() ? 0 : gSkybox->HasSecondLayer() ? 2 : 1, at.m[12], at.m[13],
              at.m[14], gSkybox->FirstRate(), gSkybox->SecondRate());
  return gSkybox;
}

CSkybox* Skybox_Current() { return gSkybox; }

void WorldObjects_SetStarted() { gWorldObjectsStarted = true; }
bool WorldObjects_Started() { return gWorldObjectsStarted; }

void Skybox_LevelEnd() {
  if (gSkybox == nullptr) return;
  CSkybox* old = gSkybox;
  // Cleared before the delete, so that Skybox_Current gives null while the destructor runs.
  gSkybox = nullptr;
  // Its destructor takes it out of the scene's camera slot and voids its queued records.
  delete old;
}

void Skybox_Release() {
  Skybox_LevelEnd();
  gWorldObjectsStarted = false;
}
