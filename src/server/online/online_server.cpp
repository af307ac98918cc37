#include "server/online/online_server.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "engine/name_hash.h"
#include "host/time_source.h"
#include "net/game/net_managers.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "online/core/four_cc.h"
#include "online/core/sdk_core.h"
#include "online/links/conn_api.h"
#include "online/lobby/lobby_api.h"
#include "online/lobby/lobby_transport.h"
#include "platform/tick_time.h"
#include "server/base/command_line.h"
#include "server/base/server_log.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/online/ban_list.h"
#include "server/online/lobby_config.h"
#include "server/online/net_core_service_interface.h"
#include "server/online/net_core_settings.h"
#include "server/online/region_identity.h"
#include "server/online/score_report_queue.h"
#include "server/online/server_lobby.h"
#include "server/online/service_endpoint.h"
#include "server/stats/score_report_tags.h"

namespace {

// The online service's host is ours to choose. The leading '*' asks for a secure lobby
// connection; the name resolves to loopback, where the stand-in of the service runs, so an
// unconfigured server never reaches for an outside host.
constexpr const char* kServiceHostName = "*localhost";
constexpr uint32_t kNorthAmericaServicePort = 11190;
constexpr uint32_t kOtherServicePort = 11180;

// The match layer's start of a lobby game's round; it lies above this one.
void (*gLobbyGameStartHook)() = nullptr;
void (*gNetworkStartHook)() = nullptr;

// The port-test service's port; its host is a setting, and without one the test is off.
constexpr uint32_t kPortTestPort = 9660;
constexpr const char* kGameIdent = "agfhhc";

struct OnlineServerState {
  BanOffenceRecord offences[kBanOffenceRecords] = {};
  const char* banPointers[BanList::kCapacity] = {};
  NetCoreServiceInterface* service = nullptr;
  LobbyConfig* config = nullptr;
  ServerLobby* lobby = nullptr;
  int32_t session = OnlineServer::kNotStarted;
  ScoreReportQueue reports;
  bool failed = false;
  char buildText[24] = {};
};

OnlineServerState& State() {
  static OnlineServerState state;
  return state;
}

}  // namespace

void RemoveStalledPlayer(uint32_t, const char* persona) {
  ServerLobby* lobby = State().lobby;
  if (lobby != nullptr && lobby->Conn() != nullptr) ConnApiRemoveClient(lobby->Conn(), persona, -1);
}

