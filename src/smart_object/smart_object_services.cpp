/*
 * Gives smart objects one access point for sound, light and navigation requests, backed by a
 * default whose methods do nothing and return 0, null or false.
 */
#include "smart_object/smart_object_services.h"

namespace {

SmartObjectServices gInertSmartObjectServices;
SmartObjectServices* gSmartObjectServices = nullptr;

}  // namespace

SmartObjectServices::~SmartObjectServices() = default;
void SmartObjectServices::ReopenNavRegions() {}
void SmartObjectServices::BlockNavRegionsUnder(const RigidBodyHandle&) {}
uintptr_t SmartObjectServices::PlaySound(uint32_t, CSmartObject*) { return 0; }
void SmartObjectServices::StopSound(uintptr_t) {}
uintptr_t SmartObjectServices::SpawnLight(uint32_t) { return 0; }
CGameObject* SmartObjectServices::LightObject(uintptr_t) { return nullptr; }
void SmartObjectServices::ReleaseLight(uintptr_t) {}
bool SmartObjectServices::AimProjGenerator(ScriptObject*, CSmartObject*, uint32_t) { return false; }

// Only the pointer is kept, so the object must outlive its installation; null brings back the
// inert default.
void SetSmartObjectServices(SmartObjectServices* services) { gSmartObjectServices = services; }

// Chosen anew at each call, so a reference held across SetSmartObjectServices still names the
// earlier object.
SmartObjectServices& GetSmartObjectServices() {
  return gSmartObjectServices != nullptr ? *gSmartObjectServices : gInertSmartObjectServices;
}

bool SmartObjectServicesInstalled() { return gSmartObjectServices != nullptr; }
