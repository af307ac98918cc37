#pragma once

// The dedicated server's online service: starts the online library's network layer, logs the
// server's account in through the service lobby, optionally tests that the server's ports
// are reachable, starts the status port and the ping responder, optionally picks a lobby
// room, creates and starts the hosted lobby game with the published settings, publishes them
// again on request, reports presence and players to a status listener and ends an empty game
// after a time-out. It owns no thread: the online server calls Update on every lobby step and
// game frame. The progress is the service state held by the lobby; Update performs the
// action of the current state.

#include <cstdint>

#include "online/core/online_hooks.h"
#include "server/online/easy_lobby.h"

class NetCoreSettings;
class ServiceLobby;
class ServiceStatusPage;
class ServiceAdminPort;
class ServicePortTest;
class UdpPingResponder;
struct SocketLookupRecord;

class ServiceInterface {
 public:
  virtual ~ServiceInterface() = default;
  virtual bool Create() = 0;
  virtual void Update(int32_t argument) = 0;
  virtual void Pause() = 0;
  virtual bool Shutdown() = 0;
  virtual bool Resume() = 0;
  virtual void Flush() = 0;
};

// What the online server hands to Start. Texts are the caller's and must outlive the
// service interface's use of them.
struct ServiceStartRecord {
  NetCoreSettings* settings = nullptr;       // its settings travel in PARAMS
  ServiceStatusPage* statusListener = nullptr;  // null: the program's status page
  ServiceLobby* lobby = nullptr;
  const char* account = nullptr;
  const char* password = nullptr;
  const char* roomName = nullptr;  // null or empty: the first open room
  bool roomSelection = false;
  uint32_t linkPort = 0;
  uint32_t adminPort = 0;
  uint32_t pingPort = 0;
  bool portTest = false;
  const char* portTestHost = nullptr;
  uint32_t portTestPort = 0;
  bool ranked = false;
  bool makerHosted = false;
  uint32_t localAddress = 0;  // host order; 0 = any
  const char* gameName = nullptr;
  const char* gamePassword = nullptr;
  const char* gameIdent = nullptr;
  const char* buildText = nullptr;
  const char* const* banList = nullptr;
  uint32_t banCount = 0;
};

// The lobby client's configuration as the service identity gives it.
LobbyClientConfig LobbyClientConfigFromIdentity(const ServiceIdentity& identity);

// The presence text of a service state ("Error" for a state outside 0 to 31).
const char* ServicePresenceText(int32_t state);

class NetCoreServiceInterface : public ServiceInterface {
 public:
  static constexpr uint32_t kLookupTimeoutMs = 10000;
  static constexpr int32_t kPortTestTimeoutMs = 10000;
  static constexpr uint32_t kServiceWaitMs = 60000;
  static constexpr int32_t kReportEvery = 30;
  static constexpr int kGameTextSize = 512;
  static constexpr int kReportNameSize = 34;  // 33 characters and the terminator
  static constexpr int kReportMaxNames = 33;

  NetCoreServiceInterface();
  ~NetCoreServiceInterface() override;
  NetCoreServiceInterface(const NetCoreServiceInterface&) = delete;
  NetCoreServiceInterface& operator=(const NetCoreServiceInterface&) = delete;

  bool Create() override { return true; }
  void Update(int32_t argument) override;
  void Pause() override {}
  bool Shutdown() override;
  bool Resume() override { return true; }
  void Flush() override {}

  // Once per lobby phase: logs the lobby in afresh (an earlier phase's log-in ends first)
  // and hosts from service state 0. The network layer is started by the first call and kept
  // until Shutdown; false when another owner had started it, or the lobby is refused.
  bool Start(const ServiceStartRecord& record);
  OnlineHookTable* GetHookTable() { return &hooks_; }

  void PortTestCallback(int32_t result, int32_t port);
  bool PublishGameSettings();

  // For the online server and tests.
  const LobbyClientConfig& Config() const { return config_; }
  const char* SelectedRoom() const { return selectedRoom_; }
  ServiceAdminPort* AdminPort() const { return admin_; }
  UdpPingResponder* PingResponder() const { return ping_; }
  ServicePortTest* PortTester() const { return tester_; }
  bool DeadlineArmed() const { return deadlineArmed_; }
  bool DeadlineExpired() const { return deadlineExpired_; }
  uint32_t Deadline() const { return deadline_; }
  // The game text of the last creation; holds the game password, so never for a log.
  const char* LastGameText() const { return gameText_; }

 private:
  static void PortTestAdapter(int32_t result, int32_t port, void* context);
  void Act(ServiceLobby& lobby);
  void ActLookup(ServiceLobby& lobby);
  void ActCreateTester(ServiceLobby& lobby);
  void ActFinishPortTest(ServiceLobby& lobby);
  void ActCreateGame(ServiceLobby& lobby);
  void WatchWait(ServiceLobby& lobby);
  void MakerHostedWork(ServiceLobby& lobby);
  int32_t ClientCount(ServiceLobby& lobby) const;
  void DeleteTester();
  void FreeLookup();
  // The game's name as creation gives it: the game name, else the persona without "@".
  void GameName(ServiceLobby& lobby, char* name, int size) const;
  int32_t EncodeParams(char* text, int size);

  OnlineHookTable hooks_{};
  LobbyClientConfig config_{};
  ServiceAdminPort* admin_ = nullptr;
  UdpPingResponder* ping_ = nullptr;
  ServiceStatusPage* status_ = nullptr;
  ServiceStartRecord record_{};
  char selectedRoom_[EasyLobby::kRoomNameSize] = {};
  ServicePortTest* tester_ = nullptr;
  bool testerDone_ = false;  // marked by the callback; the update deletes it
  SocketLookupRecord* lookup_ = nullptr;
  uint32_t portTestAddress_ = 0;
  bool started_ = false;
  bool pingStarted_ = false;
  bool netStarted_ = false;

  // The zero-player deadline: armed, or expired once.
  uint32_t deadline_ = 0;
  bool deadlineArmed_ = false;
  bool deadlineExpired_ = false;
  int32_t reportCounter_ = 1;

  // The wait for the service in the current state.
  int32_t watchedState_ = -1;
  uint32_t watchedSince_ = 0;

  char gameText_[kGameTextSize] = {};
};
