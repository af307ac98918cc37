#include "server/online/online_server.h"

#include <strings.h>

#include <initializer_list>

#include <string>

#include "server/app/command_line.h"
#include "server/app/server_log.h"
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

constexpr const char* kDisconnectedLine = "Server has been disconnected from Tamber Nation\n";
constexpr const char* kFailedLine = "Server has failed to connect to Tamber Nation\n";
constexpr const char* kFirewallLine =
    "Please verify your firewall is correctly configured and the server is using a unique "
    "port number\n";

}  // namespace

ClientStatusChange ClassifyClientStatus(int32_t flag, int32_t oldStatus, int32_t newStatus) {
  if (flag != 0) return ClientStatusChange::kNone;
  if (newStatus == 3) return ClientStatusChange::kJoined;
  if (oldStatus == 3 && newStatus == 5) return ClientStatusChange::kLeft;
  return ClientStatusChange::kNone;
}

void ServiceConnectionReport::Fail(const char* line, const char* second) {
  if (failed_) return;
  failed_ = true;
  GetServerLog().Log(kLogError, "%s", line);
  if (second) GetServerLog().Log(kLogError, "%s", second);
}

void ServiceConnectionReport::OnEvent(int32_t event) {
  switch (event) {
    case 1:
    case 29:
      Fail(kDisconnectedLine);
      break;
    // A refused log-in is a failure to connect, not a success.
    case 2:
    case 3:
    case 4:
    case 11:
    case 16:
    case 32:
    case 33:
      Fail(kFailedLine);
      break;
    case 31:
      Fail(kFailedLine, kFirewallLine);
      break;
    default:
      break;
  }
}

bool ServiceConnectionReport::OnServiceState(int32_t state) {
  if (state < 29 || state > 31) return false;
  Fail(kDisconnectedLine);
  return true;
}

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
