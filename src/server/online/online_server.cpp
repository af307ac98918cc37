#include "server/online/online_server.h"

#include <strings.h>

#include <initializer_list>

#include <string>

#include "server/app/command_line.h"
#include "server/online/net_core_settings.h"
#include "server/online/region_identity.h"
#include "server/online/service_endpoint.h"

namespace {

// The online service's host is ours to choose. The leading '*' asks for a secure lobby
// connection; the name resolves to loopback, where the stand-in of the service runs, so an
// unconfigured server never reaches for an outside host.
constexpr const char* kServiceHostName = "*localhost";
constexpr uint32_t kNorthAmericaServicePort = 11190;
constexpr uint32_t kOtherServicePort = 11180;

// The online server's own copy of the library hooks.
OnlineHookTable gServerHookTable;

}  // namespace

uint32_t ServicePortOfRegion(const char* region) {
  for (const char* name : {"na", "qa-na", "prof-na", "roa", "ko"}) {
    if (strcasecmp(region, name) == 0) return kNorthAmericaServicePort;
  }
  return kOtherServicePort;
}

ServiceIdentity BuildServerIdentity(const char* region, const char* regionProductCode,
                                    int32_t maxPlayers) {
  ServiceIdentity identity{};
  identity.reserved = 0;
  identity.serviceHost = kServiceHostName;
  identity.servicePort = ServicePortOfRegion(region);
  // The settings were checked at start-up; one that is refused leaves the built-in endpoint.
  ServiceEndpointSettings endpoint;
  std::string refused;
  if (ReadServiceEndpointSettings(kServiceHostName, &endpoint, &refused)) {
    // The identity keeps a pointer to its host text for the whole run.
    static std::string host;
    if (endpoint.hasHost) {
      host = endpoint.host;
      identity.serviceHost = host.c_str();
    }
    if (endpoint.hasPort) identity.servicePort = endpoint.port;
  }
  identity.language = "en";
  identity.platform = "pc";
  identity.seriesPrefix = "AGF";
  identity.versionText = "HHC/AGFGPS071";
  identity.productCode = "AGFX";
  identity.regionProductCode = regionProductCode;
  identity.maxPlayers = static_cast<uint32_t>(maxPlayers);
  identity.peerTimeoutMilliseconds = 10000;
  identity.linkBufferSize = 8192;
  identity.inputBufferPackets = 14;
  identity.outputBufferPackets = 14;
  identity.maxPacketSize = 512;
  identity.gameVersion = 34;
  return identity;
}

const char* DefaultServiceHost() { return kServiceHostName; }

void ApplyServerIdentity() {
  // The identity keeps pointers to its texts for the whole run.
  static std::string region;
  static std::string regionProductCode;
  region = GetRegion();
  regionProductCode = GetProductCode();
  const ServiceIdentity identity =
      BuildServerIdentity(region.c_str(), regionProductCode.c_str(), gCommandLine.maxPlayers);
  SetServiceIdentity(&identity);
  // The published settings carry the identity's game version in their magic.
  SetSettingsGameVersion(identity.gameVersion);
}

void OnlineServer::Setup() {
  InstallOnlineHooks(&gServerHookTable);
  ApplyServerIdentity();
  InstallOnlineHookTable(&gServerHookTable);
  // TODO(pending): online server. Creates NetCoreServiceInterface, ServerLobby and
  // LobbyConfig (NETWORK pool) and calls NetCoreServiceInterface::Create.
}

void OnlineServer::Shutdown() {}    // TODO(pending): online server
void OnlineServer::Start() {}       // TODO(pending): online server
void OnlineServer::Update() {}      // TODO(pending): online server
void OnlineServer::EndSession() {}  // TODO(pending): online server
