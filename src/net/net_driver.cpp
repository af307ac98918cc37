/*
 * Owns the single network driver, whose tick runs an installed hook; making it starts the network
 * objects, destroying it stops them.
 */
#include "net/net_driver.h"

#include "net/net_object.h"
#include "net/session_manager.h"

namespace {

NetDriver* gDriver = nullptr;
void (*gTickHook)() = nullptr;

}  // namespace

void NetDriver::Tick() {
  if (gTickHook != nullptr) gTickHook();
}

NetDriver* CreateNetDriver() {
  if (gDriver == nullptr) {
    gDriver = new NetDriver();
    StartNetworkObjects();
  }
  return gDriver;
}

NetDriver* GetNetDriver() { return gDriver; }

void DestroyNetDriver() {
  delete gDriver;
  gDriver = nullptr;
  StopNetworkObjects();
  GetSessionManager().Reset();
}

// Outlives DestroyNetDriver: a driver made later runs the same hook.
void SetNetTickHook(void (*hook)()) { gTickHook = hook; }
