// Tables over this library's own demangler client, tunnel and UPnP client, which ConnApi
// uses unless the program installs others, and the demangler host it stores at creation.

#include <cstring>
#include <mutex>
#include <string>

#include "online/links/conn_api.h"
#include "online/core/online_hooks.h"
#include "online/services/proto_mangle.h"
#include "online/links/proto_tunnel.h"
#include "online/services/proto_upnp.h"
#include "online/sockets/socket_layer.h"

namespace {

std::mutex gHostMutex;
std::string gMangleHost;  // the program's setting; empty = none

// An empty host (no setting and no service host) leaves ConnApi without a demangler.
void* MangleCreate(const char* host, int32_t port, const char* gameName, const char* extra) {
  if (host == nullptr || host[0] == '\0') return nullptr;
  return ProtoMangleCreate(host, port, gameName, extra);
}
void MangleDestroy(void* mangler) { ProtoMangleDestroy(static_cast<ProtoMangleRef*>(mangler)); }
int32_t MangleConnect(void* mangler, int32_t ownPort, const char* session) {
  return ProtoMangleConnect(static_cast<ProtoMangleRef*>(mangler), ownPort, session);
}
// The probes leave from the game's own socket, so that they open the mapping the link uses.
int32_t MangleConnectSocket(void* mangler, SocketRecord* socket, const char* session) {
  if (socket == nullptr || socket->handle < 0) return -1;
  return ProtoMangleConnectSocket(static_cast<ProtoMangleRef*>(mangler), socket->handle, session);
}
void MangleUpdate(void* mangler) { ProtoMangleUpdate(static_cast<ProtoMangleRef*>(mangler)); }
int32_t MangleComplete(void* mangler, uint32_t* address, int32_t* port) {
  return ProtoMangleComplete(static_cast<ProtoMangleRef*>(mangler), address, port);
}
int32_t MangleReport(void* mangler, int32_t outcome, int32_t latency) {
  return ProtoMangleReport(static_cast<ProtoMangleRef*>(mangler), outcome, latency);
}
int32_t MangleControl(void* mangler, uint32_t selector, int32_t value) {
  return ProtoMangleControl(static_cast<ProtoMangleRef*>(mangler), selector, value, nullptr);
}
int32_t MangleStatus(void* mangler, uint32_t selector) {
  return ProtoMangleStatus(static_cast<ProtoMangleRef*>(mangler), selector, nullptr, 0);
}

const ConnApiMangleOps kProtoMangleOps = {MangleCreate,   MangleDestroy, MangleConnect,
                                          MangleConnectSocket, MangleUpdate, MangleComplete,
                                          MangleReport,   MangleControl, MangleStatus};

void* TunnelCreate(int32_t maxTunnels, int32_t port) {
  return ProtoTunnelCreate(maxTunnels, port);
}
void TunnelDestroy(void* tunnel) { ProtoTunnelDestroy(static_cast<ProtoTunnelState*>(tunnel)); }
int32_t TunnelAlloc(void* tunnel, const TunnelInfo* info, const char* key) {
  return ProtoTunnelAlloc(static_cast<ProtoTunnelState*>(tunnel), info, key);
}
void TunnelFree(void* tunnel, int32_t id) {
  ProtoTunnelFree(static_cast<ProtoTunnelState*>(tunnel), id);
}
void TunnelUpdate(void* tunnel) { ProtoTunnelUpdate(static_cast<ProtoTunnelState*>(tunnel)); }
int32_t TunnelControl(void* tunnel, uint32_t selector, int32_t value) {
  return ProtoTunnelControl(static_cast<ProtoTunnelState*>(tunnel), selector, value);
}

const ConnApiTunnelOps kProtoTunnelOps = {TunnelCreate, TunnelDestroy, TunnelAlloc,
                                          TunnelFree,   TunnelUpdate,  TunnelControl};

// The existing client counts one more user; release drops that user.
void* UpnpReference() {
  ProtoUpnpState* upnp = ProtoUpnpGetRef();
  return upnp != nullptr ? ProtoUpnpCreate() : nullptr;
}
void UpnpRelease(void* upnp) { ProtoUpnpDestroy(static_cast<ProtoUpnpState*>(upnp)); }
int32_t UpnpControl(void* upnp, uint32_t selector, intptr_t value, intptr_t value2,
                    const void* pointer) {
  return ProtoUpnpControl(static_cast<ProtoUpnpState*>(upnp), selector, value, value2, pointer);
}
void UpnpUpdate(void* upnp) { ProtoUpnpUpdate(static_cast<ProtoUpnpState*>(upnp)); }

const ConnApiUpnpOps kProtoUpnpOps = {UpnpReference, UpnpRelease, UpnpControl, UpnpUpdate};

}  // namespace

const ConnApiMangleOps& ConnApiProtoMangleOps() { return kProtoMangleOps; }
const ConnApiTunnelOps& ConnApiProtoTunnelOps() { return kProtoTunnelOps; }
const ConnApiUpnpOps& ConnApiProtoUpnpOps() { return kProtoUpnpOps; }

ConnApiModules ConnApiLibraryModules() {
  ConnApiModules modules{};
  modules.mangle = kProtoMangleOps;
  modules.tunnel = kProtoTunnelOps;
  modules.upnp = kProtoUpnpOps;
  return modules;
}

void ConnApiSetMangleHost(const char* host) {
  std::lock_guard<std::mutex> guard(gHostMutex);
  gMangleHost = host != nullptr ? host : "";
}

void ConnApiDefaultMangleHost(char* out, int32_t size) {
  if (out == nullptr || size <= 0) return;
  std::string host;
  {
    std::lock_guard<std::mutex> guard(gHostMutex);
    host = gMangleHost;
  }
  if (host.empty()) {
    const char* service = GetServiceIdentity().serviceHost;
    host = service != nullptr ? service : "";
    if (!host.empty() && host[0] == '*') host.erase(0, 1);  // the lobby's "connect securely" mark
  }
  // A cut name would reach another host: one that does not fit is no host at all.
  if (host.size() >= static_cast<size_t>(size)) host.clear();
  std::memcpy(out, host.c_str(), host.size() + 1);
}
