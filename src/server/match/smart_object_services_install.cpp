#include "server/match/smart_object_services_install.h"

#include "ai/nav_regions.h"
#include "audio/sound_events.h"
#include "audio/sound_sources.h"
#include "physics_kit/rigid_body.h"
#include "smart_object/smart_object.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_services.h"

namespace {

// TODO(pending): Speaker and voice-line zones, ..., animated lights, ...: no light is spawned in
// this program, so none is found or released. TODO(pending): NPC spawner and population limiter,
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
};

ServerSmartObjectServicesImpl gServerSmartObjectServices;

}  // namespace

SmartObjectServices& ServerSmartObjectServices() { return gServerSmartObjectServices; }

bool SmartObjectServicesOfServerInstalled() {
  return SmartObjectTypes_NodeTypeRegistered() &&
         &GetSmartObjectServices() == &gServerSmartObjectServices;
}
