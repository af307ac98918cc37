#pragma once

// ServiceLobby: the lobby of a server that hosts games for the online service. Beside
// EasyLobby it keeps the service state (the progress of log-in, hosting and game end), sends
// the periodic game status report ('gpss'), takes the service's pushed create, delete and
// report-interval requests ("$cre", "$del", "$gps") and ends the game by state.

#include <cstdint>

#include "server/online/easy_lobby.h"

// Events raised by the service lobby and the service interface.
enum ServiceLobbyEvent : int32_t {
  kEventStatusSent = 28,
  kEventServiceFailed = 29,
  kEventDeleteRequested = 30,
  kEventPortTestFailed = 31,
  kEventPortTestLookupFailed = 32,
  kEventPingResponderFailed = 33,
};

class ServiceLobby : public EasyLobby {
 public:
  static constexpr int32_t kDefaultStatusInterval = 15000;
  static constexpr int32_t kMinimumStatusInterval = 1000;
  static constexpr int kCreateRequestSize = 512;

  explicit ServiceLobby(const EasyLobbyServices* services = nullptr) : EasyLobby(services) {}

  void Update() override;
  void OnEvent(int32_t event) override;
  void OnLobbyMessage(LobbyApi* api, const LobbyApiMessage* message) override;

  int32_t SendGameStatus();
  void EndGame();
  // A new log-in starts from nothing of the last one: state 0, no create request, no
  // periodic report, create requests refused until the start accepts them again.
  void ResetServiceState();

  int32_t State() const { return state_; }
  void SetState(int32_t state) { state_ = state; }
  const char* CreateRequest() const { return createRequest_; }
  bool CreateRequestPending() const { return createRequest_[0] != '\0'; }
  void ClearCreateRequest() { createRequest_[0] = '\0'; }
  void SetCreateRequestsAccepted(bool accepted) { acceptCreates_ = accepted; }
  int32_t StatusInterval() const { return interval_; }
  bool StatusArmed() const { return statusArmed_; }
  uint32_t NextStatusTime() const { return nextStatus_; }

 private:
  int32_t IntervalMs() const { return interval_ == -1 ? kDefaultStatusInterval : interval_; }

  int32_t state_ = 0;
  char createRequest_[kCreateRequestSize] = {};
  int32_t interval_ = -1;
  // "No report due" is its own state, never tick 0.
  uint32_t nextStatus_ = 0;
  bool statusArmed_ = false;
  bool acceptCreates_ = false;
};