namespace {

bool SubmitReport(const char* name, const char* text) {
  ServerLobby* lobby = State().lobby;
  return lobby && lobby->SubmitScoreReport(text, name) == kEasyOk;
}

// The game is created and started, and its leave not yet asked for.
bool LobbyGameHosted(int32_t state) { return state == 15 || (state >= 21 && state <= 23); }

// The game is left and the queued reports and the 'gdel' go out before anything closes the
// connection, else they die at the disconnect. Only the service runs here: the game and its
// start are over.
void SettleWithService(OnlineServerState& st) {
  if (!st.service || !st.lobby || st.lobby->Api() == nullptr) return;
  ServerLobby& lobby = *st.lobby;
  // The leave may be under way already; asked again, the lobby would log out before the
  // 'gdel' left.
  if (LobbyGameHosted(lobby.State())) lobby.EndGame();
  ScoreReportQueue& reports = st.reports;
  const bool settled = RunServiceUntilSettled(
      *st.service,
      [&lobby, &reports] {
        if (reports.Count() > 0) reports.Drain(SubmitReport);
        return LobbySettledForShutdown(lobby, reports.Count());
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
      kShutdownServiceWaitMs);
  if (!settled) {
    GetServerLog().Log(kLogWarning, "The online service did not confirm the game's end in time\n");
  }
}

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
  if (failed_ || silenced_) return;
  failed_ = true;
  GetServerLog().Log(kLogError, "%s", line);
  if (second) GetServerLog().Log(kLogError, "%s", second);
}

void ServiceConnectionReport::OnEvent(int32_t event) {
  switch (event) {
    case 1:
    case 29:
      if (!silenced_) lost_ = true;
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

void OnlineServer::SetLobbyGameStartHook(void (*hook)()) { gLobbyGameStartHook = hook; }
void OnlineServer::SetNetworkStartHook(void (*hook)()) { gNetworkStartHook = hook; }

void (*OnlineServer::GetLobbyGameStartHook())() { return gLobbyGameStartHook; }
void (*OnlineServer::GetNetworkStartHook())() { return gNetworkStartHook; }

void OnlineServer::Setup() {
  ApplyServerIdentity();
  OnlineServerState& st = State();
  // Once per run; a second set-up keeps what the first made.
  if (st.service) return;
  st.failed = false;
  st.session = kNotStarted;
  st.service = new NetCoreServiceInterface();
  st.lobby = new ServerLobby();
  st.config = new LobbyConfig(&gCommandLine, &gServerMapList, gCommandLine.tamberServer,
                              &GetCoreGame().Settings());
  st.service->Create();
}

void OnlineServer::Start() {
  OnlineServerState& st = State();
  if (!st.service || !st.lobby || !st.config) return;
  // Each lobby phase logs in afresh. What is left of an earlier phase's log-in ends first,
  // its game left and its reports sent; that log-out is ours, not a lost connection.
  ServiceConnectionReport& report = st.lobby->ConnectionReport();
  if (st.lobby->Api() != nullptr) {
    SettleWithService(st);
    report.Silence();
    st.lobby->Logout();
  }
  report.Reset();
  uint32_t banCount = 0;
  if (!gCommandLine.tamberServer) {
    BanList& bans = st.lobby->Bans();
    if (bans.Read(kBanListFileName, static_cast<time_t>(CurrentTimeSource().UtcSeconds())) > 0) {
      const BanListEntry* entries[BanList::kCapacity];
      const int count = bans.Collect(entries, BanList::kCapacity);
      for (int i = 0; i < count; ++i) st.banPointers[i] = entries[i]->name;
      banCount = static_cast<uint32_t>(count);
    }
  }
  const CommandLineBuffers& b = gCommandLineBuffers;
  const uint32_t port = static_cast<uint32_t>(gCommandLine.gamePort);
  ServiceStartRecord record;
  record.settings = st.config;
  record.lobby = st.lobby;
  record.account = b.accountName;
  record.password = b.accountPassword;
  record.roomName = "";
  record.linkPort = port;
  record.adminPort = port + 60;
  record.pingPort = port + 30;
  // Without a port-test server (or with one the start-up has refused) the test is off.
  static std::string portTestHost;
  bool portTestHostSet = false;
  std::string refused;
  if (!ReadHostSetting(kPortTestHostRule, &portTestHostSet, &portTestHost, &refused)) {
    portTestHost.clear();
  }
  record.portTest = !gCommandLine.skipPortTest && !gCommandLine.tamberServer &&
                    !portTestHost.empty();
  if (record.portTest) {
    record.portTestHost = portTestHost.c_str();
    record.portTestPort = kPortTestPort;
  }
  record.ranked = gCommandLine.ranked;
  record.makerHosted = gCommandLine.tamberServer;
  record.gameName = b.gameName[0] != '\0' ? b.gameName : nullptr;
  record.gamePassword =
      b.gamePassword[0] != '\0' && !gCommandLine.tamberServer ? b.gamePassword : nullptr;
  record.gameIdent = kGameIdent;
  std::snprintf(st.buildText, sizeof st.buildText, "%s %s", __TIME__, __DATE__);
  record.buildText = st.buildText;
  record.banList = banCount > 0 ? st.banPointers : nullptr;
  record.banCount = banCount;

  GetServerLog().Log(kLogSystem, "Logging in with account '%s'\n", b.accountName);
  GetServerLog().Log(kLogSystem, "Starting server on port %d\n", gCommandLine.gamePort);
  st.service->Start(record);
  st.session = kStarted;
  // Once per run: the rings and the singletons outlive the lobby games.
  if (NetDriver* driver = CreateNetDriver()) driver->Start();
  if (gNetworkStartHook != nullptr) gNetworkStartHook();
}

void OnlineServer::Update() {
  OnlineServerState& st = State();
  if (!st.service || !st.lobby) return;
  st.reports.SendOne(SubmitReport);
  st.lobby->UpdateBans();
  st.service->Update(0);
  const int32_t state = st.lobby->State();
  if (st.lobby->ConnectionReport().OnServiceState(state) || st.lobby->ConnectionReport().Lost()) {
    st.failed = true;
    GameLoopFlags& flags = GetGameLoopFlags();
    flags.SetExitRequested(1);
    flags.quit = 1;
    return;
  }
  if (st.lobby->ConnectionReport().Failed()) st.failed = true;
  if (state != kStateGameStarted || st.session == kGameRunning) return;

  st.session = kGameRunning;
  if (SessionInfo* info = GetSessionInfo()) info->SetServer();
  // Each lobby game has its own managers; the first game's were made with the network.
  CreateNetManagers();
  CCoreGame& game = GetCoreGame();
  SCoreGameSettings& s = game.Settings();
  s.isServer = 1;
  std::snprintf(s.playerRecords[0].name, sizeof s.playerRecords[0].name, "%s", "SERVER");
  s.lobbyGameRunning = 1;
  s.networked = 1;
  game.SetMultiplayer(true);
  s.mapCycle.Reset();
  s.mapCycle.kind = kMapCycleSingleEntry;
  s.numPlayers = 0;
  game.SetMapCycle(false);
  game.SetLastWinningTeam(0);
  if (st.config) {
    const bool found = st.config->Apply(game, [](const char* name) {
      LevelList& levels = GetLevelList();
      char kept[16];
      std::snprintf(kept, sizeof kept, "%s", name);
      if (!levels.FindByHash(Crc32StringUpper(kept))) return false;
      levels.MakeCurrentByName(kept);
      return true;
    });
    if (!found) {
      // Else the lobby and the game start would alternate for ever.
      GetServerLog().Log(kLogError, "Unknown level for the lobby map\n");
      st.failed = true;
      GetGameLoopFlags().quit = 1;
    }
  }
  s.mapCycle.fileKind = 5;
  if (gLobbyGameStartHook != nullptr) gLobbyGameStartHook();
  GameLoopFlags& flags = GetGameLoopFlags();
  flags.idle = 0;
  flags.SetExitRequested(1);
}

void OnlineServer::EndSession() {
  OnlineServerState& st = State();
  if (st.lobby) {
    // The game's end reaches the service now: the next lobby phase logs in afresh.
    SettleWithService(st);
    // A game that ended in an error is over; any other state is left as the settling left
    // it (the lobby's end-game operation would log out there, a disconnect of our own).
    const int32_t state = st.lobby->State();
    if (state >= 29 && state <= 31) st.lobby->EndGame();
    if (!gCommandLine.tamberServer) st.lobby->Bans().Write(kBanListFileName);
  }
  if (SessionInfo* info = GetSessionInfo()) info->DisconnectAll();
  DestroyNetManagers();
  st.session = kStarted;
}

void OnlineServer::Shutdown() {
  OnlineServerState& st = State();
  if (st.lobby && !gCommandLine.tamberServer && st.lobby->Bans().Changed()) {
    st.lobby->Bans().Write(kBanListFileName);
  }
  st.reports.Drain(SubmitReport);
  if (st.lobby) st.lobby->ConnectionReport().Silence();
  SettleWithService(st);
  if (st.service) st.service->Shutdown();
  delete st.config;
  st.config = nullptr;
  delete st.lobby;
  st.lobby = nullptr;
  delete st.service;
  st.service = nullptr;
  st.reports.Clear();
  st.session = kNotStarted;
}

void OnlineServer::ChangeMap(int32_t mapCode) {
  OnlineServerState& st = State();
  if (st.config) st.config->SetMap(mapCode);
  if (st.lobby) st.lobby->SetState(kStatePublishAgain);
}

void OnlineServer::SkipFailedMap() {
  if (LobbyConfig* config = State().config) config->SkipCurrentRotationMap();
}

bool OnlineServer::QueueScoreReport(const char* playerName, const char* reportText) {
  if (!playerName || playerName[0] == '\0' || !reportText) return false;
  return State().reports.Push(playerName, reportText);
}

int32_t OnlineServer::GetSessionState() { return State().session; }
bool OnlineServer::ConnectionFailed() { return State().failed; }
ServerLobby* OnlineServer::Lobby() { return State().lobby; }
LobbyConfig* OnlineServer::Config() { return State().config; }
NetCoreServiceInterface* OnlineServer::Service() { return State().service; }
BanOffenceRecord* OnlineServer::BanOffenceTable() { return State().offences; }

bool RunServiceUntilSettled(ServiceInterface& service, const std::function<bool()>& settled,
                            const std::function<void()>& pause, uint32_t limitMs) {
  const uint32_t start = GetSdkTick();
  for (;;) {
    if (settled()) return true;
    if (TickReached(GetSdkTick(), start + limitMs)) return false;
    service.Update(0);
    if (pause) pause();
  }
}

bool LobbySettledForShutdown(const ServiceLobby& lobby, int queuedReports) {
  // 24 to 27: the leave is asked for or its answer awaited.
  const int32_t state = lobby.State();
  if (state >= 24 && state <= 27) return false;
  LobbyApi* api = lobby.Api();
  if (api == nullptr || api->transport == nullptr) return true;
  // Without a connection nothing more can leave.
  if (LobbyTransportStatus(api->transport, FourCC("stat")) != kLobbyConnected) return true;
  if (queuedReports > 0) return false;
  return api->requestCount == 0 && LobbyTransportStatus(api->transport, FourCC("obuf")) == 0;
}
