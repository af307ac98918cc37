/*
 * Owns the driver, session info and message sender as process-wide pointers, and builds and tears
 * them down in a fixed order. Creating the driver does not start it: until Start runs, Tick calls
 * the two hooks but skips the session manager's update.
 */
#include "net/session/net_driver.h"

#include "net/link/net_sender.h"
#include "net/objects/net_object.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"

namespace {

NetDriver* gDriver = nullptr;
SessionInfo* gSessionInfo = nullptr;
NetSender* gNetSender = nullptr;
bool gActiveLink = false;
void (*gTickHook)() = nullptr;
void (*gClockHook)() = nullptr;

}  // namespace

NetDriver::~NetDriver() {
  // The link part goes with the driver.
  if (started_ != 0) gActiveLink = false;
}

void NetDriver::Start() {
  if (started_ != 0) return;
  gActiveLink = true;
  started_ = 1;
}

void NetDriver::Tick() {
  if (gClockHook != nullptr) gClockHook();
  if (started_ != 0) GetSessionManager().Update();
  if (gTickHook != nullptr) gTickHook();
}

NetDriver* CreateNetDriver() {
  if (gDriver != nullptr) return gDriver;
  gDriver = new NetDriver();
  // On failure the driver exists without session info or sender, so both getters return null.
  // Later calls return that same driver and do not try again.
  if (!StartNetworkObjects(GetSessionManager())) return gDriver;
  gSessionInfo = new SessionInfo();
  gNetSender = new NetSender(GetSessionManager());
  GetSessionManager().SetMessageSender(gNetSender, gNetSender);
  return gDriver;
}

NetDriver* GetNetDriver() { return gDriver; }
bool HasNetDriver() { return gDriver != nullptr; }
bool HasActiveLink() { return gActiveLink; }

SessionInfo* GetSessionInfo() { return gSessionInfo; }
NetSender* GetNetSender() { return gNetSender; }

void DestroyNetDriver() {
  delete gDriver;
  gDriver = nullptr;
  // Connections first, so that the singletons leave no entry behind in them.
  GetSessionManager().Reset();
  delete gSessionInfo;
  gSessionInfo = nullptr;
  // Detaches the sender before it is deleted, and only if it is still the installed one.
  if (GetSessionManager().MessageSender().object == gNetSender) {
    GetSessionManager().SetMessageSender(nullptr, nullptr);
  }
  delete gNetSender;
  gNetSender = nullptr;
  // Comes after the deletions, so the network still counts as active while the session info and
  // sender are destroyed.
  StopNetworkObjects();
  SetNetLocalPlayerIndex(kNetOwnerNobody);
}

void SetNetTickHook(void (*hook)()) { gTickHook = hook; }
void (*GetNetTickHook())() { return gTickHook; }
void SetNetClockHook(void (*hook)()) { gClockHook = hook; }
