#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "server/online/ban_list.h"
#include "server/online/online_server.h"
#include "server/online/service_lobby.h"

struct ConnApiClient;

// The server's lobby: the service lobby with the ban list and the pending bans, the
// failure lines of the service connection, and the relay of players' joins and leaves to
// the game network.
class ServerLobby : public ServiceLobby {
 public:
  // State 16: the ban list of the game start is being submitted.
  static constexpr int32_t kStateSubmittingStartBans = 16;

  struct Hooks {
    // A client's link came up: the game network adds its peer. The remote id is the
    // ConnApi client id (with the tunnel off every tunnel port is 0).
    std::function<void(const ConnApiClient& client)> addPeer;
    // The client of this ConnApi client id left.
    std::function<void(uint16_t clientId)> removePeer;
    // Event 1: the session's lost-service operation.
    std::function<void()> lostService;
    // Removes a banned client from the game (ConnApiRemoveClient by default).
    std::function<void(ConnApiRef* connApi, const char* persona)> removeClient;
  };

  explicit ServerLobby(const EasyLobbyServices* services = nullptr);

  void OnEvent(int32_t event) override;

  // Appends a pending ban; the only one goes to the service at once.
  bool QueueBan(const char* name, uint32_t days);
  // Records an unanswered pending ban after its time-out. Bans run on the program's time
  // source: its calendar time, and the online library's millisecond tick.
  void UpdateBans();

  void SetHooks(Hooks hooks);
  BanList& Bans() { return bans_; }
  PendingBans& Pending() { return pending_; }
  ServiceConnectionReport& ConnectionReport() { return report_; }

 private:
  void OnPeerChanged();

  Hooks hooks_;
  BanList bans_;
  PendingBans pending_;
  ServiceConnectionReport report_;
};
