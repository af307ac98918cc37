// Tables over this library's own tunnel and UPnP client, for the program to install with
// ConnApiSetModules once the socket layer's send hook is settled between the tunnel and the
// LAN advertiser.

#include "online/conn_api.h"
#include "online/proto_tunnel.h"
#include "online/proto_upnp.h"

namespace {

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

const ConnApiTunnelOps& ConnApiProtoTunnelOps() { return kProtoTunnelOps; }
const ConnApiUpnpOps& ConnApiProtoUpnpOps() { return kProtoUpnpOps; }
