#include "smart_object/smart_object_services.h"

namespace {

SmartObjectServices gInertSmartObjectServices;
SmartObjectServices* gSmartObjectServices = nullptr;

}  // namespace

SmartObjectServices::~SmartObjectServices() = default;
void SmartObjectServices::ReopenNavRegions() {}
void SmartObjectServices::BlockNavRegionsUnder(const RigidBodyHandle&) {}
void SmartObjectServices::StopSound(uintptr_t) {}
void SmartObjectServices::ReleaseLight(uintptr_t) {}
bool SmartObjectServices::AimProjGenerator(ScriptObject*, CSmartObject*, uint32_t) { return false; }

void SetSmartObjectServices(SmartObjectServices* services) { gSmartObjectServices = services; }

SmartObjectServices& GetSmartObjectServices() {
  return gSmartObjectServices != nullptr ? *gSmartObjectServices : gInertSmartObjectServices;
}

bool SmartObjectServicesInstalled() { return gSmartObjectServices != nullptr; }
