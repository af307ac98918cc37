#include "server/match/smart_object_services_install.h"

#include "ai/nav_regions.h"
#include "audio/sound_events.h"
#include "physics_kit/rigid_body.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_services.h"

namespace {

// TODO(pending): Animated lights: no light is spawned, so none is released; the projectile
// generators come with the smart-object actions.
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
  void StopSound(uintptr_t handle) override { StopSoundEvent(static_cast<uint32_t>(handle)); }
};

ServerSmartObjectServicesImpl gServerSmartObjectServices;

}  // namespace

SmartObjectServices& ServerSmartObjectServices() { return gServerSmartObjectServices; }

bool SmartObjectServicesOfServerInstalled() {
  return SmartObjectTypes_NodeTypeRegistered() &&
         &GetSmartObjectServices() == &gServerSmartObjectServices;
}
