#pragma once

// What smart objects ask of the layers above them: the navigation regions (reopened, blocked
// under a body), sounds (played from the object, stopped by handle), animated lights (spawned,
// found, released; a light is an opaque pointer-sized handle of the light service) and the
// level logic's projectile generators (aimed from a smart object). Every answer is inert by default; the
// server installs its own at start-up and tests install fakes. Main thread only.

#include <cstdint>

class CGameObject;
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
  // A sound-alias event whose emitter follows the object; the handle it answers (0 for none,
  // and always on the server).
  virtual uintptr_t PlaySound(uint32_t alias, CSmartObject* object);
  // A handle that a sound event answered.
  virtual void StopSound(uintptr_t handle);
  // A light of the definition at the identity matrix; 0 when none is made.
  virtual uintptr_t SpawnLight(uint32_t definition);
  // The light's object while it lives; null once it is gone.
  virtual CGameObject* LightObject(uintptr_t light);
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
