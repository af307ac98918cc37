#pragma once

#include <cstdint>
#include <functional>

#include "server/online/online_pool_hooks.h"

// The online server: the service connection's start, update, end of session and shutdown,
// with the server lobby and the score-report queue. Its set-up gives the online library the
// service identity; the library's memory hooks (online_pool_hooks.h) are installed before it
// by the composition root and taken back after its shutdown.
class NetCoreServiceInterface;
class ServiceInterface;
class ServiceLobby;
class ServerLobby;
class LobbyConfig;

// One player's offences against the chat rules (the administrator commands count them).
struct BanOffenceRecord {
  char name[16];
  uint8_t count;
};
constexpr int kBanOffenceRecords = 32;

class OnlineServer {
 public:
  // 0 before the first start, 1 started or session ended, 2 lobby game running.
  enum SessionState : int32_t { kNotStarted = 0, kStarted = 1, kGameRunning = 2 };
  // The lobby's service states that this layer reads.
  static constexpr int32_t kStateGameStarted = 21;
  static constexpr int32_t kStatePublishAgain = 22;

  static void Setup();
  // Ends the service and deletes its parts.
  static void Shutdown();
  // Logs in afresh and hosts the lobby (once per lobby phase); an earlier phase's log-in
  // ends first, without an ERROR line.
  static void Start();
  // Every lobby step and every frame of a session.
  static void Update();
  // Ends the lobby game, lets its end and the queued reports reach the service, and writes
  // the ban list (end of a session).
  static void EndSession();
  // Moves the lobby's map and has the service publish the changed attributes.
  static void ChangeMap(int32_t mapCode);
  // The current map of the rotation could not be loaded: the next lobby game starts on the
  // map after it.
  static void SkipFailedMap();
  // Queues a player's score report; reports leave one every 4 updates.
  static bool QueueScoreReport(const char* playerName, const char* reportText);

  // Runs when a lobby game starts: the match layer above starts its multiplayer round.
  static void SetLobbyGameStartHook(void (*hook)());
  // Runs once the network exists and its driver started (the application makes the session
  // singletons of its own families there).
  static void SetNetworkStartHook(void (*hook)());
  static void (*GetLobbyGameStartHook())();
  static void (*GetNetworkStartHook())();

  static int32_t GetSessionState();
  // A lost or failed service connection was seen: the process ends with code 1.
  static bool ConnectionFailed();
  static ServerLobby* Lobby();
  static LobbyConfig* Config();
  static NetCoreServiceInterface* Service();
  static BanOffenceRecord* BanOffenceTable();
};

// A player whose messages could not be kept for him leaves through the lobby, which then
// reports him gone like any other leave: the game network's stalled-peer hook (the
// composition root installs it).
void RemoveStalledPlayer(uint32_t remoteId, const char* persona);

// What a client's status change in the hosted game means: a link that came up (new status
// 3) joins, a link that went from 3 to 5 leaves, anything else (or a set flag) does nothing.
enum class ClientStatusChange { kNone, kJoined, kLeft };
ClientStatusChange ClassifyClientStatus(int32_t flag, int32_t oldStatus, int32_t newStatus);

// The ERROR lines of the service connection: one per failure, however the failure is
// reported (an event, then the lost state it leads to).
class ServiceConnectionReport {
 public:
  // A lobby event; failures log their line.
  void OnEvent(int32_t event);
  // The lobby's service state after an update; true when the connection is lost (29 to 31),
  // which ends the main loop.
  bool OnServiceState(int32_t state);
  // A failure was seen: the process ends with exit code 1.
  bool Failed() const { return failed_; }
  // The connection was lost (event 1 or 29): the loop ends even before the state says so.
  bool Lost() const { return lost_; }
  // A new log-in's report: nothing seen, and heard again.
  void Reset() { failed_ = lost_ = silenced_ = false; }
  // Our own log-out closes the connection: that is no failure.
  void Silence() { silenced_ = true; }
  bool Silenced() const { return silenced_; }

 private:
  void Fail(const char* line, const char* second = nullptr);

  bool failed_ = false;
  bool lost_ = false;
  bool silenced_ = false;
};

// The service port of a region: 11190 for the regions of the North-American service,
// else 11180.
uint32_t ServicePortOfRegion(const char* region);
// The settings AGFX_SERVICE_HOST and AGFX_SERVICE_PORT replace the built-in host and port.
ServiceIdentity BuildServerIdentity(const char* region, const char* regionProductCode,
                                    int32_t maxPlayers);
// The built-in service host ("*": reached securely).
const char* DefaultServiceHost();
// Builds this server's identity and hands it to the online layer.
void ApplyServerIdentity();

// How long the shutdown runs the service for the game's leave and the last reports.
constexpr uint32_t kShutdownServiceWaitMs = 3000;

// Runs the service's update until `settled` holds or `limitMs` have passed on the online
// library's millisecond tick (across its wrap); `pause` runs between two updates. True when
// it settled.
bool RunServiceUntilSettled(ServiceInterface& service, const std::function<bool()>& settled,
                            const std::function<void()>& pause, uint32_t limitMs);

// The lobby has nothing left for the service at shutdown: the game's leave is not under
// way, no report waits and, while the connection is up, no request waits for its answer
// and no byte for the wire.
bool LobbySettledForShutdown(const ServiceLobby& lobby, int queuedReports);
