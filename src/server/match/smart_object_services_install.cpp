#include "server/match/smart_object_services_install.h"

#include "ai/nav_regions.h"
#include "audio/sound_events.h"
#include "audio/sound_sources.h"
#include "physics_kit/rigid_body.h"
#include "render/anim_lights.h"
#include "smart_object/smart_object.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_services.h"

namespace {

// The lights are the animated-light manager's: a light's handle is its address, answered as an
// object only while the manager lists it live, so a light that ended itself is never reached.
// TODO(pending): NPC spawner and population limiter,
// hint, zone and signal nodes, projectile generator and target, ...: the projectile generator has
// no source to set; no generator is aimed.
class ServerSmartObjectServicesImpl final : public SmartObjectServices {
 public:
  void ReopenNavRegions() override { NavRegions_OpenAll(); }
  void BlockNavRegionsUnder(const RigidBodyHandle& body) override {
    if (!body.HasBody()) return;
    RQ::Vector3 min, max;
    body.GetAabb(min, max);
    const float a[3] = {min.x, min.y, min.z}, b[3] = {max.x, max.y, max.z};
    NavRegions_CloseBox(a, b);
  }
  uintptr_t PlaySound(uint32_t alias, CSmartObject* object) override {
    CSoundObjectSource source(object);
    SoundAliasEvent event(alias);
    event.SetSource(&source);
    return event.Play();
  }
  void StopSound(uintptr_t handle) override { StopSoundEvent(static_cast<uint32_t>(handle)); }
  uintptr_t SpawnLight(uint32_t definition) override {
    RQ::Matrix4 identity;
    identity.Identity();
    return reinterpret_cast<uintptr_t>(CAnimLightManager::Get().SpawnLight(definition, identity));
  }
  CGameObject* LightObject(uintptr_t light) override { return LiveLight(light); }
  void ReleaseLight(uintptr_t light) override {
    CAnimLightManager::Get().DestroyLight(LiveLight(light));
  }

 private:
  static CAnimLight* LiveLight(uintptr_t light) {
    CAnimLightManager& manager = CAnimLightManager::Get();
    for (int32_t i = 0; i < manager.LiveCount(); ++i) {
      if (reinterpret_cast<uintptr_t>(manager.LiveAt(i)) == light && light != 0) {
        return manager.LiveAt(i);
      }
    }
    return nullptr;
  }
};

ServerSmartObjectServicesImpl gServerSmartObjectServices;

}  // namespace

SmartObjectServices& ServerSmartObjectServices() { return gServerSmartObjectServices; }

bool SmartObjectServicesOfServerInstalled() {
  return SmartObjectTypes_NodeTypeRegistered() &&
         &GetSmartObjectServices() == &gServerSmartObjectServices;
}
