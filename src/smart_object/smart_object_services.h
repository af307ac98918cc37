#pragma once

// What smart objects ask of the layers above them: the navigation regions (reopened, blocked
// under a body), sounds (stopped by handle), animated lights (released) and the level logic's
// projectile generators (aimed from a smart object). Every answer is inert by default; the
// server installs its own at start-up and tests install fakes. Main thread only.

#include <cstdint>

class CSmartObject;
class RigidBodyHandle;
class ScriptObject;

class SmartObjectServices {
 public:
  virtual ~SmartObjectServices();
  // Every navigation region open again.
  virtual void ReopenNavRegions();
  // The regions the body overlaps blocked.
  virtual void BlockNavRegionsUnder(const RigidBodyHandle& body);
  // A handle that a sound event answered.
  virtual void StopSound(uintptr_t handle);
  // A light that a smart object spawned: detached and deleted.
  virtual void ReleaseLight(uintptr_t light);
  // The receiver instance's projectile generator fires from the smart object at the attach
  // point; false when the instance has none.
  virtual bool AimProjGenerator(ScriptObject* instance, CSmartObject* source, uint32_t attachPoint);
};

// Null puts the inert answers back.
void SetSmartObjectServices(SmartObjectServices* services);
SmartObjectServices& GetSmartObjectServices();
// True while answers other than the inert ones are installed.
bool SmartObjectServicesInstalled();
