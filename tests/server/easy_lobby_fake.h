#pragma once

// A stand-in for the online library's pieces behind EasyLobby: a lobby API, log-in front
// end, game manager, ConnApi and UPnP that only record what they are asked and answer what
// the test sets. One fake at a time (the table's functions are plain functions).

#include <cstdint>
#include <string>
#include <vector>

#include "online/lobby/lobby_api.h"
#include "server/online/easy_lobby.h"
#include "server/online/service_lobby.h"

namespace easy_lobby_test {

struct SentRequest {
  uint32_t command;
  std::string text;
  bool withCallback;
};

struct FakeLobby {
  // Lobby API.
  bool createFails = false;
  bool refuseRequests = false;
  int32_t nextIdent = 1;
  int32_t room = 77;
  std::string createText;
  std::string serviceConfig = "CONTEXT=agfx-ctx";
  LobbyUserRecord self{};
  std::vector<SentRequest> requests;
  std::vector<int32_t> disconnects;
  int32_t callbacksAdded = 0;
  int32_t callbacksRemoved = 0;
  int32_t destroyed = 0;
  // Log-in front end.
  bool loginAvailable = true;
  int32_t currentStep = 0;
  std::vector<std::pair<int32_t, std::string>> steps;  // step, text
  std::vector<std::string> personas = {"first", "second"};
  bool hasError = true;
  // Game manager.
  bool gameAvailable = true;
  bool gameRefuses = false;
  std::vector<SentRequest> gameCalls;  // 'gcre', 'gsta', 'gdel', 'gjoi', 'gqwk' by operation
  std::string gamePersona;
  int32_t gamesDestroyed = 0;
  // ConnApi.
  bool connFails = false;
  int32_t connCreated = 0;
  int32_t connDestroyed = 0;
  int32_t connDisconnects = 0;
  int32_t connClientCount = 2;
  std::vector<std::pair<uint32_t, int32_t>> connControls;
  std::string connContext;
  std::vector<ConnApiClientInfo> connected;
  uint32_t connectedSession = 0;
  // UPnP.
  int32_t upnpBusyUpdates = 0;  // updates before it reports idle
  int32_t upnpUpdates = 0;
  bool upnpAborted = false;
  bool upnpAbortedWhileBusy = false;
  int32_t upnpDestroyed = 0;

  std::vector<uint32_t> Commands() const {
    std::vector<uint32_t> out;
    for (const SentRequest& r : requests) out.push_back(r.command);
    return out;
  }
  const SentRequest* Last(uint32_t command) const {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->command == command) return &*it;
    }
    return nullptr;
  }
};

// Installs `fake` as the current one and fills the table.
EasyLobbyServices FakeServices(FakeLobby* fake);

// Records every event with the request error and the pieces valid during it.
template <typename Base>
class Recording : public Base {
 public:
  using Base::Base;
  struct Seen {
    int32_t event;
    int32_t error;
  };
  void OnEvent(int32_t event) override {
    seen.push_back(Seen{event, this->RequestError()});
    if (event == kEventUserInfo && this->UserInfo() != nullptr) infoName = this->UserInfo()->name;
    Base::OnEvent(event);
  }
  std::vector<int32_t> Events() const {
    std::vector<int32_t> out;
    for (const Seen& s : seen) out.push_back(s.event);
    return out;
  }
  std::vector<Seen> seen;
  std::string infoName;
};

// A message record as the lobby API gives it.
inline LobbyApiMessage Message(int32_t kind, uint32_t command, int32_t result, const char* text,
                               int32_t ident = 0) {
  return LobbyApiMessage{ident, kind, command, result, text, 0};
}

LobbyClientConfig TestConfig();

}  // namespace easy_lobby_test
